// The spooler's state file: records of printers, drivers and jobs as "key=value" lines,
// values escaped so that any byte (a DEVMODE, an XML document) survives.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace platform {

namespace {

// Keeps the spooler's whole state in one text file and hands it out as spool_state objects.
// spool_load returns a snapshot; spool_modify loads the state, lets a callback edit it and writes
// all of it back. On the way out serialise builds the records and shared_seal wraps them; on the
// way in shared_unseal finds the body, parse splits it into records and apply turns each one into
// an object. This mutex orders the threads of one process, while spool_modify adds a file lock
// against other processes. The find methods search one loaded state, ignoring case in names.
std::mutex g_state_mutex;

std::string state_file() { return root_path("spool") + "/spooler.state"; }

using record = std::map<std::string, std::string>;

// Passed to both shared_seal and shared_unseal, so writing and reading must go on using the same
// text.
const char *const kHeader = "ORVANTIS-SPOOLER";

// Only the value is escaped. Keys go out as they are, so a key must hold no '=' or newline, or
// parse would split the line in the wrong place.
void put(std::string &out, const char *key, const std::string &value) {
  out += key;
  out += '=';
  out += platform::percent_escape(value);
  out += '\n';
}
void put(std::string &out, const char *key, int64_t value) { put(out, key, std::to_string(value)); }

// The fallback covers a missing key only: a key stored with an empty value comes back empty, so a
// printer saved with no datatype does not turn into "RAW".
std::string get(const record &r, const char *key, const std::string &fallback = "") {
  auto it = r.find(key);
  return it == r.end() ? fallback : it->second;
}
// Unlike get, an empty value also yields the fallback. Text that does not start with a number
// reads as 0, and digits followed by other text give the leading number.
int64_t get_int(const record &r, const char *key, int64_t fallback = 0) {
  auto it = r.find(key);
  if (it == r.end() || it->second.empty()) return fallback;
  return strtoll(it->second.c_str(), nullptr, 10);
}

// Ends each entry with a NUL instead of putting one between entries, so an empty list (no bytes)
// differs from a list holding one empty string (one NUL). An entry must not contain a NUL itself.
std::string join_list(const std::vector<std::string> &list) {
  std::string out;
  for (const auto &s : list) {
    out += s;
    // Has to be the character, since appending the string literal "\0" would add nothing.
    out += '\0';
  }
  return out;
}
// Undoes join_list: "a", NUL, "b", NUL gives {"a", "b"}. A last entry without its NUL is still
// taken, and two NULs in a row give an empty entry.
std::vector<std::string> split_list(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The keys here and in apply must match by hand: a field added only here is lost on loading, and
// one added only there always loads as its fallback. read_error is not written, as it describes
// one load and not the state.
std::string serialise(const spool_state &s) {
  std::string out = "[spooler]\n";
  put(out, "next_job_id", s.next_job_id);
  put(out, "default_printer", s.default_printer);
  for (const auto &p : s.printers) {
    out += "[printer]\n";
    put(out, "name", p.name);
    put(out, "share_name", p.share_name);
    put(out, "port", p.port);
    put(out, "driver", p.driver);
    put(out, "comment", p.comment);
    put(out, "location", p.location);
    put(out, "print_processor", p.print_processor);
    put(out, "datatype", p.datatype);
    put(out, "attributes", p.attributes);
    put(out, "status", p.status);
    put(out, "priority", p.priority);
    put(out, "devmode", p.devmode);
    put(out, "capabilities", p.capabilities);
    put(out, "dpi_x", p.dpi_x);
    put(out, "dpi_y", p.dpi_y);
    put(out, "margin_left", p.margin_left);
    put(out, "margin_top", p.margin_top);
    put(out, "margin_right", p.margin_right);
    put(out, "margin_bottom", p.margin_bottom);
    put(out, "color", p.color);
    put(out, "duplex", p.duplex);
    put(out, "driver_extra", p.driver_extra);
    put(out, "print_tickets", p.print_tickets);
  }
  for (const auto &d : s.drivers) {
    out += "[driver]\n";
    put(out, "name", d.name);
    put(out, "environment", d.environment);
    put(out, "version", d.version);
    put(out, "attributes", d.attributes);
    put(out, "driver_path", d.driver_path);
    put(out, "data_file", d.data_file);
    put(out, "config_file", d.config_file);
    put(out, "help_file", d.help_file);
    put(out, "dependent_files", join_list(d.dependent_files));
    put(out, "monitor", d.monitor);
    put(out, "default_datatype", d.default_datatype);
    put(out, "manufacturer", d.manufacturer);
  }
  for (const auto &j : s.jobs) {
    out += "[job]\n";
    put(out, "id", j.id);
    put(out, "printer", j.printer);
    put(out, "document", j.document);
    put(out, "datatype", j.datatype);
    put(out, "owner", j.owner);
    put(out, "machine", j.machine);
    put(out, "status", j.status);
    put(out, "priority", j.priority);
    put(out, "size", j.size);
    put(out, "pages", j.pages);
    put(out, "submitted_ms", j.submitted_ms);
    put(out, "spool_file", j.spool_file);
    put(out, "output_file", j.output_file);
    put(out, "devmode", j.devmode);
    put(out, "writer_pid", j.writer_pid);
    // Goes through the signed type that put takes. A value of 2^63 or more is written as a
    // negative number, and the cast back in apply restores the same bits: 2^64-1 is stored as "-1"
    // and returns as 2^64-1.
    put(out, "writer_start", static_cast<int64_t>(j.writer_start));
    put(out, "restarts", j.restarts);
  }
  for (const auto &m : s.monitors) {
    out += "[monitor]\n";
    put(out, "name", m.name);
    put(out, "environment", m.environment);
    put(out, "dll", m.dll);
  }
  for (const auto &p : s.ports) {
    out += "[port]\n";
    put(out, "name", p.name);
    put(out, "monitor", p.monitor);
    put(out, "protocol", p.protocol);
    put(out, "host", p.host);
    put(out, "port_number", p.port_number);
    put(out, "queue", p.queue);
    put(out, "snmp_community", p.snmp_community);
    put(out, "snmp_enabled", p.snmp_enabled);
    put(out, "snmp_index", p.snmp_index);
    put(out, "double_spool", p.double_spool);
  }
  return shared_seal(kHeader, out);
}

// Adds one finished record to the state. A record without its name, or a job without an id, is
// skipped without failing the load, and so is an unknown kind; whatever is skipped here is gone
// from the file after the next successful spool_modify.
void apply(spool_state &s, const std::string &kind, const record &r) {
  if (kind == "spooler") {
    s.next_job_id = static_cast<DWORD>(get_int(r, "next_job_id", 1));
    // Job id 0 counts as "no job" further down, where such a record is dropped, so numbering must
    // not start there.
    if (s.next_job_id == 0) s.next_job_id = 1;
    s.default_printer = get(r, "default_printer");
  } else if (kind == "printer") {
    spool_printer p;
    p.name = get(r, "name");
    if (p.name.empty()) return;
    p.share_name = get(r, "share_name");
    p.port = get(r, "port");
    p.driver = get(r, "driver");
    p.comment = get(r, "comment");
    p.location = get(r, "location");
    p.print_processor = get(r, "print_processor", "WinPrint");
    p.datatype = get(r, "datatype", "RAW");
    // The fallback is the value a new spool_printer starts with, so the struct's own default holds
    // for a record that lacks the key.
    p.attributes = static_cast<DWORD>(get_int(r, "attributes", p.attributes));
    p.status = static_cast<DWORD>(get_int(r, "status"));
    p.priority = static_cast<DWORD>(get_int(r, "priority", DEF_PRIORITY));
    p.devmode = get(r, "devmode");
    p.capabilities = get(r, "capabilities");
    p.dpi_x = static_cast<int>(get_int(r, "dpi_x", 300));
    p.dpi_y = static_cast<int>(get_int(r, "dpi_y", 300));
    p.margin_left = static_cast<int>(get_int(r, "margin_left", 250));
    p.margin_top = static_cast<int>(get_int(r, "margin_top", 250));
    p.margin_right = static_cast<int>(get_int(r, "margin_right", 250));
    p.margin_bottom = static_cast<int>(get_int(r, "margin_bottom", 250));
    p.color = static_cast<int>(get_int(r, "color", 1));
    p.duplex = static_cast<int>(get_int(r, "duplex", 0));
    p.driver_extra = static_cast<int>(get_int(r, "driver_extra", 64));
    p.print_tickets = static_cast<int>(get_int(r, "print_tickets", 1));
    s.printers.push_back(p);
  } else if (kind == "driver") {
    spool_driver d;
    d.name = get(r, "name");
    if (d.name.empty()) return;
    d.environment = get(r, "environment");
    d.version = static_cast<DWORD>(get_int(r, "version", 3));
    d.attributes = static_cast<DWORD>(get_int(r, "attributes"));
    d.driver_path = get(r, "driver_path");
    d.data_file = get(r, "data_file");
    d.config_file = get(r, "config_file");
    d.help_file = get(r, "help_file");
    d.dependent_files = split_list(get(r, "dependent_files"));
    d.monitor = get(r, "monitor");
    d.default_datatype = get(r, "default_datatype", "RAW");
    d.manufacturer = get(r, "manufacturer");
    s.drivers.push_back(d);
  } else if (kind == "job") {
    spool_job j;
    j.id = static_cast<DWORD>(get_int(r, "id"));
    if (j.id == 0) return;
    j.printer = get(r, "printer");
    j.document = get(r, "document");
    j.datatype = get(r, "datatype");
    j.owner = get(r, "owner");
    j.machine = get(r, "machine");
    j.status = static_cast<DWORD>(get_int(r, "status"));
    j.priority = static_cast<DWORD>(get_int(r, "priority", DEF_PRIORITY));
    j.size = static_cast<DWORD>(get_int(r, "size"));
    j.pages = static_cast<DWORD>(get_int(r, "pages"));
    j.submitted_ms = get_int(r, "submitted_ms");
    j.spool_file = get(r, "spool_file");
    j.output_file = get(r, "output_file");
    j.devmode = get(r, "devmode");
    j.writer_pid = static_cast<int>(get_int(r, "writer_pid"));
    j.writer_start = static_cast<unsigned long long>(get_int(r, "writer_start"));
    j.restarts = static_cast<DWORD>(get_int(r, "restarts"));
    s.jobs.push_back(j);
  } else if (kind == "monitor") {
    spool_monitor m;
    m.name = get(r, "name");
    if (m.name.empty()) return;
    m.environment = get(r, "environment");
    m.dll = get(r, "dll");
    s.monitors.push_back(m);
  } else if (kind == "port") {
    spool_port p;
    p.name = get(r, "name");
    if (p.name.empty()) return;
    p.monitor = get(r, "monitor", p.monitor);
    p.protocol = static_cast<DWORD>(get_int(r, "protocol", 1));
    p.host = get(r, "host");
    p.port_number = static_cast<DWORD>(get_int(r, "port_number", 9100));
    p.queue = get(r, "queue");
    p.snmp_community = get(r, "snmp_community");
    p.snmp_enabled = static_cast<DWORD>(get_int(r, "snmp_enabled"));
    p.snmp_index = static_cast<DWORD>(get_int(r, "snmp_index"));
    p.double_spool = static_cast<DWORD>(get_int(r, "double_spool"));
    s.ports.push_back(p);
  }
}

// Reads the records behind the header; false at the first line that is neither a record
// name nor a "key=value" line inside a record, so that damage is never taken for data.
bool parse(const std::string &text, size_t pos, spool_state &s) {
  std::string kind;
  record r;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;  // every line ends with a newline
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The length test keeps "[]" from counting as a record with an empty name; it has no '='
    // either, so the load fails below.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      // A record is complete only when the next name line arrives, so the previous one is applied
      // here and the last one after the loop.
      if (!kind.empty()) apply(s, kind, r);
      kind = line.substr(1, line.size() - 2);
      r.clear();
      continue;
    }
    size_t eq = line.find('=');
    // Refuses a line with no '=', one with an empty key, and a value that comes before the first
    // record name.
    if (eq == std::string::npos || eq == 0 || kind.empty()) return false;
    // Splits at the first '=', so later ones belong to the value. If a key is repeated within a
    // record, the last line wins.
    r[line.substr(0, eq)] = platform::percent_unescape(line.substr(eq + 1));
  }
  if (!kind.empty()) apply(s, kind, r);
  return true;
}

// The state as stored; read_error tells a damaged (ERROR_FILE_CORRUPT) or unreadable
// (ERROR_CANTREAD) file, which is logged and leaves the state empty.
spool_state load_unlocked() {
  spool_state s;
  std::string text, why;
  std::string file = state_file();
  int err = shared_read(file, text);
  // No file yet is the normal first start: an empty state without read_error, which spool_modify
  // may fill and save.
  if (err == ENOENT) return s;
  size_t body = 0;
  if (err != 0) {
    s.read_error = ERROR_CANTREAD;
    why = strerror(err);
  } else if (!shared_unseal(kHeader, text, body, why)) {
    s.read_error = ERROR_FILE_CORRUPT;
  } else if (!parse(text, body, s)) {
    s.read_error = ERROR_FILE_CORRUPT;
    why = "a line that is no record or value";
  }
  if (s.read_error) {
    DWORD error = s.read_error;
    // parse may have applied several records before it met the bad line. Starting over drops them,
    // so callers see a whole state or an empty one, and only the error code is carried across.
    s = spool_state();
    s.read_error = error;
    shared_log("spooler: the state file " + file + " is refused: " + why);
  }
  return s;
}

}  // namespace

// The result points into this state's own list, so it must not be used after the spool_state is
// gone. The same holds for the other find methods.
spool_printer *spool_state::find_printer(const std::string &name) {
  std::string f = fold_case(name);
  for (auto &p : printers)
    if (fold_case(p.name) == f) return &p;
  return nullptr;
}

// An empty environment accepts the first driver of that name. With an environment given, both must
// match, and a driver of the same name for another environment gives null.
spool_driver *spool_state::find_driver(const std::string &name, const std::string &environment) {
  std::string f = fold_case(name);
  spool_driver *any = nullptr;
  for (auto &d : drivers) {
    if (fold_case(d.name) != f) continue;
    if (environment.empty() || fold_case(d.environment) == fold_case(environment)) return &d;
    if (!any) any = &d;
  }
  return environment.empty() ? any : nullptr;
}

spool_job *spool_state::find_job(DWORD id) {
  for (auto &j : jobs)
    if (j.id == id) return &j;
  return nullptr;
}

spool_monitor *spool_state::find_monitor(const std::string &name) {
  std::string f = fold_case(name);
  for (auto &m : monitors)
    if (fold_case(m.name) == f) return &m;
  return nullptr;
}

spool_port *spool_state::find_port(const std::string &name) {
  std::string f = fold_case(name);
  for (auto &p : ports)
    if (fold_case(p.name) == f) return &p;
  return nullptr;
}

// Returns a private copy: edits to it never reach the file, for which spool_modify is needed.
// Check read_error to tell an empty spooler from a state that could not be read.
spool_state spool_load() {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  return load_unlocked();
}

// Runs change on a freshly loaded state and saves only if it returns ERROR_SUCCESS; any other code
// is handed back and the edits are dropped. The callback runs with the mutex held, and std::mutex
// is not recursive, so it must not call spool_load or spool_modify.
DWORD spool_modify(const std::function<DWORD(spool_state &)> &change) {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  std::string dir = root_path("spool");
  make_dirs(dir);
  std::string lockname = dir + "/spooler.lock";
  // Close-on-exec matters because a flock belongs to the open file, which a started program would
  // otherwise share and so could keep locked.
  int lfd = open(lockname.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lfd < 0) {
    shared_log("spooler: cannot lock " + lockname + ": " + strerror(errno));
    return ERROR_ACCESS_DENIED;
  }
  // A signal can interrupt the wait for the lock, in which case it is begun again.
  while (flock(lfd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Must come after the lock is taken. Two processes that loaded first could both see next_job_id
  // 7 and give the same id to two jobs.
  spool_state s = load_unlocked();
  // A read error takes the place of the result, so change is not run on the empty state and that
  // state is not written over the stored one.
  DWORD rc = s.read_error;
  if (rc == ERROR_FILE_CORRUPT) {
    // the change is refused; the damaged file is kept aside and the next change starts afresh
    shared_keep_damaged(state_file());
  }
  if (rc == ERROR_SUCCESS) {
    rc = change(s);
    if (rc == ERROR_SUCCESS && !shared_replace(state_file(), serialise(s))) rc = ERROR_CANTWRITE;
  }
  flock(lfd, LOCK_UN);
  close(lfd);
  return rc;
}

std::string spool_job_dir(DWORD job_id) { return root_path("spool") + "/jobs/" + std::to_string(job_id); }

// Pads the page to at least four digits: page 3 is "page0003.png" and page 12345 is
// "page12345.png". The longest 32-bit number still fits the buffer. Neither this nor spool_job_dir
// creates anything on disk.
std::string spool_page_file(DWORD job_id, DWORD page) {
  char name[32];
  snprintf(name, sizeof name, "/page%04u.png", page);
  return spool_job_dir(job_id) + name;
}

// Falls back to x64 both when the query fails and when it reports some other machine. The strings
// must stay among those that spool_driver_dir recognises.
const char *spool_native_environment() {
  USHORT_ process = 0, native = 0;
  if (IsWow64Process2(nullptr, &process, &native)) {
    if (native == IMAGE_FILE_MACHINE_ARM64) return "Windows ARM64";
    if (native == IMAGE_FILE_MACHINE_I386) return "Windows NT x86";
  }
  return "Windows x64";
}

// Compares without regard to case, so "windows nt x86" gives the W32X86 directory. An unknown
// environment returns an empty string, which the caller must check before adding a file name to
// it.
std::string spool_driver_dir(const std::string &environment) {
  std::string env = fold_case(environment);
  const char *sub = env == fold_case("Windows NT x86") ? "W32X86" : env == fold_case("Windows ARM64") ? "ARM64"
                    : env == fold_case("Windows x64") ? "x64" : nullptr;
  if (!sub) return "";
  return root_path(std::string("Windows/System32/spool/drivers/") + sub);
}

}  // namespace platform
