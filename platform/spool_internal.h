// Printer handles of the emulated spooler, shared by the winspool and GDI functions.
#pragma once

#include <string>

#include "platform/spooler.h"

namespace platform {

struct printer_handle {
  uint32_t magic = 0;
  bool server = false;
  std::string printer;
  DWORD access = 0;
  std::string datatype;  // from the opening defaults
  std::string devmode;   // from the opening defaults
  DWORD job_id = 0;
  int job_fd = -1;
  bool in_page = false;
  DWORD job_pages = 0;
  DWORD job_size = 0;
};

// The live handle behind h, or null.
printer_handle *handle_of(HANDLE h);
bool lookup_printer(const std::string &name, spool_printer &out);
// Opens a job on the handle's printer (datatype empty: the handle's or printer's).
DWORD spool_start_job(printer_handle *h, const std::string &document, const std::string &datatype,
                      const std::string &output_file);
// Stores size and page count; finished clears the spooling state.
void spool_update_job(printer_handle *h, bool finished);
void spool_end_job(printer_handle *h);

}  // namespace platform
