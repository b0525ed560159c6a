// The spooler service of the layer: loads the print monitors (the built-in port monitors
// and those registered with AddMonitorW) through InitializePrintMonitor2, stacks a
// queue's language monitor on the port monitor of its port, and sends every finished
// job through StartDocPort / WritePort / EndDocPort. One worker thread per port keeps
// the calls of a port in order; ports run in parallel.
//
// The service program runs the loop; tests drive the same object step by step:
// start(), dispatch(), wait_idle(), then look at the queue, retire(), stop().
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler.h"
#include "platform/win32.h"

namespace platform {

struct loaded_monitor {
  std::string name;
  std::string dll;  // empty for a built-in one
  void *module = nullptr;
  MONITOR2 table{};  // entries past the table's size are cleared
  HANDLE handle = nullptr;
  MONITORINIT init{};
  HKEY key = nullptr;
  std::wstring server;
  std::vector<std::string> ports;  // what its EnumPorts lists
};

struct port_worker;

class spool_service {
 public:
  spool_service();
  ~spool_service();
  spool_service(const spool_service &) = delete;
  spool_service &operator=(const spool_service &) = delete;

  // Loads the monitors; 0, or the number of monitors that failed to load (each logged).
  int start();
  // Ends the workers (a job in progress goes back to the queue), closes every open port
  // and shuts the monitors down.
  void stop();
  // Hands every job that finished spooling to its port's worker; the number handed.
  int dispatch();
  // True when no worker has work left within the time.
  bool wait_idle(DWORD wait_ms);
  // Removes the jobs the ports are done with (printed or aborted); the number removed.
  int retire();
  // The loop of the service program: dispatch and retire until stop_flag is set.
  void run(const volatile int *stop_flag, DWORD period_ms = 200);

  // The monitor that serves a port, or null.
  loaded_monitor *port_monitor_of(const std::string &port);
  loaded_monitor *monitor_named(const std::string &name);
  const std::vector<std::unique_ptr<loaded_monitor>> &monitors() const { return monitors_; }

 private:
  friend struct port_worker;
  int load_monitor(const std::string &name, const std::string &dll);
  void refresh_ports(loaded_monitor *m);
  void work(port_worker *w);
  // True when the job is to be sent again from its start (the monitor asked for it).
  bool print_job(port_worker *w, DWORD job_id);
  void recover_jobs();
  void end_orphaned_jobs();
  void close_port(port_worker *w);
  // the request channel of other accounts' processes, answered one request at a time
  void serve_requests();

  std::thread requests_;
  int requests_fd_ = -1;
  int requests_wake_[2] = {-1, -1};

  std::mutex mutex_;
  std::mutex ports_mutex_;  // the monitors' port lists, asked by every port's worker
  std::vector<std::unique_ptr<loaded_monitor>> monitors_;
  std::map<std::string, std::unique_ptr<port_worker>> workers_;  // by folded port name
  std::map<DWORD, int> done_;  // job id -> 1 printed, 2 aborted, 3 failed
  bool started_ = false;
};

// The service's log ("<root>/spool/spoolsvc.log"), one line per call.
void spool_service_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The built-in port monitors: "Local Port" (files and "FILE:"), "Standard TCP/IP Port"
// (RAW to a socket) and "USB Monitor" (the device node named in the registry).
LPMONITOR2 builtin_monitor_init(const std::string &name, PMONITORINIT init, PHANDLE monitor);
const char *const *builtin_monitor_names();

}  // namespace platform
