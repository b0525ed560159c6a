// Opening the configuration model: the sub-objects, the driver list from the printer
// lists, the configurations of the installed printers, and the device list.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "platform/text.h"
#include "platform/win32.h"

int prefs_class::open(int spool_a, int spool_b, int read_file) {
  admin = g_os->is_admin() ? 1 : 0;
  open_value = 0;

  if (!locale) locale = new locale_class();
  if (locale->open(g_os->get_language(), 0) != 0) g_os->errormessage("prefs::open: couldn't open locale file");

  if (!descr) descr = new qvfile_class();
  if (!strings) strings = new pointer_list();
  if (!configs) configs = new configfile_class(this);
  configs->admin = admin;

  int result = read_driver_list();
  if (result != 0) return result;

  // reading the main configuration file is the file reader's; every program passes 0
  (void)read_file;
  result = configs->create_slots();
  if (result != 0) return result;

  result = import_printers(spool_a, spool_b);
  if (result != 0) return result;
  return 0;
}

int prefs_class::add_driver(const driver_entry *entry) {
  if (!drivers) {
    driver_capacity = 100;
    drivers = static_cast<driver_entry *>(
        g_support->newmem(static_cast<uint32_t>(driver_capacity * sizeof(driver_entry)), "prefs::read_driver_list (drivers)"));
    if (!drivers) {
      driver_capacity = 0;
      return RES_NO_MEMORY;
    }
  }
  drivers[driver_count++] = *entry;
  if (driver_count >= driver_capacity) {
    int capacity = driver_capacity * 2;
    auto *grown = static_cast<driver_entry *>(
        g_support->newmem(static_cast<uint32_t>(capacity * sizeof(driver_entry)), "prefs::read_driver_list (drivers)"));
    if (!grown) return RES_NO_MEMORY;
    memcpy(grown, drivers, static_cast<size_t>(driver_count) * sizeof(driver_entry));
    g_support->memfree(drivers);
    drivers = grown;
    driver_capacity = capacity;
  }
  return 0;
}

int prefs_class::read_oem_printer_list(void *context, const char *name) {
  auto *self = static_cast<prefs_class *>(context);
  // the folder listing names the folder itself and its parent too
  if (!name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  return self->configs->read_printer_list(name);
}

int prefs_class::read_driver_list() {
  if (!configs) configs = new configfile_class(this);
  if (drivers) g_support->memfree(drivers);
  drivers = nullptr;
  driver_count = 0;
  driver_capacity = 100;
  drivers = static_cast<driver_entry *>(
      g_support->newmem(static_cast<uint32_t>(driver_capacity * sizeof(driver_entry)), "prefs::read_driver_list (drivers)"));
  if (!drivers) {
    driver_capacity = 0;
    return RES_NO_MEMORY;
  }
  int result = configs->read_printer_list(nullptr);
  if (result != 0) return result;

  char oem[OS_PATH_SIZE];
  g_os->get_oem_dir(oem);
  g_os->scan_directories(oem, read_oem_printer_list, this);

  driver_entry windows;
  memset(&windows, 0, sizeof(windows));
  g_support->safe_strcpy(windows.name, WINDOWS_MODEL_NAME, sizeof(windows.name));
  g_support->safe_strcpy(windows.description, WINDOWS_MODEL_NAME, sizeof(windows.description));
  g_support->safe_strcpy(windows.vendor, "Universal", sizeof(windows.vendor));
  g_support->safe_strcpy(windows.model, "Windows", sizeof(windows.model));
  windows.number = -1;
  windows_driver_index = driver_count;
  return add_driver(&windows);
}

// ---- the installed printers

namespace {

struct installed_printer {
  std::string name, port, driver, model, monitor, redirect;
  int instance = 0;
  int own = 0;
  int jobs = 0;
  int is_default = 0;
};

// reads a decimal number at text; 1 when one is there
int read_number(const char *text, int *value) {
  if (!text || *text < '0' || *text > '9') return 0;
  *value = atoi(text);
  return 1;
}

// A driver name of the system: "<model>_Orvantis<model number><instance>" (or the older
// "KALM" form); the instance number and the model name in front of the word.
int parse_own_driver(const std::string &driver, int *instance, std::string *model) {
  size_t at = driver.find("KALM");
  size_t skip = 8;
  if (at == std::string::npos || driver.size() <= at + skip || !read_number(driver.c_str() + at + skip, instance)) {
    at = driver.find("Orvantis");
    skip = 12;
    if (at == std::string::npos || driver.size() <= at + skip || !read_number(driver.c_str() + at + skip, instance))
      return 0;
  }
  if (at >= 2 && at - 1 <= 255) *model = driver.substr(0, at - 1);
  else model->clear();
  return 1;
}

std::string narrow(const wchar_t *text) { return text ? platform::wide_to_utf8(text) : std::string(); }

std::string driver_monitor(const std::string &printer) {
  std::wstring wide = platform::utf8_to_wide(printer);
  HANDLE handle = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(wide.c_str()), &handle, nullptr)) return "";
  DWORD needed = 0;
  GetPrinterDriverW(handle, nullptr, 3, nullptr, 0, &needed);
  std::string monitor;
  if (needed > 0) {
    auto *buffer = static_cast<BYTE *>(g_support->newmem(needed, "prefs::import_printers (driver)"));
    if (buffer && GetPrinterDriverW(handle, nullptr, 3, buffer, needed, &needed))
      monitor = narrow(reinterpret_cast<DRIVER_INFO_3W *>(buffer)->pMonitorName);
    if (buffer) g_support->memfree(buffer);
  }
  ClosePrinter(handle);
  return monitor;
}

int list_printers(installed_printer *list, int capacity) {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0) return 0;
  auto *buffer = static_cast<BYTE *>(g_support->newmem(needed, "prefs::import_printers (printers)"));
  if (!buffer) return 0;
  int filled = 0;
  wchar_t default_name[256] = {0};
  DWORD default_size = 256;
  std::string default_printer;
  if (GetDefaultPrinterW(default_name, &default_size)) default_printer = narrow(default_name);
  if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer, needed, &needed, &count)) {
    auto *info = reinterpret_cast<PRINTER_INFO_2W *>(buffer);
    for (DWORD i = 0; i < count && filled < capacity; ++i) {
      installed_printer &p = list[filled++];
      p.name = narrow(info[i].pPrinterName);
      p.port = narrow(info[i].pPortName);
      p.driver = narrow(info[i].pDriverName);
      p.jobs = static_cast<int>(info[i].cJobs);
      p.is_default = !default_printer.empty() && default_printer == p.name;
      p.monitor = driver_monitor(p.name);
      p.own = parse_own_driver(p.driver, &p.instance, &p.model);
      if (!p.own) continue;
      char key[32], value[OS_PATH_SIZE];
      snprintf(key, sizeof(key), "Printers\\%d", p.instance);
      if (win_read_registry_string(key, "RedirectPrinter", value) == 0) p.redirect = value;
      if (win_read_registry_string(key, "RedirectMonitor", value) == 0) p.monitor = value;
    }
  }
  g_support->memfree(buffer);
  return filled;
}

}  // namespace

// Turns the system's queues into stored configurations and every other local printer
// into a temporary one (the spooler synchronisation's opening import).
int prefs_class::import_printers(int spool_a, int spool_b) {
  (void)spool_a;
  (void)spool_b;
  static const int capacity = CONFIG_MAX_CONFIGS;
  auto *list = new installed_printer[capacity];
  int count = list_printers(list, capacity);
  int result = 0;
  for (int pass = 0; pass < 2 && result == 0; ++pass) {
    for (int i = 0; i < count && result == 0; ++i) {
      installed_printer &p = list[i];
      if (pass == 0 && !p.own) continue;
      if (pass == 1 && p.own) continue;
      int index = -1;
      if (pass == 0) {
        int choice = -1;
        for (int d = get_itemval_count(QVI_DRIVER) - 1; d >= 0; --d)
          if (p.model == get_itemval_text(QVI_DRIVER, d)) {
            choice = d;
            break;
          }
        if (choice < 0) continue;
        result = configs->insert_config(-1, choice, &index, p.redirect.c_str());
        if (result != 0) break;
        char text[CONFIG_TEXT_SIZE];
        snprintf(text, sizeof(text), "qv%d", p.instance);
        set_item_strval(QVI_SHORT, text);
      } else {
        result = configs->insert_config(-1, -1, &index, nullptr);
        if (result != 0) break;
        set_item_value(QVI_TEMPORARY, 1);
        set_item_strval(QVI_SHORT, "win0");
      }
      set_item_strval(QVI_NAME, p.name.c_str());
      if (pass == 0) set_item_value(QVI_PORTTYPE, 0);
      set_item_strval(QVI_DEVICENAME, p.port.c_str());
      set_item_strval(QVI_REMOTEURI, p.port.c_str());
      set_item_strval(QVI_REMOTEEXTRA, p.port.c_str());
      if (pass == 0) set_item_strval(QVI_REDIRECTQUEUE, p.redirect.c_str());
      set_item_strval(QVI_REDIRECTMONITOR, p.monitor.c_str());
      set_item_value(QVI_VALUE5, p.jobs);
      store_config(0);
      if (p.is_default) set_default_config(index);
    }
  }
  delete[] list;
  return result;
}

// ---- the device list

device_entry *prefs_class::device_array() {
  if (!devices) {
    devices = static_cast<device_entry *>(
        g_support->newmem(DEVICE_MAX * sizeof(device_entry), "prefs::device_array (cups_device)"));
    if (devices) memset(devices, 0, DEVICE_MAX * sizeof(device_entry));
  }
  return devices;
}

int prefs_class::update_device_list(int force) {
  if (force || !devices || device_count == -1) {
    // the spooler synchronisation fills the list from the spooler's ports
    if (!device_array()) return 0;
    if (device_count < 0) device_count = 0;
  }
  if (!devices || device_count <= 0) return 0;
  int n = device_count;
  // the system's own USB devices first, each group in its order
  device_entry *sorted = static_cast<device_entry *>(
      g_support->newmem(static_cast<uint32_t>(n * sizeof(device_entry)), "prefs::update_device_list (sort)"));
  if (sorted) {
    int k = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < n; ++i) {
        int own = strncmp(devices[i].port, "qvu:", 4) == 0;
        if ((pass == 0) == (own != 0)) sorted[k++] = devices[i];
      }
    memcpy(devices, sorted, static_cast<size_t>(n) * sizeof(device_entry));
    g_support->memfree(sorted);
  }
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    // fax devices are left out; the model text says what the device is
    const char *model = devices[i].model;
    size_t len = strlen(model);
    if (len > 3 && strcmp(model + len - 3, "FAX") == 0) continue;
    if (kept != i) devices[kept] = devices[i];
    ++kept;
  }
  device_count = kept;
  return 0;
}

int prefs_class::match_device_model(const char *driver_name) {
  update_device_list(0);
  if (!devices || device_count <= 0 || !driver_name) return -1;
  char wanted[OS_PATH_SIZE];
  normalize_model_name(wanted, driver_name, OS_PATH_SIZE);
  for (int i = 0; i < device_count; ++i) {
    char have[OS_PATH_SIZE];
    normalize_model_name(have, devices[i].model, OS_PATH_SIZE);
    const char *a = have, *b = wanted;
    int match = 1;
    while (*a && *b) {
      int digit_x = (*a == 'x' && isdigit(static_cast<unsigned char>(*b))) ||
                    (*b == 'x' && isdigit(static_cast<unsigned char>(*a)));
      if (*a != *b && !digit_x) {
        match = 0;
        break;
      }
      ++a;
      ++b;
    }
    if (!match) continue;
    for (const char *rest = *a ? a : b; *rest; ++rest)
      if (isdigit(static_cast<unsigned char>(*rest))) match = 0;
    if (match) return i;
  }
  for (int i = 0; i < device_count; ++i) {
    char word[CONFIG_TEXT_SIZE];
    g_support->safe_strcpy(word, devices[i].model, sizeof(word));
    char *blank = strchr(word, ' ');
    if (blank) *blank = 0;
    if (word[0] && g_support->strnicmp(driver_name, word, static_cast<unsigned>(strlen(word))) == 0) return i;
  }
  return -1;
}
