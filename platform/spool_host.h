// What the spooler service shares with the winspool functions it answers for its print
// monitors: the port status that SetPortW records and the thread's client account.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

struct port_status_record {
  DWORD status = 0;
  std::string text;  // UTF-8
  DWORD severity = 0;
  unsigned long long changes = 0;  // how many times SetPortW set it
  std::vector<std::string> recent;  // the last texts set, oldest first (at most 16)
};

// The port's last status (false when nobody set one since the process started).
bool spool_port_status(const std::string &port, port_status_record *out);

// The ports a loaded print monitor lists, for EnumPortsW (an empty list removes them).
struct monitor_port_record {
  std::string name, monitor, description;
  DWORD type = 0;
};
void spool_set_monitor_ports(const std::string &monitor, const std::vector<monitor_port_record> &ports);
std::vector<monitor_port_record> spool_monitor_ports();

// The account the calling thread acts for (a spooler thread serving a job acts for the
// job's owner); empty gives the thread back to the process's own account.
void set_thread_account(const std::string &account);
std::string thread_account();

// The logical account of the spooler service.
#define SPOOLER_ACCOUNT "SYSTEM"

}  // namespace platform
