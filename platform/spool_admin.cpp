// Spooler administration: queues (add, rename and reconfigure, delete), printer drivers
// with their files in the driver directory, print monitors and the port list. Changes need
// administrator rights, as on Windows.
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices.h"
#include "platform/machine.h"
#include "platform/spool_host.h"
#include "platform/spool_internal.h"
#include "platform/text.h"

namespace platform {

namespace {

// Built-in monitors live in this table and not in the saved spool state. EnumMonitorsW lists them
// ahead of the installed ones, and adding or deleting a monitor has to check this table
// separately.
struct builtin_monitor {
  const char *name;
  const char *dll;
};
const builtin_monitor k_builtin_monitors[] = {{"Local Port", "localspl.dll"},
                                              {"Standard TCP/IP Port", "tcpmon.dll"},
                                              {"USB Monitor", "usbmon.dll"},
                                              {"WSD Port", "WSDMon.dll"}};
const char *k_local_ports[] = {"COM1:", "FILE:", "LPT1:"};

bool is_builtin_monitor(const std::string &name) {
  for (const auto &m : k_builtin_monitors)
    if (fold_case(name) == fold_case(m.name)) return true;
  return false;
}

// Only the local spooler is served: the server name is null, empty or this machine.
bool local_server(LPCWSTR server) {
  if (!server || !*server) return true;
  std::string s = wide_to_utf8(server);
  char host[256] = {0};
  // The last byte of host stays zero, because gethostname need not terminate a name that it had to
  // cut.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  return fold_case(s) == fold_case(std::string("\\\\") + host);
}

std::string text_of(LPCWSTR w) { return w ? wide_to_utf8(w) : std::string(); }

// A file name that stays inside its folder: no separators, not "." or "..".
bool bare_name(const std::string &name) {
  // The check for an embedded zero matters because C file calls would stop there and open a
  // different, shorter name than the one checked.
  return !name.empty() && name.size() < 256 && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != ".." &&
         name.find('\0') == std::string::npos;
}

// Returns the spelling used in the table, so "WINDOWS X64" gives "Windows x64"; a null or empty
// argument means the native environment. An empty result means an unknown environment, and callers
// have to turn it into an error.
std::string environment_or_native(LPCWSTR env) {
  std::string e = text_of(env);
  if (e.empty()) return spool_native_environment();
  for (const char *known : {"Windows x64", "Windows NT x86", "Windows ARM64"})
    if (fold_case(e) == fold_case(known)) return known;
  return "";
}

bool fail(DWORD code) {
  SetLastError(code);
  return false;
}

// The results are ignored on purpose: a file without a ".version" companion, or one already gone,
// is no error here.
void remove_with_version(const std::string &path) {
  unlink(path.c_str());
  unlink((path + ".version").c_str());
}

bool copy_with_version(const std::string &src, const std::string &dst) {
  return CopyFileW(utf8_to_wide(src).c_str(), utf8_to_wide(dst).c_str(), FALSE) != 0;
}

// stat follows links, so a link to a regular file counts, while a folder of that name does not.
bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The printer's fields from PRINTER_INFO_2W, checked; ERROR_SUCCESS or the error.
DWORD printer_from_info(const PRINTER_INFO_2W *pi, const spool_state &st, spool_printer &p) {
  // Fields are filled while they are checked, so after an error p is only partly set and the
  // caller has to drop it.
  p.name = text_of(pi->pPrinterName);
  if (!spool_valid_name(p.name, true)) return ERROR_INVALID_PRINTER_NAME;
  p.port = text_of(pi->pPortName);
  if (p.port.empty() || p.port.size() > 259) return ERROR_UNKNOWN_PORT;
  for (unsigned char c : p.port)
    if (c < 0x20) return ERROR_UNKNOWN_PORT;
  p.driver = text_of(pi->pDriverName);
  // find_driver is not const, hence the cast; the result is only tested for null. A queue needs a
  // driver for the native environment, so one installed only for another environment is reported
  // as unknown.
  if (!const_cast<spool_state &>(st).find_driver(p.driver, spool_native_environment()))
    return ERROR_UNKNOWN_PRINTER_DRIVER;
  std::string proc = text_of(pi->pPrintProcessor);
  if (!proc.empty() && fold_case(proc) != fold_case("WinPrint")) return ERROR_UNKNOWN_PRINTPROCESSOR;
  p.print_processor = "WinPrint";
  std::string type = text_of(pi->pDatatype);
  // An empty data type leaves the value a new spool_printer starts with, and a priority of 0 is
  // treated the same way below.
  if (!type.empty()) p.datatype = type;
  p.comment = text_of(pi->pComment);
  p.location = text_of(pi->pLocation);
  p.share_name = text_of(pi->pShareName);
  // Attributes of 0 stand for a local, queued printer. The default bit is then cleared, because
  // the default queue is recorded by name in the spool state and a second record could disagree
  // with it.
  p.attributes = pi->Attributes ? pi->Attributes : PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
  p.attributes &= ~static_cast<DWORD>(PRINTER_ATTRIBUTE_DEFAULT);
  if (p.attributes & PRINTER_ATTRIBUTE_SHARED) {
    // Share names go through the stricter form of the check, which also refuses "/"; a queue that
    // is not shared loses any share name it was given.
    if (!spool_valid_name(p.share_name)) return ERROR_INVALID_SHARENAME;
  } else {
    p.share_name.clear();
  }
  if (pi->Priority) p.priority = pi->Priority;
  if (const DEVMODEW *dm = pi->pDevMode) {
    // The size must match this layout exactly and the driver's private part may be at most 8192
    // bytes. Both are checked before the copy, which reads dmSize + dmDriverExtra bytes starting
    // at dm.
    if (dm->dmSize != sizeof(DEVMODEW) || dm->dmDriverExtra > 8192) return ERROR_INVALID_PARAMETER;
    p.devmode.assign(reinterpret_cast<const char *>(dm), dm->dmSize + dm->dmDriverExtra);
    p.driver_extra = dm->dmDriverExtra;
  }
  return ERROR_SUCCESS;
}

// Walks from the back so that an erase shifts only entries already visited. With jobs 0, 1 and 2
// of the same queue, 2 goes first, then 1, then 0. The ids are handed back so that the caller can
// remove the job folders after the state is stored.
void remove_jobs_of(spool_state &st, const std::string &printer, std::vector<DWORD> &removed) {
  for (size_t i = st.jobs.size(); i-- > 0;)
    if (fold_case(st.jobs[i].printer) == fold_case(printer)) {
      removed.push_back(st.jobs[i].id);
      st.jobs.erase(st.jobs.begin() + static_cast<long>(i));
    }
}

struct port_entry {
  std::string name, monitor, description;
  DWORD type;
};

// Collects ports from four sources in a fixed order: the local ones, those in the spool state,
// those of the monitors and those of the devices. The first entry for a name wins, compared
// without regard to case, so a later "com1:" is dropped because "COM1:" is already listed.
std::vector<port_entry> port_entries() {
  std::vector<port_entry> out;
  std::set<std::string> seen;
  auto add = [&](const std::string &name, const std::string &monitor, const std::string &desc, DWORD type) {
    if (name.empty() || !seen.insert(fold_case(name)).second) return;
    out.push_back({name, monitor, desc, type});
  };
  for (const char *p : k_local_ports) add(p, "Local Port", "Local Port", PORT_TYPE_WRITE | PORT_TYPE_READ);
  spool_state st = spool_load();
  for (const auto &p : st.ports)
    add(p.name, p.monitor, "Standard TCP/IP Port", PORT_TYPE_WRITE | PORT_TYPE_READ | PORT_TYPE_NET_ATTACHED);
  for (const auto &p : spool_monitor_ports()) add(p.name, p.monitor, p.description, p.type);
  for (const auto &d : device_table()) {
    std::string port = device_port(d.id);
    // The first three characters choose the monitor: a port such as "USB001" goes to the USB
    // monitor, and any other device port is listed as a network port under "WSD Port".
    if (fold_case(port.substr(0, 3)) == "usb") add(port, "USB Monitor", "Virtual printer port for USB",
                                                   PORT_TYPE_WRITE | PORT_TYPE_READ);
    else add(port, "WSD Port", "WSD Port", PORT_TYPE_WRITE | PORT_TYPE_READ | PORT_TYPE_NET_ATTACHED);
  }
  return out;
}

}  // namespace

// Refuses control characters, backslashes and commas, and slashes unless allowed; printer and
// driver names allow them, share and monitor names do not. The loop uses unsigned char so that
// UTF-8 bytes from 0x80 up are not taken for negative values below 0x20. The limit of 220 counts
// bytes, not characters.
bool spool_valid_name(const std::string &name, bool allow_slash) {
  if (name.empty() || name.size() > 220) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || (c == '/' && !allow_slash) || c == ',') return false;
  return true;
}

}  // namespace platform

using namespace platform;

// ---------------------------------------------------------------- ANSI opening

BOOL OpenPrinterA(LPSTR name, PHANDLE printer, LPPRINTER_DEFAULTSA defaults) {
  // With a length of -1 the returned count includes the terminator: "ABC" gives 4, the string is
  // filled at that size and then cut to 3. Null and unconvertible text both give an empty string,
  // so the calls below test the original pointers to keep null apart from empty.
  auto wide = [](LPCSTR text) {
    std::wstring w;
    if (!text) return w;
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return w;
    w.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
  };
  // A DEVMODEA has a different layout from the wide one and is not converted here, so it is
  // refused instead of being passed on.
  if (defaults && defaults->pDevMode) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Both strings have to outlive the OpenPrinterW call, since d and the name argument point into
  // their buffers.
  std::wstring wname = wide(name), wtype = wide(defaults ? defaults->pDatatype : nullptr);
  PRINTER_DEFAULTSW d{};
  if (defaults) {
    d.DesiredAccess = defaults->DesiredAccess;
    d.pDatatype = defaults->pDatatype ? wtype.data() : nullptr;
  }
  return OpenPrinterW(name ? wname.data() : nullptr, printer, defaults ? &d : nullptr);
}

// ---------------------------------------------------------------- printers

HANDLE AddPrinterW(LPWSTR server, DWORD level, LPBYTE info) {
  if (!local_server(server)) return SetLastError(ERROR_INVALID_NAME), nullptr;
  if (level != 2) return SetLastError(ERROR_INVALID_LEVEL), nullptr;
  if (!info) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  if (!is_admin()) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  const auto *pi = reinterpret_cast<const PRINTER_INFO_2W *>(info);
  std::string name;
  // The name check and the insertion work on the same state inside one callback. An error code
  // returned from it is handed on as the last error, and the name is copied out because p ends
  // with the callback.
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    spool_printer p;
    DWORD r = printer_from_info(pi, st, p);
    if (r != ERROR_SUCCESS) return r;
    if (st.find_printer(p.name)) return ERROR_PRINTER_ALREADY_EXISTS;
    name = p.name;
    // The new queue is added before the default is looked up, so a default that names no existing
    // queue moves to this one. That covers an empty default as well, such as DeletePrinter leaves
    // behind when it removes the default queue.
    st.printers.push_back(p);
    // the first queue of a machine becomes its default, as on Windows
    if (!st.find_printer(st.default_printer)) st.default_printer = p.name;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return SetLastError(rc), nullptr;
  std::wstring w = utf8_to_wide(name);
  PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(w.data(), &h, &d)) return nullptr;
  return h;
}

BOOL DeletePrinter(HANDLE printer) {
  printer_handle *h = handle_of(printer);
  if (!h || h->server) return fail(ERROR_INVALID_HANDLE);
  // Two things are required: the handle must have been opened with the administer right, and the
  // caller must be an administrator at the time of this call.
  if (!(h->access & PRINTER_ACCESS_ADMINISTER) || !is_admin()) return fail(ERROR_ACCESS_DENIED);
  std::vector<DWORD> removed;
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    for (size_t i = 0; i < st.printers.size(); ++i) {
      if (fold_case(st.printers[i].name) != fold_case(h->printer)) continue;
      st.printers.erase(st.printers.begin() + static_cast<long>(i));
      remove_jobs_of(st, h->printer, removed);
      // The default is cleared and not passed to another queue; AddPrinterW fills it again when
      // the next queue is added.
      if (fold_case(st.default_printer) == fold_case(h->printer)) st.default_printer.clear();
      return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PRINTER_NAME;
  });
  if (rc != ERROR_SUCCESS) return fail(rc);
  // Job folders go only after the state without those jobs was stored, so a failed change leaves
  // the files of its jobs alone. Errors while removing are ignored, since the jobs are no longer
  // listed.
  for (DWORD id : removed) {
    std::error_code ec;
    std::filesystem::remove_all(spool_job_dir(id), ec);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Applies level 2 settings to the queue behind the handle, including a rename. The input is first
// checked into a fresh record, then merged into a copy of the stored one, so an error returns
// before the queue is touched.
BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command) {
  printer_handle *h = handle_of(printer);
  if (!h || h->server) return fail(ERROR_INVALID_HANDLE);
  if (level != 2) return fail(ERROR_INVALID_LEVEL);
  if (!info || command != 0) return fail(ERROR_INVALID_PARAMETER);
  if (!(h->access & PRINTER_ACCESS_ADMINISTER) || !is_admin()) return fail(ERROR_ACCESS_DENIED);
  const auto *pi = reinterpret_cast<const PRINTER_INFO_2W *>(info);
  std::string new_name;
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    spool_printer *old = st.find_printer(h->printer);
    if (!old) return ERROR_INVALID_PRINTER_NAME;
    spool_printer p;
    DWORD r = printer_from_info(pi, st, p);
    if (r != ERROR_SUCCESS) return r;
    // A change of case only is allowed: renaming "Office" to "OFFICE" would find the queue itself,
    // not a rival.
    if (fold_case(p.name) != fold_case(old->name) && st.find_printer(p.name)) return ERROR_PRINTER_ALREADY_EXISTS;
    // the emulated device and its capabilities belong to the queue, not to the settings
    std::string old_name = old->name;
    spool_printer keep = *old;
    keep.name = p.name;
    keep.port = p.port;
    keep.driver = p.driver;
    keep.comment = p.comment;
    keep.location = p.location;
    keep.share_name = p.share_name;
    keep.attributes = p.attributes;
    keep.datatype = p.datatype;
    keep.priority = p.priority;
    // Without a DEVMODE in the call the stored one stays. driver_extra moves together with devmode
    // because it gives the size of the private part at the end of those bytes.
    if (!p.devmode.empty()) {
      keep.devmode = p.devmode;
      keep.driver_extra = p.driver_extra;
    }
    *old = keep;
    // Jobs and the default refer to a queue by its name, so they have to follow a rename in the
    // same change. old_name was copied earlier because *old already holds the new name at this
    // point.
    for (auto &j : st.jobs)
      if (fold_case(j.printer) == fold_case(old_name)) j.printer = keep.name;
    if (fold_case(st.default_printer) == fold_case(old_name)) st.default_printer = keep.name;
    new_name = keep.name;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return fail(rc);
  // The handle finds its queue by name, so without this step the next call through it would look
  // for the old one.
  h->printer = new_name;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---------------------------------------------------------------- drivers

BOOL AddPrinterDriverW(LPWSTR server, DWORD level, LPBYTE info) {
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  if (level != 3) return fail(ERROR_INVALID_LEVEL);
  if (!info) return fail(ERROR_INVALID_PARAMETER);
  if (!is_admin()) return fail(ERROR_ACCESS_DENIED);
  const auto *di = reinterpret_cast<const DRIVER_INFO_3W *>(info);
  // Only version 3 drivers are taken, which matches the fixed "3" folder that their files are
  // installed into.
  if (di->cVersion != 3) return fail(ERROR_INVALID_PARAMETER);
  spool_driver d;
  d.name = text_of(di->pName);
  if (!spool_valid_name(d.name, true)) return fail(ERROR_INVALID_PARAMETER);
  d.environment = environment_or_native(di->pEnvironment);
  if (d.environment.empty()) return fail(ERROR_INVALID_ENVIRONMENT);
  std::string dir = spool_driver_dir(d.environment);
  std::string version_dir = dir + "/3";
  if (!make_dirs(version_dir)) return fail(ERROR_ACCESS_DENIED);
  // each file is a bare name in the driver directory, or a path into it
  auto resolve = [&](LPCWSTR given, std::string &bare) -> DWORD {
    std::string f = text_of(given);
    if (bare_name(f)) {
      bare = f;
      return ERROR_SUCCESS;
    }
    // A path is accepted only if its folder is spelled exactly like one of the two driver folders.
    // For example dir + "/a.dll" yields "a.dll", while dir + "/sub/a.dll" is refused because its
    // folder is neither of them.
    size_t sep = f.rfind('/');
    if (sep == std::string::npos) return ERROR_INVALID_PARAMETER;
    std::string folder = f.substr(0, sep), name = f.substr(sep + 1);
    if ((folder != dir && folder != version_dir) || !bare_name(name)) return ERROR_INVALID_PARAMETER;
    bare = name;
    return ERROR_SUCCESS;
  };
  std::vector<std::string> files;
  // Each slot ties a given name to the field of d it fills, so that all four files go through the
  // same check; only the help file may be left out.
  struct slot {
    LPCWSTR given;
    std::string *out;
    bool required;
  } slots[] = {{di->pDriverPath, &d.driver_path, true},
               {di->pDataFile, &d.data_file, true},
               {di->pConfigFile, &d.config_file, true},
               {di->pHelpFile, &d.help_file, false}};
  for (auto &s : slots) {
    if (!s.given || !*s.given) {
      if (s.required) return fail(ERROR_INVALID_PARAMETER);
      continue;
    }
    DWORD r = resolve(s.given, *s.out);
    if (r != ERROR_SUCCESS) return fail(r);
    files.push_back(*s.out);
  }
  // For "a.dll" and "b.dll" the pointer moves from 0 to 6 and then to 12, five characters and a
  // terminator each time, and stops at the empty name there.
  if (di->pDependentFiles) {
    // a list of terminated names with an empty one at the end
    for (LPCWSTR p = di->pDependentFiles; *p; p += wcslen(p) + 1) {
      std::string bare;
      DWORD r = resolve(p, bare);
      if (r != ERROR_SUCCESS) return fail(r);
      d.dependent_files.push_back(bare);
      files.push_back(bare);
    }
  }
  d.monitor = text_of(di->pMonitorName);
  std::string type = text_of(di->pDefaultDataType);
  d.default_datatype = type.empty() ? "RAW" : type;
  // staged files replace the installed ones; a file already installed may stay as it is
  for (const auto &f : files) {
    std::string staged = dir + "/" + f, installed = version_dir + "/" + f;
    // Files are installed before the driver is recorded, so a missing file or a failed copy ends
    // the call with the spool state unchanged. A failed copy returns without calling fail, which
    // leaves the last error that CopyFileW set.
    if (file_exists(staged)) {
      if (!copy_with_version(staged, installed)) return false;
    } else if (!file_exists(installed)) {
      return fail(ERROR_FILE_NOT_FOUND);
    }
  }
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    // Adding a driver that exists for the same environment replaces it. The attributes and the
    // manufacturer are carried over, because DRIVER_INFO_3W has no fields for them.
    if (spool_driver *old = st.find_driver(d.name, d.environment)) {
      d.attributes = old->attributes;
      d.manufacturer = old->manufacturer;
      *old = d;
    } else {
      st.drivers.push_back(d);
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return fail(rc);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Removes a driver from the state and then deletes the files that only it used. The list of files
// is worked out inside the state change, but nothing is deleted until that change has succeeded.
BOOL DeletePrinterDriverW(LPWSTR server, LPWSTR environment, LPWSTR driver) {
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  if (!driver || !*driver) return fail(ERROR_INVALID_PARAMETER);
  if (!is_admin()) return fail(ERROR_ACCESS_DENIED);
  std::string env = environment_or_native(environment);
  if (env.empty()) return fail(ERROR_INVALID_ENVIRONMENT);
  std::string name = text_of(driver);
  std::vector<std::string> unused;
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    spool_driver *d = st.find_driver(name, env);
    if (!d) return ERROR_UNKNOWN_PRINTER_DRIVER;
    // Queues use drivers of the native environment, so only there can a queue keep the driver from
    // being deleted.
    if (fold_case(env) == fold_case(spool_native_environment()))
      for (const auto &p : st.printers)
        if (fold_case(p.driver) == fold_case(d->name)) return ERROR_PRINTER_DRIVER_IN_USE;
    // The copy is needed because erasing the entry leaves d pointing at another driver or past the
    // end, while the file names are still wanted below.
    spool_driver gone = *d;
    for (size_t i = 0; i < st.drivers.size(); ++i)
      if (&st.drivers[i] == d) {
        st.drivers.erase(st.drivers.begin() + static_cast<long>(i));
        break;
      }
    // files that no other driver of the environment names go with it
    std::set<std::string> used;
    // The driver is already out of the list here, so its own files do not count as used. Other
    // environments are skipped because their files are looked up in a different folder.
    for (const auto &o : st.drivers) {
      if (fold_case(o.environment) != fold_case(env)) continue;
      for (const auto *f : {&o.driver_path, &o.data_file, &o.config_file, &o.help_file}) used.insert(fold_case(*f));
      for (const auto &f : o.dependent_files) used.insert(fold_case(f));
    }
    std::vector<std::string> mine = {gone.driver_path, gone.data_file, gone.config_file, gone.help_file};
    mine.insert(mine.end(), gone.dependent_files.begin(), gone.dependent_files.end());
    // bare_name also drops the empty entry of an unset help file, and keeps the later unlink
    // inside the version folder.
    for (const auto &f : mine)
      if (bare_name(f) && !used.count(fold_case(f))) unused.push_back(f);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return fail(rc);
  std::string version_dir = spool_driver_dir(env) + "/3/";
  for (const auto &f : unused) remove_with_version(version_dir + f);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EnumPrinterDriversW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned) {
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  // The record size doubles as the level check, with 0 marking an unsupported level.
  DWORD rec = level == 1 ? sizeof(DRIVER_INFO_1W) : level == 2 ? sizeof(DRIVER_INFO_2W)
              : level == 3 ? sizeof(DRIVER_INFO_3W) : 0;
  if (!rec) return fail(ERROR_INVALID_LEVEL);
  // "all" lists every environment, so env stays empty in that case without being an error.
  bool all = environment && fold_case(text_of(environment)) == "all";
  std::string env = all ? "" : environment_or_native(environment);
  if (!all && env.empty()) return fail(ERROR_INVALID_ENVIRONMENT);
  spool_state st = spool_load();
  // These pointers refer into st, which therefore has to stay alive and unchanged until pack
  // returns.
  std::vector<const spool_driver *> list;
  for (const auto &d : st.drivers)
    if (all || fold_case(d.environment) == fold_case(env)) list.push_back(&d);
  // The third size is the fixed part, one record for each driver at the front of the buffer; the
  // strings are placed through p. Two level 2 drivers need 2 * sizeof(DRIVER_INFO_2W) bytes plus
  // their strings.
  BOOL ok = pack(buffer, size, needed, rec * static_cast<DWORD>(list.size()), [&](packer &p) {
    for (size_t i = 0; i < list.size(); ++i) {
      const spool_driver &d = *list[i];
      std::string dir = spool_driver_dir(d.environment) + "/3/";
      // An unset file stays empty instead of turning into the bare folder path.
      auto full = [&](const std::string &f) { return f.empty() ? f : dir + f; };
      DRIVER_INFO_3W r{};
      r.cVersion = d.version;
      r.pName = p.str(d.name);
      if (level >= 2) {
        r.pEnvironment = p.str(d.environment);
        r.pDriverPath = p.str(full(d.driver_path));
        r.pDataFile = p.str(full(d.data_file));
        r.pConfigFile = p.str(full(d.config_file));
      }
      if (level == 3) {
        r.pHelpFile = p.str(full(d.help_file));
        std::vector<std::string> deps;
        for (const auto &f : d.dependent_files) deps.push_back(full(f));
        r.pDependentFiles = p.multi(deps);
        r.pMonitorName = p.str(d.monitor);
        r.pDefaultDataType = p.str(d.default_datatype);
      }
      // Strings are passed to p even when nothing is written, so that their space is still
      // counted; only the record copy is skipped.
      if (!p.write) continue;
      BYTE *at = p.buf + i * rec;
      if (level == 1) {
        // The level 3 record starts with cVersion but the level 1 record holds just the name, so
        // the smaller record is built separately and not copied as a prefix.
        DRIVER_INFO_1W one{r.pName};
        memcpy(at, &one, sizeof one);
      } else if (level == 2) {
        DRIVER_INFO_2W two{r.cVersion, r.pName, r.pEnvironment, r.pDriverPath, r.pDataFile, r.pConfigFile};
        memcpy(at, &two, sizeof two);
      } else {
        memcpy(at, &r, sizeof r);
      }
    }
  });
  if (ok && returned) *returned = static_cast<DWORD>(list.size());
  return ok;
}

BOOL GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                LPDWORD needed) {
  if (needed) *needed = 0;
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  if (level != 1) return fail(ERROR_INVALID_LEVEL);
  std::string env = environment_or_native(environment);
  if (env.empty()) return fail(ERROR_INVALID_ENVIRONMENT);
  std::string dir = spool_driver_dir(env);
  // The folder is created here so that a caller can put driver files into the returned path before
  // AddPrinterDriverW.
  make_dirs(dir);
  std::wstring w = utf8_to_wide(dir);
  // The size is in bytes and includes the terminator: a path of 20 characters needs 21 *
  // sizeof(WCHAR). It is stored in *needed before the buffer is tested, so a first call without a
  // buffer learns what to allocate.
  DWORD need = static_cast<DWORD>((w.size() + 1) * sizeof(WCHAR));
  if (needed) *needed = need;
  if (!buffer || size < need) return fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buffer, w.c_str(), need);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---------------------------------------------------------------- monitors

BOOL AddMonitorW(LPWSTR server, DWORD level, LPBYTE info) {
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  if (level != 2) return fail(ERROR_INVALID_LEVEL);
  if (!info) return fail(ERROR_INVALID_PARAMETER);
  if (!is_admin()) return fail(ERROR_ACCESS_DENIED);
  const auto *mi = reinterpret_cast<const MONITOR_INFO_2W *>(info);
  spool_monitor m;
  m.name = text_of(mi->pName);
  if (!spool_valid_name(m.name)) return fail(ERROR_INVALID_PARAMETER);
  m.environment = environment_or_native(mi->pEnvironment);
  // An unknown environment comes back empty and fails this comparison too, so it needs no test of
  // its own.
  if (fold_case(m.environment) != fold_case(spool_native_environment())) return fail(ERROR_INVALID_ENVIRONMENT);
  m.dll = text_of(mi->pDLLName);
  // the spooler loads monitors from the system folder only
  if (!bare_name(m.dll)) return fail(ERROR_INVALID_PARAMETER);
  if (!file_exists(root_path("Windows/System32") + "/" + m.dll)) return fail(ERROR_MOD_NOT_FOUND);
  // The built-in names need their own test because find_monitor searches only the installed
  // monitors in the state.
  if (is_builtin_monitor(m.name)) return fail(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    if (st.find_monitor(m.name)) return ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
    st.monitors.push_back(m);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return fail(rc);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteMonitorW(LPWSTR server, LPWSTR environment, LPWSTR monitor) {
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  if (!monitor || !*monitor) return fail(ERROR_INVALID_PARAMETER);
  if (!is_admin()) return fail(ERROR_ACCESS_DENIED);
  std::string env = environment_or_native(environment);
  if (fold_case(env) != fold_case(spool_native_environment())) return fail(ERROR_INVALID_ENVIRONMENT);
  std::string name = text_of(monitor);
  // A built-in monitor is reported as in use, since it has no entry in the state that could be
  // erased.
  if (is_builtin_monitor(name)) return fail(ERROR_PRINT_MONITOR_IN_USE);
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    for (size_t i = 0; i < st.monitors.size(); ++i)
      if (fold_case(st.monitors[i].name) == fold_case(name)) {
        st.monitors.erase(st.monitors.begin() + static_cast<long>(i));
        return ERROR_SUCCESS;
      }
    return ERROR_UNKNOWN_PRINT_MONITOR;
  });
  if (rc != ERROR_SUCCESS) return fail(rc);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EnumMonitorsW(LPWSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  DWORD rec = level == 1 ? sizeof(MONITOR_INFO_1W) : level == 2 ? sizeof(MONITOR_INFO_2W) : 0;
  if (!rec) return fail(ERROR_INVALID_LEVEL);
  std::vector<spool_monitor> list;
  // The environment of a built-in monitor is filled in as the native one, the only environment
  // that AddMonitorW accepts as well.
  for (const auto &m : k_builtin_monitors) list.push_back({m.name, spool_native_environment(), m.dll});
  spool_state st = spool_load();
  list.insert(list.end(), st.monitors.begin(), st.monitors.end());
  BOOL ok = pack(buffer, size, needed, rec * static_cast<DWORD>(list.size()), [&](packer &p) {
    for (size_t i = 0; i < list.size(); ++i) {
      MONITOR_INFO_2W r{};
      r.pName = p.str(list[i].name);
      if (level == 2) {
        r.pEnvironment = p.str(list[i].environment);
        r.pDLLName = p.str(list[i].dll);
      }
      // Copying rec bytes serves both levels: MONITOR_INFO_1W holds only pName, which is also the
      // first field of MONITOR_INFO_2W.
      if (p.write) memcpy(p.buf + i * rec, &r, rec);
    }
  });
  if (ok && returned) *returned = static_cast<DWORD>(list.size());
  return ok;
}

// ---------------------------------------------------------------- ports

BOOL EnumPortsW(LPWSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  if (!local_server(server)) return fail(ERROR_INVALID_NAME);
  DWORD rec = level == 1 ? sizeof(PORT_INFO_1W) : level == 2 ? sizeof(PORT_INFO_2W) : 0;
  if (!rec) return fail(ERROR_INVALID_LEVEL);
  // The list is taken once before packing, so the record count, the strings and *returned all
  // describe the same ports.
  std::vector<port_entry> list = port_entries();
  BOOL ok = pack(buffer, size, needed, rec * static_cast<DWORD>(list.size()), [&](packer &p) {
    for (size_t i = 0; i < list.size(); ++i) {
      PORT_INFO_2W r{};
      r.pPortName = p.str(list[i].name);
      if (level == 2) {
        r.pMonitorName = p.str(list[i].monitor);
        r.pDescription = p.str(list[i].description);
        r.fPortType = list[i].type;
      }
      // At level 1 only the port name is copied, as it is the first field of both record types.
      if (p.write) memcpy(p.buf + i * rec, &r, rec);
    }
  });
  if (ok && returned) *returned = static_cast<DWORD>(list.size());
  return ok;
}

// Works like EnumPortsW but lays out the ANSI records and their strings. The server name is read
// as UTF-8 and widened for the shared check, with null kept as null.
BOOL EnumPortsA(LPSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  std::wstring wserver = server ? utf8_to_wide(server) : std::wstring();
  if (!local_server(server ? wserver.c_str() : nullptr)) return fail(ERROR_INVALID_NAME);
  DWORD rec = level == 1 ? sizeof(PORT_INFO_1A) : level == 2 ? sizeof(PORT_INFO_2A) : 0;
  if (!rec) return fail(ERROR_INVALID_LEVEL);
  std::vector<port_entry> list = port_entries();
  BOOL ok = pack(buffer, size, needed, rec * static_cast<DWORD>(list.size()), [&](packer &p) {
    for (size_t i = 0; i < list.size(); ++i) {
      PORT_INFO_2A r{};
      r.pPortName = p.astr(list[i].name);
      if (level == 2) {
        r.pMonitorName = p.astr(list[i].monitor);
        r.pDescription = p.astr(list[i].description);
        r.fPortType = list[i].type;
      }
      if (p.write) memcpy(p.buf + i * rec, &r, rec);
    }
  });
  if (ok && returned) *returned = static_cast<DWORD>(list.size());
  return ok;
}
