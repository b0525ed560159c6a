// Job objects: a record file under the machine root lists the handles that hold a job
// (process and a token per handle) and the process groups in it. The last handle to
// close, in whichever process, ends the members when the job kills on close; handles
// still open at process exit close then, and a holder that died without closing is
// dropped by the next process that opens the job.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/process_internal.h"
#include "platform/text.h"

namespace platform {

namespace {

// Keeps each job as a small text record on disk, which the processes sharing the job read and
// rewrite under a file lock. with_record parses the file into a job_data, hands it to a callback
// and writes it back when the callback returns true; creating, assigning, limiting and terminating
// are such callbacks. An open handle is a job_object whose token marks its own holder line, and
// release removes that line once, from the destructor or the exit hook. Processes are identified
// by pid and start time, so a reused pid is not mistaken for the old one; members carry token 0.
struct job_entry {
  int pid;
  unsigned long long start;
  unsigned long long token;
};

struct job_data {
  std::vector<job_entry> holders;
  std::vector<job_entry> members;
  DWORD limit_flags = 0;
  bool terminated = false;
  DWORD term_code = 0;
};

// A start of 0 must be refused first: process_start_time gives 0 for a process that is gone, so
// the two zeros would compare equal and a dead process would count as alive.
bool alive(const job_entry &e) { return e.start != 0 && process_start_time(e.pid) == e.start; }

// Lines of no known form are skipped, and an empty text, as in a record just created, leaves the
// defaults of job_data. The last line may lack its newline.
void parse(const std::string &text, job_data *d) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    int pid;
    unsigned long long start, token;
    unsigned long value;
    if (sscanf(line.c_str(), "holder %d %llu %llu", &pid, &start, &token) == 3) {
      d->holders.push_back({pid, start, token});
    } else if (sscanf(line.c_str(), "member %d %llu", &pid, &start) == 2) {
      d->members.push_back({pid, start, 0});
    } else if (sscanf(line.c_str(), "limit %lu", &value) == 1) {
      d->limit_flags = static_cast<DWORD>(value);
    } else if (sscanf(line.c_str(), "terminated %lu", &value) == 1) {
      d->terminated = true;
      d->term_code = static_cast<DWORD>(value);
    }
  }
}

std::string serialise(const job_data &d) {
  std::string out;
  char line[128];
  for (const auto &h : d.holders) {
    snprintf(line, sizeof line, "holder %d %llu %llu\n", h.pid, h.start, h.token);
    out += line;
  }
  for (const auto &m : d.members) {
    snprintf(line, sizeof line, "member %d %llu\n", m.pid, m.start);
    out += line;
  }
  snprintf(line, sizeof line, "limit %lu\n", static_cast<unsigned long>(d.limit_flags));
  out += line;
  // parse sets the flag from the line's presence, so a termination with code 0 survives the round
  // trip.
  if (d.terminated) {
    snprintf(line, sizeof line, "terminated %lu\n", static_cast<unsigned long>(d.term_code));
    out += line;
  }
  return out;
}

void kill_member(const job_entry &m) {
  if (!alive(m)) return;
  // A negative pid signals the whole process group. That is done only for a member leading its own
  // group; otherwise the signal would also reach processes that merely share the group.
  if (getpgid(m.pid) == m.pid) kill(-m.pid, SIGKILL);
  kill(m.pid, SIGKILL);
}

// The processes die of SIGKILL and never see the code; it lives only in the record, where
// job_record_termination_code finds it. The callback calling this must return true, or the change
// is not saved.
void kill_members(job_data *d, DWORD code) {
  for (const auto &m : d->members) kill_member(m);
  d->members.clear();
  d->terminated = true;
  d->term_code = code;
}

// Drops holders that died without closing; when none is left the job closes as if
// their handles had been closed at their exit.
void drop_dead_holders(job_data *d) {
  // Tells a job that has just lost its last holder from one that had none to begin with. With one
  // dead holder and the kill limit set, before is 1 and the members are killed; with before at 0
  // nothing is killed here.
  size_t before = d->holders.size();
  std::vector<job_entry> keep;
  for (const auto &h : d->holders)
    if (alive(h)) keep.push_back(h);
  d->holders.swap(keep);
  if (before && d->holders.empty() && (d->limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)) kill_members(d, 0);
  std::vector<job_entry> members;
  for (const auto &m : d->members)
    if (alive(m)) members.push_back(m);
  d->members.swap(members);
}

// Runs fn on the record under an exclusive lock; creates the record when create is set.
// Returns -1 when it cannot be opened, 0 when fn returned false (no write), 1 written.
template <typename F>
int with_record(const std::string &path, bool create, F fn) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  // A signal may interrupt the wait, so it is tried again. The lock belongs to this open of the
  // file, so two threads of one process also exclude each other.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) text.append(buf, static_cast<size_t>(n));
  job_data d;
  parse(text, &d);
  int rc = 0;
  if (fn(d)) {
    std::string out = serialise(d);
    // Truncating first matters when the new text is shorter, as after a holder leaves: the tail of
    // the old text would otherwise be parsed as further lines.
    if (ftruncate(fd, 0) == 0 && pwrite(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size())) rc = 1;
  }
  ::close(fd);  // releases the lock
  return rc;
}

// Tokens are unique only within one process, as each counts from 1; a holder is therefore matched
// by pid and token together.
std::atomic<unsigned long long> g_token{1};
unsigned long long own_start() {
  static unsigned long long s = process_start_time(getpid());
  return s;
}

struct job_object;
// The mutex, like the set below, is allocated once and never freed, so both stay usable while exit
// handlers and static destructors run.
std::mutex &open_jobs_mutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::set<job_object *> &open_jobs() {
  static auto *s = new std::set<job_object *>;
  return *s;
}

struct job_object : kobject {
  job_object(std::string p, unsigned long long t, bool anon) : kobject(KO_JOB), path(std::move(p)), token(t), anonymous(anon) {
    std::lock_guard<std::mutex> lock(open_jobs_mutex());
    open_jobs().insert(this);
  }
  ~job_object() override {
    release();
    std::lock_guard<std::mutex> lock(open_jobs_mutex());
    open_jobs().erase(this);
  }
  // Runs its work once per object; a second caller waits on the mutex, then finds released set and
  // returns.
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    if (released) return;
    released = true;
    bool empty = false;
    with_record(path, false, [&](job_data &d) {
      std::vector<job_entry> keep;
      for (const auto &h : d.holders)
        if (!(h.pid == getpid() && h.token == token)) keep.push_back(h);
      d.holders.swap(keep);
      drop_dead_holders(&d);
      // Needed besides the check in drop_dead_holders: when this handle was the last holder, its
      // line is already gone, so that function starts from 0 holders and kills nothing.
      if (d.holders.empty() && (d.limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)) kill_members(&d, 0);
      empty = d.holders.empty();
      return true;
    });
    if (anonymous && empty) unlink(path.c_str());
  }
  std::mutex mutex;
  std::string path;
  unsigned long long token;
  bool anonymous;
  bool released = false;
};

// Releases the records but deletes no object, since the handles own them; a destructor that runs
// later finds the release already done.
void close_jobs_at_exit() {
  std::vector<job_object *> jobs;
  {
    std::lock_guard<std::mutex> lock(open_jobs_mutex());
    jobs.assign(open_jobs().begin(), open_jobs().end());
  }
  for (job_object *j : jobs) j->release();
}

// The record of a job name: "Global\" names are machine-wide, every other name belongs
// to the account's own namespace.
std::string record_path(const std::string &name) {
  std::string rest = name, scope = "local-" + account();
  // "Global\Build" gives the rest "Build" in the global scope, while "Local\Build" and plain
  // "Build" share one record in the account's scope. The prefix is matched in folded case, and the
  // rest is folded again before hashing, so "BUILD" finds the same job.
  std::string folded = fold_case(name);
  if (folded.compare(0, 7, "global\\") == 0) {
    rest = name.substr(7);
    scope = "global";
  } else if (folded.compare(0, 6, "local\\") == 0) {
    rest = name.substr(6);
  }
  std::string dir = root_path("jobs/" + scope);
  make_dirs(dir);
  chmod(dir.c_str(), scope == "global" ? 0755 : 0700);
  // FNV-1a of the folded name keeps any name a short, safe file name.
  unsigned long long h = 1469598103934665603ull;
  for (unsigned char c : fold_case(rest)) h = (h ^ c) * 1099511628211ull;
  char file[40];
  // A slash, 16 hex digits and ".job" make 21 characters, well within the 40.
  snprintf(file, sizeof file, "/%016llx.job", h);
  return dir + file;
}

HANDLE open_job(const std::string &name, bool create, bool inherit) {
  static std::once_flag once;
  std::call_once(once, [] { atexit(close_jobs_at_exit); });
  std::string path;
  bool anonymous = name.empty();
  if (anonymous) {
    static std::atomic<int> counter{0};
    // The pid and a counter keep anonymous jobs apart: the first two of process 500 are named
    // "anonymous-500-0" and "anonymous-500-1".
    path = record_path("anonymous-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  } else {
    path = record_path(name);
  }
  unsigned long long token = g_token++;
  bool existed = false, found = false;
  int rc = with_record(path, create, [&](job_data &d) {
    // Dead holders go first, so a job whose holders all died counts as closed, and its kill limit
    // takes effect before the name is used again.
    drop_dead_holders(&d);
    existed = !d.holders.empty();
    // Returns true although nothing was opened, so that the clean-up just made is written back.
    if (!create && !existed) return true;
    found = true;
    // A record without holders is a finished job; the reset keeps its old limits, members and
    // termination code out of the new one.
    if (!existed) d = job_data();
    d.holders.push_back({static_cast<int>(getpid()), own_start(), token});
    return true;
  });
  if (rc < 0 || !found) {
    SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
  return handle_new(std::make_shared<job_object>(path, token, anonymous), inherit);
}

}  // namespace

bool job_record_termination_code(const std::string &record, DWORD *code) {
  bool found = false;
  with_record(record, false, [&](job_data &d) {
    found = d.terminated;
    *code = d.term_code;
    // Returning false leaves the record unwritten, as this is only a query. A record that cannot
    // be opened reads as not terminated.
    return false;
  });
  return found;
}

}  // namespace platform

using namespace platform;

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  return open_job(name ? wide_to_utf8(name) : "", true, security && security->bInheritHandle);
}
HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES security, LPCSTR name) {
  return open_job(name ? name : "", true, security && security->bInheritHandle);
}
HANDLE OpenJobObjectW(DWORD, BOOL inherit, LPCWSTR name) {
  // An empty name has to be stopped here, because open_job takes it as a request for an anonymous
  // job.
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return open_job(wide_to_utf8(name), false, inherit != 0);
}
HANDLE OpenJobObjectA(DWORD, BOOL inherit, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return open_job(name, false, inherit != 0);
}

BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, LPVOID info, DWORD length) {
  auto j = handle_as<job_object>(job, KO_JOB);
  if (!j) return FALSE;
  DWORD flags;
  // The length is checked before the cast, so a short structure is never read. The flags replace
  // the earlier ones as a whole rather than being added.
  if (info_class == JobObjectExtendedLimitInformation && info && length >= sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    flags = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION *>(info)->BasicLimitInformation.LimitFlags;
  } else if (info_class == JobObjectBasicLimitInformation && info && length >= sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION)) {
    flags = static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION *>(info)->LimitFlags;
    // kill-on-close is an extended limit
    flags &= ~static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
  } else {
    SetLastError(info ? 24L /* ERROR_BAD_LENGTH */ : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (with_record(j->path, false, [&](job_data &d) {
        d.limit_flags = flags;
        return true;
      }) != 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  auto j = handle_as<job_object>(job, KO_JOB);
  if (!j) return FALSE;
  auto st = process_of(process);
  if (!st) return FALSE;
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    // Without a start time the member could not be told from a later process with the same pid,
    // and alive would reject it.
    if (st->reaped || !st->start_time) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    st->job_record = j->path;
  }
  if (with_record(j->path, false, [&](job_data &d) {
        d.members.push_back({st->pid, st->start_time, 0});
        d.terminated = false;
        return true;
      }) != 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

// The members are killed while the record is locked, so an assignment from another process lands
// either before the walk, and is killed, or after it. The handle stays open.
BOOL TerminateJobObject(HANDLE job, UINT code) {
  auto j = handle_as<job_object>(job, KO_JOB);
  if (!j) return FALSE;
  if (with_record(j->path, false, [&](job_data &d) {
        kill_members(&d, code);
        return true;
      }) != 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
