// User papers and page sizes: adding them to the description record of the selected
// configuration, and writing a printer's user sizes to "pagesizes.lst".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config/prefs.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"

namespace {

// Changes the papers and page sizes held in the record and brings a printer's user sizes into the
// shared list. New entries are appended at the end of their table, selected, and then named
// through rename_entry. Page size edits stay in memory until write_pagesizes merges them into the
// list under a file lock and rescans. Until then unsaved_sizes and deleted_sizes hold the numbers
// in which the model differs from the list, which lets the merge tell its own sections from those
// of other processes.
const char *const pagesize_header = "Quillverse_Pagesize_list";

// Writes one item with several integers and stops at the first failure, whose code it returns.
int add_ints(ini_class *ini, const char *key, const int32_t *values, int count) {
  int result = ini->add_item(key);
  for (int i = 0; i < count && result == 0; ++i) result = ini->add_int(values[i]);
  return result;
}

// the number of a "Size%d" section name, -1 for other names
int size_number(const char *name) {
  if (!name || strncmp(name, "Size", 4) != 0 || name[4] < '0' || name[4] > '9') return -1;
  char *end = nullptr;
  long n = strtol(name + 4, &end, 10);
  // "Size12" gives 12, while "Size12a" gives -1 because text is left over. The upper limit also
  // leaves room for the n + 1 in write_pagesizes.
  return *end == 0 && n >= 0 && n < 0x7FFFFFFF ? static_cast<int>(n) : -1;
}

}  // namespace

// Appends a paper and selects it. A derived profile takes its settings from the current paper,
// another one from the base paper of the selected paper class. A full table gives RES_NO_MEMORY
// before anything changes.
int prefs_class::create_new_profile(const char *profile_name, int derived) {
  if (record.paper_total >= DESC_MAX_PAPERS) return RES_NO_MEMORY;
  const paper_entry current = pp();
  int index = record.paper_total;
  paper_entry &e = record.papers[index];
  memset(&e, 0, sizeof(e));
  e.number = DESC_USER_NUMBER;
  e.cartridge = config.cartridge_id;
  e.quality = config.quality_id;
  e.profile_state = derived ? 8 : 0;
  e.enabled = 1;
  e.profile_max_ink = config.profile_max_ink;
  e.profile_3c = record.profile_3c;
  e.datafile_version = record.profile_icc_mode;
  e.file = pool_text("");
  e.printer = pool_text(config.driver);
  e.ordernumber = pool_text(get_item_strval(QVI_PROFILETEXT163));
  e.user = pool_text(get_item_strval(QVI_CUSTOMER));
  e.email = pool_text(get_item_strval(QVI_PROFILETEXT165));
  e.inkmanufacturer = pool_text(get_item_strval(QVI_INKMANUFACTURER));
  e.inkname = pool_text(get_item_strval(QVI_INKNAME));
  e.manufacturer = pool_text(get_item_strval(QVI_MEDIAMANUFACTURER));
  e.papername = pool_text(get_item_strval(QVI_MEDIANAME));
  e.icc_filename = pool_text("");
  e.icc_description = pool_text("");
  e.icc_copyright = pool_text("");
  e.linearization_date = pool_text("");
  char date[OS_PATH_SIZE];
  date[0] = 0;
  g_os->get_date_string(date);
  e.creation_date = pool_text(date);
  if (derived) {
    char number[16];
    snprintf(number, sizeof(number), "%d", current.number);
    e.param = current.param;
    e.match = current.match;
    e.base_paper = current.base_paper;
    // For a derived profile this field holds the source paper's number as text, such as "12", not
    // the name of a class.
    e.paperclass_name = pool_text(number);
  } else {
    int class_index = config.paperclass_index;
    const paperclass_entry *pc =
        class_index >= 0 && class_index < record.paperclass_count ? &record.paperclasses[class_index] : nullptr;
    // Without a valid class the first paper, index 0, serves as the base.
    int base = pc ? pc->base_paper : 0;
    // If the base is out of range, param and match keep the zeros from the memset.
    if (base >= 0 && base < record.paper_total) {
      e.param = record.papers[base].param;
      e.match = record.papers[base].match;
      e.base_paper = base;
    }
    e.paperclass_name = pool_text(pc && pc->id_name ? pc->id_name : "");
  }
  // The count grows with the total only if the new entry directly follows the counted papers;
  // otherwise the entry lies beyond the count.
  if (record.paper_count == record.paper_total) ++record.paper_count;
  ++record.paper_total;
  // The item counts from paper_first, while config.paper_index is absolute: with paper_first 40,
  // index 45 is item value 5.
  set_item_value(QVI_PAPER, index - record.paper_first);
  config.paper_index = index;
  char name[CONFIG_TEXT_SIZE];
  g_support->safe_strcpy(name, profile_name ? profile_name : "", sizeof(name));
  int result = rename_entry(QVI_PAPER, name);
  if (result != 0) return result;
  e.name = e.label;
  return 0;
}

// Appends a size modelled on the first one and selects it. Returns 1 when the table is full and
// RES_BAD_DATA when there is no first size to copy.
int prefs_class::add_custom_pagesize() {
  if (record.pagesize_count >= DESC_MAX_PAGESIZES) return 1;
  if (record.pagesize_count < 1) return RES_BAD_DATA;
  const pagesize_entry &t = record.pagesizes[0];
  int index = record.pagesize_count;
  pagesize_entry &e = record.pagesizes[index];
  memset(&e, 0, sizeof(e));
  int number = descr ? descr->next_pagesize_number() : DESC_USER_NUMBER;
  // two sizes added before the list exists must not share a number
  for (int i = 0; i < index; ++i)
    if (record.pagesizes[i].number >= DESC_USER_NUMBER && record.pagesizes[i].number >= number)
      number = record.pagesizes[i].number + 1;
  // If the proposed number is N and the record already holds N and N + 1, the loop ends at N + 2.
  e.number = number;
  // Marks the number as not yet in the list, so that write_pagesizes does not take a stored
  // section with the same number for this size.
  unsaved_sizes.insert(number);
  // Value 2 lets delete_custom_pagesize remove the size; write_pagesizes stores both 2 and 3.
  e.custom = 2;
  e.type = 0;
  e.min_width = t.min_width;
  e.min_height = t.min_height;
  e.width = t.width;
  e.height = t.height;
  e.max_width = t.width;
  e.max_height = t.height;
  e.margin_left = t.margin_left;
  e.margin_top = t.margin_top;
  e.margin_bottom = t.margin_bottom;
  // The right margin is never larger than the left: 300 and 500 give 300, and 500 and 300 also
  // give 300.
  e.margin_right = t.margin_left < t.margin_right ? t.margin_left : t.margin_right;
  e.scale_x = e.scale_y = 10000;
  e.cd_inner = 1575;
  e.cd_outer = 4646;
  e.base_id = 0;
  ++record.pagesize_count;
  // Selected before the renaming, since rename_entry is given no index.
  set_item_value(QVI_PAGESIZE, index);
  char name[CONFIG_TEXT_SIZE];
  snprintf(name, sizeof(name), "New Size %d", e.number);
  int result = rename_entry(QVI_PAGESIZE, name);
  if (result != 0) return result;
  e.name = e.label;
  return 0;
}

// Removes the selected size from the record only; the list changes at the next write_pagesizes.
// Sizes with a custom value other than 2 are refused.
int prefs_class::delete_custom_pagesize() {
  pagesize_entry *e = current_pagesize();
  if (!e || e->custom != 2) return RES_BAD_DATA;
  // a size already in the list goes from it at the next write
  if (!unsaved_sizes.erase(e->number)) deleted_sizes.insert(e->number);
  const int index = config.pagesize_index;
  // With 10 sizes and index 7, the last two move down; for the last size nothing moves.
  memmove(&record.pagesizes[index], &record.pagesizes[index + 1],
          sizeof(pagesize_entry) * static_cast<size_t>(record.pagesize_count - index - 1));
  --record.pagesize_count;
  // the media list refers to the sizes by their place
  if (descr) descr->merge_media(&record);
  config.media_index = ps().media_index;
  return 0;
}

// Removes this printer's known sections from the list, appends its current user sizes and replaces
// the file. Sections of other printers stay.
int prefs_class::write_pagesizes() {
  const char *printer = record.has_gdi_driver && record.gdi_driver && record.gdi_driver[0] ? record.gdi_driver
                                                                                             : config.driver;
  char printer_name[CONFIG_TEXT_SIZE];
  g_support->safe_strcpy(printer_name, printer, sizeof(printer_name));
  char path[OS_PATH_SIZE];
  g_os->get_config_file(path, "pagesizes.lst");
  {
    // Held to the end of the block, so that reading, numbering and replacing count as one step for
    // others taking the same lock.
    cfg_file_lock lock(path);
    if (lock.result() != 0) return lock.result();
    ini_class *ini = new (std::nothrow) ini_class;
    if (!ini) return RES_NO_MEMORY;
    int next = DESC_USER_NUMBER;
    // Below 0 is a failure that leaves the file alone, 1 starts a new list, and other results go
    // on with the sections read.
    int result = cfg_open_shared(ini, path, pagesize_header, "write_pagesizes", 1);
    if (result < 0) {
      // a list that is damaged or cannot be read is not replaced by this printer's sizes
      g_os->errormessage("write_pagesizes: pagesizes.lst could not be read");
      delete ini;
      return result;
    }
    int fresh = 0;
    if (result == 1) {
      g_os->printlog("write_pagesizes: could not open pagesizes.lst");
      fresh = 1;
    }
    if (fresh) {
      result = ini->create();
      if (result == 0) result = ini->add_section(pagesize_header);
      if (result != 0) {
        delete ini;
        return result;
      }
    } else {
      for (const char *name = ini->next_section(); name;) {
        int n = size_number(name);
        // Counts the sections of all printers, including those removed below, so next lies above
        // each number found in the list.
        if (n >= 0 && n + 1 > next) next = n + 1;
        const char *owner = nullptr;
        if (ini->find_item("Printer") == 0) owner = ini->first_param();
        // this printer's sizes that the model knows are its to write (or to drop); one it
        // does not know was stored by another process since the model read the list
        int held = 0;
        for (int i = 0; i < record.pagesize_count && !held; ++i)
          held = record.pagesizes[i].number == n && !unsaved_sizes.count(n);
        // and one deleted here (unless a new reading of the list brought it back)
        if (!held && deleted_sizes.count(n)) {
          // Stays 1 only while no size in the record carries the deleted number.
          held = 1;
          for (int i = 0; i < record.pagesize_count && held; ++i) held = record.pagesizes[i].number != n;
        }
        // A section without a "Printer" item has no owner and is kept.
        if (owner && held && g_support->stricmp(owner, printer_name) == 0) {
          if (ini->remove_section() != 0) break;
        }
        name = ini->next_section();
      }
    }
    if (ini->first_section())
      while (ini->next_section()) {
      }
    // The loop below moves the selection, because set_pagesize_type is given no index; it is put
    // back afterwards, also after a failure.
    int saved_index = config.pagesize_index;
    const pagesize_entry &t = record.pagesizes[0];
    // Taken from the first size and written alike into each section, with the same cap on the
    // right margin as in add_custom_pagesize.
    int32_t minmargins[4] = {t.margin_left, t.margin_left < t.margin_right ? t.margin_left : t.margin_right,
                             t.margin_top, t.margin_bottom};
    for (int i = 0; i < record.pagesize_count && result == 0; ++i) {
      pagesize_entry &e = record.pagesizes[i];
      if (e.custom != 2 && e.custom != 3) continue;
      char section[32];
      snprintf(section, sizeof(section), "Size%d", e.number);
      // a number that another printer's size took meanwhile is given up
      if (e.number < DESC_USER_NUMBER || ini->find_section(section) == 0) e.number = -1;
      // Since next is above the numbers in the list, the new one is free there. A later size that
      // already had it finds the section taken and is renumbered in turn.
      if (e.number == -1) e.number = next++;
      if (e.number >= next) next = e.number + 1;
      snprintf(section, sizeof(section), "Size%d", e.number);
      config.pagesize_index = i;
      set_pagesize_type(e.type);
      if (ini->first_section())
        while (ini->next_section()) {
        }
      result = ini->add_section(section);
      if (result == 0) result = ini->add_item("Name");
      if (result == 0) result = ini->add_string(e.label ? e.label : "");
      if (result == 0) result = ini->add_item("Printer");
      if (result == 0) result = ini->add_string(printer_name);
      // Filled after set_pagesize_type, so the list gets the values as that call leaves them.
      int32_t size[2] = {e.width, e.height};
      int32_t margins[4] = {e.margin_left, e.margin_right, e.margin_top, e.margin_bottom};
      int32_t offset[2] = {e.offset_x, e.offset_y};
      int32_t scale[2] = {e.scale_x, e.scale_y};
      int32_t mask[2] = {e.cd_inner, e.cd_outer};
      if (result == 0) result = add_ints(ini, "Size", size, 2);
      if (result == 0) result = add_ints(ini, "Margins", margins, 4);
      if (result == 0) result = add_ints(ini, "Minmargins", minmargins, 4);
      if (result == 0) result = add_ints(ini, "Offset", offset, 2);
      if (result == 0) result = add_ints(ini, "Scale", scale, 2);
      if (result == 0) result = add_ints(ini, "CDMask", mask, 2);
      if (result == 0) result = add_ints(ini, "BaseId", &e.base_id, 1);
      if (result == 0) result = add_ints(ini, "Custom", &e.custom, 1);
      if (result == 0) result = add_ints(ini, "Type", &e.type, 1);
    }
    config.pagesize_index = saved_index;
    if (result == 0) {
      result = cfg_replace_file(ini, path, 0);
      if (result != 0) g_os->errormessage("write_pagesizes: could not write pagesizes.lst");
      else {
        // Cleared only once the file is replaced; after a failure the sets still describe the
        // difference for the next attempt.
        unsaved_sizes.clear();
        deleted_sizes.clear();
      }
    }
    delete ini;
    if (result != 0) return result;
  }
  // Runs after a successful write only, with the lock already released.
  rescan_papers();
  return 0;
}

// Gives a disc-capable printer a size of type 2 if it has none. The list is written even when such
// a size already exists.
void prefs_class::ensure_cd_pagesize() {
  if (get_item_value(QVI_CDCAPABLE) == 0) return;
  int has_disc = 0;
  for (int i = 0; i < record.pagesize_count; ++i)
    if (record.pagesizes[i].type == 2) has_disc = 1;
  if (!has_disc) {
    if (add_custom_pagesize() != 0) return;
    // Applies to the new size, which add_custom_pagesize left selected.
    set_item_value(QVI_PAGETYPE, 2);
    rename_entry(QVI_PAGESIZE, "CD/DVD");
    pagesize_entry *p = current_pagesize();
    if (p) {
      p->name = p->label;
      // Value 3 keeps the size from being deleted by delete_custom_pagesize, while write_pagesizes
      // still stores it.
      p->custom = 3;
    }
  }
  write_pagesizes();
}
