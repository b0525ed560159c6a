// The handle table and the functions that work on any handle: files, waits, closing.
#include "platform/handles.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/dos_devices.h"
#include "platform/spool_host.h"
#include "platform/text.h"

namespace platform {

namespace {

// What a HANDLE stands for: the open functions register an object with handle_new, and I/O and
// wait calls fetch it again with handle_object. The object is shared, so a call in progress keeps
// it alive even if another thread closes the handle meanwhile. The inherit flag belongs to the
// handle, not to the object.
struct handle_entry {
  std::shared_ptr<kobject> object;
  bool inherit;
};

// Allocated and never freed, like the table, so that handles can still be closed while static
// objects are destroyed at exit. It guards the table and g_next_handle.
std::mutex &table_mutex() {
  static std::mutex *m = new std::mutex;
  return *m;
}
// Handles are small odd numbers, never valid pointers and never INVALID_HANDLE_VALUE.
std::unordered_map<uintptr_t, handle_entry> &table() {
  static auto *t = new std::unordered_map<uintptr_t, handle_entry>;
  return *t;
}
// Grows by 4, so values run 0x1001, 0x1005, 0x1009 and leave remainder 1 when divided by 4.
// INVALID_HANDLE_VALUE, all bits set, leaves 3 and cannot come up. Closed values are not handed
// out again.
uintptr_t g_next_handle = 0x1001;

// Registers all three standard descriptors on the first request for one of them, so repeated calls
// return the same handles. The fd must be 0, 1 or 2, as it indexes the array.
HANDLE std_handle(int fd) {
  static HANDLE handles[3] = {nullptr, nullptr, nullptr};
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 3; ++i) {
      struct stat st;
      // Sockets count as pipes here, so the end of their input is reported as a broken pipe by
      // fd_object::read. A descriptor that fstat cannot examine is treated as a file.
      bool pipe = fstat(i, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
      handles[i] = handle_new(std::make_shared<fd_object>(i, pipe, false), true);
    }
  });
  return handles[fd];
}

}  // namespace

HANDLE handle_new(std::shared_ptr<kobject> object, bool inherit) {
  std::lock_guard<std::mutex> lock(table_mutex());
  uintptr_t h = g_next_handle;
  g_next_handle += 4;
  table()[h] = handle_entry{std::move(object), inherit};
  return reinterpret_cast<HANDLE>(h);
}

// A kind of 0 accepts any object; otherwise a mismatch fails just like an unknown handle. The
// returned pointer holds its own reference, so the lock is not needed while the object is used.
std::shared_ptr<kobject> handle_object(HANDLE handle, int kind) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(reinterpret_cast<uintptr_t>(handle));
  if (it == table().end() || (kind && it->second.object->kind != kind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.object;
}

bool handle_inheritable(HANDLE handle) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(reinterpret_cast<uintptr_t>(handle));
  return it != table().end() && it->second.inherit;
}

// Errors without a case of their own come out as ERROR_WRITE_FAULT.
DWORD errno_to_error(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return 112L;  // ERROR_DISK_FULL
    case EPIPE:
    case ECONNRESET: return ERROR_NO_DATA;
    case ENAMETOOLONG: return 206L;  // ERROR_FILENAME_EXCED_RANGE
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EAGAIN: return ERROR_PIPE_BUSY;
    default: return ERROR_WRITE_FAULT;
  }
}

// Writes until count bytes are out or an error other than EINTR occurs, without letting SIGPIPE
// reach the process. An error after part of the data returns the number of bytes written with
// errno set, so callers must compare the result with count; -1 means nothing was written.
ssize_t write_all_nosignal(int fd, const void *data, size_t count, bool socket) {
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  sigset_t block, old;
  bool masked = false;
  // Sockets can suppress the signal per call with MSG_NOSIGNAL. For write() it has to be blocked
  // in this thread around the loop.
  if (!socket) {
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    masked = pthread_sigmask(SIG_BLOCK, &block, &old) == 0;
  }
  int err = 0;
  while (done < count) {
    ssize_t n = socket ? send(fd, p + done, count - done, MSG_NOSIGNAL) : ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (masked) {
    // The failed write left a SIGPIPE pending, which would strike as soon as the old mask is
    // restored, so it is consumed here with a zero timeout. If the caller had SIGPIPE blocked
    // already, the pending signal is left alone.
    if (err == EPIPE && !sigismember(&old, SIGPIPE)) {
      struct timespec zero = {0, 0};
      sigtimedwait(&block, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (err) {
    // Set again because the signal calls above may have changed errno.
    errno = err;
    return done ? static_cast<ssize_t>(done) : -1;
  }
  return static_cast<ssize_t>(done);
}

fd_object::~fd_object() {
  // Descriptors that are not owned, such as the standard ones, stay open when the object goes.
  if (owned && fd >= 0) ::close(fd);
}

// Makes one successful read, which may return fewer bytes than asked for; only interruption by a
// signal is retried.
BOOL fd_object::read(void *buffer, DWORD count, DWORD *done) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (done) *done = 0;
    SetLastError(errno_to_error(errno));
    return FALSE;
  }
  if (done) *done = static_cast<DWORD>(n);
  // The end of a pipe is an error on Windows; the end of a file is a read of 0 bytes.
  if (n == 0 && count > 0 && kind == KO_PIPE) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  return TRUE;
}

BOOL fd_object::write(const void *buffer, DWORD count, DWORD *done) {
  ssize_t n = write_all_nosignal(fd, buffer, count, false);
  // Stored before the error check, so the caller learns how much went out even when the call fails
  // part way.
  if (done) *done = n > 0 ? static_cast<DWORD>(n) : 0;
  if (n < 0 || static_cast<DWORD>(n) != count) {
    SetLastError(errno == EPIPE ? ERROR_NO_DATA : errno_to_error(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL fd_object::flush() {
  if (kind == KO_PIPE) return TRUE;
  // fsync gives EINVAL or EROFS for descriptors that do not support syncing, such as terminals;
  // there is nothing to flush there, so it counts as success.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastError(errno_to_error(errno));
    return FALSE;
  }
  return TRUE;
}

// Reads the start time, in clock ticks since boot, from /proc. Returns 0 when the process is gone
// or the line cannot be parsed.
unsigned long long process_start_time(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The name in brackets may itself hold spaces and brackets, so counting starts after the last
  // ')'. In "7 (a b) S 1" the first space after it makes field 3, the state.
  char *p = strrchr(buf, ')');
  if (!p) return 0;
  // fields after the name: state is field 3, the start time field 22
  int field = 2;
  for (char *q = p + 1; *q; ++q) {
    if (*q == ' ') {
      ++field;
      if (field == 22) return strtoull(q + 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace platform

using namespace platform;

// Takes the entry out under the lock and finishes the closing outside it. Closing the same handle
// twice gives ERROR_INVALID_HANDLE, since values are not reused.
BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<kobject> object;
  {
    std::lock_guard<std::mutex> lock(table_mutex());
    auto it = table().find(reinterpret_cast<uintptr_t>(handle));
    if (it == table().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    fd_object *f = dynamic_cast<fd_object *>(it->second.object.get());
    if (f && !f->owned) return TRUE;  // the standard handles stay
    // Moved out so that neither handle_closed() nor the destructor runs with the table locked. The
    // object itself is destroyed once the last thread still using it lets go.
    object = std::move(it->second.object);
    table().erase(it);
  }
  object->handle_closed();
  return TRUE;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(reinterpret_cast<uintptr_t>(handle));
  if (it == table().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The mask says which flags to change: with the inherit bit absent from it, the call succeeds
  // and changes nothing.
  if (mask & HANDLE_FLAG_INHERIT) it->second.inherit = (flags & HANDLE_FLAG_INHERIT) != 0;
  return TRUE;
}

BOOL GetHandleInformation(HANDLE handle, LPDWORD flags) {
  std::lock_guard<std::mutex> lock(table_mutex());
  auto it = table().find(reinterpret_cast<uintptr_t>(handle));
  // A null flags pointer is reported with the same error as an unknown handle.
  if (it == table().end() || !flags) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *flags = it->second.inherit ? HANDLE_FLAG_INHERIT : 0;
  return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return std_handle(0);
  if (which == STD_OUTPUT_HANDLE) return std_handle(1);
  if (which == STD_ERROR_HANDLE) return std_handle(2);
  SetLastError(ERROR_INVALID_PARAMETER);
  return INVALID_HANDLE_VALUE;
}

// A thread that acts for a client (a spooler thread serving a job) opens files with the
// client's rights when the client is an account of this machine and the process may
// take its identity; else with the process's own.
static int open_as_client(const std::string &path, int oflags) {
  std::string client = thread_account();
  struct passwd pw, *found = nullptr;
  char buf[1024];
  // Only a process running as root tries to switch identity; an empty or unknown account name also
  // leads to the plain open.
  if (client.empty() || geteuid() != 0 || getpwnam_r(client.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found)
    return ::open(path.c_str(), oflags, 0666);
  // the file-system identity is the calling thread's own
  int old_uid = setfsuid(found->pw_uid), old_gid = setfsgid(found->pw_gid);
  int fd = ::open(path.c_str(), oflags, 0666);
  // Saved across the two restoring calls, because open_file turns errno into the error it reports.
  int e = errno;
  setfsgid(static_cast<gid_t>(old_gid));
  setfsuid(static_cast<uid_t>(old_uid));
  errno = e;
  return fd;
}

// Sorts the name into pipe, device or ordinary path, translates the Windows access and disposition
// to open() flags, and wraps the descriptor in an object that fits its type. Failures on ordinary
// paths return INVALID_HANDLE_VALUE with the last error set.
static HANDLE open_file(const std::string &name, DWORD access, DWORD disposition, DWORD flags,
                        LPSECURITY_ATTRIBUTES security) {
  std::string rest;
  if (is_pipe_name(name, &rest)) return npipe_open_client(name, access, flags);
  // The prefix is four characters long, so \\.\LPT1 is passed on as LPT1.
  if (name.compare(0, 4, "\\\\.\\") == 0) return open_dos_device(name.substr(4), access, security && security->bInheritHandle);
  std::string path = name;
  if (fold_case(name) == "nul") path = "/dev/null";
  int oflags = O_CLOEXEC;
  bool rd = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  bool wr = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  // Access without read or write bits, as used to query attributes, opens read-only, since open()
  // needs some mode.
  oflags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
  struct stat st;
  // Asked before opening, because after an open with O_CREAT the file would exist in any case and
  // ERROR_ALREADY_EXISTS could not be told.
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Replaces the flags built so far: a directory cannot be opened for writing, so a request for
    // write access would otherwise fail.
    oflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  }
  int fd = open_as_client(path, oflags);
  if (fd < 0) {
    int e = errno;
    DWORD err = errno_to_error(e);
    if (e == ENOENT) {
      // ENOENT covers both a missing file and a missing directory. For /a/b.txt the parent is /a;
      // if that does not exist the error becomes ERROR_PATH_NOT_FOUND. A name without a slash has
      // an empty parent and keeps ERROR_FILE_NOT_FOUND.
      std::string parent = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
      if (!parent.empty() && stat(parent.c_str(), &st) != 0) err = ERROR_PATH_NOT_FOUND;
    }
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  // Set on success as well: callers of CREATE_ALWAYS and OPEN_ALWAYS read the last error to learn
  // whether the file was there before.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0);
  // The type is taken from the open descriptor, not from the earlier stat, so a file just created
  // is covered too. A FIFO gets pipe behaviour at its end.
  bool fifo = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  if (!fifo && S_ISDIR(st.st_mode))
    return handle_new(std::make_shared<dir_object>(fd), security && security->bInheritHandle);
  return handle_new(std::make_shared<fd_object>(fd, fifo, true), security && security->bInheritHandle);
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return open_file(wide_to_utf8(name), access, disposition, flags, security);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return open_file(name, access, disposition, flags, security);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  // Cleared first, so that the count is 0 on the early failures below as well.
  if (read) *read = 0;
  // The local reference keeps the object alive for the whole read, which may block while another
  // thread closes the handle.
  auto o = handle_object(handle);
  if (!o) return FALSE;
  if (!buffer && count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return o->read(buffer, count, read);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  auto o = handle_object(handle);
  if (!o) return FALSE;
  if (!buffer && count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return o->write(buffer, count, written);
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto o = handle_object(handle);
  if (!o) return FALSE;
  return o->flush();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto o = handle_object(handle);
  if (!o) return WAIT_FAILED;
  return o->wait(milliseconds);
}

// Polls the objects in turn instead of blocking on them together. Without wait_all the lowest
// signalled index of a pass wins and is returned as an offset from WAIT_OBJECT_0.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // All handles are resolved before waiting starts; one bad handle fails the call, and closing a
  // handle later does not pull its object away.
  std::shared_ptr<kobject> objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = handle_object(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
  }
  ULONGLONG start = GetTickCount64();
  bool done[MAXIMUM_WAIT_OBJECTS] = {};
  DWORD pause = 1;
  for (;;) {
    DWORD remaining = 0;
    for (DWORD i = 0; i < count; ++i) {
      // An object that was seen signalled is not asked again, so with wait_all the objects need
      // not be signalled at the same moment.
      if (done[i]) continue;
      if (objects[i]->wait(0) == WAIT_OBJECT_0) {
        if (!wait_all) return WAIT_OBJECT_0 + i;
        done[i] = true;
      } else {
        ++remaining;
      }
    }
    if (wait_all && remaining == 0) return WAIT_OBJECT_0;
    ULONGLONG spent = GetTickCount64() - start;
    // Checked after a full pass, so a timeout of 0 still tests every object once.
    if (milliseconds != INFINITE && spent >= milliseconds) return WAIT_TIMEOUT;
    Sleep(pause);
    // The pause grows from 1 to 10 ms: short waits end quickly and long ones cost little processor
    // time. A timeout can be noticed late by about one pause.
    if (pause < 10) ++pause;
  }
}
