// The OS layer's raw printer output: forwards to the spooler layer.
#include "core/os/os_class.h"
#include "core/os/winprinter.h"

// Forwards raw print jobs to the spooler layer's win_ functions: the handle opened here is passed
// to the write, page, close and abort calls, while print_file_raw takes a path and needs no
// handle.
void *os_class::open_raw_printer(const char *printer, const char *document, uint32_t *job_id) {
  DWORD id = 0;
  HANDLE h = win_open_raw_printer(printer, document, &id);
  if (job_id) *job_id = id;
  return h;
}

// The spooler function expects the handle last, so the arguments change places.
int os_class::write_raw_printer(void *printer, const void *buffer, uint32_t count) {
  return win_write_raw_printer(buffer, count, printer);
}

int os_class::new_raw_page(void *printer) { return win_raw_printer_new_page(printer); }
int os_class::close_raw_printer(void *printer) { return win_close_raw_printer(printer); }
int os_class::abort_raw_printer(void *printer) { return win_abort_raw_printer(printer); }

int os_class::print_file_raw(const char *printer, const char *document, const char *path) {
  return win_print_file_raw(printer, document, path);
}
