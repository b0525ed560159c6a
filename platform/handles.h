// The kernel objects behind HANDLE values: every handle is an entry of one table that
// holds a reference to its object, so a handle closed on one thread never frees an
// object that another thread is still using.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/win32.h"

namespace platform {

enum kobject_kind { KO_FILE = 1, KO_PIPE, KO_NPIPE, KO_PROCESS, KO_THREAD, KO_EVENT, KO_JOB, KO_SNAPSHOT };

struct kobject {
  explicit kobject(int k) : kind(k) {}
  virtual ~kobject() = default;
  kobject(const kobject &) = delete;
  kobject &operator=(const kobject &) = delete;

  // WAIT_OBJECT_0 when signalled within the time, else WAIT_TIMEOUT.
  virtual DWORD wait(DWORD milliseconds) { return WAIT_OBJECT_0; }
  virtual BOOL read(void *buffer, DWORD count, DWORD *done) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  virtual BOOL write(const void *buffer, DWORD count, DWORD *done) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  virtual BOOL flush() { return TRUE; }
  // The file descriptor a child may inherit as a standard handle, or -1.
  virtual int stdio_fd() { return -1; }
  // Called when the handle is closed, before its reference is dropped (wakes waiters).
  virtual void handle_closed() {}

  const int kind;
};

HANDLE handle_new(std::shared_ptr<kobject> object, bool inherit);
// The object of a handle, or null with ERROR_INVALID_HANDLE; kind 0 accepts any kind.
std::shared_ptr<kobject> handle_object(HANDLE handle, int kind = 0);
bool handle_inheritable(HANDLE handle);

template <typename T>
std::shared_ptr<T> handle_as(HANDLE handle, int kind) {
  return std::static_pointer_cast<T>(handle_object(handle, kind));
}

// A descriptor-backed object (regular file, anonymous pipe end, standard handle).
struct fd_object : kobject {
  fd_object(int fd_, bool pipe_, bool owned_) : kobject(pipe_ ? KO_PIPE : KO_FILE), fd(fd_), owned(owned_) {}
  ~fd_object() override;
  BOOL read(void *buffer, DWORD count, DWORD *done) override;
  BOOL write(const void *buffer, DWORD count, DWORD *done) override;
  BOOL flush() override;
  int stdio_fd() override { return fd; }
  int fd;
  bool owned;
};

// A folder opened with FILE_FLAG_BACKUP_SEMANTICS; ReadDirectoryChangesW keeps its
// change watch here from the first wait until the handle closes.
struct dir_watch;
struct dir_object : fd_object {
  explicit dir_object(int fd_) : fd_object(fd_, false, true) {}
  std::mutex watch_mutex;
  std::shared_ptr<dir_watch> watch;
};

DWORD errno_to_error(int e);
// Writes all of count bytes; SIGPIPE is held back while it writes, so a closed reader
// shows as an error rather than ending the process.
ssize_t write_all_nosignal(int fd, const void *data, size_t count, bool socket);
// Handles of the named pipes (pipes.cpp), for CreateFileW and the handle functions.
HANDLE npipe_open_client(const std::string &name, DWORD access, DWORD flags);
bool is_pipe_name(const std::string &name, std::string *rest);
// Start time of a process in clock ticks since boot, 0 when it is gone.
unsigned long long process_start_time(int pid);

}  // namespace platform
