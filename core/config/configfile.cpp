// The list of printer configurations: inserting, replacing and clearing records, the
// uniqueness test of names, and the printer lists that fill the model's driver list.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/os/ini.h"

// Keeps the printer configurations as an array of owned record pointers, dense from 0 to count -
// 1, with the permanent records first and the last temp_count ones temporary. The array is
// allocated on the first insert and released by clear(). insert_config builds the new record in
// the shared working record prefs->config, copies it into a slot, makes its names unique there and
// stores it again through replace_config. Separately, read_printer_list turns the sections of a
// printer list into driver entries in prefs, using split_printer_name for the vendor and model
// texts.
configfile_class::configfile_class(prefs_class *owner)
    : count(0), temp_count(0), admin(0), max_number(0), slots(nullptr), prefs(owner) {
  path[0] = 0;
}

configfile_class::~configfile_class() { clear(); }

// Does nothing when the array exists, so each insert can call it. The zeroing matters: clear()
// tests all CONFIG_MAX_CONFIGS pointers, not just the first count, and would free garbage
// otherwise.
int configfile_class::create_slots() {
  if (slots) return 0;
  slots = static_cast<config_class **>(
      g_support->newmem(CONFIG_MAX_CONFIGS * sizeof(config_class *), "configfile_class::open (slots)"));
  if (!slots) return RES_NO_MEMORY;
  memset(slots, 0, CONFIG_MAX_CONFIGS * sizeof(config_class *));
  return 0;
}

// Can be called repeatedly, since a null array is skipped and create_slots allocates a new one
// later. max_number is left alone, so numbering goes on after a clear.
void configfile_class::clear() {
  if (slots) {
    for (int i = 0; i < CONFIG_MAX_CONFIGS; ++i)
      if (slots[i]) g_support->memfree(slots[i]);
    g_support->memfree(slots);
  }
  slots = nullptr;
  count = 0;
  temp_count = 0;
}

int configfile_class::replace_config(int index, const config_class *record, int changed) {
  if (!slots || index < 0 || index >= count || !record) return RES_BAD_DATA;
  // The caller may pass the stored record itself; copying a block onto itself with memcpy is
  // undefined, so that case only updates the flags.
  if (slots[index] != record) memcpy(slots[index], record, sizeof(config_class));
  slots[index]->changed = changed;
  // With admin set, the user_changed value that came with the record stands.
  if (admin == 0) slots[index]->user_changed = 1;
  return 0;
}

int configfile_class::delete_config(int index) {
  if (!slots || count <= 0) {
    g_os->errormessage("configfile_class::delete_config: no config to delete");
    // Deleting from an empty list is logged but reported as success, unlike a bad index in a
    // filled list.
    return 0;
  }
  if (index < 0 || index >= count) {
    g_os->errormessage("configfile_class::delete_config: no config %d", index);
    return RES_BAD_DATA;
  }
  g_support->memfree(slots[index]);
  for (int i = index; i + 1 < count; ++i) slots[i] = slots[i + 1];
  slots[count - 1] = nullptr;
  // Tested before count goes down, because the temporary block starts at count - temp_count. With
  // count 5 and temp_count 2, indexes 3 and 4 are temporary.
  if (index >= count - temp_count) --temp_count;
  --count;
  return 0;
}

// Returns 1 when the text is free. It is compared with both the long and the short name of each
// record, ignoring case, so one record's short name also blocks another's long name. Pass the
// record's own index as skip, or -1 to test against all.
int configfile_class::is_unique_name(const char *text, int skip) const {
  if (!text) return 1;
  for (int i = 0; i < count; ++i) {
    if (i == skip || !slots[i]) continue;
    if (g_support->stricmp(slots[i]->name, text) == 0 || g_support->stricmp(slots[i]->short_name, text) == 0)
      return 0;
  }
  return 1;
}

// Three cases: source >= 0 copies an existing configuration, a negative driver_number makes a
// temporary one, and any other number makes a permanent one for that driver. The copy case does
// not set temporary itself, so the value in the working record after select_config decides the
// block.
int configfile_class::insert_config(int source, int driver_number, int *out, const char *redirect) {
  if (!prefs) return RES_BAD_DATA;
  int result = create_slots();
  if (result != 0) return result;
  config_class &work = prefs->config;
  if (source >= 0) {
    result = prefs->select_config(source);
  } else if (driver_number < 0) {
    work.temporary = 1;
    result = prefs->set_item_value(QVI_DRIVER, 0);
    if (result == 0) result = prefs->default_config(0);
  } else {
    work.temporary = 0;
    g_support->safe_strcpy(work.redirectqueue, redirect ? redirect : "", sizeof(work.redirectqueue));
    result = prefs->set_item_value(QVI_DRIVER, driver_number);
    if (result == 0) result = prefs->default_config(0);
    // the defaults clear the connection, not the queue the new configuration prints
    // through (the Windows printer model opens that queue's description)
    g_support->safe_strcpy(work.redirectqueue, redirect ? redirect : "", sizeof(work.redirectqueue));
  }
  if (result != 0) return result;

  if (count >= CONFIG_MAX_CONFIGS) {
    g_os->errormessage("configfile_class::insert_config: max number of configs reached");
    return 1;
  }
  // Permanent records go in before the temporary block: with count 5 and temp_count 2 the new
  // index is 3 and the temporaries move to 4 and 5. A temporary record goes to the end, index 5.
  int position = work.temporary ? count : count - temp_count;
  // Allocated before any pointer moves, so running out of memory leaves the list as it was.
  auto *fresh = static_cast<config_class *>(g_support->newmem(sizeof(config_class), "configfile::insert_config (config)"));
  if (!fresh) return RES_NO_MEMORY;
  memset(fresh, 0, sizeof(config_class));
  // Runs from the end downwards so that no pointer is overwritten before it has been moved.
  for (int i = count; i > position; --i) slots[i] = slots[i - 1];
  slots[position] = fresh;
  if (work.temporary) {
    ++temp_count;
    work.number = 0;
  } else {
    // Numbers come from a counter that deletion does not lower, so a deleted record's section name
    // is not handed out again: after max_number 7 the next record gets 8 and "quill8".
    work.number = ++max_number;
    snprintf(work.section, sizeof(work.section), "quill%d", work.number);
  }
  memcpy(fresh, &work, sizeof(config_class));
  ++count;
  if (out) *out = position;
  result = prefs->select_config(position);
  if (result != 0) return result;
  prefs->make_unique_name(QVI_SHORT);
  while (!is_unique_name(work.name, position)) prefs_class::increment_suffix(work.name, sizeof(work.name));
  // The names may have changed in the working record since it was copied to the slot, so it is
  // stored once more and marked as changed.
  return replace_config(position, &work, 1);
}

// ---- printer lists

void configfile_class::split_printer_name(const char *name, char *vendor, int vendor_size, char *model,
                                          int model_size) {
  // Order matters, as the first matching row wins: "StylusPhoto" must stand before "Stylus", and
  // "WorkForcePro" before "WorkForce". A row with at_end 0 is skipped when its pattern ends the
  // name, which avoids a trailing blank or hyphen.
  static const struct {
    const char *pattern;
    const char *replacement;
    int at_end;
  } rows[] = {{"DeskJet", "DeskJet ", 0},
              {"DesignJet", "DesignJet ", 0},
              {"LaserJet", "LaserJet ", 0},
              {"OfficeJet", "OfficeJet ", 0},
              {"PageWidePro", "PageWide Pro", 0},
              {"PhotoSmart", "PhotoSmart ", 0},
              {"Wireless", "Wireless ", 0},
              {"serie", " serie", 0},
              {"Artisan", "Artisan ", 0},
              {"SELPHY_CP820", "SELPHY CP820 (USB only)", 1},
              {"SELPHY_CP910", "SELPHY CP910 (USB only)", 1},
              {"SELPHY_CP1000", "SELPHY CP1000 (USB only)", 1},
              {"SELPHY_CP1200", "SELPHY CP1200 (USB only)", 1},
              {"SELPHY_CP1300", "SELPHY CP1300 (USB only)", 1},
              {"StylusColor", "Stylus Color ", 0},
              {"StylusPhoto", "Stylus Photo ", 0},
              {"StylusPro", "Stylus Pro ", 0},
              {"StylusOffice", "Stylus Office ", 0},
              {"Stylus", "Stylus ", 0},
              {"SureColor", "SureColor SC-", 0},
              {"WorkForcePro", "WorkForce Pro", 0},
              {"WorkForce", "WorkForce ", 0},
              {"Plus", "Plus ", 0},
              {"Pro", "Pro ", 0},
              {"HL", "HL-", 0},
              {"WF", "WF-", 0},
              {"WP", "WP-", 0},
              {"XP", "XP-", 0},
              {"ET", "ET-", 0},
              {"_", " ", 0}};
  if (!name) name = "";
  int v = 0;
  const char *p = name;
  // The vendor is the text before the first underscore, the model what follows.
  // "Abc_StylusPhotoR3" gives "Abc" and "Stylus Photo R3"; "Abc_WF3620" gives "WF-3620".
  while (*p && *p != '_') {
    if (vendor && v < vendor_size - 1) vendor[v++] = *p;
    else if (vendor) break;
    ++p;
  }
  if (vendor && vendor_size > 0) vendor[v] = 0;
  if (!model || model_size <= 0) return;
  int m = 0;
  // Set early so that a name without an underscore, or with nothing behind it, leaves an empty
  // model.
  model[0] = 0;
  // a cut vendor part: the model text starts right after the last copied character
  if (*p && *p != '_') {
  } else if (*p == '_') {
    ++p;
  } else {
    return;
  }
  if (!*p) return;
  while (*p) {
    int applied = 0;
    for (auto &row : rows) {
      size_t n = strlen(row.pattern);
      if (strncmp(p, row.pattern, n) != 0) continue;
      if (!p[n] && !row.at_end) continue;
      for (const char *r = row.replacement; *r; ++r) {
        if (m >= model_size - 1) {
          model[m] = 0;
          return;
        }
        model[m++] = *r;
      }
      p += n;
      applied = 1;
      break;
    }
    if (applied) continue;
    if (m >= model_size - 1) break;
    model[m++] = *p++;
  }
  model[m] = 0;
}

// Reads the general list, or with oem_folder the list in that folder. A missing OEM list returns
// the error without logging it.
int configfile_class::read_printer_list(const char *oem_folder) {
  char file[OS_PATH_SIZE];
  if (oem_folder) {
    g_os->get_oem_dir(file);
    g_os->append_path(file, oem_folder);
  } else {
    g_os->get_data_dir(file);
    g_os->append_path(file, "printers");
  }
  g_os->append_path(file, "printers.lst");

  ini_class ini;
  int result = ini.open(file);
  if (result != 0) {
    if (!oem_folder) g_os->errormessage("configfile_class::read_printer_list: could not open file");
    return result;
  }
  if (ini.find_section("Quillverse_Printer_List") != 0) {
    g_os->errormessage("configfile_class::read_printer_list: wrong file contents");
    return 1;
  }
  int added_any = 0;
  for (const char *s = ini.next_section(); s; s = ini.next_section()) {
    driver_entry e;
    memset(&e, 0, sizeof(e));
    g_support->safe_strcpy(e.name, s, sizeof(e.name));
    g_support->safe_strcpy(e.description, s, sizeof(e.description));
    split_printer_name(s, e.vendor, sizeof(e.vendor), e.model, sizeof(e.model));
    // Stays -1 when the section has no readable Number.
    e.number = -1;
    int number = 0;
    if (ini.find_item("Number") == 0 && ini.first_int(&number) == 0) e.number = number;
    if (ini.find_item("Driver") == 0) {
      const char *driver = ini.first_param();
      // A non-empty Driver item replaces the section name as the description; the name itself
      // stays the section name.
      if (driver && *driver) g_support->safe_strcpy(e.description, driver, sizeof(e.description));
    }
    if (prefs->add_driver(&e) != 0) return RES_NO_MEMORY;
    added_any = 1;
  }
  (void)added_any;
  // Tests the total in prefs, so an empty list passes when an earlier one has already added
  // drivers.
  if (prefs->driver_count == 0) {
    g_os->errormessage("configfile_class::read_printer_list: printer list empty");
    return RES_BAD_DATA;
  }
  return 0;
}
