// orvantisservice: the background service. It watches the main configuration file and,
// at its start and after every change of the file, brings the Windows printer queues in
// line with the printer configurations, reporting progress in "status.cfg".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "platform/program.h"
#include "platform/win32.h"
#include "platform/win32_service.h"
#include "service/requests.h"

namespace {

const char k_service[] = "orvantisservice";
const wchar_t k_service_w[] = L"orvantisservice";

// The status is reported from the service's thread and from the control handler, which
// the dispatcher calls on the process's main thread: one report at a time.
std::mutex g_status_lock;
SERVICE_STATUS g_status;
std::atomic<SERVICE_STATUS_HANDLE> g_status_handle{nullptr};
std::atomic<HANDLE> g_stop_event{nullptr};
prefs_class *g_prefs = nullptr;
char g_config_path[OS_PATH_SIZE];
FILETIME g_applied;
// the configuration file's times around the last update's own write of it
prefs_class::config_file_times g_update_write;
int g_update_due = 0;
int g_last_progress = 0;
// goes up by one at every report of a pending state
DWORD g_checkpoint = 0;

const char k_usage[] =
    "usage: orvantisservice\n"
    "The Orvantis background service: it watches the main configuration file \"quillverse.cfg\"\n"
    "and brings the printer queues in line with the printer configurations. It runs under\n"
    "the service manager of the machine, which starts it as \"orvantisservice\"; started\n"
    "otherwise it reports that to the event log and ends with 0. Its log is\n"
    "\"orvantisservice.log\" in LogDir.\n";

void log_text(const char *text) { write_logfile(text); }

void log_format(const char *format, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0, int f = 0, int g = 0) {
  char line[512];
  snprintf(line, sizeof line, format, a, b, c, d, e, f, g);
  log_text(line);
}

// the two strings of a log line with a text in the middle
void log_around(const char *before, const char *text, const char *after) {
  log_text(before);
  log_text(text);
  log_text(after);
}

void report_status(DWORD state, DWORD controls, DWORD wait_hint) {
  std::lock_guard<std::mutex> hold(g_status_lock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = controls;
  g_status.dwWin32ExitCode = 0;
  g_status.dwWaitHint = wait_hint;
  g_status.dwCheckPoint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? ++g_checkpoint : 0;
  if (g_status_handle) SetServiceStatus(g_status_handle, &g_status);
}

// a file time in 100-ns steps since 1601
FILETIME file_time(int64_t sec, int64_t nsec) {
  uint64_t t = (static_cast<uint64_t>(sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(nsec) / 100;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(t);
  time.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return time;
}

bool same_time(const FILETIME &a, const FILETIME &b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// the file's last-write time; false when it cannot be read
bool write_time(const char *path, FILETIME *time) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  *time = file_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  return true;
}

void log_time(const char *label, const FILETIME &time, const char *end) {
  uint64_t t = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  time_t seconds = static_cast<time_t>(t / 10000000ull) - static_cast<time_t>(11644473600ll);
  int ms = static_cast<int>((t / 10000ull) % 1000);
  tm local{};
  localtime_r(&seconds, &local);
  char line[128];
  snprintf(line, sizeof line, "%s %02d/%02d/%d  %02d:%02d:%02d.%03d%s", label, local.tm_mon + 1, local.tm_mday,
           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, ms, end);
  log_text(line);
}

void log_now(const char *format) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  log_format(format, now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond);
}

}  // namespace

void report_service_event(const char *what) {
  DWORD error = GetLastError();
  HANDLE source = RegisterEventSourceW(nullptr, k_service_w);
  if (!source) return;
  char text[81];
  snprintf(text, sizeof text, "%s result %d", what, static_cast<int>(error));
  std::wstring wide_text(text, text + strlen(text));
  LPCWSTR strings[2] = {k_service_w, wide_text.c_str()};
  ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

// The context is the model that updates, or none for the service's own.
void installer_progress_callback(void *context, int kind, int value, const char *text) {
  prefs_class *prefs = context ? static_cast<prefs_class *>(context) : g_prefs;
  const char *short_name = prefs ? prefs->get_item_strval(QVI_SHORT) : "";
  if (kind == 1) {
    g_last_progress = value;
    if (value < 90 && prefs) prefs->set_status(short_name, 7, value, text ? text : "");
  } else if (kind == 2) {
    if (g_last_progress < 90 && prefs) prefs->set_status(short_name, 8, g_last_progress, text ? text : "");
  }
}

// The files the service acts on stay the administrators': every account reads them, no
// other account writes them. A file that is a link is left alone and named in the log.
static void keep_administrators_files() {
  static const char *const names[] = {"quillverse.cfg", "status.cfg", "pagesizes.lst", "profiles.lst", "system.cfg"};
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) return;
  for (const char *name : names) {
    char path[OS_PATH_SIZE];
    g_support->safe_strcpy(path, dir, sizeof path);
    g_os->append_path(path, name);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) log_around("installer_initialize: a link stands at ", path, ", it is left alone\r\n");
      continue;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 022)) fchmod(fd, info.st_mode & ~022);
    close(fd);
  }
  // Their lock files are the writers' alone: whoever may open one can hold its lock, and
  // an account holding the lock of "quillverse.cfg" would stop every update.
  for (const char *name : names) {
    char path[OS_PATH_SIZE];
    g_support->safe_strcpy(path, dir, sizeof path);
    g_os->append_path(path, name);
    g_support->safe_strcat(path, ".lock", sizeof path);
    int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ELOOP) log_around("installer_initialize: a link stands at ", path, ", it is left alone\r\n");
      continue;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077))
      fchmod(fd, 0600);
    close(fd);
  }
}

int installer_initialize() {
  g_os = new (std::nothrow) os_class;
  g_support = g_os ? new (std::nothrow) support_class : nullptr;
  g_prefs = g_support ? new (std::nothrow) prefs_class : nullptr;
  if (!g_os || !g_support || !g_prefs) {
    log_text("Out of memory\r\n");
    return RES_NO_MEMORY;
  }
  if (g_os->init() != 0) {
    log_text("could not initialize os class\r\n");
    return 1;
  }
  g_os->set_fatal_output(1);
  g_os->set_error_output(1);
  g_os->set_log_output(1);
  g_os->set_use_language(1);
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) dir[0] = 0;
  g_support->safe_strcpy(g_config_path, dir, sizeof g_config_path);
  g_os->append_path(g_config_path, "quillverse.cfg");
  // nothing is granted to other accounts: they send their changes to the service instead
  keep_administrators_files();
  g_os->printlogfile("orvantisservice 3.0.3: the background service of Orvantis");
  return 0;
}

int installer_setup_printers() {
  g_os->init();
  g_os->write_system_config();
  g_prefs->set_callback(installer_progress_callback, nullptr);
  int result = g_prefs->open(1, 0, 0);
  if (result != 0 && result != -12) {
    g_os->fatal("installer_setup_printers: could not open configuration file");
    return result;
  }
  g_os->printlogfile("installer_setup_printers: vor prefs->load_configfile");
  result = g_prefs->load_configfile();
  g_os->printlogfile("installer_setup_printers:  prefs->load_configfile returned %d", result);
  if (result != 0) {
    g_os->fatal("installer_setup_printers: could not open modified config file");
    return result;
  }
  int count = g_prefs->get_config_count();
  g_os->printlogfile("installer_setup_printers: %d configs found", count);
  for (int i = 0; i < count; ++i) {
    g_prefs->select_config(i);
    g_os->printlogfile("installer_setup_printers: writing changed config %d: %d", i, g_prefs->get_item_value(QVI_CHANGED));
  }
  result = g_prefs->write_config_file();
  g_update_write = g_prefs->last_config_write;
  // the model is made anew for the next update
  delete g_prefs;
  g_prefs = new (std::nothrow) prefs_class;
  if (!g_prefs) return RES_NO_MEMORY;
  return result;
}

void service_body() {
  if (installer_initialize() != 0) {
    log_text("ERROR service: global_initialize() failed\r\n");
    report_service_event("global_initialize()");
    return;
  }
  report_service_event("service_body() started");
  log_now("service 3.0.3 started %02d/%02d/%d  %02d:%02d:%02d\r\n");
  char path[OS_PATH_SIZE];
  if (!getcwd(path, sizeof path)) path[0] = 0;
  log_around("Current directory: '", path, "'\r\n");
  if (GetModuleFileNameA(nullptr, path, sizeof path) == 0) path[0] = 0;
  log_around("Executable path: '", path, "'\r\n\r\n");

  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_stop_event) {
    log_text("ERROR service: create hServerStopEvent failed\r\n");
    report_service_event("CreateEvent()");
    return;
  }
  report_status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0);
  // the requests of accounts without administrator rights, answered while the body waits
  requests_start();

  memset(&g_applied, 0, sizeof g_applied);
  if (access(g_config_path, R_OK) != 0) {
    char line[OS_PATH_SIZE + 64];
    snprintf(line, sizeof line, "ERROR service: xml file not found '%s'\r\n", g_config_path);
    log_text(line);
    report_service_event("open_xml_file()");
  } else if (!write_time(g_config_path, &g_applied)) {
    log_text("ERROR service: xml file modification time not found\r\n");
  }

  g_update_due = 1;
  for (;;) {
    requests_serve(1000);
    if (g_update_due) {
      int fd = open(g_config_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        log_text("\r\nservice: xml printer list was changed\r\n");
        log_now("service: checking for required printer updates %02d/%02d/%d  %02d:%02d:%02d\r\n");
        // The time is taken before the update reads the file: a change another program
        // makes meanwhile is seen at the next pass. The update's own write is no change:
        // when the file had that time still as the update wrote it, the time the write
        // left is the applied one (else the service would update again and again).
        FILETIME before;
        bool have_time = write_time(g_config_path, &before);
        g_update_write = prefs_class::config_file_times{};
        installer_setup_printers();
        if (have_time) {
          g_applied = before;
          const prefs_class::config_file_times &w = g_update_write;
          if (w.written && same_time(file_time(w.before_sec, w.before_nsec), before))
            g_applied = file_time(w.after_sec, w.after_nsec);
        }
        log_text("\r\nservice: checking for required printer updates finished\r\n");
        g_update_due = 0;
      } else if (errno == ENOENT) {
        // a missing file is looked for, and said, every second until it returns
        log_text("ERROR service: xml file not found\r\n");
        log_text("the file is currently not present\r\n");
      }
    } else {
      FILETIME now;
      if (access(g_config_path, R_OK) != 0) {
        log_text("ERROR service: xml file not found\r\n");
        log_text("the file is currently not present\r\n");
        g_update_due = 1;
      } else if (!write_time(g_config_path, &now)) {
        log_text("ERROR service: xml file modification time not found\r\n");
      } else if (!same_time(now, g_applied)) {
        log_text("the file seems to have been changed\r\n");
        log_time("last   ", g_applied, "\r\n");
        log_time("current", now, "\n");
        g_applied = now;
        g_update_due = 1;
      }
    }
    if (WaitForSingleObject(g_stop_event, 1) == WAIT_OBJECT_0) break;
  }
  requests_stop();
  delete g_prefs;
  g_prefs = nullptr;
  core_shutdown("memory report at exit:");
  log_text("service: service stopped\r\n");
}

void service_control_handler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  report_status(SERVICE_STOP_PENDING, 0, 0);
  if (g_stop_event) SetEvent(g_stop_event);
  report_status(SERVICE_STOP_PENDING, 0, 0);
}

void service_main(DWORD, LPWSTR *) {
  g_status_handle = RegisterServiceCtrlHandlerW(k_service_w, service_control_handler);
  if (!g_status_handle) {
    report_service_event("RegisterServiceCtrlHandler");
    return;
  }
  report_status(SERVICE_START_PENDING, 0, 3000);
  service_body();
  report_status(SERVICE_STOPPED, 0, 0);
}

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  if (argc > 1) return platform::print_usage(k_usage, false, k_service, argv[1]);
  if (platform::require_machine(k_service) != 0) return 1;
  set_log_file_name("orvantisservice.log");
  report_service_event("main() called");
  wchar_t name[sizeof k_service];
  for (size_t i = 0; i < sizeof k_service; ++i) name[i] = static_cast<wchar_t>(k_service[i]);
  SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) report_service_event("StartServiceCtrlDispatcher");
  report_service_event("main() returns");
  return 0;
}
