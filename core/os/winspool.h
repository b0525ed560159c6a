// Installation, inventory and removal of the system's Windows printer queues: the
// PostScript driver with a configuration's PPD file and the plug-ins, the language and
// port monitors, Standard TCP/IP ports and the queue; the lists of printers and ports.
#pragma once

#include <cstdint>

#include "core/os/os_class.h"
#include "core/os/support_class.h"
#include "platform/win32.h"

// kind 0 message, 1 progress value, 2 error line
typedef void (*winspool_callback)(void *context, int kind, int value, const char *text);

#define WINSPOOL_PORT_RAW 3
#define WINSPOOL_PORT_LPR 4
#define WINSPOOL_PORT_ADDRESS 5
#define WINSPOOL_PORT_SHARE 6
#define WINSPOOL_PORT_IPP 8

#define WINSPOOL_LANGUAGE_MONITOR "Kalmoor Language Monitor V010"
#define WINSPOOL_PORT_MONITOR "Kalmoor Port Monitor"
#define WINSPOOL_NULL_PORT "KALMNUL"

struct winspool_port_settings {
  const char *port_name;
  int32_t port_kind;
  char tcp_port_name[64];
  const char *host_address;
  const char *ipp_port_name;
  const char *queue_name;
  int32_t port_number;
  const char *comment;
  const char *location;
  const char *model_name;
};

struct winspool_printer_info {
  const char *printer_name;
  const char *share_name;
  const char *comment;
  const char *location;
  char driver_name[256];
  const char *port_name;
  char monitor_name[256];
  char redirect_printer[256];
  int32_t instance;
  char vrin_model[9];
  uint8_t system_driver;
  uint8_t is_default;
  int32_t job_count;
  winspool_port_settings port;
};

struct winspool_port_info {
  const char *port_name;
  char device_name[256];
  int32_t device_kind;  // 0 none, 1 USB, 7 WSD
  uint8_t present;
  uint8_t is_new;
};

class winspool_class {
 public:
  winspool_class();
  ~winspool_class();

  // installation
  void set_x86_dir(const char *folder);
  void set_x64_dir(const char *folder);
  void set_arm64_dir(const char *folder);
  void set_callback(winspool_callback callback, void *context);
  void set_progress_range(int low, int high);
  // off (0): the system's own brand; on: the second brand
  void set_brand(int second_brand);
  bool install_printer(const char *printer, const char *port, const char *model, int model_number, int instance,
                       const char *redirect_printer, const char *redirect_monitor, winspool_port_settings *settings);
  int add_printer(const wchar_t *printer, const wchar_t *port, const wchar_t *driver, const wchar_t *ppd,
                  const wchar_t *redirect_printer, const wchar_t *redirect_monitor, int instance,
                  winspool_port_settings *settings);
  bool configure_tcp_port(winspool_port_settings *settings);
  const char *get_ppd_path(const char *model, int model_number, int instance, const char *vrin_model,
                           int version_folder);
  bool is_newer_version(const wchar_t *target, const wchar_t *source);
  bool scan_directory(const char *folder, const char *destination, int mode,
                      int (*callback)(void *context, const char *name), void *context);
  void report_error(const char *caption, const char *text);

  // inventory and removal
  int get_tcp_info(winspool_printer_info **list);
  int get_port_list(winspool_port_info **list);
  // the jobs of the queue (at most 999, 0 when it cannot be opened); mode 2 deletes them
  int printer_jobs(const char *printer, int mode);
  int count_jobs(const char *printer) { return printer_jobs(printer, 1); }
  int get_printer_devmode(const char *printer, DEVMODEW **devmode, int *devmode_length, wchar_t **share_name,
                          int *share_length);
  int find_printer_driver(const char *printer, char *driver, int size, int *system_driver);
  bool parse_driver_name(const char *driver, int *instance, char *vrin_model, char *model);
  int delete_printer(const char *printer);
  int delete_tcp_port(winspool_port_settings *settings);
  bool delete_language_monitor();
  void cleanup_orphans();
  int set_locale(const char *language);
  void free_lists();

  int get_architecture() const { return architecture; }
  // the error line of the step that made the last add_printer fail (empty after success)
  const char *get_failure_text() const { return failure_text; }

 private:
  void report_text(const char *caption, const char *text);
  void report_progress(int percent);
  const char *environment() const;
  void driver_directory(wchar_t *buffer, int size);
  bool copy_monitor(const char *dll);
  int add_queue(PRINTER_INFO_2W *info, const wchar_t *driver, const char *caption);
  int update_queue(const wchar_t *old_name, PRINTER_INFO_2W *info);
  bool stage_standard_files(const wchar_t *driver_dir);
  void remove_staged_files(const wchar_t *driver_dir, const wchar_t *ppd);
  void *enumerate_printers(DWORD *count);
  void *enumerate_drivers(DWORD *count);
  const char *heap_text(const wchar_t *text);
  bool get_tcp_settings(const char *port, winspool_port_settings *settings);
  void snmp_community(wchar_t *buffer, int size);

  const char *x86_dir;
  const char *x64_dir;
  const char *arm64_dir;
  winspool_callback callback;
  void *callback_context;
  int progress_low;
  int progress_high;
  int architecture;
  int second_brand;
  // cached enumerations of the lists (guarded blocks)
  void *printer_enum;
  void *driver_enum;
  winspool_printer_info *printer_list;
  int printer_count;
  pointer_list *text_heap;
  void *port_enum;
  winspool_port_info *port_list;
  int port_count;
  void *old_port_enum;
  winspool_port_info *old_port_list;
  int old_port_count;
  int port_list_made;
  char ppd_path[OS_PATH_SIZE];
  char failure_text[512];
};

bool is_ps_driver_file(const char *name);
// The cabinet walk's answer for each member: standard PostScript driver files are
// extracted as "<destination>/<name>.new", everything else is skipped.
UINT cabinet_callback(void *context, UINT notification, ULONG_PTR param1, ULONG_PTR param2);
