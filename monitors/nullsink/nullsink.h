// The port monitor nullsink: ports that discard their data ("KALMNUL..."), that file
// each job in a folder of the spooler ("KALMFILE"), and file paths named as ports.
#pragma once

#include <string>

#include "platform/win32.h"

#define NULLSINK_MONITOR_SIGNATURE 0x4D4C49
#define NULLSINK_PORT_SIGNATURE 0x5450
#define NULLSINK_XCV_SIGNATURE 0x5843

// port flags
#define PORT_DOS_DEVICE 0x1
#define PORT_CONFIGURED 0x2
#define PORT_TEMPORARY 0x4
#define PORT_IN_DOCUMENT 0x8

#define NULLSINK_MAX_NAME 247

struct nullsink_monitor;

struct nullsink_port {
  DWORD signature;
  DWORD size;
  nullsink_port *next;
  DWORD open_count;
  WCHAR name[NULLSINK_MAX_NAME + 1];
  HANDLE handle;
  DWORD flags;
  LPWSTR printer_name;
  LPWSTR device_target;
  HANDLE printer;
  DWORD job_id;
  nullsink_monitor *monitor;
  // a filed job: written into part_path, which takes the reserved final name only when
  // the job ended whole
  char *final_path;
  char *part_path;
};

struct nullsink_xcv {
  DWORD signature;
  DWORD size;
  nullsink_xcv *next;
  WCHAR object[NULLSINK_MAX_NAME + 1];
  ACCESS_MASK granted;
  nullsink_monitor *monitor;
};

struct nullsink_monitor {
  DWORD signature;
  MONITORINIT init;
  nullsink_port *ports;
  nullsink_xcv *xcvs;
  char folder[512];  // where "KALMFILE" files its jobs
};

extern CRITICAL_SECTION g_nullsink_lock;

nullsink_port *add_port_entry(nullsink_monitor *monitor, LPCWSTR name);
bool remove_port_entry(nullsink_monitor *monitor, LPCWSTR name);
bool write_port_registry_value(nullsink_monitor *monitor, LPCWSTR name);
bool delete_port_registry_value(nullsink_monitor *monitor, LPCWSTR name);
bool port_exists(LPCWSTR server, LPCWSTR name, DWORD *error, nullsink_monitor *monitor);
int make_file_port_name(char *buffer, size_t size, const char *printer, const char *document, nullsink_monitor *m);
// The file of an unfinished job ("<name>.part"): what a file port holds while it writes.
extern const char *const k_part_suffix;
bool is_discard_port(LPCWSTR name);
bool is_file_port(LPCWSTR name);
bool is_serial_port(LPCWSTR name);
bool is_parallel_port(LPCWSTR name);
bool same_text(LPCWSTR a, LPCWSTR b);

// serial, parallel and other DOS devices
DWORD retry_timeout_seconds();
// Opens the device behind the port; is_device false (and success) when the name is none.
bool open_nonspooled_device(nullsink_port *port, bool *is_device);
void remove_nonspooled_device(nullsink_port *port);
void close_device(nullsink_port *port);
bool open_serial_port(nullsink_port *port);
void release_serial_port(nullsink_port *port);
bool device_target_changed(const nullsink_port *port);

BOOL XcvOpenPort(HANDLE monitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE handle);
DWORD XcvDataPort(HANDLE xcv, LPCWSTR command, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size, PDWORD needed);
BOOL XcvClosePort(HANDLE xcv);
