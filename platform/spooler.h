// The emulated spooler's state below <root>/spool: printers (with the emulated device of
// each queue and its print capabilities), drivers per environment, the default printer
// and the jobs with their spool files and page images. The state is one file that every
// change rewrites under an exclusive file lock and replaces atomically, so several
// processes share the spooler as they share the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

struct spool_printer {
  std::string name;
  std::string share_name;
  std::string port;
  std::string driver;
  std::string comment;
  std::string location;
  std::string print_processor = "WinPrint";
  std::string datatype = "RAW";
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
  DWORD status = 0;
  DWORD priority = DEF_PRIORITY;
  std::string devmode;       // the printer's default DEVMODE (public and private part); empty: the driver's
  std::string capabilities;  // print capabilities document (XML); empty: the built-in one
  // the emulated device behind the queue
  int dpi_x = 300;
  int dpi_y = 300;
  int margin_left = 250;  // unprintable margins in 1/1000 inch
  int margin_top = 250;
  int margin_right = 250;
  int margin_bottom = 250;
  int color = 1;
  int duplex = 0;
  int driver_extra = 64;  // private DEVMODE bytes
  int print_tickets = 1;  // 0: an older driver without a print-ticket provider (GDI only)
};

struct spool_driver {
  std::string name;
  std::string environment = "Windows x64";
  DWORD version = 3;
  DWORD attributes = 0;  // PRINTER_DRIVER_XPS, ...
  std::string driver_path;
  std::string data_file;
  std::string config_file;
  std::string help_file;
  std::vector<std::string> dependent_files;
  std::string monitor;
  std::string default_datatype = "RAW";
  std::string manufacturer;
};

struct spool_job {
  DWORD id = 0;
  std::string printer;
  std::string document;
  std::string datatype;
  std::string owner;
  std::string machine;
  DWORD status = 0;
  DWORD priority = DEF_PRIORITY;
  DWORD size = 0;
  DWORD pages = 0;
  int64_t submitted_ms = 0;  // milliseconds since 1970, UTC
  std::string spool_file;
  std::string output_file;  // the document's output file, when one was named
  std::string devmode;      // the DEVMODE the job was opened with; empty: none
  // the process that spools the job: a job whose writer ended before it finished
  // spooling is never complete
  int writer_pid = 0;
  unsigned long long writer_start = 0;
  DWORD restarts = 0;  // times the job was started again from its spool file
};

// A print monitor registered with AddMonitorW (the built-in ones are not stored).
struct spool_monitor {
  std::string name;
  std::string environment;
  std::string dll;
};

// A port of the Standard TCP/IP Port monitor, as XcvData "AddPort" made it.
struct spool_port {
  std::string name;
  std::string monitor = "Standard TCP/IP Port";
  DWORD protocol = 1;  // PROTOCOL_RAWTCP_TYPE or PROTOCOL_LPR_TYPE
  std::string host;
  DWORD port_number = 9100;
  std::string queue;
  std::string snmp_community;
  DWORD snmp_enabled = 0;
  DWORD snmp_index = 0;
  DWORD double_spool = 0;
};

struct spool_state {
  DWORD read_error = 0;  // the state file was damaged or unreadable (logged): empty state
  DWORD next_job_id = 1;
  std::string default_printer;
  std::vector<spool_printer> printers;
  std::vector<spool_driver> drivers;
  std::vector<spool_job> jobs;  // in queue order
  std::vector<spool_monitor> monitors;
  std::vector<spool_port> ports;

  spool_printer *find_printer(const std::string &name);
  spool_driver *find_driver(const std::string &name, const std::string &environment);
  spool_job *find_job(DWORD id);
  spool_monitor *find_monitor(const std::string &name);
  spool_port *find_port(const std::string &name);
};

// Reads the current state (an absent file is an empty spooler; a damaged or unreadable
// one an empty state with read_error set).
spool_state spool_load();
// Runs a change on a fresh copy under the state's lock and writes it back when the change
// returns ERROR_SUCCESS; returns the change's result or ERROR_CANTWRITE.
DWORD spool_modify(const std::function<DWORD(spool_state &)> &change);

// The folder of a job's spool file and page images, and the page image of a page (from 1).
std::string spool_job_dir(DWORD job_id);
std::string spool_page_file(DWORD job_id, DWORD page);

// The environment of this machine's spooler (from the machine type).
const char *spool_native_environment();
// The printer driver directory of an environment ("Windows x64", "Windows NT x86",
// "Windows ARM64"); empty for an unknown one. Installed files lie in its folder "3".
std::string spool_driver_dir(const std::string &environment);

// A queue for tests and the demo, described by "key=value" lines:
//   name, driver, port, share, comment, location, attributes, status, xps (0/1),
//   environment, monitor, dpi (both), dpi_x, dpi_y, margins (all four, 1/1000 inch),
//   margin_left/top/right/bottom, color (0/1), duplex (0/1), driver_extra,
//   capabilities (path of a print capabilities document; the driver's papers, media types,
//   bins and resolutions), print_tickets (0: the driver has no print-ticket provider and
//   answers through GDI device capabilities only), default (0/1), data_file (the
//   driver's data file in the driver directory's folder "3", for a PostScript driver its PPD),
//   dependent_files (comma-separated files of that folder, such as the OEM file that names a
//   PostScript driver's UI plug-in).
// The driver is added when missing. Returns 0, or 1 with a message in *error.
int add_emulated_printer(const std::string &description, std::string *error = nullptr);

// True when this process cannot change the spooler's files (they belong to another
// account): its job calls go to the spooler service's request channel instead.
bool spool_by_request();

// Replaces the ink statistics file "<ConfigDir>/ink/<name>" (name "printerNNNN.ink" or
// "<account>/printerNNNN.ink") through the spooler service, for a process that may not
// write the folder itself: allowed while the process writes a job on the file's queue,
// and only when the file is still old_text (absent: no file). ERROR_SUCCESS,
// ERROR_INVALID_DATA when it changed meanwhile (read it again), or the refusal.
DWORD spool_write_ink_statistics(const std::string &name, bool absent, const std::string &old_text,
                                 const std::string &new_text);

// The built-in print capabilities of an emulated printer without its own document.
const char *spool_default_capabilities();

}  // namespace platform
