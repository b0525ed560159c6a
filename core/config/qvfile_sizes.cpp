// Page sizes of the description and of "pagesizes.lst", the merged size list and the
// roll widths.
#include <cstring>

#include "core/config/qvfile.h"
#include "core/config/qvfile_util.h"
#include "core/os/core.h"

using namespace qvfile_util;

namespace {

// Reads a printer's paper sizes into its record and derives the media list, borderless widths and
// roll widths from them. rescan_pagesizes drives this: it clears the counts, runs scan_pagesizes
// over the description and then the user list, and lets merge_media join the normal and borderless
// forms of one paper. Both scans share a running count and a running paper number, so the second
// list goes on where the first ended. The entry in slot 0 supplies limits for the others. The roll
// table must stay in ascending width, because the loop over it stops at the first roll that is too
// wide.
const struct {
  int32_t width;
  const char *label;
} roll_table[] = {{11000, "11\""},  {11693, "11.69\" A3 297mm"}, {12000, "12\""}, {16535, "16.54\" A2 420mm"},
                  {17000, "17\""},  {23386, "23.39\" A1 594mm"}, {24000, "24\""}, {33110, "33.11\" A0 841mm"},
                  {36000, "36\""},  {40000, "40\""},             {42000, "42\""}, {44000, "44\""}};

// An optional item that needs its values once it is there: 0 when absent (values
// untouched) or complete, else 1 after the message of the first missing value.
int sized_item(ini_class *ini, const char *item, int32_t *values, int count, const char *const *messages) {
  if (ini->find_item(item) != 0) return 0;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    int missing = i == 0 ? first_value(ini, &v) : next_value(ini, &v);
    // Values before the failing one are already stored by then, so after a result of 1 the array
    // may be half filled.
    if (missing != 0) {
      g_os->errormessage(messages[i]);
      return 1;
    }
    values[i] = v;
  }
  return 0;
}

// Keeps the widths ascending and free of duplicates. With 10000 and 30000 held, 21000 stops at
// index 1, 30000 moves up to index 2 and the count becomes 3.
void add_borderless_width(description_record *r, int32_t width) {
  int n = r->borderless_width_count;
  int at = 0;
  while (at < n && r->borderless_widths[at] < width) ++at;
  if (at < n && r->borderless_widths[at] == width) return;
  // Tested after the duplicate check, so a width already held causes no log line even when the
  // array is full.
  if (n >= DESC_MAX_WIDTHS) {
    g_os->printlogfile("qvfile_class::scan_pagesizes: more than %d borderless widths, width %d left out", DESC_MAX_WIDTHS,
                       width);
    return;
  }
  memmove(&r->borderless_widths[at + 1], &r->borderless_widths[at], sizeof(int32_t) * static_cast<size_t>(n - at));
  r->borderless_widths[at] = width;
  r->borderless_width_count = n + 1;
}

}  // namespace

// Only an exact width has a label: 11693 finds the A3 text, 11690 gives an empty string. The
// result is never null.
const char *qvfile_class::roll_width_label(int width) {
  for (auto &roll : roll_table)
    if (roll.width == width) return roll.label;
  return "";
}

// Appends the "Size<number>" sections of one list to the record, starting at *count. Returns 1
// after a message when a needed value is absent, and 0 otherwise, also for a list without a file.
// An entry is counted only once it is complete, so a failed one stays outside pagesize_count.
int qvfile_class::scan_pagesizes(description_record *r, ini_class *list, int32_t *count, int32_t *next_windows) {
  if (!list || !list->get_file()) return 0;
  list->set_name("qvfile_class::scan_pagesizes");
  // Each scan starts this afresh, so the user list has to be scanned last for next_pagesize_number
  // to go on from its numbers.
  next_pagesize = DESC_USER_NUMBER;
  r->pagesize_count = *count;
  int previous = -1;
  static const char *const minsize_msg[] = {"qvfile_class::scan_pagesizes: param 'minsize/width' not found",
                                            "qvfile_class::scan_pagesizes: param 'minsize/height' not found"};
  static const char *const offset_msg[] = {"qvfile_class::scan_pagesizes: param 'offset/x' not found",
                                           "qvfile_class::scan_pagesizes: param 'offset/y' not found"};
  static const char *const scale_msg[] = {"qvfile_class::scan_pagesizes: param 'scale/x' not found",
                                          "qvfile_class::scan_pagesizes: param 'scale/y' not found"};
  static const char *const cdmask_msg[] = {"qvfile_class::scan_pagesizes: param 'cdmask/inner' not found",
                                           "qvfile_class::scan_pagesizes: param 'cdmask_outer' not found"};
  static const char *const size_msg[] = {"qvfile_class::scan_pagesizes: param 'size/width' not found",
                                         "qvfile_class::scan_pagesizes: param 'size/height' not found"};
  static const char *const margin_msg[] = {"qvfile_class::scan_pagesizes: param 'margins/left' not found",
                                           "qvfile_class::scan_pagesizes: param 'margins/right' not found",
                                           "qvfile_class::scan_pagesizes: param 'margins/top' not found",
                                           "qvfile_class::scan_pagesizes: param 'margins/bottom' not found"};
  static const char *const custom_msg[] = {"qvfile_class::scan_pagesizes: param 'custom' not found"};
  static const char *const type_msg[] = {"qvfile_class::scan_pagesizes: param 'type' not found"};
  static const char *const wnumber_msg[] = {"qvfile_class::scan_pagesizes: param 'wnumber' not found"};
  static const char *const base_msg[] = {"qvfile_class::scan_pagesizes: param 'base_id' not found"};

  for (const char *s = list->first_section(); s; s = list->next_section()) {
    int n = 0;
    if (!numbered(s, "Size", &n)) continue;
    if (r->pagesize_count >= DESC_MAX_PAGESIZES) {
      g_os->printlogfile("qvfile_class::scan_pagesizes: more than %d page sizes, Size%d and the rest left out",
                         DESC_MAX_PAGESIZES, n);
      break;
    }
    pagesize_entry &e = r->pagesizes[r->pagesize_count];
    // A section skipped for another printer leaves its slot to the next section, so the slot is
    // wiped before use.
    memset(&e, 0, sizeof e);
    e.number = n;
    e.media_index = -1;
    if (n >= DESC_USER_NUMBER) {
      // Raised before the printer is compared, so that numbers used by other printers in the same
      // list are not given out again.
      if (n + 1 > next_pagesize) next_pagesize = n + 1;
      const char *printer = list->getitemstring("Printer");
      if (!printer) return 0;
      if (g_support->stricmp(printer, printer_name) != 0) continue;
    } else if (n != previous + 1) {
      // A gap or a step back is only logged and the entry is still read. previous starts at -1, so
      // the first number expected is 0.
      g_os->printlog("qvfile::scan_pagesizes: pagesize numbers not increasing at %d; printer=%d=", n, r->printer_number);
      g_os->printlog_text(r->printer_id ? r->printer_id : "");
      g_os->printlogfile("");
    }

    if (list->find_item("Name") != 0) {
      g_os->errormessage("qvfile_class::scan_pagesizes: item 'name' not found");
      return 1;
    }
    e.name = list->first_param();
    if (!e.name) {
      g_os->errormessage("qvfile_class::scan_pagesizes: param 'name' not found");
      return 1;
    }
    e.label = e.name;
    e.display_name = opt_text(list, "DisplayName");
    e.devmode_id = opt_int(list, "DevmodeID", 0);

    if (sized_item(list, "Custom", &e.custom, 1, custom_msg) != 0) return 1;
    if (sized_item(list, "Type", &e.type, 1, type_msg) != 0) return 1;
    e.windows_paper = -1;
    if (sized_item(list, "WNumber", &e.windows_paper, 1, wnumber_msg) != 0) return 1;
    // Sizes without their own number take the next from the shared counter. It starts at 256 in
    // rescan_pagesizes, so two such sizes in the description get 256 and 257, and the user list
    // goes on with 258.
    if (list->find_item("WNumber") != 0) e.windows_paper = (*next_windows)++;
    e.min_width = e.min_height = 350;
    e.scale_x = e.scale_y = 10000;
    // sized_item leaves the array untouched for an absent item, so pair is loaded with the default
    // before each optional item. Without the resets below, an absent Offset would take over the
    // minimum size.
    int32_t pair[2] = {350, 350};
    if (sized_item(list, "MinSize", pair, 2, minsize_msg) != 0) return 1;
    e.min_width = pair[0];
    e.min_height = pair[1];
    pair[0] = pair[1] = 0;
    if (sized_item(list, "Offset", pair, 2, offset_msg) != 0) return 1;
    e.offset_x = pair[0];
    e.offset_y = pair[1];
    pair[0] = pair[1] = 10000;
    if (sized_item(list, "Scale", pair, 2, scale_msg) != 0) return 1;
    e.scale_x = e.scale_y = pair[0];
    // The first borderless standard size is kept, while for CDMask below the last one wins.
    if (opt_int(list, "Borderless", 0) != 0 && n < DESC_USER_NUMBER && r->borderless_pagesize == 0)
      r->borderless_pagesize = n;
    if (list->find_item("CDMask") == 0) {
      if (n < DESC_USER_NUMBER) r->cd_pagesize = n;
      pair[0] = pair[1] = 0;
      if (sized_item(list, "CDMask", pair, 2, cdmask_msg) != 0) return 1;
      e.cd_inner = pair[0];
      e.cd_outer = pair[1];
    }
    if (sized_item(list, "BaseID", &e.base_id, 1, base_msg) != 0) return 1;

    // Size and Margins are required, but sized_item takes an absent item as success, so their
    // presence is tested separately.
    if (list->find_item("Size") != 0) {
      g_os->errormessage("qvfile_class::scan_pagesizes: item 'size' not found");
      return 1;
    }
    if (sized_item(list, "Size", pair, 2, size_msg) != 0) return 1;
    e.width = pair[0];
    e.height = pair[1];
    if (list->find_item("Margins") != 0) {
      g_os->errormessage("qvfile_class::scan_pagesizes: item 'margins' not found");
      return 1;
    }
    // Needs no start values: absent Margins have returned above, and sized_item either fills all
    // four or fails.
    int32_t margins[4];
    if (sized_item(list, "Margins", margins, 4, margin_msg) != 0) return 1;
    e.margin_left = margins[0];
    e.margin_right = margins[1];
    e.margin_top = margins[2];
    e.margin_bottom = margins[3];
    e.max_width = e.width;
    e.max_height = e.height;

    int zero_margins = margins[0] == 0 && margins[1] == 0 && margins[2] == 0 && margins[3] == 0;
    // For slot 0 this refers to the entry being filled, so its own size becomes its limit. Later
    // entries with margins, and user sizes, take their limits from slot 0.
    const pagesize_entry &first = r->pagesize_count == 0 ? e : r->pagesizes[0];
    if (n >= DESC_USER_NUMBER || !zero_margins) {
      e.min_width = first.min_width;
      e.min_height = first.min_height;
      e.max_width = first.width;
      e.max_height = first.height;
    }
    // Four zero margins mark a standard size as borderless. With an overprint of 300 on the left
    // and right, a width of 21600 becomes 21000. User sizes keep their type and size as given.
    if (n < DESC_USER_NUMBER && zero_margins) {
      // given as the printed area: the paper is that less the overprint
      e.type = 1;
      e.width -= r->overprint[0] + r->overprint[1];
      e.height -= r->overprint[2] + r->overprint[3];
      add_borderless_width(r, e.width);
      e.max_width = e.width;
      e.max_height = e.height;
    }
    ++r->pagesize_count;
    ++*count;
    previous = n;
  }
  return 0;
}

// Three passes build the list, and a page size adds at most one entry in them. Sizes that get no
// entry, such as slot 0 and standard discs, keep the media_index of -1 from the scan. Normal sizes
// must go first, so that borderless ones find their partner.
int qvfile_class::merge_media(description_record *r) {
  r->media_count = 0;
  auto add = [r](int index, int kinds) {
    pagesize_entry &s = r->pagesizes[index];
    media_entry &m = r->media[r->media_count];
    m.kinds = kinds;
    m.width = s.width;
    m.height = s.height;
    m.normal_size = kinds == MEDIA_BORDERLESS ? -1 : index;
    m.borderless_size = kinds == MEDIA_BORDERLESS ? index : -1;
    m.devmode_id = s.devmode_id;
    m.name = s.name;
    m.label = s.label;
    m.display_name = s.display_name;
    s.media_index = r->media_count;
    s.media_is_borderless = kinds == MEDIA_BORDERLESS ? 1 : 0;
    ++r->media_count;
  };
  auto disc_like = [r](const pagesize_entry &s) { return s.number == r->cd_pagesize || s.type == 2; };
  auto user_defined = [](const pagesize_entry &s) { return s.custom == 2 || s.custom == 3; };

  // the first size is the template of custom sizes and is not listed
  for (int i = 1; i < r->pagesize_count; ++i) {
    const pagesize_entry &s = r->pagesizes[i];
    if (s.type != 1 && !disc_like(s) && !user_defined(s)) add(i, MEDIA_NORMAL);
  }
  for (int i = 1; i < r->pagesize_count; ++i) {
    pagesize_entry &s = r->pagesizes[i];
    if (s.type != 1 || user_defined(s)) continue;
    int match = -1;
    for (int m = 0; m < r->media_count && match < 0; ++m) {
      int dw = r->media[m].width - s.width, dh = r->media[m].height - s.height;
      // Both differences must be below 10 either way: 21005 x 29692 joins 21000 x 29700, but 21010
      // x 29700 gets its own entry. The first match wins.
      if (dw > -10 && dw < 10 && dh > -10 && dh < 10) match = m;
    }
    if (match < 0) {
      add(i, MEDIA_BORDERLESS);
      continue;
    }
    r->media[match].kinds |= MEDIA_BORDERLESS;
    r->media[match].borderless_size = i;
    s.media_index = match;
    s.media_is_borderless = 1;
  }
  // User sizes come last and are not matched, so each keeps its own entry even when its dimensions
  // equal a standard paper.
  for (int i = 1; i < r->pagesize_count; ++i) {
    const pagesize_entry &s = r->pagesizes[i];
    if (!user_defined(s)) continue;
    // user sizes of an unknown type have no place in the list
    if (s.type == 0) add(i, MEDIA_NORMAL);
    else if (s.type == 1) add(i, MEDIA_BORDERLESS);
    else if (s.type == 2) add(i, MEDIA_DISC);
  }
  return 0;
}

// Fills the size data anew and returns the first failing scan's result. In that case merge_media
// has not run, so the media list and roll widths are still those from before the call.
int qvfile_class::rescan_pagesizes(description_record *r) {
  int32_t count = 0;
  int32_t next_windows = 256;
  r->borderless_width_count = 0;
  r->cd_pagesize = 0;
  r->borderless_pagesize = 0;
  r->pagesize_count = 0;
  int result = scan_pagesizes(r, description, &count, &next_windows);
  if (result != 0) return result;
  if (pagesizes_list && pagesizes_list->get_file()) {
    result = scan_pagesizes(r, pagesizes_list, &count, &next_windows);
    if (result != 0) return result;
  }
  merge_media(r);
  // Without a single borderless width, custom borderless sizes are switched off as well.
  if (r->borderless_width_count == 0) r->borderless_custom = 0;
  r->roll_width_count = 0;
  if (r->has_roll_feed && r->pagesize_count > 0) {
    for (auto &roll : roll_table) {
      // Slot 0's largest width is the limit. With 17000, the widths 11000, 11693, 12000, 16535 and
      // 17000 are taken.
      if (roll.width > r->pagesizes[0].max_width) break;
      r->roll_widths[r->roll_width_count++] = roll.width;
    }
  }
  return 0;
}

// Hands out a number and moves on, so two calls without a rescan between them differ. Without a
// user list it is DESC_USER_NUMBER each time.
int qvfile_class::next_pagesize_number() {
  if (!pagesizes_list || !pagesizes_list->get_file()) return DESC_USER_NUMBER;
  return next_pagesize++;
}
