// Process records shared by the process, job and pipe functions of the layer.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/handles.h"

namespace platform {

struct process_state {
  ~process_state();
  bool check_exit();
  DWORD wait(DWORD ms);

  std::mutex mutex;
  int pid = 0;
  int pidfd = -1;
  bool ours = false;  // a child of this process, reaped here
  bool reaped = false;
  DWORD exit_code = STILL_ACTIVE;
  bool term_set = false;
  DWORD term_code = 0;
  unsigned long long start_time = 0;
  std::string job_record;  // the job it was assigned to
};

// A process handle, or the thread handle of its first thread (which ends with it).
struct process_object : kobject {
  process_object(std::shared_ptr<process_state> s, int k) : kobject(k), state(std::move(s)) {}
  DWORD wait(DWORD ms) override { return state->wait(ms); }
  std::shared_ptr<process_state> state;
};

std::shared_ptr<process_state> process_of(HANDLE handle);
bool job_record_termination_code(const std::string &record, DWORD *code);

}  // namespace platform
