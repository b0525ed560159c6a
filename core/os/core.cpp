/*
 * Creates and destroys the two process-wide objects in a fixed order and provides the lock around
 * the core. core_startup makes g_os before g_support. core_shutdown first runs the registered
 * clean-ups, then writes the memory report while both objects still exist, and at last deletes
 * them in reverse order.
 */
#include "core/os/core.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

#include "core/os/logfmt.h"

os_class *g_os = nullptr;
support_class *g_support = nullptr;

static std::recursive_mutex g_core_mutex;

void core_lock() { g_core_mutex.lock(); }
void core_unlock() { g_core_mutex.unlock(); }

int core_startup(const char *log_file_name, const char *install_dir) {
  if (log_file_name) set_log_file_name(log_file_name);
  g_os = new (std::nothrow) os_class;
  g_support = g_os ? new (std::nothrow) support_class : nullptr;
  if (!g_os || !g_support) {
    fputs("Out of memory\n", stderr);
    delete g_os;
    g_os = nullptr;
    return RES_NO_MEMORY;
  }
  if (g_os->init(install_dir) != 0) {
    fputs("could not initialize os class\n", stderr);
    return 1;
  }
  return 0;
}

void core_log_banner(const char *program) {
  if (!g_os) return;
  char when[64];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
  char line[400];
  orv_format(line, sizeof line, "%s version %s (built %s) started %s\r\n", program, ORVANTIS_VERSION, __DATE__, when);
  write_logfile(line);
}

namespace {
void (*g_clean_ups[8])() = {};
}

// Registering the same function twice keeps one slot; with all eight slots taken, a further
// function is not stored.
void core_at_shutdown(void (*clean_up)()) {
  std::lock_guard<std::recursive_mutex> hold(g_core_mutex);
  for (auto &slot : g_clean_ups) {
    if (slot == clean_up) return;
    if (!slot) {
      slot = clean_up;
      return;
    }
  }
}

void core_shutdown(const char *heading) {
  {
    std::lock_guard<std::recursive_mutex> hold(g_core_mutex);
    for (auto &slot : g_clean_ups) {
      // The slot is emptied before the call, so a second core_shutdown does not run it again. The
      // mutex is recursive, so a clean-up may itself take core_lock.
      void (*run)() = slot;
      slot = nullptr;
      if (run) run();
    }
  }
  if (g_os && g_support) {
    if (heading) {
      g_os->printlog_text(heading);
      g_os->printlogfile("");
    }
    g_support->memory_report(1);
  }
  delete g_support;
  g_support = nullptr;
  delete g_os;
  g_os = nullptr;
}
