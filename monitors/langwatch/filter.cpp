#include "monitors/langwatch/filter.h"

#include <cstdio>

#include "monitors/langwatch/langwatch.h"

void filter_class::set_printer_and_job_name(const char *printer_name, const WCHAR *document_name) {
  snprintf(printer, sizeof printer, "%s", printer_name ? printer_name : "");
  swprintf(document, 256, L"%ls", document_name ? document_name : L"");
}

void filter_class::set_user(const char *utf8, const WCHAR *wide) {
  snprintf(user, sizeof user, "%s", utf8 ? utf8 : "");
  swprintf(user_w, 512, L"%ls", wide ? wide : L"");
}

int filter_class::parse_data(const BYTE *, DWORD) { return 0; }

int filter_class::start_job(filter_output, IniPort *port) {
  // neither the job pipe to the watcher nor the renderer runs on this system yet
  langwatch_port_log(port, "filter_class::start_job: no filter for %s jobs of printer %s\n",
                     raw ? "redirected raw" : "PostScript", printer);
  return 0;
}

int filter_class::write_data(const BYTE *, DWORD) { return -1; }

void filter_class::send_eof_data() { finished = 1; }
