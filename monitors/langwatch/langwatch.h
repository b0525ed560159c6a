// The language monitor langwatch: the records of the monitor, its ports and their jobs,
// and the functions the monitor's parts share.
#pragma once

#include <atomic>

#include "monitors/langwatch/filter.h"
#include "monitors/langwatch/ini.h"
#include "platform/win32.h"

#define LANGWATCH_SIGNATURE 0x4F4A

// IniPort.status
#define PP_IN_DOCUMENT 0x001
#define PP_RUN_THREAD 0x002
#define PP_THREAD_RUNNING 0x004
#define PP_PRINTER_ERROR 0x008
#define PP_IS_BIDI 0x040
#define PP_NOT_IDENTIFIED 0x080
#define PP_WRITE_ERROR 0x100
#define PP_JOB_ABORTING 0x200

// IniPort.filter_thread_flags
#define FILTER_DATA_ARRIVING 0x2
#define FILTER_THREAD_RUNS 0x4

struct IniPort;

struct LangMonitor {
  DWORD signature;
  LPWSTR server_name;
  IniPort *ports;
  PMONITORREG registry;
  HANDLE registry_root;
  HANDLE spooler;
};

// The status-text locale file of a port: state -3 closed, 0 open, else the open error.
struct port_locale {
  int state = -3;
  langwatch::ini_class file;
  char empty[1] = {0};
};

struct IniJob {
  IniJob *next;
  LPWSTR printer_name;
  HANDLE printer;
  DWORD job_id;
  int filter_started;
  int first_write;
  int raw;
  DWORD size;
  unsigned long long written;
  ULONGLONG log_ticks;
  unsigned long long log_written;
  filter_class *filter;
  char document[256];
  char user[256];
  WCHAR document_w[256];
  WCHAR user_w[256];
  int redirect;
  char redirect_printer[256];
  int sent_again;  // the job was handed back to the spooler to be sent again
};

struct IniPort {
  DWORD signature;
  IniPort *next;
  LPWSTR port_name;
  std::atomic<DWORD> status;
  IniJob *jobs;
  LangMonitor *monitor;
  HANDLE port_handle;
  HANDLE status_wake;
  HANDLE status_idle;
  HANDLE port_gate;
  HANDLE status_thread;
  DWORD PrinterStatus;
  ULONGLONG last_reply_ticks;
  DWORD available_memory;
  DWORD installed_memory;
  MONITOR2 fn;
  HANDLE monitor_port;
  char printer_name[255];
  char host_address[255];
  DWORD network_port, snmp_enabled, network_probe_done, use_bjnp, bjnp_answered, use_chmp;
  char driver_name[255];
  std::atomic<DWORD> filter_thread_flags;
  HANDLE filter_wake;
  HANDLE filter_thread;
  int instance;
  int printer_type, bCanonXMLmode, bCanonSELPHYmode, bEpsonNonUSB;
  DWORD selphy_page_bytes;
  DWORD selphy_page_written;
  HANDLE selphy_idle;
  HANDLE selphy_page_done;
  DWORD port_status;
  DWORD reply_status;
  DWORD last_job;
  port_locale *locale;
  CRITICAL_SECTION status_file_lock;
  int bEpsonD4mode;
  int d4_ready;
  // the status road (status.cpp, status_file.cpp)
  int bCanonBSCCmode, canon_two_part_replies;
  int selphy_state, selphy_errors;
  char device_id[1024];
  unsigned char *last_reply;  // 1,026 bytes once the first answer came
  DWORD last_reply_length;
  struct status_road *road;   // status record and locale texts of the decoders
  // the IEEE 1284.4 link (d4link.cpp)
  void *d4_link;
  CRITICAL_SECTION d4_lock;
  int d4_lock_made;
  unsigned char usb_buffer[1024];
  DWORD usb_buffer_len;
};

// frame
extern CRITICAL_SECTION g_monitor_lock;
extern DWORD g_eoj_timeout;
extern DWORD g_debug_filter;
extern DWORD g_poll_job_ms;
extern DWORD g_poll_idle_ms;
// The longest time a write to the job pipe may wait for the watcher ("PipeTimeout").
extern DWORD g_pipe_timeout_ms;

bool langwatch_log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line about a port: its instance number and "#" go first.
bool langwatch_port_log(const IniPort *port, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The local time in the log banner's form.
void langwatch_time_text(char *out, size_t size);
// The monitor's lock; a caller that should hold it and does not is logged.
void monitor_lock_enter();
void monitor_lock_leave();
void monitor_lock_check();

IniPort *create_port_entry(LangMonitor *monitor, LPCWSTR port_name);
void DeletePortEntry(LangMonitor *monitor, IniPort *port);
void send_last_page_ejected(IniJob *job);
void finish_port_jobs(IniPort *port, bool printed = true);
void ClearPrinterStatusAndIniJobs(IniPort *port, bool printed = true);
void release_job(IniJob *job);
// A job whose transfer to the watcher broke off is sent again, then to the renderer
// in the spooler.
void send_job_again(IniJob *job, const char *cause);
bool take_fallback_job(DWORD job_id);
// Marks the job in error (the spooler and the port below drop it), with a log line.
void fail_job(IniPort *port, IniJob *job, const char *cause);
void report_port_status(IniPort *port, DWORD status, const char *text, DWORD severity, const char *key);
int read_monitor_dword(LangMonitor *monitor, LPCWSTR key, LPCWSTR value, DWORD *target, DWORD fallback,
                       LONG *error);
int UpdateDebugFlagsRegistry(LangMonitor *monitor);
bool valid_port(const IniPort *port);

// ports and jobs
BOOL PJLMonOpenPortEx(HANDLE monitor, HANDLE monitor_port, LPWSTR port_name, LPWSTR printer_name, PHANDLE port_out,
                      MONITOR2 *port_monitor);
BOOL PJLMonStartDocPort(HANDLE port, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info);
BOOL PJLMonReadPort(HANDLE port, LPBYTE buffer, DWORD length, LPDWORD read);
BOOL PJLMonEndDocPort(HANDLE port);
BOOL PJLMonClosePort(HANDLE port);
BOOL PJLMonGetPrinterDataFromPort(HANDLE port, DWORD control_id, LPWSTR value_name, LPWSTR in, DWORD in_size,
                                  LPWSTR out, DWORD out_size, LPDWORD returned);
int check_for_redirection(IniPort *port, IniJob *job);
int get_job_status(IniJob *job, DWORD *status);

// write path
BOOL PJLMonWritePort(HANDLE port, LPBYTE buffer, DWORD length, LPDWORD written);
int output_data_callback(const BYTE *buffer, DWORD length, DWORD *written, IniPort *port);
int create_filtertoprinter_thread(IniPort *port);
DWORD FilterToPrinterThread(LPVOID port);
int get_port_status(IniPort *port, DWORD *status);

// the status road's entries that the job road calls (status.cpp, status_file.cpp)
int IsPJL(IniPort *port);
int create_ustatus_thread(IniPort *port);
// Ends the port's status thread (bounded) and frees the road's state.
void stop_status_road(IniPort *port);
int write_status_file(IniPort *port);
void delete_status_file(IniPort *port);
