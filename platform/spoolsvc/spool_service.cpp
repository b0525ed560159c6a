/*
 * Moves spooled jobs to their printer ports through loadable print monitors. start() loads the
 * monitors, repairs jobs an earlier run left behind and opens the request channel; run() then
 * alternates dispatch(), which claims waiting jobs and queues them with the worker thread of their
 * port, and retire(), which removes printed and deleted ones. A worker sends one job at a time in
 * print_job() and leaves the result in done_. mutex_ guards workers_ and done_, a worker's own
 * mutex its queue and flags; where both are held, mutex_ comes first. stop() must end the workers
 * before it unloads the monitors they call.
 */
#include "platform/spoolsvc/spool_service.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/spool_host.h"
#include "platform/spool_internal.h"
#include "platform/text.h"

namespace platform {

namespace {

const char *k_monitors_key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
// A port that takes nothing this many times in a row fails the job.
const int k_write_tries = 5;
// Slept between failed tries, not after the last: five tries make four pauses, 800 ms in all, plus
// the time the port itself takes.
const DWORD k_write_pause_ms = 200;
const size_t k_chunk = 64 * 1024;
// A job cut off this many times (a spooler that ended, a monitor that asked for it)
// does not start again but ends in error.
const DWORD k_max_restarts = 3;

// Never deleted, so a thread that still logs while the process runs its static destructors finds a
// live mutex.
std::mutex &log_mutex() {
  static auto *m = new std::mutex;
  return *m;
}

// ---------------------------------------------------------------- the monitors' registry
// Every callback acts with the spooler's rights on keys below the monitor's own key.
LONG reg_create(HANDLE key, LPCWSTR sub, DWORD options, REGSAM sam, LPSECURITY_ATTRIBUTES sa, PHANDLE out,
                PDWORD disposition, HANDLE) {
  scoped_registry_admin spooler;
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExW(static_cast<HKEY>(key), sub, 0, nullptr, options, sam, sa, &k, disposition);
  // k starts as null, so the caller gets a null handle rather than an old value when the call
  // fails.
  if (out) *out = k;
  return rc;
}
LONG reg_open(HANDLE key, LPCWSTR sub, REGSAM sam, PHANDLE out, HANDLE) {
  HKEY k = nullptr;
  LONG rc = RegOpenKeyExW(static_cast<HKEY>(key), sub, 0, sam, &k);
  if (out) *out = k;
  return rc;
}
LONG reg_close(HANDLE key, HANDLE) { return RegCloseKey(static_cast<HKEY>(key)); }
LONG reg_delete_key(HANDLE key, LPCWSTR sub, HANDLE) {
  scoped_registry_admin spooler;
  return RegDeleteKeyExW(static_cast<HKEY>(key), sub, 0, 0);
}
LONG reg_enum_key(HANDLE key, DWORD index, LPWSTR name, PDWORD chars, PFILETIME time, HANDLE) {
  return RegEnumKeyExW(static_cast<HKEY>(key), index, name, chars, nullptr, nullptr, nullptr, time);
}
LONG reg_query_info(HANDLE, PDWORD, PDWORD, PDWORD, PDWORD, PDWORD, PDWORD, PFILETIME, HANDLE) {
  return ERROR_NOT_SUPPORTED;
}
LONG reg_set_value(HANDLE key, LPCWSTR value, DWORD type, const BYTE *data, DWORD size, HANDLE) {
  scoped_registry_admin spooler;
  return RegSetValueExW(static_cast<HKEY>(key), value, 0, type, data, size);
}
LONG reg_delete_value(HANDLE key, LPCWSTR value, HANDLE) {
  scoped_registry_admin spooler;
  return RegDeleteValueW(static_cast<HKEY>(key), value);
}
LONG reg_enum_value(HANDLE key, DWORD index, LPWSTR value, PDWORD chars, PDWORD type, PBYTE data, PDWORD size,
                    HANDLE) {
  return RegEnumValueW(static_cast<HKEY>(key), index, value, chars, nullptr, type, data, size);
}
LONG reg_query_value(HANDLE key, LPCWSTR value, PDWORD type, PBYTE data, PDWORD size, HANDLE) {
  return RegQueryValueExW(static_cast<HKEY>(key), value, nullptr, type, data, size);
}

// One table shared by all monitors; load_monitor() puts its address in each MONITORINIT. The
// entries are positional, so their order must follow the fields of MONITORREG.
MONITORREG k_monitor_reg = {sizeof(MONITORREG), reg_create,      reg_open,         reg_close,
                            reg_delete_key,     reg_enum_key,    reg_query_info,   reg_set_value,
                            reg_delete_value,   reg_enum_value,  reg_query_value};

// Copies a monitor's table, leaving out what its size hides.
bool take_table(const MONITOR2 *from, MONITOR2 *to) {
  if (!from) return false;
  DWORD entries = MONITOR2_ENTRIES(from);
  const DWORD all = (sizeof(MONITOR2) - offsetof(MONITOR2, pfnEnumPorts)) / sizeof(void *);
  // A monitor built against a larger MONITOR2 reports more entries than this one has room for; the
  // surplus is cut off. A smaller one copies fewer, and the rest stay null from the reset below,
  // which is why optional entries are tested before they are called.
  if (entries > all) entries = all;
  *to = MONITOR2{};
  to->cbSize = from->cbSize;
  // Copies the entries as one run of pointers, starting at pfnEnumPorts; cbSize ahead of it was
  // set on its own.
  memcpy(&to->pfnEnumPorts, &from->pfnEnumPorts, entries * sizeof(void *));
  // a monitor must at least carry a document to its port
  return to->pfnStartDocPort && to->pfnWritePort && to->pfnEndDocPort && to->pfnClosePort &&
         (to->pfnOpenPort || to->pfnOpenPortEx);
}

// Thread account of a spooler thread while it serves a job's owner.
struct acting_for {
  // The destructor sets the empty account, not the one that was there before, so these scopes must
  // not be nested on one thread.
  explicit acting_for(const std::string &account) { set_thread_account(account); }
  ~acting_for() { set_thread_account(""); }
};

// Loads the state anew on each call, so a deletion or error noted since the last look is seen. A
// job that no longer exists gives status 0 and sets gone, which callers must test, as 0 is also
// the status of a plain waiting job.
DWORD job_status(DWORD id, bool *gone) {
  spool_state st = spool_load();
  const spool_job *j = st.find_job(id);
  *gone = !j;
  return j ? j->status : 0;
}

// Clears before it sets, so a bit named in both ends up set. The callback returns ERROR_SUCCESS
// only if it found the job; a job that has vanished is passed over silently.
void set_job_bits(DWORD id, DWORD set, DWORD clear) {
  spool_modify([&](spool_state &st) -> DWORD {
    spool_job *j = st.find_job(id);
    if (!j) return ERROR_SUCCESS + 1;
    j->status = (j->status & ~clear) | set;
    return ERROR_SUCCESS;
  });
}

}  // namespace

// Callable from any thread: the line is formatted on the caller's stack, and only the file access
// is under the lock. Text beyond 2047 characters is cut off, and the line is dropped if the log
// cannot be opened.
void spool_service_log(const char *format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::lock_guard<std::mutex> lock(log_mutex());
  make_dirs(root_path("spool"));
  FILE *f = fopen(root_path("spool/spoolsvc.log").c_str(), "ae");
  if (!f) return;
  fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d %s\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, line);
  fclose(f);
}

// One per port, made by dispatch() on the port's first job. m guards queue, busy and quit. The
// open port's fields have no lock: only the worker's thread touches them, and stop() once that
// thread is joined. The monitor pointers are borrowed from monitors_, which must outlive the
// worker.
struct port_worker {
  std::string port;
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  std::deque<DWORD> queue;
  bool busy = false;
  bool quit = false;
  // the port as it is open now
  HANDLE handle = nullptr;
  loaded_monitor *top = nullptr;  // the monitor whose entries the documents go through
  loaded_monitor *language = nullptr;
  loaded_monitor *below = nullptr;
  std::string printer;
};

spool_service::spool_service() = default;
spool_service::~spool_service() { stop(); }

// Returns 0 or 1, so start() can add the results up to a count of failures. The monitor is built
// on the heap because its init structure points to its own server name and key, and workers keep
// pointers to it: moving the unique_ptr into monitors_ leaves all those addresses as they are. An
// empty dll means a built-in monitor.
int spool_service::load_monitor(const std::string &name, const std::string &dll) {
  auto m = std::make_unique<loaded_monitor>();
  m->name = name;
  m->dll = dll;
  {
    scoped_registry_admin spooler;
    std::wstring key = utf8_to_wide(k_monitors_key + name);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &m->key, nullptr) != ERROR_SUCCESS) {
      spool_service_log("monitor %s: its registry key cannot be made", name.c_str());
      return 1;
    }
  }
  m->server = L"";
  m->init.cbSize = sizeof(MONITORINIT);
  m->init.hSpooler = this;
  m->init.hckRegistryRoot = m->key;
  m->init.pMonitorReg = &k_monitor_reg;
  m->init.bLocal = TRUE;
  m->init.pszServerName = m->server.c_str();
  LPMONITOR2 table = nullptr;
  if (dll.empty()) {
    table = builtin_monitor_init(name, &m->init, &m->handle);
  } else {
    std::string path = root_path("Windows/System32") + "/" + dll;
    m->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->module) {
      spool_service_log("monitor %s: cannot load %s: %s", name.c_str(), path.c_str(), dlerror());
      RegCloseKey(m->key);
      return 1;
    }
    auto entry = reinterpret_cast<PFN_INITIALIZEPRINTMONITOR2>(dlsym(m->module, "InitializePrintMonitor2"));
    if (!entry) {
      spool_service_log("monitor %s: %s has no InitializePrintMonitor2", name.c_str(), dll.c_str());
      dlclose(m->module);
      RegCloseKey(m->key);
      return 1;
    }
    table = entry(&m->init, &m->handle);
  }
  if (!table || !take_table(table, &m->table)) {
    spool_service_log("monitor %s: initialisation failed (error %u)", name.c_str(), (unsigned)GetLastError());
    // take_table() copies the entries before it judges them, so a monitor turned down for lacking
    // a required entry can still be told to shut down. This has to come before dlclose, as the
    // function lives in the module.
    if (table && m->table.pfnShutdown) m->table.pfnShutdown(m->handle);
    if (m->module) dlclose(m->module);
    RegCloseKey(m->key);
    return 1;
  }
  // Done before the monitor joins monitors_, while no worker runs yet, so ports_mutex_ is not
  // needed here; the later calls in port_monitor_of() hold it.
  refresh_ports(m.get());
  spool_service_log("monitor %s loaded (%s), %zu ports", name.c_str(), dll.empty() ? "built in" : dll.c_str(),
                    m->ports.size());
  monitors_.push_back(std::move(m));
  return 0;
}

void spool_service::refresh_ports(loaded_monitor *m) {
  if (!m->table.pfnEnumPorts) return;
  DWORD needed = 0, count = 0;
  // Asks for the size only: with no buffer the call is expected to fail and leave the bytes
  // required in needed. With needed at 0, or if the second call fails, the port list ends up
  // empty.
  m->table.pfnEnumPorts(m->handle, nullptr, 2, nullptr, 0, &needed, &count);
  // The extra record keeps the buffer non-empty even when needed is 0.
  std::vector<BYTE> buf(needed + sizeof(PORT_INFO_2W));
  std::vector<monitor_port_record> listed;
  m->ports.clear();
  if (needed && m->table.pfnEnumPorts(m->handle, nullptr, 2, buf.data(), needed, &needed, &count)) {
    const auto *pi = reinterpret_cast<const PORT_INFO_2W *>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      std::string port = pi[i].pPortName ? wide_to_utf8(pi[i].pPortName) : "";
      if (port.empty()) continue;
      m->ports.push_back(port);
      listed.push_back({port, m->name, pi[i].pDescription ? wide_to_utf8(pi[i].pDescription) : m->name,
                        pi[i].fPortType});
    }
  }
  // Built-in monitors, known by their empty dll, are not recorded; port_monitor_of() finds their
  // ports by other means.
  if (!m->dll.empty()) spool_set_monitor_ports(m->name, listed);
}

// The order matters: built-in monitors come first and so win a name clash in monitor_named(), and
// jobs are recovered before run() can dispatch, since dispatch() passes over anything still marked
// as printing. A monitor that fails to load is only counted, and the service goes on without it.
int spool_service::start() {
  if (started_) return 0;
  started_ = true;
  acting_for spooler("");
  int failed = 0;
  for (const char *const *n = builtin_monitor_names(); *n; ++n) failed += load_monitor(*n, "");
  spool_state st = spool_load();
  for (const auto &m : st.monitors) failed += load_monitor(m.name, m.dll);
  recover_jobs();
  requests_fd_ = spool_listen_requests();
  if (requests_fd_ >= 0 && pipe2(requests_wake_, O_CLOEXEC) == 0) {
    requests_ = std::thread([this] { serve_requests(); });
  } else {
    spool_service_log("no request channel: other accounts cannot print");
  }
  spool_service_log("spooler started, %zu monitors", monitors_.size());
  return failed;
}

void spool_service::recover_jobs() {
  // a job found printing was cut off when the spooler ended: it starts again from its
  // spool file (the port replaces what it had of it), or ends in error; none waits
  std::vector<std::string> lines;
  spool_modify([&](spool_state &st) -> DWORD {
    bool changed = false;
    // i moves on only when the job is kept; after an erase the next job has already slid into the
    // same slot.
    for (size_t i = 0; i < st.jobs.size();) {
      spool_job &j = st.jobs[i];
      if (!(j.status & JOB_STATUS_PRINTING)) {
        ++i;
        continue;
      }
      changed = true;
      if (j.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) {
        lines.push_back("job " + std::to_string(j.id) + " was deleted while the spooler ended: removed");
        std::error_code ec;
        std::filesystem::remove_all(spool_job_dir(j.id), ec);
        st.jobs.erase(st.jobs.begin() + static_cast<long>(i));
        continue;
      }
      // COMPLETE and PRINTED must go along with PRINTING: dispatch() counts each of them as busy
      // and would never hand the job out again.
      j.status &= ~static_cast<DWORD>(JOB_STATUS_PRINTING | JOB_STATUS_RESTART | JOB_STATUS_COMPLETE |
                                      JOB_STATUS_PRINTED);
      struct stat sb;
      // With a limit of 3, a job at 0, 1 or 2 restarts gets another run and one at 3 ends in
      // error. A missing spool file ends it at once, as there is nothing to send.
      if (j.restarts >= k_max_restarts || ::stat(j.spool_file.c_str(), &sb) != 0) {
        j.status |= JOB_STATUS_ERROR;
        lines.push_back("job " + std::to_string(j.id) + " was printing when the spooler ended and cannot " +
                        "start again: in error");
      } else {
        ++j.restarts;
        lines.push_back("job " + std::to_string(j.id) + " was printing when the spooler ended: printed again " +
                        "from its spool file");
      }
      ++i;
    }
    return changed ? ERROR_SUCCESS : ERROR_SUCCESS + 1;
  });
  for (const auto &l : lines) spool_service_log("%s", l.c_str());
}

void spool_service::end_orphaned_jobs() {
  // a job whose program ended before it finished spooling is never complete: its
  // spooled part is dropped and the job is in error
  std::vector<DWORD> ended;
  spool_modify([&](spool_state &st) -> DWORD {
    for (auto &j : st.jobs) {
      if (!(j.status & JOB_STATUS_SPOOLING) || (j.status & JOB_STATUS_ERROR) || j.writer_pid <= 0) continue;
      // The pid alone is not enough, because the system may have given it to another process
      // since; only the same start time shows that the writer still lives.
      if (process_start_time(j.writer_pid) == j.writer_start) continue;
      j.status = (j.status & ~static_cast<DWORD>(JOB_STATUS_SPOOLING)) | JOB_STATUS_ERROR;
      ended.push_back(j.id);
    }
    return ended.empty() ? ERROR_SUCCESS + 1 : ERROR_SUCCESS;
  });
  // The files go only after the state has been changed, so the job is already in error when its
  // data disappears.
  for (DWORD id : ended) {
    std::error_code ec;
    std::filesystem::remove(spool_job_dir(id) + "/data.spl", ec);
    spool_service_log("job %u: the program that spooled it ended before the job was complete; in error, "
                      "nothing of it printed",
                      id);
  }
}

loaded_monitor *spool_service::monitor_named(const std::string &name) {
  for (auto &m : monitors_)
    if (fold_case(m->name) == fold_case(name)) return m.get();
  return nullptr;
}

// The first round uses the port lists as they were last read, the second asks each registered
// monitor again, so any port that none of them owns costs a full new enumeration. Of the rest, a
// port with a record in the state goes to the TCP/IP monitor, "USB001" (folded to "usb001") to the
// USB monitor, and others, even a bare "USB", to the local one. The result is null if that monitor
// did not load.
loaded_monitor *spool_service::port_monitor_of(const std::string &port) {
  // a registered monitor's own ports come first (asked again when a port may have
  // been added since), then the built-in ones
  std::lock_guard<std::mutex> lock(ports_mutex_);
  for (int round = 0; round < 2; ++round)
    for (auto &m : monitors_) {
      if (m->dll.empty()) continue;
      if (round) refresh_ports(m.get());
      for (const auto &p : m->ports)
        if (fold_case(p) == fold_case(port)) return m.get();
    }
  spool_state st = spool_load();
  if (st.find_port(port)) return monitor_named("Standard TCP/IP Port");
  std::string f = fold_case(port);
  if (f.size() > 3 && f.compare(0, 3, "usb") == 0) return monitor_named("USB Monitor");
  return monitor_named("Local Port");
}

// Works through a snapshot of the state and returns how many jobs it handed to workers. Jobs of a
// paused or unknown printer stay where they are and are looked at again on the next call.
int spool_service::dispatch() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return 0;
  end_orphaned_jobs();
  spool_state st = spool_load();
  const DWORD busy = JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING | JOB_STATUS_PAUSED | JOB_STATUS_ERROR |
                     JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
  int handed = 0;
  for (const auto &j : st.jobs) {
    // done_ has to be asked as well, since finish() sets no status bit for a printed job that
    // would show it as dealt with.
    if ((j.status & busy) || done_.count(j.id)) continue;
    const spool_printer *p = st.find_printer(j.printer);
    if (!p || (p->status & PRINTER_STATUS_PAUSED)) continue;
    bool taken = false;
    // The snapshot may be out of date by now, so the job is looked up and tested again within the
    // change that claims it. Setting PRINTING is the claim: later calls then skip the job.
    spool_modify([&](spool_state &s) -> DWORD {
      spool_job *cur = s.find_job(j.id);
      if (!cur || (cur->status & busy)) return ERROR_SUCCESS + 1;
      cur->status |= JOB_STATUS_PRINTING;
      taken = true;
      return ERROR_SUCCESS;
    });
    if (!taken) continue;
    // The folded name makes spellings that differ only in case share one worker, so a port is not
    // opened twice at the same time.
    std::string key = fold_case(p->port);
    auto &slot = workers_[key];
    if (!slot) {
      slot = std::make_unique<port_worker>();
      slot->port = p->port;
      port_worker *w = slot.get();
      w->thread = std::thread([this, w] { work(w); });
    }
    {
      std::lock_guard<std::mutex> wl(slot->m);
      slot->queue.push_back(j.id);
    }
    slot->cv.notify_one();
    ++handed;
  }
  return handed;
}

// True once no worker has a job queued or in hand, false when the time is up; a wait of 0 still
// looks once. It says nothing of jobs that dispatch() has yet to claim. Results are in done_ by
// then, as print_job() records them before busy is cleared.
bool spool_service::wait_idle(DWORD wait_ms) {
  ULONGLONG end = GetTickCount64() + wait_ms;
  for (;;) {
    bool idle = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto &kv : workers_) {
        std::lock_guard<std::mutex> wl(kv.second->m);
        if (kv.second->busy || !kv.second->queue.empty()) idle = false;
      }
    }
    if (idle) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(10);
  }
}

// Takes the results over with a swap, so the slow state and file work runs without mutex_ and
// workers can report meanwhile. Results are 1 for printed, 2 for deleted and 3 for failed.
// dispatch() must not run between the swap and the removal, or a printed job would look like a new
// one; run() calls the two in turn on one thread.
int spool_service::retire() {
  std::map<DWORD, int> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(done_);
  }
  int removed = 0;
  for (const auto &kv : done) {
    if (kv.second == 3) continue;  // failed: stays in the queue with its error
    spool_modify([&](spool_state &st) -> DWORD {
      for (size_t i = 0; i < st.jobs.size(); ++i)
        if (st.jobs[i].id == kv.first) {
          st.jobs.erase(st.jobs.begin() + static_cast<long>(i));
          return ERROR_SUCCESS;
        }
      return ERROR_SUCCESS + 1;
    });
    std::error_code ec;
    std::filesystem::remove_all(spool_job_dir(kv.first), ec);
    ++removed;
  }
  return removed;
}

// The flag is looked at once per round, so the end comes up to one period late. Returning does not
// shut anything down; the caller still has to call stop().
void spool_service::run(const volatile int *stop_flag, DWORD period_ms) {
  while (!*stop_flag) {
    dispatch();
    retire();
    Sleep(period_ms);
  }
}

void spool_service::work(port_worker *w) {
  for (;;) {
    DWORD id;
    {
      std::unique_lock<std::mutex> lock(w->m);
      w->cv.wait(lock, [w] { return w->quit || !w->queue.empty(); });
      // quit is tested before the queue, so jobs still waiting are left alone. They keep their
      // PRINTING bit, by which recover_jobs() finds them at the next start.
      if (w->quit) return;
      id = w->queue.front();
      w->queue.pop_front();
      // Set under the same lock as the pop: otherwise wait_idle() could see an empty queue and an
      // idle worker while a job is in hand.
      w->busy = true;
    }
    bool again = print_job(w, id);
    std::lock_guard<std::mutex> lock(w->m);
    // A job to be sent again goes to the front, ahead of later ones. It still carries PRINTING, so
    // dispatch() does not queue it a second time.
    if (again) w->queue.push_front(id);
    w->busy = false;
  }
}

void spool_service::close_port(port_worker *w) {
  if (!w->handle) return;
  if (!w->top->table.pfnClosePort(w->handle))
    spool_service_log("port %s: ClosePort failed (error %u)", w->port.c_str(), (unsigned)GetLastError());
  // Forgotten even when ClosePort failed, so the handle is not closed twice.
  w->handle = nullptr;
  w->top = w->language = w->below = nullptr;
}

// Sends one job on the worker's thread and returns true only if the same job is to be sent again.
// Endings with a result go through finish(), which clears PRINTING, files the result for retire()
// and returns false.
bool spool_service::print_job(port_worker *w, DWORD id) {
  int result = 3;
  auto finish = [&](int r, DWORD set) {
    set_job_bits(id, set, JOB_STATUS_PRINTING);
    std::lock_guard<std::mutex> lock(mutex_);
    done_[id] = r;
    return false;
  };
  spool_state st = spool_load();
  const spool_job *job = st.find_job(id);
  if (!job) return false;
  // A copy, while pr and drv point into st; st must therefore live as long as they are used.
  spool_job j = *job;
  const spool_printer *pr = st.find_printer(j.printer);
  const spool_driver *drv = pr ? st.find_driver(pr->driver, spool_native_environment()) : nullptr;
  loaded_monitor *below = port_monitor_of(w->port);
  loaded_monitor *language = nullptr;
  if (drv && !drv->monitor.empty()) {
    language = monitor_named(drv->monitor);
    if (!language || !language->table.pfnOpenPortEx) {
      spool_service_log("job %u: the language monitor %s of driver %s is not loaded", id, drv->monitor.c_str(),
                        drv->name.c_str());
      return finish(3, JOB_STATUS_ERROR);
    }
  }
  if (!pr || !below || !below->table.pfnOpenPort) {
    spool_service_log("job %u: no port monitor serves port %s", id, w->port.c_str());
    return finish(3, JOB_STATUS_ERROR);
  }
  acting_for client(j.owner);
  std::wstring wport = utf8_to_wide(w->port), wprinter = utf8_to_wide(pr->name);
  // A port stays open from job to job and is reopened only when the monitors or the printer
  // change, because all three went into opening it.
  if (w->handle && (w->language != language || w->below != below || fold_case(w->printer) != fold_case(pr->name)))
    close_port(w);
  if (!w->handle) {
    HANDLE h = nullptr;
    // A language monitor sits on top of the port monitor: it receives that monitor's handle and
    // the address of its table, and the document then goes through the language monitor's entries
    // alone.
    BOOL ok = language ? language->table.pfnOpenPortEx(language->handle, below->handle, wport.data(),
                                                       wprinter.data(), &h, &below->table)
                       : below->table.pfnOpenPort(below->handle, wport.data(), &h);
    if (!ok || !h) {
      spool_service_log("job %u: port %s cannot be opened (error %u)", id, w->port.c_str(), (unsigned)GetLastError());
      return finish(3, JOB_STATUS_ERROR);
    }
    w->handle = h;
    w->language = language;
    w->below = below;
    w->top = language ? language : below;
    w->printer = pr->name;
  }
  const MONITOR2 &fn = w->top->table;
  bool gone = false;
  // job_status() runs before gone is read, as || works from left to right; gone would otherwise
  // still hold its first value.
  if (job_status(id, &gone) & JOB_STATUS_DELETING || gone) {
    spool_service_log("job %u deleted before it reached port %s", id, w->port.c_str());
    return finish(2, 0);
  }
  std::wstring wdoc = utf8_to_wide(j.document), wtype = utf8_to_wide(j.datatype), wout = utf8_to_wide(j.output_file);
  DOC_INFO_1W di{wdoc.data(), j.output_file.empty() ? nullptr : wout.data(), wtype.data()};
  if (!fn.pfnStartDocPort(w->handle, wprinter.data(), id, 1, reinterpret_cast<LPBYTE>(&di))) {
    spool_service_log("job %u: StartDocPort on %s failed (error %u)", id, w->port.c_str(), (unsigned)GetLastError());
    return finish(3, JOB_STATUS_ERROR);
  }
  // Opened only after StartDocPort. If it fails, the send loop is skipped but the path through
  // EndDocPort is still taken, so the started document gets closed.
  int fd = open(j.spool_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) spool_service_log("job %u: its spool file %s cannot be read", id, j.spool_file.c_str());
  std::vector<BYTE> buf(k_chunk);
  unsigned long long sent = 0, checked = 0;
  bool aborted = false, failed = fd < 0, quit = false;
  while (!failed && !aborted) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      spool_service_log("job %u: reading its spool file failed", id);
      failed = true;
      break;
    }
    if (n == 0) break;
    DWORD pos = 0;
    int tries = 0;
    while (pos < static_cast<DWORD>(n)) {
      // Looks at the job and at quit only once per MiB sent, since each look loads the whole
      // state. With full chunks of 65536 bytes that is after every 16th.
      if (sent - checked >= (1u << 20)) {
        checked = sent;
        DWORD s = job_status(id, &gone);
        if ((s & JOB_STATUS_DELETING) || gone) {
          aborted = true;
          break;
        }
        std::lock_guard<std::mutex> lock(w->m);
        if (w->quit) {
          quit = true;
          break;
        }
      }
      DWORD done = 0;
      BOOL ok = fn.pfnWritePort(w->handle, buf.data() + pos, static_cast<DWORD>(n) - pos, &done);
      // A count above what was offered would carry pos past n, and the unsigned subtraction for
      // the next write would wrap to a huge length.
      if (done > static_cast<DWORD>(n) - pos) done = static_cast<DWORD>(n) - pos;
      pos += done;
      sent += done;
      // Any progress with success starts the count of tries anew, so a slow port that takes a
      // little each time is not given up. Bytes taken by a call that reports failure are kept, but
      // the try still counts.
      if (ok && done) {
        tries = 0;
        continue;
      }
      // Read at once, before the calls below can overwrite it.
      DWORD err = GetLastError();
      if (++tries >= k_write_tries) {
        spool_service_log("job %u: port %s takes no data (error %u) after %d tries", id, w->port.c_str(),
                          (unsigned)err, tries);
        failed = true;
        break;
      }
      DWORD s = job_status(id, &gone);
      if ((s & JOB_STATUS_DELETING) || gone) {
        aborted = true;
        break;
      }
      if (s & (JOB_STATUS_RESTART | JOB_STATUS_ERROR)) {
        // the monitor gave the job up: no more tries
        failed = true;
        break;
      }
      Sleep(k_write_pause_ms);
    }
    if (quit) break;
  }
  if (fd >= 0) close(fd);
  // the monitors below learn from the job's status that its document failed: what
  // reached a port that can take it back is dropped
  if (failed && !quit) set_job_bits(id, JOB_STATUS_ERROR, 0);
  // Called for every started document, whether sent, failed, aborted or stopped, and before the
  // status is read again, because the monitor may set ERROR or RESTART while it ends the document.
  bool ended = fn.pfnEndDocPort(w->handle);
  if (!ended)
    spool_service_log("job %u: EndDocPort on %s failed (error %u)", id, w->port.c_str(), (unsigned)GetLastError());
  if (quit) {
    // given back to the queue: the next start prints it again
    spool_service_log("job %u: the spooler stopped while it printed; it stays queued", id);
    set_job_bits(id, 0, JOB_STATUS_PRINTING);
    return false;
  }
  DWORD status = job_status(id, &gone);
  // A deletion wins over a request to start again. A restart in turn wins over a failure: the
  // ERROR bit set above is cleared again here.
  if (!gone && (status & JOB_STATUS_RESTART) && !(status & JOB_STATUS_DELETING)) {
    // the monitor asked for the job again from its start (its first road failed)
    bool again = false;
    spool_modify([&](spool_state &s) -> DWORD {
      spool_job *cur = s.find_job(id);
      if (!cur) return ERROR_SUCCESS + 1;
      cur->status &= ~static_cast<DWORD>(JOB_STATUS_RESTART | JOB_STATUS_ERROR | JOB_STATUS_COMPLETE);
      // Raised first, then compared: the first three requests give 1, 2 and 3 and are granted, the
      // fourth gives 4 and ends the job in error.
      again = ++cur->restarts <= k_max_restarts;
      return ERROR_SUCCESS;
    });
    if (again) {
      spool_service_log("job %u: port %s asked for the job again, sent again from its start", id, w->port.c_str());
      return true;
    }
    spool_service_log("job %u: started again too often, in error", id);
    return finish(3, JOB_STATUS_ERROR);
  }
  if (aborted || (!gone && (status & JOB_STATUS_DELETING))) {
    spool_service_log("job %u aborted on port %s after %llu bytes", id, w->port.c_str(), sent);
    result = 2;
  } else if (failed || !ended || (status & JOB_STATUS_ERROR)) {
    // A failure during sending has already logged its reason; only errors seen after it are
    // reported here.
    if (!failed)
      spool_service_log("job %u failed on port %s after %llu bytes: %s", id, w->port.c_str(), sent,
                        ended ? "the port reported an error" : "the document did not end");
    result = 3;
  } else {
    spool_service_log("job %u printed on port %s: %llu bytes", id, w->port.c_str(), sent);
    result = 1;
  }
  // ERROR counts as busy in dispatch(), so a failed job is not picked up again while the bit
  // stands.
  return finish(result, result == 3 ? JOB_STATUS_ERROR : 0);
}

// Answers one connection after another on its own thread, so stop() waits for the one in progress.
void spool_service::serve_requests() {
  for (;;) {
    struct pollfd p[2] = {{requests_fd_, POLLIN, 0}, {requests_wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the accept, so a stop is not held up by connections that are still waiting.
    // Any event on the pipe ends the thread, not just the byte.
    if (p[1].revents) return;
    int conn = accept4(requests_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    spool_answer_request(conn);
    close(conn);
  }
}

// Takes things down in the reverse order of their use: the request channel, the workers, then the
// monitors. It does nothing when the service is not started, so the destructor may call it after
// serve() already has.
void spool_service::stop() {
  if (!started_) return;
  if (requests_.joinable()) {
    if (write(requests_wake_[1], "x", 1) != 1) spool_service_log("cannot wake the request channel");
    requests_.join();
  }
  for (int *fd : {&requests_fd_, &requests_wake_[0], &requests_wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  unlink(spool_request_socket().c_str());
  std::map<std::string, std::unique_ptr<port_worker>> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The workers are moved out so that they can be joined without mutex_: a worker ending its job
    // takes that mutex in finish(), and joining it with the lock held would hang both.
    workers.swap(workers_);
  }
  for (auto &kv : workers) {
    {
      std::lock_guard<std::mutex> wl(kv.second->m);
      // Set under the worker's mutex, so it cannot slip in between the worker's test of the
      // condition and its sleep, where the notify would be lost.
      kv.second->quit = true;
    }
    kv.second->cv.notify_all();
  }
  // a job in progress sees the flag at its next check (its port's writes are bounded);
  // the thread is joined, since the port's calls must not outlive its monitor
  for (auto &kv : workers) {
    kv.second->thread.join();
    close_port(kv.second.get());
  }
  // Last loaded, first shut down. Within a monitor, Shutdown comes before dlclose, since its code
  // is in the module, and the key it was given is closed only after it is done.
  for (auto it = monitors_.rbegin(); it != monitors_.rend(); ++it) {
    loaded_monitor &m = **it;
    if (m.table.pfnShutdown) m.table.pfnShutdown(m.handle);
    if (m.module) dlclose(m.module);
    if (m.key) RegCloseKey(m.key);
    if (!m.dll.empty()) spool_set_monitor_ports(m.name, {});
  }
  monitors_.clear();
  started_ = false;
  spool_service_log("spooler stopped");
}

}  // namespace platform
