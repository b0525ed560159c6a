// ReadDirectoryChangesW over inotify: the change records of one folder, in the form and
// with the filters described in win32_file.h.
#include <cerrno>
#include <cstring>
#include <deque>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/handles.h"
#include "platform/text.h"

namespace platform {

struct dir_watch {
  ~dir_watch() {
    if (fd >= 0) ::close(fd);
  }
  struct change {
    DWORD action;
    DWORD kind;  // the name filter the change belongs to, or the other filter
    std::wstring name;
  };
  int fd = -1;
  std::deque<change> queue;
  bool overflow = false;
  bool gone = false;
  // a rename's first half, waiting for its second
  bool from_held = false;
  uint32_t from_cookie = 0;
  change from;
};

}  // namespace platform

namespace {

using platform::dir_watch;

const uint32_t k_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                        IN_ATTRIB | IN_EXCL_UNLINK | IN_ONLYDIR;

// A moved-out file whose partner did not come is a removal.
void drop_held(dir_watch &w) {
  if (!w.from_held) return;
  w.from.action = FILE_ACTION_REMOVED;
  w.queue.push_back(w.from);
  w.from_held = false;
}

void add(dir_watch &w, DWORD action, DWORD kind, const char *name) {
  dir_watch::change c{action, kind, platform::utf8_to_wide(name)};
  // a run of writes to one file is one record until something else happens
  if (action == FILE_ACTION_MODIFIED && !w.queue.empty()) {
    const auto &last = w.queue.back();
    if (last.action == action && last.kind == kind && last.name == c.name) return;
  }
  w.queue.push_back(std::move(c));
}

void take_event(dir_watch &w, const struct inotify_event *e) {
  if (e->mask & IN_Q_OVERFLOW) {
    w.overflow = true;
    return;
  }
  if (e->mask & (IN_IGNORED | IN_DELETE_SELF)) {
    w.gone = true;
    return;
  }
  if (!e->len) return;
  const DWORD name_kind = (e->mask & IN_ISDIR) ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
  if (w.from_held && !((e->mask & IN_MOVED_TO) && e->cookie == w.from_cookie)) drop_held(w);
  if (e->mask & IN_CREATE) add(w, FILE_ACTION_ADDED, name_kind, e->name);
  if (e->mask & IN_DELETE) add(w, FILE_ACTION_REMOVED, name_kind, e->name);
  if (e->mask & IN_MOVED_FROM) {
    w.from_held = true;
    w.from_cookie = e->cookie;
    w.from = dir_watch::change{FILE_ACTION_RENAMED_OLD_NAME, name_kind, platform::utf8_to_wide(e->name)};
  }
  if (e->mask & IN_MOVED_TO) {
    if (w.from_held) {
      w.queue.push_back(w.from);
      w.from_held = false;
    }
    add(w, FILE_ACTION_RENAMED_NEW_NAME, name_kind, e->name);
  }
  if (e->mask & IN_MODIFY) add(w, FILE_ACTION_MODIFIED, FILE_NOTIFY_CHANGE_SIZE, e->name);
  if (e->mask & IN_CLOSE_WRITE) add(w, FILE_ACTION_MODIFIED, FILE_NOTIFY_CHANGE_LAST_WRITE, e->name);
  if (e->mask & IN_ATTRIB)
    add(w, FILE_ACTION_MODIFIED, FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY, e->name);
}

// Reads what the kernel has, waiting at most timeout_ms for the first event; false on
// a read error.
bool read_events(dir_watch &w, int timeout_ms) {
  struct pollfd p{w.fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  if (r == 0) return true;
  alignas(struct inotify_event) char buffer[64 * 1024];
  ssize_t n;
  do n = ::read(w.fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN;
  for (ssize_t off = 0; off < n;) {
    const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + off);
    take_event(w, e);
    off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
  }
  return true;
}

bool wanted(const dir_watch::change &c, DWORD filter) { return (c.kind & filter) != 0; }

}  // namespace

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL watch_subtree, DWORD filter,
                           LPDWORD bytes_returned, struct _OVERLAPPED *overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  if (bytes_returned) *bytes_returned = 0;
  auto object = platform::handle_object(directory, platform::KO_FILE);
  if (!object) return FALSE;
  auto dir = std::dynamic_pointer_cast<platform::dir_object>(object);
  if (!dir) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (overlapped || completion || watch_subtree) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const DWORD known = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                      FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                      FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
  if (!buffer || !length || !bytes_returned || !filter || (filter & ~known)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(dir->watch_mutex);
  if (!dir->watch) {
    auto w = std::make_shared<dir_watch>();
    w->fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (w->fd < 0) {
      SetLastError(platform::errno_to_error(errno));
      return FALSE;
    }
    std::string self = "/proc/self/fd/" + std::to_string(dir->fd);
    if (inotify_add_watch(w->fd, self.c_str(), k_mask) < 0) {
      SetLastError(platform::errno_to_error(errno));
      return FALSE;
    }
    dir->watch = w;
  }
  dir_watch &w = *dir->watch;
  for (;;) {
    while (!w.queue.empty() && !wanted(w.queue.front(), filter)) w.queue.pop_front();
    if (w.overflow) {
      w.queue.clear();
      w.overflow = false;
      return TRUE;
    }
    if (!w.queue.empty()) break;
    // a removed folder that a handle keeps open sends no event of its own: its link
    // count tells
    if (w.gone) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    struct stat st;
    if (fstat(dir->fd, &st) == 0 && st.st_nlink == 0) {
      // its last changes first
      read_events(w, 0);
      drop_held(w);
      w.gone = true;
      continue;
    }
    if (!read_events(w, 1000)) {
      SetLastError(platform::errno_to_error(errno));
      return FALSE;
    }
    // the second half of a rename comes at once when it comes at all
    if (w.from_held && !read_events(w, 20)) {
      SetLastError(platform::errno_to_error(errno));
      return FALSE;
    }
    drop_held(w);
  }
  // as many whole records as fit; the rest waits for the next call
  auto *out = static_cast<BYTE *>(buffer);
  DWORD used = 0;
  FILE_NOTIFY_INFORMATION *last = nullptr;
  while (!w.queue.empty()) {
    const auto &c = w.queue.front();
    if (!wanted(c, filter)) {
      w.queue.pop_front();
      continue;
    }
    DWORD name_bytes = static_cast<DWORD>(c.name.size() * sizeof(WCHAR));
    DWORD size = static_cast<DWORD>(offsetof(FILE_NOTIFY_INFORMATION, FileName)) + name_bytes;
    size = (size + 3u) & ~3u;
    if (used + size > length) break;
    auto *record = reinterpret_cast<FILE_NOTIFY_INFORMATION *>(out + used);
    record->NextEntryOffset = 0;
    record->Action = c.action;
    record->FileNameLength = name_bytes;
    memcpy(record->FileName, c.name.data(), name_bytes);
    if (last) last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<BYTE *>(record) - reinterpret_cast<BYTE *>(last));
    last = record;
    used += size;
    w.queue.pop_front();
  }
  if (!used) {
    // not even one record fits: the changes are lost, as when the list overflows
    w.queue.clear();
  }
  *bytes_returned = used;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
