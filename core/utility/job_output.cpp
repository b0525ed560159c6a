// Printer data of a print access to a Windows printer.
#include "core/utility/job_output.h"

#include "core/os/core.h"
#include "core/os/winprinter.h"

int queue_write_callback(const void *data, uint32_t length, void *handle) {
  if (!handle) return 0;
  // Any nonzero result of the spooler call becomes the one code RES_WRITE_FAILED.
  return g_os->write_raw_printer(handle, data, length) == 0 ? 0 : RES_WRITE_FAILED;
}

int gdi_write_callback(const void *data, uint32_t length, void *printer) {
  if (!printer) return 0;
  // The length counts bytes but print_line gets RGB pixels of three bytes, so 7200 bytes make a
  // 2400-pixel line; the division drops a remainder of one or two bytes.
  return static_cast<winprinter *>(printer)->print_line(static_cast<const uint8_t *>(data),
                                                      static_cast<int>(length / 3)) == 0
             ? 0
             : RES_WRITE_FAILED;
}
