// What the system has in the spooler: the printers with their TCP/IP ports, redirection
// and jobs, the ports with the USB and WSD printers behind them, and the removal of
// queues, drivers, ports and the language monitor.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "core/os/os_desktop.h"
#include "core/os/winspool.h"

namespace {

// memfree reports a null block as an error: only live blocks go to it
void free_block(void *block) {
  // The g_support test also lets this run when the support object is not there; the block is then
  // left alone.
  if (block && g_support) g_support->memfree(block);
}

// Null becomes an empty string here and in wide(), so spooler fields that may be null can be
// passed in without a test.
std::string narrow(const wchar_t *w) { return win_narrow_text(w ? w : L""); }
std::wstring wide(const char *utf8) { return win_wide_text(utf8 ? utf8 : ""); }

// Runs a two-call enumeration into a guarded block; null when there is nothing.
template <typename F>
void *enumerate(const char *name, DWORD *count, F &&call) {
  *count = 0;
  // The first call passes no buffer and is expected to fail; its purpose is to fill needed. A size
  // of zero means an empty list or a failed call, and both come back as null with count 0.
  DWORD needed = 0, returned = 0;
  call(nullptr, 0, &needed, &returned);
  if (!needed) return nullptr;
  void *block = g_support->newmem(needed, name);
  if (!block) return nullptr;
  // The list can grow between the two calls, so the second may fail although the size was just
  // asked for. The block is then released and count stays 0, which lets callers loop over count
  // without testing the pointer.
  if (!call(static_cast<LPBYTE>(block), needed, &needed, &returned)) {
    free_block(block);
    return nullptr;
  }
  *count = returned;
  // The caller owns the block. The strings of the records lie in the same block behind the
  // records, so it must outlive each pointer taken from them.
  return block;
}

// A null text counts as no match.
bool starts_nocase(const char *text, const char *prefix) {
  return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Level 2 yields PRINTER_INFO_2W records, and the callers cast the block to that type, so level
// and cast must change together.
void *winspool_class::enumerate_printers(DWORD *count) {
  return enumerate("winspool::enumerate_printers", count, [](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
    return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, b, s, n, r);
  });
}

void *winspool_class::enumerate_drivers(DWORD *count) {
  return enumerate("winspool::enumerate_drivers", count, [](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
    // The spooler function takes a writable string, hence the local array instead of a literal.
    // "all" lists the drivers of all environments, so one driver name can turn up several times;
    // cleanup_orphans filters by environment for that reason.
    wchar_t all[] = L"all";
    return EnumPrinterDriversW(nullptr, all, 3, b, s, n, r);
  });
}

// Copies a spooler string as narrow text into text_heap and returns the copy, which lives until
// get_tcp_info or free_lists replaces the heap. A null input, a missing heap or a failed copy
// gives a fixed literal instead of null, so the result can be compared and printed directly but
// must not be freed.
const char *winspool_class::heap_text(const wchar_t *text) {
  if (!text) return "unknown";
  if (!text_heap) return "HZ";
  std::string t = narrow(text);
  const char *copy = text_heap->add_string(t.c_str());
  return copy ? copy : "SZ";
}

// Tells from the name alone whether a driver belongs to this system, and takes the instance number
// out of it. Each output may be null and is cleared first, so a false result leaves 0 and empty
// strings. vrin_model needs room for 9 bytes and model for 256. Deletion and cleanup rely on this
// answer to leave foreign drivers alone, so loosening the patterns widens what they delete.
bool winspool_class::parse_driver_name(const char *driver, int *instance, char *vrin_model, char *model) {
  if (instance) *instance = 0;
  if (vrin_model) vrin_model[0] = 0;
  if (model) model[0] = 0;
  if (!driver) return false;
  size_t len = strlen(driver);
  if (second_brand) {
    // The second brand's name is "Vrin", four characters for the number, then at least one
    // character of model. "Vrin0012ABC" gives instance 12 and vrin_model "ABC"; the model is
    // limited to 8 characters and its terminator.
    if (len < 9 || strncmp(driver, "Vrin", 4) != 0 || !isdigit(static_cast<unsigned char>(driver[4]))) return false;
    char digits[5];
    memcpy(digits, driver + 4, 4);
    digits[4] = 0;
    if (instance) *instance = atoi(digits);
    if (vrin_model) g_support->safe_strcpy(vrin_model, driver + 8, 9);
    return true;
  }
  // The number starts four characters after the brand word: offset 8 is the 4 letters of "KALM"
  // plus 4, offset 12 the 8 letters of "Orvantis" plus 4. "Orvantis" is looked for when "KALM"
  // does not occur.
  const char *word = strstr(driver, "KALM");
  size_t offset = 8;
  if (!word) {
    word = strstr(driver, "Orvantis");
    offset = 12;
  }
  // the number must stand inside the name, where the installation put it
  if (!word || strlen(word) <= offset || !isdigit(static_cast<unsigned char>(word[offset]))) return false;
  // Larger numbers are capped at 999999 before the cast to int.
  long n = strtol(word + offset, nullptr, 10);
  if (instance) *instance = static_cast<int>(n > 999999 ? 999999 : n);
  // The model is the text before the brand word without the one separating character. In "C450
  // KALM", before is 5, so 4 characters are copied and model becomes "C450". With fewer than two
  // characters in front, or more than 256, model stays empty while the name is still accepted.
  size_t before = static_cast<size_t>(word - driver);
  if (model && before >= 2 && before - 1 <= 255) {
    memcpy(model, driver, before - 1);
    model[before - 1] = 0;
  }
  return true;
}

// Asks the TCP/IP port monitor for the configuration of one port and fills the kind, address,
// queue and number. The strings go through heap_text, so text_heap must exist before the call. On
// failure settings is left as it was.
bool winspool_class::get_tcp_settings(const char *port, winspool_port_settings *settings) {
  char object[128];
  // The ",XcvPort <name>" form opens the port's control channel instead of a printer, which
  // XcvDataW needs.
  orv_format(object, sizeof object, ",XcvPort %s", port);
  PRINTER_DEFAULTSA defaults = {nullptr, nullptr, SERVER_READ};
  HANDLE xcv = nullptr;
  if (!OpenPrinterA(object, &xcv, &defaults)) {
    report_error("get_tcp_info: port not found", port);
    return false;
  }
  CONFIG_INFO_DATA_1 in;
  memset(&in, 0, sizeof in);
  // The version selects the layout of the answer; 1 matches the PORT_DATA_1 buffer passed below.
  in.dwVersion = 1;
  PORT_DATA_1 out;
  memset(&out, 0, sizeof out);
  DWORD needed = 0, status = 0;
  BOOL ok = XcvDataW(xcv, L"GetConfigInfo", reinterpret_cast<LPBYTE>(&in), sizeof in, reinterpret_cast<LPBYTE>(&out),
                     sizeof out, &needed, &status);
  ClosePrinter(xcv);
  // There are two results to check: ok says whether the request reached the monitor, status what
  // the monitor made of it. When just the status is bad, it is put into the thread's last error
  // before report_error is called.
  if (!ok || status != ERROR_SUCCESS) {
    if (ok) SetLastError(status);
    report_error("get_tcp_info: xcv failed", port);
    return false;
  }
  // The fixed arrays are terminated by force, because narrow() reads up to the terminator.
  out.sztPortName[MAX_PORTNAME_LEN - 1] = 0;
  out.sztHostAddress[MAX_NETWORKNAME_LEN - 1] = 0;
  out.sztQueue[MAX_QUEUENAME_LEN - 1] = 0;
  g_support->safe_strcpy(settings->tcp_port_name, narrow(out.sztPortName).c_str(), sizeof settings->tcp_port_name);
  // A protocol other than LPR is taken as raw.
  settings->port_kind = out.dwProtocol == PROTOCOL_LPR_TYPE ? WINSPOOL_PORT_LPR : WINSPOOL_PORT_RAW;
  settings->host_address = heap_text(out.sztHostAddress);
  settings->queue_name = heap_text(out.sztQueue);
  settings->port_number = static_cast<int32_t>(out.dwPortNumber);
  return true;
}

// Rebuilds the printer list from scratch and returns its length, or 0 with a null list when there
// are no printers or memory is short. The object keeps ownership: the records and their strings
// stay valid until the next call or free_lists, so callers must not free them or hold them longer.
int winspool_class::get_tcp_info(winspool_printer_info **list) {
  *list = nullptr;
  free_block(printer_list);
  printer_list = nullptr;
  printer_count = 0;
  free_block(printer_enum);
  free_block(driver_enum);
  printer_enum = driver_enum = nullptr;
  // The strings of the old list live in this heap. It is replaced after that list is gone and
  // before the first heap_text call below, which would otherwise return its "HZ" marker.
  delete text_heap;
  text_heap = new pointer_list();
  DWORD count = 0, drivers = 0;
  printer_enum = enumerate_printers(&count);
  driver_enum = enumerate_drivers(&drivers);
  wchar_t default_name[300];
  DWORD size = 300;
  // Without a default printer the name is empty, and the test further down then marks no record as
  // default.
  if (!GetDefaultPrinterW(default_name, &size)) default_name[0] = 0;
  if (!printer_enum || count == 0) return 0;
  printer_list = static_cast<winspool_printer_info *>(
      g_support->newmem(static_cast<uint32_t>(count * sizeof(winspool_printer_info)), "winspool::get_tcp_info(list)"));
  if (!printer_list) return 0;
  // Zeroing gives defaults to the fields that are filled under a condition: TCP settings,
  // redirection, instance and job count.
  memset(printer_list, 0, count * sizeof(winspool_printer_info));
  auto *printers = static_cast<PRINTER_INFO_2W *>(printer_enum);
  auto *driver_info = static_cast<DRIVER_INFO_3W *>(driver_enum);
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W &p = printers[i];
    winspool_printer_info &r = printer_list[i];
    r.printer_name = heap_text(p.pPrinterName);
    r.share_name = heap_text(p.pShareName);
    r.comment = heap_text(p.pComment);
    r.location = heap_text(p.pLocation);
    g_support->safe_strcpy(r.driver_name, p.pDriverName ? narrow(p.pDriverName).c_str() : "unknown",
                           sizeof r.driver_name);
    r.port_name = heap_text(p.pPortName);
    r.port.port_name = r.port_name;
    // The settings are queried just for ports with the two name prefixes. If the query fails, the
    // printer stays in the list with its port name and zeros for the rest.
    if (starts_nocase(r.port_name, "KALM_TCP_") || starts_nocase(r.port_name, "VRIN_TCP_"))
      get_tcp_settings(r.port_name, &r.port);
    // The language monitor comes from the driver record with the same name. The loop does not stop
    // at a match, so the last one wins. This compares the full name from the spooler, because
    // r.driver_name may be cut down to the model below.
    for (DWORD d = 0; p.pDriverName && d < drivers; ++d)
      if (driver_info[d].pName && wcscmp(driver_info[d].pName, p.pDriverName) == 0)
        g_support->safe_strcpy(r.monitor_name, narrow(driver_info[d].pMonitorName).c_str(), sizeof r.monitor_name);
    r.is_default = default_name[0] && p.pPrinterName && wcscmp(default_name, p.pPrinterName) == 0;
    int instance = 0;
    char model[256];
    if (parse_driver_name(r.driver_name, &instance, r.vrin_model, model)) {
      // From here on the record shows the model in place of the full driver name, so it no longer
      // serves to find the driver in the spooler. The second brand keeps the full name and has its
      // model in vrin_model.
      if (!second_brand) g_support->safe_strcpy(r.driver_name, model, sizeof r.driver_name);
      r.system_driver = 1;
      r.instance = instance;
      if (!second_brand) {
        char key[40], value[256];
        // Redirection is stored per instance, so the number from the driver name leads to the key:
        // instance 12 reads "\Printers\12". A RedirectMonitor that is not empty replaces the
        // monitor found in the driver list.
        orv_format(key, sizeof key, "\\Printers\\%d", instance);
        if (win_read_registry_string(key, "RedirectPrinter", value) == 0)
          g_support->safe_strcpy(r.redirect_printer, value, sizeof r.redirect_printer);
        if (win_read_registry_string(key, "RedirectMonitor", value) == 0 && value[0])
          g_support->safe_strcpy(r.monitor_name, value, sizeof r.monitor_name);
        // Mode 0 counts without deleting. The count opens the queue by name, so it costs a few
        // spooler calls per printer.
        r.job_count = printer_jobs(r.printer_name, 0);
      }
    }
  }
  printer_count = static_cast<int>(count);
  *list = printer_list;
  return printer_count;
}

// Lists the ports, attaches the USB and WSD devices behind them and marks what has changed since
// the last successful call. A failure returns 0 and keeps the earlier list for the next
// comparison.
int winspool_class::get_port_list(winspool_port_info **list) {
  *list = nullptr;
  DWORD count = 0;
  void *ports = enumerate("winspool::get_port_list(ports)", &count, [](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
    return EnumPortsA(nullptr, 2, b, s, n, r);
  });
  winspool_port_info *records = nullptr;
  if (ports && count) {
    records = static_cast<winspool_port_info *>(
        g_support->newmem(static_cast<uint32_t>(count * sizeof(winspool_port_info)), "winspool::get_port_list(list)"));
  }
  if (!records) {
    free_block(ports);
    return 0;
  }
  memset(records, 0, count * sizeof(winspool_port_info));
  auto *info = static_cast<PORT_INFO_2A *>(ports);
  // The names point into the ports block and are not copied, which is why that block is kept in
  // port_enum as long as the records are.
  for (DWORD i = 0; i < count; ++i) records[i].port_name = info[i].pPortName ? info[i].pPortName : "unknown";
  auto find = [&](const char *port) -> winspool_port_info * {
    for (DWORD i = count; i-- > 0;)
      if (strcmp(records[i].port_name, port) == 0) return &records[i];
    return nullptr;
  };
  // Returns the device ids under one enumerator as a run of terminated strings with an empty one
  // at the end, or null when there are none. The caller frees the buffer.
  auto ids = [](const char *filter, ULONG *length) -> char * {
    *length = 0;
    if (CM_Get_Device_ID_List_SizeA(length, filter, CM_GETIDLIST_FILTER_ENUMERATOR) != CR_SUCCESS || !*length)
      return nullptr;
    char *buffer = static_cast<char *>(g_support->newmem(*length, "winspool::get_port_list(ids)"));
    if (buffer && CM_Get_Device_ID_ListA(filter, buffer, *length, CM_GETIDLIST_FILTER_ENUMERATOR) != CR_SUCCESS) {
      free_block(buffer);
      buffer = nullptr;
    }
    return buffer;
  };
  // USB printers: "USBPRINT\<model>\<instance>&USBnnn"
  ULONG length = 0;
  char *usb = ids("USBPRINT", &length);
  // Steps over one string and its terminator at a time; the length bound stops the walk even if
  // the closing empty string is absent.
  for (char *id = usb; id && id < usb + length && *id; id += strlen(id) + 1) {
    char *first = strchr(id, '\\');
    char *second = first ? strchr(first + 1, '\\') : nullptr;
    if (!second) continue;
    // The port name follows the last '&'. For "USBPRINT\ModelX\7&1a2b&0&USB001" the port is USB001
    // and the text between the two backslashes, "ModelX", becomes the device name.
    char *amp = strrchr(second, '&');
    if (!amp) continue;
    winspool_port_info *r = find(amp + 1);
    // Windows also remembers devices that were unplugged, so several ids can name one port. Once a
    // connected device has claimed the port, later ids must not overwrite it.
    if (!r || r->present) continue;
    size_t n = static_cast<size_t>(second - first - 1);
    if (n >= sizeof r->device_name) n = sizeof r->device_name - 1;
    memcpy(r->device_name, first + 1, n);
    r->device_name[n] = 0;
    r->device_kind = 1;
    DEVINST node = 0;
    // A normal lookup succeeds just for a device that is in the tree now, so it tells a connected
    // printer from a remembered one.
    if (CM_Locate_DevNodeA(&node, id, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) r->present = 1;
  }
  free_block(usb);
  // WSD printers: "SWD\PRINTENUM\WSD-..." names its port
  char *wsd = ids("SWD\\PRINTENUM", &length);
  const char *prefix = "SWD\\PRINTENUM\\";
  for (char *id = wsd; id && id < wsd + length && *id; id += strlen(id) + 1) {
    if (strncmp(id, "SWD\\PRINTENUM\\WSD-", 18) != 0) continue;
    // Skipping the 14 characters of the prefix leaves a name starting with "WSD-", which is
    // compared with the port names as it stands.
    winspool_port_info *r = find(id + strlen(prefix));
    if (!r || r->present) continue;
    r->device_kind = 7;
    DEVINST node = 0;
    if (CM_Locate_DevNodeA(&node, id, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) continue;
    char hardware[512];
    ULONG size = sizeof hardware - 1, type = 0;
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_HARDWAREID, &type, hardware, &size, 0) != CR_SUCCESS) continue;
    // The property is a list of strings. The terminator written here bounds it, and the
    // std::string below then takes the first entry alone.
    hardware[size < sizeof hardware ? size : sizeof hardware - 1] = 0;
    if (strncmp(hardware, "WSDPRINT\\", 9) != 0) continue;
    std::string model = hardware + 9;
    // The last four characters of the id are not part of the device name and are cut off; a text
    // of four or fewer stays whole.
    if (model.size() > 4) model.resize(model.size() - 4);
    g_support->safe_strcpy(r->device_name, model.c_str(), sizeof r->device_name);
  }
  free_block(wsd);
  // new: not in the previous list, or connected now and not then (the first list has no mark)
  if (port_list_made) {
    // Must run before the old list is freed below. A port that was listed without a device and now
    // has one present counts as new; one whose device has gone does not.
    for (DWORD i = 0; i < count; ++i) {
      const winspool_port_info *old = nullptr;
      for (int j = 0; j < port_count; ++j)
        if (strcmp(port_list[j].port_name, records[i].port_name) == 0) old = &port_list[j];
      records[i].is_new = !old || (!old->present && records[i].present);
    }
  }
  // The old records go together with the block their names point into, and the new pair takes
  // their place.
  free_block(port_list);
  free_block(port_enum);
  port_enum = ports;
  port_list = records;
  port_count = static_cast<int>(count);
  port_list_made = 1;
  *list = port_list;
  return port_count;
}

// Mode 2 deletes the jobs, other values just count them. The result is the number of jobs found
// before any deletion, so after mode 2 it does not say how many were really removed.
int winspool_class::printer_jobs(const char *printer, int mode) {
  std::wstring name = wide(printer);
  HANDLE h = nullptr;
  if (!OpenPrinterW(name.data(), &h, nullptr)) {
    fprintf(stderr, "OpenPrinter (%s) failed\n", printer ? printer : "");
    return 0;
  }
  DWORD count = 0;
  void *jobs = enumerate("winspool::printer_jobs(jobs)", &count, [&](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
    // Level 1 is enough, since the job id is what the deletion needs.
    return EnumJobsW(h, 0, 999, 1, b, s, n, r);
  });
  if (mode == 2 && jobs) {
    auto *list = static_cast<JOB_INFO_1W *>(jobs);
    for (DWORD i = 0; i < count; ++i) SetJobW(h, list[i].JobId, 0, nullptr, JOB_CONTROL_DELETE);
  }
  free_block(jobs);
  ClosePrinter(h);
  return static_cast<int>(count);
}

// Returns 0 on success and 1 on failure, unlike the neighbouring methods. The settings and the
// share name are separate blocks from g_support that the caller has to free. A queue that is not
// shared gives a null name and length 0, which is no error.
int winspool_class::get_printer_devmode(const char *printer, DEVMODEW **devmode, int *devmode_length,
                                        wchar_t **share_name, int *share_length) {
  *devmode = nullptr;
  *share_name = nullptr;
  *devmode_length = *share_length = 0;
  std::wstring name = wide(printer);
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(name.data(), &h, &defaults)) {
    report_error("Can't open printer", printer);
    return 1;
  }
  DWORD needed = 0;
  // This call is meant to fail for want of a buffer while it reports the size; another error code
  // is a real failure.
  if (!GetPrinterW(h, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    report_error("Can't get PRINTER_INFO_2 struct size", printer);
    ClosePrinter(h);
    return 1;
  }
  void *block = needed ? g_support->newmem(needed, "winspool::get_printer_devmode(info)") : nullptr;
  auto *info = static_cast<PRINTER_INFO_2W *>(block);
  if (!info || !GetPrinterW(h, 2, static_cast<LPBYTE>(block), needed, &needed) || !info->pDevMode) {
    report_error("GetPrinter failed", printer);
    free_block(block);
    ClosePrinter(h);
    return 1;
  }
  ClosePrinter(h);
  // The driver's private data follows the public part directly, so both sizes are needed; copying
  // dmSize alone would lose the driver's own settings.
  int length = info->pDevMode->dmSize + info->pDevMode->dmDriverExtra;
  *devmode = static_cast<DEVMODEW *>(g_support->newmem(static_cast<uint32_t>(length), "winspool::get_printer_devmode"));
  if (*devmode) {
    memcpy(*devmode, info->pDevMode, static_cast<size_t>(length));
    *devmode_length = length;
  }
  if ((info->Attributes & PRINTER_ATTRIBUTE_SHARED) && info->pShareName && info->pShareName[0]) {
    // The length is in characters and includes the terminator: "LASER" gives 6.
    int n = static_cast<int>(wcslen(info->pShareName)) + 1;
    *share_name = static_cast<wchar_t *>(
        g_support->newmem(static_cast<uint32_t>(n * sizeof(wchar_t)), "winspool::get_printer_devmode(share)"));
    if (*share_name) {
      wmemcpy(*share_name, info->pShareName, static_cast<size_t>(n));
      *share_length = n;
    }
  }
  // Both copies are made by now; the info fields pointed into this block.
  free_block(block);
  return *devmode ? 0 : 1;
}

// Looks a queue up by name, ignoring case, and returns 1 with its full driver name. The driver
// text is cleared at the start, so it is a valid string even when nothing is found. A queue
// without a driver name yields "n/a" and counts as not found.
int winspool_class::find_printer_driver(const char *printer, char *driver, int size, int *system_driver) {
  if (system_driver) *system_driver = 0;
  if (driver && size > 0) driver[0] = 0;
  DWORD count = 0;
  void *block = enumerate_printers(&count);
  auto *printers = static_cast<PRINTER_INFO_2W *>(block);
  std::wstring name = wide(printer);
  int found = 0;
  for (DWORD i = 0; i < count && !found; ++i) {
    if (!printers[i].pPrinterName || wcscasecmp(printers[i].pPrinterName, name.c_str()) != 0) continue;
    if (!printers[i].pDriverName) {
      if (driver && size > 0) g_support->safe_strcpy(driver, "n/a", static_cast<size_t>(size));
      continue;
    }
    std::string d = narrow(printers[i].pDriverName);
    if (driver && size > 0) g_support->safe_strcpy(driver, d.c_str(), static_cast<size_t>(size));
    int instance = 0;
    if (system_driver) *system_driver = parse_driver_name(d.c_str(), &instance, nullptr, nullptr) ? 1 : 0;
    found = 1;
  }
  free_block(block);
  return found;
}

// Removes the queue with its jobs and then its driver. The result reflects the driver alone: if
// another queue still uses it, the spooler refuses and 0 comes back although this queue may be
// gone.
int winspool_class::delete_printer(const char *printer) {
  char line[1200];
  orv_format(line, sizeof line, "printer %s", printer ? printer : "");
  report_text("Deleting", line);
  architecture = win_get_native_machine();
  char driver[256];
  int system_driver = 0;
  // a foreign queue keeps its jobs: the queue is checked before anything is deleted
  if (!find_printer_driver(printer, driver, sizeof driver, &system_driver) || !system_driver) {
    orv_format(line, sizeof line, "delete_printer(%s): no kalm driver (%s)", printer ? printer : "", driver);
    report_text("delete_printer", line);
    return 0;
  }
  printer_jobs(printer, 2);
  std::wstring name = wide(printer);
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(name.data(), &h, &defaults)) {
    report_error("Can't open printer", printer);
    return 0;
  }
  BOOL ok = DeletePrinter(h);
  // The code is saved at once because ClosePrinter and the reporting may change the last error; it
  // is restored before report_error.
  DWORD code = GetLastError();
  ClosePrinter(h);
  orv_format(line, sizeof line, "DeletePrinter()=%d GetLastError()=%ld", ok ? 1 : 0, static_cast<long>(code));
  report_text("delete_printer", line);
  if (!ok) {
    SetLastError(code);
    report_error("DeletePrinter failed", printer);
  }
  report_progress(50);
  // The driver goes after the queue, since the spooler does not delete a driver that a queue is
  // using. A failed DeletePrinter is reported, but the driver is tried all the same.
  std::wstring env = wide(environment()), wdriver = wide(driver);
  BOOL removed = DeletePrinterDriverW(nullptr, env.data(), wdriver.data());
  code = GetLastError();
  orv_format(line, sizeof line, "DeletePrinterDriver()=%d GetLastError()=%ld", removed ? 1 : 0,
             static_cast<long>(code));
  report_text("delete_printer", line);
  if (!removed) {
    SetLastError(code);
    report_error("DeletePrinterDriver failed", driver);
  }
  report_progress(100);
  return removed ? 1 : 0;
}

// Deletes the port named in tcp_port_name, the one field of settings read here. Returns 1 on
// success; a port that cannot be opened gives 0 without an error report.
int winspool_class::delete_tcp_port(winspool_port_settings *settings) {
  if (!settings) return 0;
  report_text("delete_tcp_port", settings->tcp_port_name);
  char name[64];
  g_support->safe_strcpy(name, settings->tcp_port_name, sizeof name);
  char object[128];
  orv_format(object, sizeof object, ",XcvPort %s", name);
  PRINTER_DEFAULTSA defaults = {nullptr, nullptr, SERVER_WRITE};
  HANDLE xcv = nullptr;
  if (!OpenPrinterA(object, &xcv, &defaults)) return 0;
  DELETE_PORT_DATA_1 data;
  memset(&data, 0, sizeof data);
  std::wstring w = wide(name);
  // name holds at most 63 characters, so the text and its terminator fit the port name field of
  // the request.
  wmemcpy(data.psztPortName, w.c_str(), w.size() + 1);
  data.dwVersion = 1;
  DWORD needed = 0, status = 0;
  BOOL ok = XcvDataW(xcv, L"DeletePort", reinterpret_cast<LPBYTE>(&data), sizeof data, nullptr, 0, &needed, &status);
  // As in get_tcp_settings, a refusal by the monitor arrives in status while the call itself
  // succeeds, so it is turned into a failure here.
  if (ok && status != ERROR_SUCCESS) {
    SetLastError(status);
    ok = FALSE;
  }
  // Reported before the handle is closed, so that ClosePrinter cannot change the last error first.
  if (!ok) report_error("delete_tcp_port failed", name);
  ClosePrinter(xcv);
  return ok ? 1 : 0;
}

bool winspool_class::delete_language_monitor() {
  architecture = win_get_native_machine();
  std::wstring env = wide(environment()), name = wide(WINSPOOL_LANGUAGE_MONITOR);
  if (DeleteMonitorW(nullptr, env.data(), name.data())) {
    report_text("DeleteMonitor succeeded", WINSPOOL_LANGUAGE_MONITOR);
    return true;
  }
  report_error("DeleteMonitor failed", WINSPOOL_LANGUAGE_MONITOR);
  return false;
}

// Compares the ports and drivers with one snapshot of the printers and deletes those that no queue
// refers to. Ports are limited to the current brand's prefix and drivers to names that
// parse_driver_name accepts, so a port such as USB001 is passed over.
void winspool_class::cleanup_orphans() {
  architecture = win_get_native_machine();
  DWORD printers = 0, ports = 0, drivers = 0;
  void *pblock = enumerate_printers(&printers);
  auto *plist = static_cast<PRINTER_INFO_2W *>(pblock);
  void *portblock = enumerate("winspool::cleanup_orphans(ports)", &ports, [](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
    return EnumPortsW(nullptr, 1, b, s, n, r);
  });
  auto *portlist = static_cast<PORT_INFO_1W *>(portblock);
  const wchar_t *prefix = second_brand ? L"VRIN_TCP_" : L"KALM_TCP_";
  for (DWORD i = 0; i < ports; ++i) {
    // Both prefixes are 9 characters long; the count has to follow if either changes.
    if (!portlist[i].pName || wcsncmp(portlist[i].pName, prefix, 9) != 0) continue;
    bool used = false;
    for (DWORD p = 0; p < printers; ++p)
      if (plist[p].pPortName && wcscasecmp(plist[p].pPortName, portlist[i].pName) == 0) used = true;
    if (used) continue;
    winspool_port_settings s;
    memset(&s, 0, sizeof s);
    g_support->safe_strcpy(s.tcp_port_name, narrow(portlist[i].pName).c_str(), sizeof s.tcp_port_name);
    delete_tcp_port(&s);
  }
  free_block(portblock);
  void *dblock = enumerate_drivers(&drivers);
  auto *dlist = static_cast<DRIVER_INFO_3W *>(dblock);
  std::wstring env = wide(environment());
  for (DWORD d = 0; d < drivers; ++d) {
    // The list covers all environments, but the deletion below names just the native one, so
    // drivers of other environments are skipped.
    if (!dlist[d].pName || !dlist[d].pEnvironment || wcscasecmp(dlist[d].pEnvironment, env.c_str()) != 0) continue;
    std::string name = narrow(dlist[d].pName);
    int instance = 0;
    if (!parse_driver_name(name.c_str(), &instance, nullptr, nullptr)) continue;
    bool used = false;
    for (DWORD p = 0; p < printers; ++p)
      if (plist[p].pDriverName && wcscmp(plist[p].pDriverName, dlist[d].pName) == 0) used = true;
    if (used) continue;
    BOOL ok = DeletePrinterDriverW(nullptr, env.data(), dlist[d].pName);
    DWORD code = GetLastError();
    char line[600];
    orv_format(line, sizeof line, "DeletePrinterDriver(%s)=%d GetLastError()=%ld", name.c_str(), ok ? 1 : 0,
               static_cast<long>(code));
    report_text("cleanup_orphans", line);
    if (!ok) {
      SetLastError(code);
      report_error("DeletePrinterDriver failed", name.c_str());
    }
  }
  free_block(dblock);
  // The printer snapshot serves both loops and is therefore released last.
  free_block(pblock);
}

// Stores the language machine-wide, creating the key if needed, and returns 1 on success. Writing
// under HKEY_LOCAL_MACHINE normally takes administrator rights; without them the result is 0. Null
// is stored as an empty string.
int winspool_class::set_locale(const char *language) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  const char *value = language ? language : "";
  LSTATUS rc = RegSetValueExA(key, "Locale", 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                              static_cast<DWORD>(strlen(value) + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

// Drops the cached lists, so pointers handed out by get_tcp_info and get_port_list are dead
// afterwards. Resetting the pointers makes a second call harmless.
void winspool_class::free_lists() {
  if (!g_support) return;
  free_block(printer_list);
  free_block(printer_enum);
  free_block(driver_enum);
  free_block(port_list);
  free_block(port_enum);
  free_block(old_port_list);
  free_block(old_port_enum);
  printer_list = nullptr;
  printer_enum = driver_enum = port_enum = old_port_enum = nullptr;
  port_list = old_port_list = nullptr;
  printer_count = port_count = old_port_count = 0;
  // The next get_port_list counts as the first again and marks no port as new.
  port_list_made = 0;
  delete text_heap;
  text_heap = nullptr;
  ppd_path[0] = 0;
}
