// Installing one printer queue of a configuration: standard PostScript driver files,
// the brand's plug-ins, monitors, the driver with the PPD file, the port and the queue.
#include "core/os/winspool.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "core/os/os_desktop.h"

namespace {

// memfree reports a null block as an error: only live blocks go to it
void free_block(void *block) {
  if (block && g_support) g_support->memfree(block);
}

// Named as the driver's dependent files by add_printer and deleted from the driver directory by
// remove_staged_files. add_printer takes the length as a literal 5, so adding or dropping a name
// means changing that number too.
const char *const k_own_dependents[] = {"drvpanel.dll", "drvrender.dll", "drvrender.ini", "drvrender.xml",
                                        "pscript.ntf"};
// The second brand's counterpart of the list above. Its length is the literal 4 in add_printer.
const char *const k_vrin_dependents[] = {"drvpanel2.dll", "drvrender2.dll", "drvrender2.ini", "pscript.ntf"};
// Serves as the filter for what may be unpacked from cabinets or copied out of system folders. A
// name missing here is skipped by cabinet_callback and by scan_directory's copying modes.
const char *const k_ps_files[] = {"pscript5.dll", "ps5ui.dll", "pscript.hlp", "pscript.ntf"};

// The text must be longer than the ending, so a file called just ".cab" does not match, while
// "A.CAB" does.
bool ends_with_nocase(const char *text, const char *end) {
  size_t n = strlen(text), m = strlen(end);
  return n > m && strcasecmp(text + n - m, end) == 0;
}

// A null pointer becomes an empty string, which lets callers hand over optional arguments
// unchecked.
std::wstring wide(const char *utf8) { return win_wide_text(utf8 ? utf8 : ""); }
std::string narrow(const wchar_t *w) { return win_narrow_text(w ? w : L""); }

// Joins folder and name with the platform's separator.
std::string join(const std::string &folder, const std::string &name) { return folder + OS_PATH_SEP_STR + name; }

// A name that stays one file inside its folder.
bool plain_file_name(const char *name) {
  // Names with either kind of slash are refused, as are "." and "..", because the callers glue the
  // name to a folder or build a file name from it and would otherwise end up outside that folder.
  if (!name || !*name) return false;
  if (strchr(name, '/') || strchr(name, '\\')) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Wide text into a fixed field, cut to max characters.
void put_field(WCHAR *field, size_t count, const char *utf8, size_t max) {
  // Two limits apply in turn: max is the longest text the caller allows, count the size of the
  // field with its terminator. With count 33 and max 32, a text of 40 characters is cut to 32 and
  // the null fills the last place. count must be at least 1.
  std::wstring w = wide(utf8);
  if (w.size() > max) w.resize(max);
  if (w.size() >= count) w.resize(count - 1);
  wmemcpy(field, w.c_str(), w.size() + 1);
}

}  // namespace

// Compares without regard to case, as Windows file names do, so "PSCRIPT5.DLL" matches. Anything
// with a folder in front of the name does not.
bool is_ps_driver_file(const char *name) {
  if (!name) return false;
  for (const char *f : k_ps_files)
    if (strcasecmp(name, f) == 0) return true;
  return false;
}

// SetupIterateCabinetW calls this for each file in a cabinet, with the destination folder as
// context. The return value decides per file whether it is extracted. Other notifications get
// NO_ERROR, which lets the iteration go on.
UINT cabinet_callback(void *context, UINT notification, ULONG_PTR param1, ULONG_PTR) {
  if (notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
  auto *info = reinterpret_cast<FILE_IN_CABINET_INFO_W *>(param1);
  const char *destination = static_cast<const char *>(context);
  std::string name = narrow(info->NameInCabinet);
  // only the standard files, by their exact plain names, leave the cabinet
  if (!destination || !is_ps_driver_file(name.c_str())) return FILEOP_SKIP;
  // The added ".new" keeps the extracted file from overwriting the copy already in the folder.
  // Mode 3 of scan_directory compares the two versions afterwards and settles which one stays.
  std::wstring target = wide(join(destination, name + ".new").c_str());
  // FullTargetName holds MAX_PATH characters including the terminator, so a longer path means the
  // file is skipped rather than cut.
  if (target.size() >= MAX_PATH) return FILEOP_SKIP;
  wmemcpy(info->FullTargetName, target.c_str(), target.size() + 1);
  return FILEOP_DOIT;
}

// An architecture of 0 means it has not been asked for yet; get_ppd_path and add_printer look it
// up when they find 0. The progress range starts as 0 to 100, so percentages pass through
// unscaled.
winspool_class::winspool_class()
    : x86_dir(nullptr), x64_dir(nullptr), arm64_dir(nullptr), callback(nullptr), callback_context(nullptr),
      progress_low(0), progress_high(100), architecture(0), second_brand(0), printer_enum(nullptr),
      driver_enum(nullptr), printer_list(nullptr), printer_count(0), text_heap(nullptr), port_enum(nullptr),
      port_list(nullptr), port_count(0), old_port_enum(nullptr), old_port_list(nullptr), old_port_count(0),
      port_list_made(0) {
  ppd_path[0] = 0;
  failure_text[0] = 0;
}

winspool_class::~winspool_class() { free_lists(); }

// The pointer is kept, not a copy of the text, so the folder string has to outlive every install
// that uses it. The same goes for the other two folder setters.
void winspool_class::set_x86_dir(const char *folder) { x86_dir = folder; }
void winspool_class::set_x64_dir(const char *folder) { x64_dir = folder; }
void winspool_class::set_arm64_dir(const char *folder) { arm64_dir = folder; }
// The callback's second argument tells the kind of message: 0 is a text line, 1 a progress value
// in the third argument, 2 an error line. Without a callback, texts and errors appear as message
// boxes and progress is dropped.
void winspool_class::set_callback(winspool_callback cb, void *context) {
  callback = cb;
  callback_context = context;
}
// Lets an install fill just part of a larger progress bar; report_progress maps its 0 to 100 into
// this range.
void winspool_class::set_progress_range(int low, int high) {
  progress_low = low;
  progress_high = high;
}
void winspool_class::set_brand(int on) { second_brand = on ? 1 : 0; }

// Each value other than 12 and 9 gives the x86 name, including an architecture that is still 0.
// The architecture therefore has to be set before anything that depends on this name, such as
// driver_directory.
const char *winspool_class::environment() const {
  return architecture == 12 ? "Windows ARM64" : architecture == 9 ? "Windows x64" : "Windows NT x86";
}

// With a callback the line goes to the callback and the log file; without one it is shown in a
// message box and not logged.
void winspool_class::report_text(const char *caption, const char *text) {
  char line[3000];
  orv_format(line, sizeof line, "%s: %s\n", caption ? caption : "", text ? text : "");
  if (callback) {
    callback(callback_context, 0, 0, line);
    write_logfile(line);
  } else {
    win_show_message(caption, text);
  }
}

void winspool_class::report_progress(int percent) {
  if (!callback) return;
  // Adding 50 before the division rounds to the nearest whole number. For a range of 0 to 50, 25
  // percent gives (50 * 25 + 50) / 100 = 13, where plain division would give 12.
  callback(callback_context, 1, progress_low + ((progress_high - progress_low) * percent + 50) / 100, nullptr);
}

// Works on the thread's last error, so callers must set it or leave it untouched beforehand.
// Successes are reported this way too, after setting ERROR_SUCCESS.
void winspool_class::report_error(const char *caption, const char *text) {
  // Read before anything else, because the formatting, callback and logging below may change the
  // last error.
  DWORD code = GetLastError();
  wchar_t message[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message,
                           512, nullptr);
  if (n == 0) swprintf(message, 512, L"Unknown error %lu", static_cast<unsigned long>(code));
  // the system's text ends in a line break of its own
  size_t len = wcslen(message);
  while (len && (message[len - 1] == L'\n' || message[len - 1] == L'\r')) message[--len] = 0;
  std::string system_text = narrow(message);
  char line[3000];
  orv_format(line, sizeof line, "%s %s: %s [%ld]\n", caption ? caption : "", text ? text : "", system_text.c_str(),
             static_cast<long>(code));
  if (callback) {
    callback(callback_context, 2, 0, line);
    write_logfile(line);
  } else {
    win_show_message(caption, system_text.c_str());
  }
  // Put back so that a caller can still read the same code after reporting it.
  SetLastError(code);
}

// size counts characters, while the API wants bytes, hence the multiplication. On failure the
// buffer holds an empty string, which callers can test for.
void winspool_class::driver_directory(wchar_t *buffer, int size) {
  buffer[0] = 0;
  std::wstring env = wide(environment());
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, env.data(), 1, reinterpret_cast<LPBYTE>(buffer),
                                  static_cast<DWORD>(size * sizeof(wchar_t)), &needed))
    buffer[0] = 0;
}

// Returns a pointer to the object's own buffer, which the next call overwrites. An empty string
// means that the path could not be built, either for a bad model name or for want of a driver
// directory.
const char *winspool_class::get_ppd_path(const char *model, int model_number, int instance, const char *vrin_model,
                                         int version_folder) {
  (void)model;
  ppd_path[0] = 0;
  if (!architecture) architecture = win_get_native_machine();
  char name[300];
  if (second_brand) {
    // the model name becomes part of a file name
    if (!plain_file_name(vrin_model)) return ppd_path;
    // This pattern and the one for the own brand must match those in install_printer, or the path
    // would point to a file the driver does not use.
    orv_format(name, sizeof name, "Vrin%04.4d%s.ppd", instance, vrin_model);
  } else {
    // Both numbers are padded to four digits: model number 12 and instance 3 give
    // "Orvantis00120003.ppd".
    orv_format(name, sizeof name, "Orvantis%04.4d%04.4d.ppd", model_number, instance);
  }
  wchar_t dir[OS_PATH_SIZE];
  driver_directory(dir, OS_PATH_SIZE);
  if (!dir[0]) return ppd_path;
  std::string path = narrow(dir);
  // Folder "3" is where the spooler keeps the installed files of version 3 drivers, the cVersion
  // that add_printer registers. Without it the path is that of the staged copy one level up.
  if (version_folder) path = join(path, "3");
  path = join(path, name);
  g_support->safe_strcpy(ppd_path, path.c_str(), sizeof ppd_path);
  return ppd_path;
}

// Answers whether source should replace target. When the version of either file cannot be read,
// the answer is yes, so a missing target gets its first copy and a file without version data is
// simply replaced. Equal versions give no.
bool winspool_class::is_newer_version(const wchar_t *target, const wchar_t *source) {
  VS_FIXEDFILEINFO info[2];
  const wchar_t *files[2] = {target, source};
  for (int i = 0; i < 2; ++i) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(files[i], &handle);
    if (!size) return true;
    void *block = g_support->newmem(size, "winspool::is_newer_version(block)");
    if (!block) return true;
    void *value = nullptr;
    UINT length = 0;
    bool ok = GetFileVersionInfoW(files[i], handle, size, block) &&
              VerQueryValueW(block, L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO);
    // The value points into the block, so it has to be copied out before the block is freed.
    if (ok) memcpy(&info[i], value, sizeof(VS_FIXEDFILEINFO));
    free_block(block);
    if (!ok) return true;
  }
  const VS_FIXEDFILEINFO &t = info[0], &s = info[1];
  bool newer = s.dwProductVersionMS > t.dwProductVersionMS ||
               (s.dwProductVersionMS == t.dwProductVersionMS && s.dwProductVersionLS > t.dwProductVersionLS);
  // Each DWORD packs two version numbers, so 0x000A0000 reads as 10 and 0.
  auto hi = [](DWORD v) { return static_cast<int>(v >> 16); };
  auto lo = [](DWORD v) { return static_cast<int>(v & 0xFFFF); };
  char line[3000], part[1200];
  orv_format(part, sizeof part, "%ls\nProduct: %d.%d.%d.%d File: %d.%d.%d.%d\n", target, hi(t.dwProductVersionMS),
             lo(t.dwProductVersionMS), hi(t.dwProductVersionLS), lo(t.dwProductVersionLS));
  // the file version needs more than five numbers: formatted in a second pass
  char file_part[100];
  orv_format(file_part, sizeof file_part, "%d.%d.%d.%d", hi(t.dwFileVersionMS), lo(t.dwFileVersionMS),
             hi(t.dwFileVersionLS), lo(t.dwFileVersionLS));
  std::string text = part;
  text.replace(text.rfind("File: ") + 6, text.size() - (text.rfind("File: ") + 6), std::string(file_part) + "\n");
  orv_format(part, sizeof part, "%ls\nProduct: %d.%d.%d.%d File: ", source, hi(s.dwProductVersionMS),
             lo(s.dwProductVersionMS), hi(s.dwProductVersionLS), lo(s.dwProductVersionLS));
  text += part;
  orv_format(file_part, sizeof file_part, "%d.%d.%d.%d\nresult=%d", hi(s.dwFileVersionMS), lo(s.dwFileVersionMS),
             hi(s.dwFileVersionLS), lo(s.dwFileVersionLS), newer ? 1 : 0);
  text += file_part;
  g_support->safe_strcpy(line, text.c_str(), sizeof line);
  report_text("is_newer_version", line);
  return newer;
}

// One walk with several uses, chosen by mode. 0 unpacks the cabinets in folder to destination, 1
// looks into the architecture folder of each subfolder, 2 copies newer standard files to
// destination, 3 settles ".new" files within folder, 4 hands over to win_scan_directories with the
// callback. The result tells whether the folder could be listed, not whether a copy succeeded.
bool winspool_class::scan_directory(const char *folder, const char *destination, int mode,
                                    int (*cb)(void *context, const char *name), void *context) {
  if (!folder) return false;
  if (mode == 4) {
    win_scan_directories(folder, cb, context);
    return true;
  }
  std::wstring pattern = wide(join(folder, "*").c_str());
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE || !find) return false;
  // The processor part of the path inside each package folder, used by mode 1.
  const char *arch_sub = architecture == 12 ? "arm64" : architecture == 9 ? "amd64" : "i386";
  // FindFirstFileW has already delivered the first entry, so the body runs once before
  // FindNextFileW is asked.
  do {
    std::string name = narrow(data.cFileName);
    bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::string path = join(folder, name);
    if (mode == 0) {
      if (!is_dir && name.size() > 4 && ends_with_nocase(name.c_str(), ".cab") && destination) {
        std::wstring cab = wide(path.c_str());
        SetupIterateCabinetW(cab.c_str(), 0, cabinet_callback, const_cast<char *>(destination));
        // Settled after each cabinet, not at the end of the walk: the next cabinet may hold the
        // same file and would overwrite the ".new" copy before its version had been compared.
        scan_directory(destination, destination, 3, nullptr, nullptr);
      }
    } else if (mode == 1) {
      // Without leaving out "." and "..", the walk would also search the folder itself and its
      // parent.
      if (is_dir && name != "." && name != ".." && destination)
        scan_directory(join(path, arch_sub).c_str(), destination, 2, nullptr, nullptr);
    } else if (mode == 2) {
      if (!is_dir && is_ps_driver_file(name.c_str()) && destination) {
        std::wstring src = wide(path.c_str()), dst = wide(join(destination, name).c_str());
        if (is_newer_version(dst.c_str(), src.c_str())) {
          // CopyFileW fails on a read-only target, so the attribute is cleared first.
          SetFileAttributesW(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
          CopyFileW(src.c_str(), dst.c_str(), FALSE);
        }
      }
    } else if (mode == 3) {
      if (!is_dir && name.size() >= 5 && ends_with_nocase(name.c_str(), ".new")) {
        // Cutting four characters turns "pscript5.dll.new" into "pscript5.dll", the name under
        // which the file is compared and kept.
        std::string base = name.substr(0, name.size() - 4);
        // Other programs' ".new" files in the folder are left alone, since their base name is not
        // in the standard list.
        if (is_ps_driver_file(base.c_str())) {
          std::wstring src = wide(path.c_str()), dst = wide(join(folder, base).c_str());
          if (is_newer_version(dst.c_str(), src.c_str())) {
            SetFileAttributesW(dst.c_str(), FILE_ATTRIBUTE_NORMAL);
            CopyFileW(src.c_str(), dst.c_str(), FALSE);
          }
          // Deleted whether or not it replaced the old file, so that no ".new" copy stays behind
          // in the driver directory.
          DeleteFileW(src.c_str());
        }
      }
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

// Gathers the standard files from three places: the driver's version folder, the driver cache and
// the driver store. Each candidate is compared with what earlier steps left, so the highest
// product version remains; of files without version data, the last one found does. The scans'
// results are ignored, as a source folder may be absent.
bool winspool_class::stage_standard_files(const wchar_t *driver_dir) {
  std::string dir = narrow(driver_dir);
  scan_directory(join(dir, "3").c_str(), dir.c_str(), 2, nullptr, nullptr);
  char windows[OS_PATH_SIZE];
  if (!GetWindowsDirectoryA(windows, sizeof windows)) return false;
  const char *cache = architecture == 12 ? "Driver Cache/arm64" : architecture == 9 ? "Driver Cache/amd64"
                                                                                     : "Driver Cache/i386";
  scan_directory(join(windows, cache).c_str(), dir.c_str(), 0, nullptr, nullptr);
  scan_directory(join(windows, "System32/DriverStore/FileRepository").c_str(), dir.c_str(), 1, nullptr, nullptr);
  return true;
}

// Clears the driver directory itself and does not touch the version folder below it, where the
// spooler has its own copies. pscript.ntf is covered by the dependents lists.
void winspool_class::remove_staged_files(const wchar_t *driver_dir, const wchar_t *ppd) {
  std::string dir = narrow(driver_dir);
  // At most 9 places are used: four fixed names and up to five dependents. Longer lists must still
  // fit in the 16.
  std::string names[16];
  int n = 0;
  names[n++] = "pscript5.dll";
  names[n++] = narrow(ppd);
  names[n++] = "ps5ui.dll";
  names[n++] = "pscript.hlp";
  if (second_brand)
    for (const char *f : k_vrin_dependents) names[n++] = f;
  else
    for (const char *f : k_own_dependents) names[n++] = f;
  for (int i = 0; i < n; ++i) {
    // An empty PPD name or one with a path is passed over, so nothing outside the driver directory
    // is deleted.
    if (!plain_file_name(names[i].c_str())) continue;
    std::wstring p = wide(join(dir, names[i]).c_str());
    // DeleteFileW refuses read-only files.
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(p.c_str());
  }
}

void winspool_class::snmp_community(wchar_t *buffer, int size) {
  // a setting of the product key, "public" when it is not set
  char value[256];
  if (win_read_registry_string("", "SnmpCommunity", value) != 0 || !value[0]) strcpy(value, "public");
  std::wstring w = wide(value);
  // Leaves room for the terminator, so size must be at least 1.
  if (w.size() >= static_cast<size_t>(size)) w.resize(static_cast<size_t>(size) - 1);
  wmemcpy(buffer, w.c_str(), w.size() + 1);
}

// Creates the port or changes the existing one of the same name, which makes repeated installs
// work. settings->tcp_port_name must be filled in before the call. Returns false with the
// monitor's error as last error when the monitor itself refuses.
bool winspool_class::configure_tcp_port(winspool_port_settings *settings) {
  if (!settings || (settings->port_kind != WINSPOOL_PORT_RAW && settings->port_kind != WINSPOOL_PORT_LPR &&
                    settings->port_kind != WINSPOOL_PORT_IPP)) {
    report_error("configure_tcp_port: failure - no tcp port", "");
    return false;
  }
  char name[64];
  g_support->safe_strcpy(name, settings->tcp_port_name, sizeof name);
  char object[128];
  orv_format(object, sizeof object, ",XcvPort %s", name);
  // Changing ports through the Xcv interface requires administrative access to the print server.
  PRINTER_DEFAULTSA defaults = {nullptr, nullptr, SERVER_WRITE};
  HANDLE xcv = nullptr;
  const wchar_t *command = L"ConfigPort";
  // Opening the port by name doubles as the test for its existence: if that works it is
  // reconfigured, otherwise the standard monitor is opened and told to add it.
  if (!OpenPrinterA(object, &xcv, &defaults)) {
    char monitor[] = ",XcvMonitor Standard TCP/IP Port";
    if (!OpenPrinterA(monitor, &xcv, &defaults)) return false;
    command = L"AddPort";
  }
  PORT_DATA_1 data;
  memset(&data, 0, sizeof data);
  put_field(data.sztPortName, MAX_PORTNAME_LEN, name, 63);
  data.dwVersion = 1;
  if (settings->port_kind == WINSPOOL_PORT_LPR) {
    data.dwProtocol = PROTOCOL_LPR_TYPE;
    // 515 is the standard LPR port, so settings->port_number has no effect for this kind.
    data.dwPortNumber = 515;
  } else {
    // The IPP kind gets a raw port here as well; add_printer falls back on it when the queue
    // cannot be set up on the IPP port.
    data.dwProtocol = PROTOCOL_RAWTCP_TYPE;
    data.dwPortNumber = static_cast<DWORD>(settings->port_number);
  }
  data.cbSize = sizeof(PORT_DATA_1);
  put_field(data.sztHostAddress, MAX_NETWORKNAME_LEN, settings->host_address, 48);
  data.dwSNMPEnabled = 1;
  data.dwSNMPDevIndex = 1;
  snmp_community(data.sztSNMPCommunity, MAX_SNMP_COMMUNITY_STR_LEN);
  data.dwDoubleSpool = 1;
  put_field(data.sztQueue, MAX_QUEUENAME_LEN, settings->queue_name, 32);
  DWORD needed = 0, status = ERROR_SUCCESS;
  BOOL ok = XcvDataW(xcv, command, reinterpret_cast<LPBYTE>(&data), sizeof data, nullptr, 0, &needed, &status);
  ClosePrinter(xcv);
  // XcvDataW reports in two places: its return value covers the call, status the monitor's own
  // verdict. The second is turned into an ordinary last error so that callers have one thing to
  // check.
  if (ok && status != ERROR_SUCCESS) {
    SetLastError(status);
    ok = FALSE;
  }
  return ok != 0;
}

// Brings a monitor DLL into the system folder, where the spooler loads it from. With no source
// folder set for the architecture, nothing is copied and the result is false.
bool winspool_class::copy_monitor(const char *dll) {
  const char *source = architecture == 12 ? arm64_dir : architecture == 9 ? x64_dir : x86_dir;
  char target_dir[OS_PATH_SIZE];
  if (architecture == 9) {
    // the 64-bit system folder, as a 32-bit program would have to name it
    GetWindowsDirectoryA(target_dir, sizeof target_dir);
    g_support->safe_strcat(target_dir, OS_PATH_SEP_STR "System32", sizeof target_dir);
  } else {
    GetSystemDirectoryA(target_dir, sizeof target_dir);
  }
  std::string src = join(source ? source : "", dll), dst = join(target_dir, dll);
  std::wstring wsrc = wide(src.c_str()), wdst = wide(dst.c_str());
  BOOL ok = source && CopyFileW(wsrc.c_str(), wdst.c_str(), FALSE);
  char line[1200];
  orv_format(line, sizeof line, "Copying from\n'%s'to\n'%s'\nresult=%d", src.c_str(), dst.c_str(), ok ? 1 : 0);
  report_text("Copyfile", line);
  if (!ok) report_error("Error on Copyfile", src.c_str());
  return ok != 0;
}

// Returns 1 when the queue stands, 0 when adding failed and -1 when the name is taken by a queue
// with another driver. The caller tells 0 and -1 apart, since a retry on another port cannot cure
// a name clash.
int winspool_class::add_queue(PRINTER_INFO_2W *info, const wchar_t *driver, const char *caption) {
  std::string name = narrow(info->pPrinterName);
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(info));
  char ok_caption[80], fail_caption[80];
  bool socket = strstr(caption, "(socket)") != nullptr;
  orv_format(ok_caption, sizeof ok_caption, "Printer successfully added%s", socket ? " (socket)" : "");
  orv_format(fail_caption, sizeof fail_caption, "AddPrinter failed%s", socket ? " (socket)" : "");
  if (h) {
    // report_error prints the system's text for the last error, so it is set to success to get a
    // fitting message.
    SetLastError(ERROR_SUCCESS);
    report_error(ok_caption, name.c_str());
    ClosePrinter(h);
    return 1;
  }
  // Saved at once, because the reporting and lookup that follow may change it.
  DWORD code = GetLastError();
  report_error(fail_caption, name.c_str());
  char line[600];
  orv_format(line, sizeof line, "%s %s", fail_caption, name.c_str());
  g_support->safe_strcpy(failure_text, line, sizeof failure_text);
  if (code == ERROR_PRINTER_ALREADY_EXISTS) {
    // a queue of that name counts only when it is this configuration's own
    char existing[256];
    int system_driver = 0;
    std::string want = narrow(driver);
    // A queue that already runs on the wanted driver counts as success, but it stays as it is: the
    // settings in info are not applied to it.
    if (find_printer_driver(name.c_str(), existing, sizeof existing, &system_driver) &&
        strcasecmp(existing, want.c_str()) == 0) {
      failure_text[0] = 0;
      return 1;
    }
    orv_format(line, sizeof line, "printer %s belongs to another driver", name.c_str());
    report_text("AddPrinter", line);
    g_support->safe_strcpy(failure_text, line, sizeof failure_text);
    SetLastError(code);
    return -1;
  }
  SetLastError(code);
  return 0;
}

// Applies info to the existing queue. Since info carries the new name too, the same SetPrinterW
// call renames the queue, and waiting jobs stay in it. Returns 1 or 0.
int winspool_class::update_queue(const wchar_t *old_name, PRINTER_INFO_2W *info) {
  // OpenPrinterW takes a writable string, hence the copy.
  std::wstring name(old_name);
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  std::string shown = narrow(info->pPrinterName);
  if (!OpenPrinterW(name.data(), &h, &defaults)) {
    report_error("Can't open printer", narrow(old_name).c_str());
    return 0;
  }
  BOOL ok = SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(info), 0);
  // Taken before ClosePrinter, which could replace it.
  DWORD code = GetLastError();
  ClosePrinter(h);
  SetLastError(ok ? ERROR_SUCCESS : code);
  report_error(ok ? "Printer successfully added" : "AddPrinter failed", shown.c_str());
  if (!ok) {
    char line[600];
    orv_format(line, sizeof line, "AddPrinter failed %s", shown.c_str());
    g_support->safe_strcpy(failure_text, line, sizeof failure_text);
    SetLastError(code);
  }
  return ok ? 1 : 0;
}

// Builds the driver and PPD names from the model and instance, converts the texts to wide strings
// and leaves the work to add_printer. Null texts are accepted and become empty.
bool winspool_class::install_printer(const char *printer, const char *port, const char *model, int model_number,
                                     int instance, const char *redirect_printer, const char *redirect_monitor,
                                     winspool_port_settings *settings) {
  architecture = win_get_native_machine();
  char line[1200];
  orv_format(line, sizeof line, "%d", architecture);
  report_text("Architecture is", line);
  const char *vrin_model = settings && settings->model_name ? settings->model_name : "";
  if (second_brand)
    orv_format(line, sizeof line, "printer %s on port %s", printer ? printer : "",
               settings && settings->host_address ? settings->host_address : "");
  else
    orv_format(line, sizeof line, "printer %s on port %s with driver %s", printer ? printer : "", port ? port : "",
               model ? model : "");
  report_text("Installing", line);
  char driver[300], ppd[300];
  if (second_brand) {
    // The name ends up in both the driver name and the PPD file name, so a bad one stops the
    // install before anything on the system is changed.
    if (!plain_file_name(vrin_model)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      report_error("install_printer: bad model name", vrin_model);
      g_support->safe_strcpy(failure_text, "install_printer: bad model name", sizeof failure_text);
      return false;
    }
    orv_format(driver, sizeof driver, "Vrin%04.4d%s", instance, vrin_model);
    orv_format(ppd, sizeof ppd, "Vrin%04.4d%s.ppd", instance, vrin_model);
  } else {
    // Model "Laser", number 12 and instance 3 give "Laser_Orvantis00120003". add_printer finds the
    // queue of an earlier install by this name, so the same configuration must yield the same name
    // each time.
    orv_format(driver, sizeof driver, "%s_Orvantis%04.4d%04.4d", model ? model : "", model_number, instance);
    orv_format(ppd, sizeof ppd, "Orvantis%04.4d%04.4d.ppd", model_number, instance);
  }
  std::wstring wprinter = wide(printer), wport = wide(port), wdriver = wide(driver), wppd = wide(ppd),
               wredirect = wide(redirect_printer), wmonitor = wide(redirect_monitor);
  return add_printer(wprinter.c_str(), wport.c_str(), wdriver.c_str(), wppd.c_str(), wredirect.c_str(),
                     wmonitor.c_str(), instance, settings) == 1;
}

// Carries out the install in nine steps and returns 1 or 0. A failed file copy or monitor is
// reported but does not stop it; last_ok decides before step 8 whether a queue is attempted.
// failure_text keeps the failure message for the caller and is emptied on success.
int winspool_class::add_printer(const wchar_t *printer, const wchar_t *port, const wchar_t *driver,
                                const wchar_t *ppd, const wchar_t *redirect_printer, const wchar_t *redirect_monitor,
                                int instance, winspool_port_settings *settings) {
  failure_text[0] = 0;
  if (!architecture) architecture = win_get_native_machine();
  report_progress(0);
  winspool_port_settings empty_settings;
  memset(&empty_settings, 0, sizeof empty_settings);
  // A stand-by structure instead of null spares later checks, and step 7 also needs somewhere to
  // write the port name.
  if (!settings) settings = &empty_settings;
  char line[1200];
  std::string printer8 = narrow(printer), driver8 = narrow(driver);
  bool redirect = redirect_printer && *redirect_printer;

  // 1. name clash with a foreign queue: the first free "(Copy n)" name
  wchar_t name[300];
  swprintf(name, 300, L"%ls", printer);
  DWORD count = 0;
  auto *printers = static_cast<PRINTER_INFO_2W *>(enumerate_printers(&count));
  const PRINTER_INFO_2W *same_name = nullptr, *old_queue = nullptr;
  for (DWORD i = 0; i < count; ++i) {
    // Printer names are compared without regard to case, as Windows treats them.
    if (printers[i].pPrinterName && wcscasecmp(printers[i].pPrinterName, printer) == 0) same_name = &printers[i];
    if (!old_queue && printers[i].pDriverName && wcscasecmp(printers[i].pDriverName, driver) == 0)
      old_queue = &printers[i];
  }
  if (!same_name) {
    orv_format(line, sizeof line, "no existing printer queue for printer %s found", printer8.c_str());
    report_text("add_printer", line);
  } else {
    std::string existing = narrow(same_name->pDriverName);
    int inst = 0;
    // A new name is looked for when the existing queue's driver name cannot be parsed as one of
    // ours; otherwise the requested name is kept.
    if (!parse_driver_name(existing.c_str(), &inst, nullptr, nullptr)) {
      for (int n = 1; n < 10000; ++n) {
        // With "Office" and "Office (Copy 1)" both present, the loop stops at "Office (Copy 2)".
        swprintf(name, 300, L"%ls (Copy %d)", printer, n);
        bool taken = false;
        for (DWORD i = 0; i < count; ++i)
          if (printers[i].pPrinterName && wcscasecmp(printers[i].pPrinterName, name) == 0) taken = true;
        if (!taken) break;
      }
    }
  }

  // 2. the configuration's old queue (found by its driver) is kept until the new one
  //    stands: its settings, name and jobs are replaced in one step at the end
  wchar_t old_name[300];
  old_name[0] = 0;
  DEVMODEW *devmode = nullptr;
  wchar_t *share = nullptr;
  if (old_queue) {
    // Copied out because old_queue points into the printers block, which is freed before step 8
    // needs the name.
    swprintf(old_name, 300, L"%ls", old_queue->pPrinterName);
    std::string old8 = narrow(old_name), new8 = narrow(name);
    orv_format(line, sizeof line, "printer update/rename %s => %s - getting devmode", old8.c_str(), new8.c_str());
    report_text("add_printer", line);
    int dm_len = 0, share_len = 0;
    // The old queue's device settings and share name are carried into the new setup. Both blocks
    // belong to this method from here and are freed in step 9.
    get_printer_devmode(old8.c_str(), &devmode, &dm_len, &share, &share_len);
  }
  // same_name and old_queue point into this block and must not be used below.
  free_block(printers);
  report_progress(10);

  // 3. the standard PostScript files, newest copy first
  wchar_t driver_dir[OS_PATH_SIZE];
  driver_directory(driver_dir, OS_PATH_SIZE);
  stage_standard_files(driver_dir);

  // 4. the brand's plug-ins
  const char *source = architecture == 12 ? arm64_dir : architecture == 9 ? x64_dir : x86_dir;
  std::string dir8 = narrow(driver_dir);
  const char *const *deps = second_brand ? k_vrin_dependents : k_own_dependents;
  // The pointer no longer knows the length of the list, so these numbers must follow the two
  // arrays.
  int dep_count = second_brand ? 4 : 5;
  std::wstring dep_list;
  for (int i = 0; i < dep_count; ++i) {
    dep_list += wide(deps[i]);
    // Builds the list form the driver API expects: each name ends in a null, and one more null
    // after the loop ends the whole list.
    dep_list += L'\0';
    // pscript.ntf has to be in the list, but it comes from the standard files of step 3, not from
    // the brand's folder.
    if (strncasecmp(deps[i], "pscript", 7) == 0) continue;
    std::string src = join(source ? source : "", deps[i]);
    std::wstring wsrc = wide(src.c_str()), wdst = wide(join(dir8, deps[i]).c_str());
    SetFileAttributesW(wdst.c_str(), FILE_ATTRIBUTE_NORMAL);
    BOOL ok = source && CopyFileW(wsrc.c_str(), wdst.c_str(), FALSE);
    // CopyFileW carries the source's attributes along, so a read-only source would leave a
    // read-only copy.
    SetFileAttributesW(wdst.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (ok) SetLastError(ERROR_SUCCESS);
    else if (!source) SetLastError(ERROR_PATH_NOT_FOUND);
    report_error(ok ? "Success on Copyfile 1" : "Error on Copyfile 1", src.c_str());
  }
  dep_list += L'\0';

  // 5. redirection and the monitors (own brand)
  if (!second_brand) {
    // Redirection is stored per instance; instance 3 uses "Printers\3".
    char key[40];
    orv_format(key, sizeof key, "Printers\\%d", instance);
    if (redirect) {
      std::string r8 = narrow(redirect_printer), m8 = narrow(redirect_monitor);
      report_text("Redirect output to existing queue", r8.c_str());
      create_registry_key(key, "RedirectPrinter", r8.c_str());
      create_registry_key(key, "RedirectMonitor", m8.c_str());
    } else {
      report_text("No output redirection", "");
      // Removed so that an instance that was redirected before does not keep its old target.
      delete_registry_key(key, "RedirectPrinter");
      delete_registry_key(key, "RedirectMonitor");
    }
    bool have_language = false, have_port = false;
    DWORD needed = 0, returned = 0;
    // The first call, without a buffer, just yields the size needed; the second one fills the
    // block. If either step fails, both monitors count as absent and are tried again, which at
    // worst gives a reported AddMonitorW error.
    EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &returned);
    void *block = needed ? g_support->newmem(needed, "winspool::add_printer(monitors)") : nullptr;
    if (block && EnumMonitorsW(nullptr, 2, static_cast<LPBYTE>(block), needed, &needed, &returned)) {
      auto *m = static_cast<MONITOR_INFO_2W *>(block);
      for (DWORD i = 0; i < returned; ++i) {
        std::string n8 = narrow(m[i].pName);
        if (n8 == WINSPOOL_LANGUAGE_MONITOR) have_language = true;
        if (n8 == WINSPOOL_PORT_MONITOR) have_port = true;
      }
    }
    if (block) free_block(block);
    report_progress(20);
    std::wstring env = wide(environment());
    // each monitor is checked and added on its own
    struct {
      bool present;
      const char *name;
      const char *dll;
      int progress;
    } monitors[2] = {{have_language, WINSPOOL_LANGUAGE_MONITOR, "langwatch010.dll", 30},
                     {have_port, WINSPOOL_PORT_MONITOR, "nullsink.dll", 40}};
    for (auto &m : monitors) {
      if (m.present) continue;
      // The DLL has to be in place before AddMonitorW, which makes the spooler load it.
      copy_monitor(m.dll);
      report_progress(m.progress);
      std::wstring wname = wide(m.name), wdll = wide(m.dll);
      MONITOR_INFO_2W mi = {wname.data(), env.data(), wdll.data()};
      if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi))) {
        report_text("AddMonitor succeeded", m.name);
        // The progress value 40 also marks the port monitor's entry, so changing it in the table
        // would drop this wait.
        if (m.progress == 40) Sleep(1000);
      } else {
        report_error("AddMonitor failed or Monitor already installed", m.name);
      }
    }
  }
  report_progress(50);

  // 6. the driver on the PostScript driver with the configuration's PPD
  std::wstring env = wide(environment());
  // The structure's fields are writable string pointers, so literals cannot be assigned directly.
  // All these buffers must live until AddPrinterDriverW returns.
  wchar_t ps5[] = L"pscript5.dll", ui[] = L"ps5ui.dll", help[] = L"pscript.hlp", raw[] = L"RAW";
  std::wstring wdriver(driver), wppd(ppd), wlanguage = wide(second_brand ? "" : WINSPOOL_LANGUAGE_MONITOR);
  DRIVER_INFO_3W di;
  memset(&di, 0, sizeof di);
  di.cVersion = 3;
  di.pName = wdriver.data();
  di.pEnvironment = env.data();
  // Bare file names make the spooler look in its driver directory, which is why the files were
  // staged there first. The PPD must be there as well, under the path get_ppd_path gives without
  // the version folder.
  di.pDriverPath = ps5;
  di.pDataFile = wppd.data();
  di.pConfigFile = ui;
  di.pHelpFile = help;
  di.pDependentFiles = dep_list.data();
  // The second brand works without a language monitor, and null says so.
  di.pMonitorName = wlanguage.empty() ? nullptr : wlanguage.data();
  di.pDefaultDataType = raw;
  bool last_ok = AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)) != 0;
  if (last_ok) {
    report_text("AddPrinterDriver succeeded", driver8.c_str());
  } else {
    report_error("AddPrinterDriver failed", driver8.c_str());
    orv_format(line, sizeof line, "AddPrinterDriver failed %s", driver8.c_str());
    g_support->safe_strcpy(failure_text, line, sizeof failure_text);
  }
  report_progress(70);

  // 7. the port
  orv_format(settings->tcp_port_name, sizeof settings->tcp_port_name, second_brand ? "VRIN_TCP_%4.4d" : "KALM_TCP_%4.4d",
             instance);
  // Starts as the caller's port and is replaced below for the TCP/IP kinds by the port just
  // configured, and for address and share kinds by the host address.
  std::wstring port_used(port ? port : L"");
  int kind = settings->port_kind;
  bool tcp_kind = kind == WINSPOOL_PORT_RAW || kind == WINSPOOL_PORT_LPR || kind == WINSPOOL_PORT_IPP;
  if (tcp_kind) {
    if (configure_tcp_port(settings)) {
      report_text("configure_tcp_port succeeded", settings->tcp_port_name);
      port_used = wide(settings->tcp_port_name);
      last_ok = true;
    } else {
      report_error("configure_tcp_port failed", settings->tcp_port_name);
      orv_format(line, sizeof line, "configure_tcp_port failed %s", settings->tcp_port_name);
      g_support->safe_strcpy(failure_text, line, sizeof failure_text);
      last_ok = false;
    }
  } else if (kind == WINSPOOL_PORT_ADDRESS || kind == WINSPOOL_PORT_SHARE) {
    port_used = wide(settings->host_address);
  }
  report_progress(80);

  // 8. the queue: a new one, or the old one renamed and reconfigured with its jobs
  int result = 0;
  if (last_ok) {
    std::wstring null_port = wide(WINSPOOL_NULL_PORT), ipp = wide(settings->ipp_port_name),
                 comment = wide(settings->comment), location = wide(settings->location);
    wchar_t winprint[] = L"WinPrint";
    PRINTER_INFO_2W pi;
    memset(&pi, 0, sizeof pi);
    pi.pPrinterName = name;
    pi.pShareName = share;
    // Redirected queues go to the null port whatever the port kind. IPP tries its own port first,
    // with port_used held back as the fallback.
    pi.pPortName = redirect ? null_port.data() : kind == WINSPOOL_PORT_IPP ? ipp.data() : port_used.data();
    pi.pDriverName = wdriver.data();
    pi.pComment = comment.data();
    pi.pLocation = location.data();
    pi.pDevMode = devmode;
    pi.pPrintProcessor = winprint;
    if (share) {
      pi.Attributes = PRINTER_ATTRIBUTE_SHARED;
      std::string s8 = narrow(share);
      orv_format(line, sizeof line, "'%s'", s8.c_str());
      report_text("Setting ShareName", line);
    }
    if (kind == WINSPOOL_PORT_ADDRESS || kind == WINSPOOL_PORT_IPP)
      pi.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK;
    if (!redirect) {
      std::string n8 = narrow(name), p8 = narrow(pi.pPortName);
      orv_format(line, sizeof line, "%s at port %s", n8.c_str(), p8.c_str());
      report_text(kind == WINSPOOL_PORT_IPP ? "Adding printer (ipp)" : "Adding printer", line);
    }
    // With an old queue found in step 2 the same data is applied to it; otherwise a queue is
    // created.
    if (old_name[0]) {
      result = update_queue(old_name, &pi);
      // An IPP failure is retried over the socket port from step 7. Redirected queues are left
      // out, since the retry would replace their null port with a real one.
      if (!result && kind == WINSPOOL_PORT_IPP && !redirect) {
        pi.pPortName = port_used.data();
        report_text("Adding printer (socket)", narrow(name).c_str());
        result = update_queue(old_name, &pi);
      }
    } else {
      result = add_queue(&pi, driver, "Adding printer");
      // A result of -1 is not retried: the name belongs to another driver and would clash on the
      // other port too.
      if (result == 0 && kind == WINSPOOL_PORT_IPP && !redirect) {
        pi.pPortName = port_used.data();
        std::string n8 = narrow(name), p8 = narrow(pi.pPortName);
        orv_format(line, sizeof line, "%s at port %s", n8.c_str(), p8.c_str());
        report_text("Adding printer (socket)", line);
        result = add_queue(&pi, driver, "Adding printer (socket)");
      }
      // Callers of this method get just 1 or 0.
      if (result < 0) result = 0;
    }
  }
  // a TCP/IP port left from an earlier port kind goes once no queue of ours needs it
  if (result == 1 && !tcp_kind) delete_tcp_port(settings);

  // 9. the staged copies: the driver's own copies are in its version folder now
  if (devmode) free_block(devmode);
  if (share) free_block(share);
  remove_staged_files(driver_dir, ppd);
  report_progress(100);
  // A first IPP attempt may have left its message although the socket retry succeeded.
  if (result == 1) failure_text[0] = 0;
  return result;
}
