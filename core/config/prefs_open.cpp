// Opening the configuration model: the sub-objects, the driver list from the printer
// lists, the configurations of the installed printers, and the device list.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/prefs.h"
#include "core/os/core.h"

// Builds the configuration model at start and keeps its driver and device lists. open creates the
// sub-objects once, reads the drivers, then the configurations, and hands over to open_spooler
// last; the first failing step ends it, except that a missing locale file is just reported.
// Drivers are collected in a growing array, while devices sit in a fixed array that is filled on
// first need by a scan through the spooler. The two match methods refresh that device list first
// and compare names in the form normalize_model_name gives them.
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

  // the service reads the stored configurations back; the other programs start empty
  result = read_file ? configs->open(admin) : configs->create_slots();
  if (result != 0) return result;

  // the installed queues become configurations, and their names are remembered
  return open_spooler(spool_a, spool_b);
}

// Stores a copy of the entry, so the caller may pass a local variable. The array is doubled after
// storing, not before: the entry that fills slot 100 of 100 moves the list to 200 slots, and the
// next call finds room.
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

// Callback for the directory scan, which hands back the model as its context. Each folder name is
// passed on as the name of a further printer list.
int prefs_class::read_oem_printer_list(void *context, const char *name) {
  auto *self = static_cast<prefs_class *>(context);
  // the folder listing names the folder itself and its parent too
  if (!name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  return self->configs->read_printer_list(name);
}

// Starts the list afresh on each call, so driver indexes kept from an earlier call no longer hold.
// The main list must be readable, but the result of the scan over the OEM folders is not looked
// at. The order matters to autodetect_driver, which searches from the end and so prefers later
// entries.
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
  // Taken before add_driver raises the count, so it is the index the Windows entry is about to
  // get.
  windows_driver_index = driver_count;
  return add_driver(&windows);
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

// Callers read device_count afterwards, since the result is 0 in each case. A count of -1 stands
// for a list not yet scanned; it is set to 0 after a scan that left it negative, so that the next
// call does not scan again without force.
int prefs_class::update_device_list(int force) {
  if (force || !devices || device_count == -1) {
    // the spooler synchronisation fills the list from the spooler's ports
    if (!device_array()) return 0;
    scan_devices();
    if (device_count < 0) device_count = 0;
  }
  if (!devices || device_count <= 0) return 0;
  int n = device_count;
  // the system's own USB devices first, each group in its order
  device_entry *sorted = static_cast<device_entry *>(
      g_support->newmem(static_cast<uint32_t>(n * sizeof(device_entry)), "prefs::update_device_list (sort)"));
  // Without memory for the copy the devices just keep the order they have.
  if (sorted) {
    int k = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < n; ++i) {
        int own = strncmp(devices[i].port, "qvu:", 4) == 0;
        // The first pass takes the "qvu:" ports and the second the others: ports usb A, qvu B, usb
        // C, qvu D come out as B, D, A, C.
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
    // Closes the gaps in place; kept never runs ahead of i, so no entry is overwritten before it
    // was looked at.
    if (kept != i) devices[kept] = devices[i];
    ++kept;
  }
  device_count = kept;
  return 0;
}

// Replaces a "usb:" or "tusb:" address in the selected configuration by the "qvu:" port of the
// same model. A field already rewritten has a different scheme and is passed over next time. The
// names must be equal as a whole here; "x" does not stand for a digit.
int prefs_class::match_usb_devices() {
  update_device_list(0);
  for (char *field : {config.devicename, config.remoteuri}) {
    // the model name follows the scheme, whose own length is skipped
    size_t skip = strncmp(field, "usb:", 4) == 0 ? 4 : strncmp(field, "tusb:", 5) == 0 ? 5 : 0;
    if (!skip) continue;
    char wanted[OS_PATH_SIZE];
    normalize_model_name(wanted, field + skip, OS_PATH_SIZE);
    const char *match = nullptr;
    for (int i = 0; devices && i < device_count; ++i) {
      if (strncmp(devices[i].port, "qvu:", 4) != 0) continue;
      char have[OS_PATH_SIZE];
      normalize_model_name(have, devices[i].port + 4, OS_PATH_SIZE);
      // The search goes on after a hit, so the last of several equal devices is taken.
      if (g_support->stricmp(have, wanted) == 0) match = devices[i].port;
    }
    if (match) g_support->safe_strcpy(field, match, CONFIG_TEXT_SIZE);
  }
  return 0;
}

// Gives the index of the first device that fits the driver, or -1. The index holds until the
// device list is refreshed or sorted again.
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
    // Digits left over in the longer name mean another model: "hpm15" does not fit "hpm150", while
    // "hpm15" fits "hpm15dn".
    for (const char *rest = *a ? a : b; *rest; ++rest)
      if (isdigit(static_cast<unsigned char>(*rest))) match = 0;
    if (match) return i;
  }
  // Tried after no device matched by its model: the first word of the device's model must begin
  // the driver name, so a device "HP LaserJet" fits any driver whose name starts with "HP".
  for (int i = 0; i < device_count; ++i) {
    char word[CONFIG_TEXT_SIZE];
    g_support->safe_strcpy(word, devices[i].model, sizeof(word));
    char *blank = strchr(word, ' ');
    if (blank) *blank = 0;
    if (word[0] && g_support->strnicmp(driver_name, word, static_cast<unsigned>(strlen(word))) == 0) return i;
  }
  return -1;
}
