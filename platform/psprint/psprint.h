// The PostScript printer driver of a queue, as far as an application needs it to print a
// finished document: a PostScript or PDF document becomes a PostScript job on the queue
// that carries the code of the queue's PPD options (the PPD's defaults, overridden by the
// options set in the job's DEVMODE), spooled under the calling account.
//
// The driver's DEVMODE is the public DEVMODEW followed by its private part, which holds
// the job's PPD option choices. The PPD is the driver's data file (DRIVER_INFO_3
// pDataFile); the PPD work is done by libcups.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace platform {

#define PSDRIVER_MAGIC 0x56445350u  // "PSDV"
#define PSDRIVER_OPTION_BYTES 4080

// The private part: option choices as "Keyword\0Choice\0" pairs, ended by an empty keyword.
struct psdriver_private {
  uint32_t magic;
  uint32_t used;  // bytes of options in use
  char options[PSDRIVER_OPTION_BYTES];
};

typedef std::vector<std::pair<std::string, std::string>> psdriver_choices;

// The driver's DEVMODE for a queue: the public fields of the queue's default DEVMODE, no
// option set, and the default part of the queue's UI plug-in when it has one. Empty (with a message) when the queue cannot be opened.
std::string psdriver_devmode(const std::wstring &printer, std::string *error);
// The queue's UI plug-in's part of a DEVMODE made by psdriver_devmode (behind the
// driver's own part), and its size; null when the DEVMODE has none.
void *psdriver_oem_part(DEVMODEW *devmode, DWORD *size);
// Sets one option choice in a DEVMODE made by psdriver_devmode (a later choice of the same
// keyword replaces the earlier one); false when the DEVMODE is not the driver's or full.
bool psdriver_set_option(std::string *devmode, const std::string &keyword, const std::string &choice);
// The option choices a DEVMODE carries, in the order they were set (none for a DEVMODE
// that is not the driver's).
psdriver_choices psdriver_options(const DEVMODEW *devmode);

// Writes the PostScript job of a document: the header, the prolog and setup code of the
// PPD's choices, the driver's setting comments and the document itself (a PDF document
// first turned into PostScript). Returns 0, or 1 with a message.
int psdriver_write_job(const std::string &ppd_path, const DEVMODEW *devmode, const std::string &document,
                       const std::string &title, const std::string &output, std::string *error);

// Prints a document to a queue, with the document events to the queue's UI plug-in: the
// job id, or 0 with a message. A null DEVMODE gives a job without one.
DWORD psdriver_print_document(const std::wstring &printer, const DEVMODEW *devmode, const std::string &document,
                              const std::wstring &title, std::string *error);

}  // namespace platform
