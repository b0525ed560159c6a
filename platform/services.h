// The platform's service manager: starts a service program, sends it controls and reads
// the states it reported. The service's files live in <root>/services: "<name>.ctl" (its
// control socket, the service account's alone), "<name>.state" (the last state reported)
// and "<name>.history" (every state reported, one line "state checkpoint waithint").
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts the program (an absolute path) as the service `name`, detached, and waits up to
// `timeout_ms` until it reports SERVICE_RUNNING or SERVICE_STOPPED. 0 running; 1 it did
// not start or stopped; 2 no state came in time.
int service_start(const std::string &name, const std::string &program, const std::vector<std::string> &args,
                  int timeout_ms);
// Sends the control (SERVICE_CONTROL_STOP ...) to the running service; 0, or 1 when it
// does not listen.
int service_control(const std::string &name, unsigned control);
// SERVICE_STOPPED ... as last reported (SERVICE_STOPPED when it never reported)
unsigned service_state(const std::string &name);
// Waits up to timeout_ms until the service reports the state; true when it did.
bool service_wait_state(const std::string &name, unsigned state, int timeout_ms);
// The states reported so far, in order: state, check point, wait hint.
std::vector<std::vector<unsigned>> service_history(const std::string &name);
// The event log's lines
std::vector<std::string> event_log();

}  // namespace platform
