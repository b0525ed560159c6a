// Completion of the access records from the printer description: the document and
// control information of an access and the page information of every page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config/qvfile.h"
#include "core/config/qvfile_match_util.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

using namespace qvmatch;

namespace {

// A text item that must be there: the ini reader reports a missing one itself.
int required_text(ini_class *ini, const char *item, char *out, size_t size) {
  // A missing item leaves out as it was and yields 1 with no further message, so the caller just
  // passes the failure on.
  const char *text = ini->getitemstring(item);
  if (!text) return 1;
  g_support->safe_strcpy(out, text, size);
  return 0;
}

// Stores the item's first value, or an empty string when the item is absent or has no value, so
// text left in the record from earlier use does not survive.
void optional_text(ini_class *ini, const char *item, char *out, size_t size) {
  const char *text = opt_text(ini, item);
  g_support->safe_strcpy(out, text ? text : "", size);
}

// An integer item that must be there.
int required_int(ini_class *ini, const char *item, int32_t *out) {
  int v = 0;
  if (ini->getitemint(item, &v) != 0) return 1;
  *out = v;
  return 0;
}

// An optional integer item: def when absent, an error when present without a value.
int optional_int(ini_class *ini, const char *item, int def, int32_t *out, const char *message) {
  *out = def;
  // The default is already stored here, so an absent item counts as success. A present item
  // without an integer is reported and returns 1, whereas opt_int quietly falls back to its
  // default in both cases.
  if (ini->find_item(item) != 0) return 0;
  int v = 0;
  if (ini->first_int(&v) != 0) {
    g_os->errormessage(message);
    return 1;
  }
  *out = v;
  return 0;
}

// A required Param item: up to count integers, the rest 0.
int required_params(ini_class *ini, int32_t *values, int count, const char *message) {
  // Zeros go in first because the count that read_ints returns is not checked: a Param of 3,7 with
  // count 4 ends as 3,7,0,0, and an item without integers passes as zeros.
  for (int i = 0; i < count; ++i) values[i] = 0;
  if (ini->find_item("Param") != 0) {
    g_os->errormessage(message);
    return 1;
  }
  read_ints(ini, "Param", values, count);
  return 0;
}

// Two integers of an item; 0, 1 when the item is absent, 2 when the first or second
// value is missing.
int two_ints(ini_class *ini, const char *item, int32_t *a, int32_t *b) {
  // The targets are written after both values have been read, so on 1 or 2 the caller's preset
  // values stay. Callers use the difference to accept an absent item (1) but reject a half-filled
  // one (2).
  if (ini->find_item(item) != 0) return 1;
  int x = 0, y = 0;
  if (ini->first_int(&x) != 0 || ini->next_int(&y) != 0) return 2;
  *a = x;
  *b = y;
  return 0;
}

// cartridge, paper and quality of a section whose name begins with "Mode" (and maybe
// "Borderless"); X stands for any (-1). 0, or 1 when the name has another form.
int mode_numbers(const char *name, int *numbers) {
  // Mode1_X_3 gives 1, -1, 3 and ModeBorderless2_5_1 gives 2, 5, 1. Mode1_2 fails for lack of the
  // second underscore. On failure numbers may already be partly written, so the caller must drop
  // it.
  if (!name || g_support->strnicmp(name, "Mode", 4) != 0) return 1;
  const char *p = name + 4;
  if (g_support->strnicmp(p, "Borderless", 10) == 0) p += 10;
  for (int k = 0; k < 3; ++k) {
    if (*p == 'X' || *p == 'x') {
      numbers[k] = -1;
      ++p;
    } else {
      if (*p < '0' || *p > '9') return 1;
      long v = 0;
      for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 0x7FFFFFFF) return 1;
      }
      numbers[k] = static_cast<int>(v);
    }
    if (k < 2) {
      if (*p != '_') return 1;
      ++p;
    }
  }
  // Text after the third number makes the name invalid, so Mode1_2_3b is refused rather than read
  // as Mode1_2_3.
  return *p ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- document and control

int qvfile_class::complete_docinfo(docinfo *d) {
  // The caller sets duplex_id and manual_duplex beforehand; they choose the duplex section below.
  // An early return leaves d partly filled and match.doc as it was.
  ini_class *ini = description;
  if (!ini || !d) return RES_BAD_DATA;
  ini->set_name("qvfile_class::complete_docinfo");
  if (ini->find_section("Driver") != 0) {
    g_os->errormessage("qvfile_class::complete_docinfo: section 'driver' not found");
    return 1;
  }
  if (required_text(ini, "Module", d->module, sizeof d->module) != 0) return 1;
  if (required_text(ini, "Id", d->printer_id, sizeof d->printer_id) != 0) return 1;
  d->printer_number = opt_int(ini, "Number", 0);
  memset(d->driver_params, 0, sizeof d->driver_params);
  // The item is looked up separately because read_ints returns 0 both for an absent item and for
  // one without integers, and here absence alone is an error.
  if (ini->find_item("Param") != 0) {
    g_os->errormessage("qvfile_class::complete_docinfo: item 'param' not found");
    return 1;
  }
  read_ints(ini, "Param", d->driver_params, 4);
  d->printer_copies = opt_int(ini, "PrinterCopies", 0);

  char section[32];
  orv_format(section, sizeof section, "duplex%d", d->duplex_id);
  int have_section = 0;
  // The printer's own duplex section counts when manual_duplex is 0. Otherwise the name is one of
  // two fixed texts and the parameters come from duplex0: duplex_id 2 or manual_duplex 2 gives the
  // landscape text, other values the portrait one.
  if (ini->find_section(section) == 0 && d->manual_duplex == 0) {
    if (required_text(ini, "Name", d->duplex_name, sizeof d->duplex_name) != 0) return 1;
    have_section = 1;
  } else {
    have_section = ini->find_section("duplex0") == 0;
    const char *name = (d->duplex_id == 2 || d->manual_duplex == 2) ? "Landscape (manual)" : "Portrait (manual)";
    g_support->safe_strcpy(d->duplex_name, name, sizeof d->duplex_name);
    // A missing duplex0 is reported but does not fail the call; the parameters then stay 0.
    if (!have_section)
      g_os->errormessage("qvfile_class::complete_docinfo: section 'duplex%d' not found", d->duplex_id);
  }
  memset(d->duplex_params, 0, sizeof d->duplex_params);
  // read_ints works on the current section, so it runs when one of the two duplex sections was
  // found and is thus the one selected.
  if (have_section) read_ints(ini, "Param", d->duplex_params, 4);
  g_support->safe_strcpy(d->gdi_driver, windows_driver, sizeof d->gdi_driver);
  // The copy is made last, when the record is complete. complete_pageinfo takes the module name
  // from it to choose the built-in overprint values and setting A, so this method has to run
  // before it.
  match.doc = *d;
  match.doc_valid = 1;
  return 0;
}

// Finds the section from control_number, turns its Type text into a code through
// control_type_code, where a negative result means an unknown type, and reads up to 32 parameters,
// with 0 for those not given. A missing Param is no error here, and no copy goes into match.
int qvfile_class::complete_controlinfo(controlinfo *c) {
  ini_class *ini = description;
  if (!ini || !c) return RES_BAD_DATA;
  ini->set_name("qvfile_class::complete_controlinfo");
  char section[32];
  orv_format(section, sizeof section, "Control%d", c->control_number);
  if (ini->find_section(section) != 0) {
    g_os->errormessage("qvfile_class::complete_controlinfo: section 'control' not found");
    return 1;
  }
  const char *type = ini->getitemstring("Type");
  if (!type) return 1;
  int code = control_type_code(type);
  if (code < 0) {
    g_os->errormessage("qvfile_class::complete_controlinfo: param 'control/type' not legal");
    return 1;
  }
  c->control_type = code;
  memset(c->control_params, 0, sizeof c->control_params);
  read_ints(ini, "Param", c->control_params, 32);
  return 0;
}

// ---------------------------------------------------------------- page: the size

int qvfile_class::complete_size(pageinfo *p, int id, const int32_t *op, int depth) {
  // Ids below DESC_USER_NUMBER live in the printer description, the others in the separate list of
  // custom page sizes, which must also have a file loaded.
  ini_class *ini = id < DESC_USER_NUMBER ? description : pagesizes_list;
  if (!ini || !ini->get_file()) return RES_BAD_DATA;
  ini->set_name("qvfile_class::complete_pageinfo");
  char section[32];
  orv_format(section, sizeof section, "Size%d", id);
  if (ini->find_section(section) != 0) {
    g_os->errormessage("qvfile_class::complete_pageinfo: section 'size' not found");
    return 1;
  }
  int custom = id >= DESC_USER_NUMBER;
  int32_t type = 0;
  int32_t base_w = 0, base_h = 0, cx = 0, cy = 0;
  if (custom) {
    int base = 0;
    if (ini->find_item("BaseID") != 0 || ini->first_int(&base) != 0) {
      g_os->errormessage("qvfile_class::complete_pageinfo: custom pagesize base id not found");
      return 1;
    }
    // a custom size rests on a size of the description, never on another custom size
    if (base >= DESC_USER_NUMBER || depth > 0) {
      g_os->errormessage("qvfile_class::complete_pageinfo: custom pagesize base id not found");
      return 1;
    }
    // The base size is completed into the same record first. It supplies what the custom branch
    // does not read itself, such as the minimum margins, the Sizeid text and size_params; the
    // reads below then replace name, size and margins with the custom ones.
    int result = complete_size(p, base, op, depth + 1);
    if (result != 0) return result;
    ini->set_name("qvfile_class::complete_pageinfo");
    // The reads below take items from the current section, so the custom section is selected again
    // after the nested call.
    ini->find_section(section);
    type = opt_int(ini, "Type", 0);
    if (type == 2) {
      base_w = p->width;
      base_h = p->height;
      // Middle of the base size's printable area, rounded up: width 1000 with margins 30 left and
      // 10 right gives 1021 / 2 = 510, halfway between 30 and 990. It must be taken now, because
      // the custom Size and Margins overwrite these fields below.
      cx = static_cast<int32_t>(static_cast<uint32_t>(base_w + p->margin_left - p->margin_right + 1) / 2);
      cy = static_cast<int32_t>(static_cast<uint32_t>(base_h + p->margin_top - p->margin_bottom + 1) / 2);
    }
  }
  if (required_text(ini, "Name", p->pagesize_name, sizeof p->pagesize_name) != 0) return 1;
  // With custom_geometry set, width, height and margins are the caller's and must already be
  // filled in; the Size and Margins items are not read, neither for a base size nor for the custom
  // one on it.
  if (p->custom_geometry) {
    p->margin_bottom_alt = p->margin_bottom;
  } else {
    int r = two_ints(ini, "Size", &p->width, &p->height);
    if (r == 1) {
      g_os->errormessage("qvfile_class::complete_pageinfo: item 'size/size' not found");
      return 1;
    }
    if (r == 2) {
      g_os->errormessage("qvfile_class::complete_pageinfo: param'size/size' not found");
      return 1;
    }
    if (ini->find_item("Margins") != 0) {
      g_os->errormessage("qvfile_class::complete_pageinfo: item 'size/margins' not found");
      return 1;
    }
    int32_t m[5] = {0, 0, 0, 0, 0};
    // The order is left, right, top, bottom and an optional other bottom margin. 3,3,3,12 uses 12
    // for both bottoms, while 3,3,3,12,5 puts 5 into margin_bottom_alt.
    int n = read_ints(ini, "Margins", m, 5);
    if (n < 4) {
      g_os->errormessage("qvfile_class::complete_pageinfo: param'size/margins' not found");
      return 1;
    }
    p->margin_left = m[0];
    p->margin_right = m[1];
    p->margin_top = m[2];
    p->margin_bottom = m[3];
    p->margin_bottom_alt = n >= 5 ? m[4] : m[3];
  }
  // Cleared first, as CDMask may be absent. For a custom size this also drops the base's mask.
  // complete_pageinfo later takes a cd_outer other than 0 as the sign of a disc.
  p->cd_outer = p->cd_inner = 0;
  int r = two_ints(ini, "CDMask", &p->cd_inner, &p->cd_outer);
  if (r == 2) {
    p->cd_outer = p->cd_inner = 0;
    g_os->errormessage("qvfile_class::complete_pageinfo: param 'cdmask' not found");
    return 1;
  }
  // Neutral values: no shift, and a scale of 10000 for full size. They are set again in the pass
  // for a custom size, so an overprint offset given to its base does not carry over.
  p->offset_x = p->offset_y = 0;
  p->scale_x = p->scale_y = 10000;
  p->min_width = p->min_height = 0;

  if (!custom) {
    if (id == 0 && two_ints(ini, "MinSize", &p->min_width, &p->min_height) == 2) {
      g_os->errormessage("qvfile_class::complete_pageinfo: param'size/minsize' not found");
      return 1;
    }
    optional_text(ini, "Sizeid", p->sizeid, sizeof p->sizeid);
    // The ordinary margins serve as minimum until a Minmargins item replaces them, and that item
    // must give four values. A custom size inherits these minimums from its base and is held to
    // them at the end.
    p->min_margin_left = p->margin_left;
    p->min_margin_right = p->margin_right;
    p->min_margin_top = p->margin_top;
    p->min_margin_bottom = p->margin_bottom;
    if (ini->find_item("Minmargins") == 0) {
      int32_t m[4];
      if (read_ints(ini, "Minmargins", m, 4) < 4) {
        g_os->errormessage("qvfile_class::complete_pageinfo: param'size/minmargins' not found");
        return 1;
      }
      p->min_margin_left = m[0];
      p->min_margin_right = m[1];
      p->min_margin_top = m[2];
      p->min_margin_bottom = m[3];
    }
    if (optional_int(ini, "MixBlack", 0, &p->size_mixblack, "qvfile_class::complete_pageinfo: param 'mixblack' not found"))
      return 1;
    if (optional_int(ini, "Borderless", 0, &p->borderless,
                     "qvfile_class::complete_pageinfo: param 'borderless' not found"))
      return 1;
    if (required_params(ini, p->size_params, 4, "qvfile_class::complete_pageinfo: item 'size/param' not found"))
      return 1;
    // Four zero margins mean printing to the edge, so the page is shifted by the left and top
    // overprint. op holds left, right, top, bottom, hence the indexes 0 and 2.
    if (p->margin_left == 0 && p->margin_right == 0 && p->margin_top == 0 && p->margin_bottom == 0) {
      p->offset_x = op[0];
      p->offset_y = op[2];
    }
    // A size of the description ends here; the corrections and minimum checks below apply to
    // custom sizes.
    return 0;
  }

  // a custom size of the page-size list
  if (type == 1) p->borderless = 1;
  if (two_ints(ini, "Offset", &p->offset_x, &p->offset_y) == 2) {
    g_os->errormessage("qvfile_class::complete_pageinfo: param'size/offset' not found");
    return 1;
  }
  if (ini->find_item("Scale") == 0) {
    int32_t sx = 0, sy = 0;
    if (two_ints(ini, "Scale", &sx, &sy) != 0) {
      g_os->errormessage("qvfile_class::complete_pageinfo: param'size/scale' not found");
      return 1;
    }
    p->scale_x = p->scale_y = sx;
  }
  g_os->printlogfile("Custom user pagesize id=%d", id);
  g_os->printlogfile("width=%d height=%d", p->width, p->height);
  g_os->printlogfile("minmargins left=%d right=%d top=%d bottom=%d", p->min_margin_left, p->min_margin_right,
                     p->min_margin_top, p->min_margin_bottom);
  g_os->printlogfile("margins left=%d right=%d top=%d bottom=%d", p->margin_left, p->margin_right, p->margin_top,
                     p->margin_bottom);
  g_os->printlogfile("offset left=%d right=%d scale x=%d y=%d", p->offset_x, p->offset_y, p->scale_x, p->scale_y);
  // Width and height are kept before the types 1 and 2 change them, since the scale shift and the
  // printable width below need the original values.
  int32_t w = p->width, h = p->height;
  if (type == 0) p->cd_outer = p->cd_inner = 0;
  if (type == 1) {
    p->margin_left = p->margin_right = p->margin_top = p->margin_bottom = 0;
    p->min_margin_left = p->min_margin_right = p->min_margin_top = p->min_margin_bottom = 0;
    p->width = w + op[0] + op[1];
    p->height = h + op[2] + op[3];
    // Besides the overprint, half of what scaling takes away is added, which keeps the picture
    // centred: scale 9000 on width 2000 loses 200, so 1000 * 2000 / 20000 = 100 is added. The
    // product is formed in 64 bits because it can exceed 32.
    p->offset_x += op[0] + static_cast<int32_t>((10000 - static_cast<int64_t>(p->scale_x)) * w / 20000);
    p->offset_y += op[2] + static_cast<int32_t>((10000 - static_cast<int64_t>(p->scale_y)) * h / 20000);
    p->cd_outer = p->cd_inner = 0;
    g_os->printlogfile("corrected for borderless: width=%d height=%d", p->width, p->height);
    g_os->printlogfile("offset corrected to left=%d top=%d", p->offset_x, p->offset_y);
    g_os->printlogfile("margins corrected to l,r,t,b=%d,%d,%d,%d", p->margin_left, p->margin_right, p->margin_top,
                       p->margin_bottom);
  }
  if (type == 2) {
    int32_t d = p->cd_outer;
    // Must be worked out before the margins are replaced below; it is the printable width of the
    // custom size itself, not that of the base.
    int32_t printable = w - p->margin_left - p->margin_right;
    p->width = base_w;
    p->height = base_h;
    // Centres the disc on the base's printable area, moved by the Offset item. With cx 510, outer
    // diameter 200 and no offset, left is 410; on a base width of 1000 the right margin becomes
    // 1000 - 200 - 410 = 390, so exactly the diameter remains between them.
    int32_t left = cx + p->offset_x - d / 2;
    int32_t top = cy + p->offset_y - d / 2;
    // The left and top margins are raised to their minimum before right and bottom are derived
    // from them, so that a disc pushed back from the edge keeps its full diameter.
    p->margin_left = left > p->min_margin_left ? left : p->min_margin_left;
    p->margin_top = top > p->min_margin_top ? top : p->min_margin_top;
    p->margin_right = base_w - d - p->margin_left;
    p->margin_bottom = base_h - d - p->margin_top;
    p->offset_x = p->offset_y = d - printable;
    g_os->printlogfile("size corrected to %d %d", p->width, p->height);
    g_os->printlogfile("offset corrected for CD printing to left=%d top=%d", p->offset_x, p->offset_y);
    g_os->printlogfile("margins corrected to l,r,t,b=%d,%d,%d,%d", p->margin_left, p->margin_right, p->margin_top,
                       p->margin_bottom);
    g_os->printlogfile("cdmask %d,%d", p->cd_inner, p->cd_outer);
  }
  // A right minimum larger than the left one is lowered to it: 3 left and 5 right become 3 and 3.
  // This has to come before margin_right is held to that minimum.
  if (p->min_margin_left < p->min_margin_right) p->min_margin_right = p->min_margin_left;
  // signed, so that a negative disc margin is raised to its minimum too
  if (p->margin_left < p->min_margin_left) p->margin_left = p->min_margin_left;
  if (p->margin_right < p->min_margin_right) p->margin_right = p->min_margin_right;
  if (p->margin_top < p->min_margin_top) p->margin_top = p->min_margin_top;
  if (p->margin_bottom < p->min_margin_bottom) p->margin_bottom = p->min_margin_bottom;
  return 0;
}

// ---------------------------------------------------------------- page: resolution selection

int qvfile_class::select_resolution(pageinfo *p) {
  // From here on the record has to be deleted on each way out, after a failed scan as well as at
  // the end.
  description_record *record = new (std::nothrow) description_record;
  if (!record) return RES_NO_MEMORY;
  memset(static_cast<void *>(record), 0, sizeof *record);
  int result = scan_papers(p->cartridge_id, record, 0, nullptr);
  if (result == 0) result = scan_mode(p->cartridge_id, p->base_paper_id, record);
  // When the page's paper has no print modes, the first paper found for the cartridge lends its
  // own, and paper_id changes to it.
  if (result == 0 && record->mode_count == 0 && record->paper_count > 0) {
    p->paper_id = record->papers[0].number;
    result = scan_mode(p->cartridge_id, p->paper_id, record);
  }
  if (result != 0) {
    delete record;
    return result;
  }
  int x = p->app_dpi_x, y = p->app_dpi_y;
  int taken = -1, candidate = -1, matches = 0;
  // Wanted 600x600 in a list of 300, 600, 600, 1200: variant 0 takes the first 600, variant 1 the
  // second, and a higher variant falls back to the second once 1200 is reached. Without an exact
  // match the first mode at least as fine in both directions wins. The outcome depends on the
  // order of the list.
  for (int i = 0; i < record->mode_count; ++i) {
    const mode_entry &m = record->modes[i];
    bool at_least = m.app_dpi_x >= x && m.app_dpi_y >= y;
    if (m.app_dpi_x == x && m.app_dpi_y == y) {
      if (matches == p->resolution_variant) {
        taken = i;
        break;
      }
      ++matches;
      candidate = i;
      continue;
    }
    if (matches == 0) {
      candidate = i;
      if (at_least) {
        taken = i;
        break;
      }
    } else if (at_least) {
      taken = candidate;
      break;
    }
  }
  // The list ended without a decision: the last exact match is used or, when there was none, the
  // last mode of the list.
  if (taken < 0) taken = candidate;
  // neither paper has a print mode: the job's quality stays
  if (taken >= 0) p->quality_id = record->modes[taken].quality_id;
  delete record;
  return 0;
}

// ---------------------------------------------------------------- page: the whole block

int qvfile_class::complete_pageinfo(pageinfo *p) {
  // The order of the steps matters: the size shows whether this is a disc, the profile and disc
  // rules settle paper, cartridge and quality, and the sections read afterwards are found by those
  // ids. On an error p may be partly changed, while match.page keeps its former content.
  ini_class *ini = description;
  if (!ini || !p) return RES_BAD_DATA;
  ini->set_name("qvfile_class::complete_pageinfo");

  struct overprint_entry {
    const char *module;
    int32_t values[4];
  };
  static const overprint_entry overprints[] = {{"Canon", {78, 118, 78, 198}},
                                               {"Epson", {100, 100, 100, 200}},
                                               {"HP", {60, 60, 63, 67}},
                                               {"CanonL", {98, 98, 78, 196}}};
  // A module name not in the table leaves the overprint at 0 unless the description gives its own.
  int32_t op[4] = {0, 0, 0, 0};
  for (const auto &o : overprints)
    if (g_support->stricmp(match.doc.module, o.module) == 0) memcpy(op, o.values, sizeof op);
  if (ini->find_section("Driver") == 0 && ini->find_item("Overprint") == 0) {
    g_os->printlogfile("qvfile_class::complete_pageinfo: reading overprint from driver file");
    int32_t given[4];
    int n = read_ints(ini, "Overprint", given, 4);
    // Values given in the description replace the built-in ones from the left: a single 50 over
    // 78,118,78,198 gives 50,118,78,198.
    for (int i = 0; i < n; ++i) op[i] = given[i];
  }
  int result = complete_size(p, p->pagesize_id, op, 0);
  if (result != 0) return result;
  ini->set_name("qvfile_class::complete_pageinfo");

  char section[48];
  orv_format(section, sizeof section, "Feed%d", p->feed_id);
  if (ini->find_section(section) != 0) {
    g_os->errormessage("qvfile_class::complete_pageinfo: section 'feed' not found");
    return 1;
  }
  if (required_text(ini, "Name", p->feed_name, sizeof p->feed_name) != 0) return 1;
  optional_text(ini, "Feedid", p->feedid, sizeof p->feedid);
  if (required_params(ini, p->feed_params, 4, "qvfile_class::complete_pageinfo: item 'feed/param' not found")) return 1;

  orv_format(section, sizeof section, "Tray%d", p->tray_id);
  if (ini->find_section(section) != 0) {
    g_os->errormessage("qvfile_class::complete_pageinfo: section 'tray%d' not found", p->tray_id);
    return 1;
  }
  if (required_text(ini, "Name", p->tray_name, sizeof p->tray_name) != 0) return 1;
  // Unlike the feed, a tray may lack Param; its values are then 0.
  memset(p->tray_params, 0, sizeof p->tray_params);
  read_ints(ini, "Param", p->tray_params, 4);

  // a user profile imposes its base paper, cartridge and quality
  int profile_cartridge = -1, profile_quality = -1, fixed = 0, free_mark = 0;
  char profile_name[ACCESS_NAME_SIZE] = "";
  char profile_file[OS_PATH_SIZE] = "";
  int user_paper = p->paper_id >= DESC_USER_NUMBER;
  p->base_paper_id = p->paper_id;
  if (user_paper) {
    // -1 in the cartridge or quality means that the profile does not impose one. A negative
    // result, for a profile that yields no base paper, falls back to paper 0.
    int base = get_profile_info(p->paper_id, profile_file, &profile_cartridge, &profile_quality, &fixed, &free_mark,
                                profile_name);
    p->base_paper_id = base < 0 ? 0 : base;
    g_support->safe_strcpy(p->paper_name, profile_name, sizeof p->paper_name);
  } else {
    p->paper_name[0] = 0;
  }
  // A disc whose base paper is 0 gets the paper of class cd, or 0 if there is none. Clearing
  // user_paper keeps the profile's file from replacing match_file further down.
  if (p->cd_outer != 0 && p->base_paper_id == 0) {
    int cd = classname2paper("cd");
    if (cd < 0) cd = 0;
    g_os->printlogfile("qvfile::complete_pageinfo: overriding paper_id %d with %d", p->paper_id, cd);
    p->paper_id = p->base_paper_id = cd;
    user_paper = 0;
  }
  if (profile_cartridge != -1) {
    g_os->printlogfile("qvfile::complete_pageinfo: overriding cartridge_id %d with %d", p->cartridge_id,
                       profile_cartridge);
    p->cartridge_id = profile_cartridge;
  }
  // The profile's quality counts if one of the three marks is set. Selection by resolution is then
  // switched off, as select_resolution would overwrite the quality again.
  if ((fixed || p->profile_quality || free_mark) && profile_quality != -1) {
    g_os->printlogfile("qvfile::complete_pageinfo: overriding quality_id %d with %d", p->quality_id, profile_quality);
    p->quality_id = profile_quality;
    p->select_by_resolution = 0;
  }
  ini->set_name("qvfile_class::complete_pageinfo");

  orv_format(section, sizeof section, "Cartridge%d", p->cartridge_id);
  if (ini->find_section(section) != 0) {
    g_os->errormessage("qvfile_class::complete_pageinfo: section 'cartridge' not found");
    return 1;
  }
  if (required_text(ini, "Name", p->cartridge_name, sizeof p->cartridge_name) != 0) return 1;
  if (required_int(ini, "Color", &p->cartridge_color) != 0) return 1;
  if (required_text(ini, "Matchtable", p->matchtable, sizeof p->matchtable) != 0) return 1;
  if (optional_int(ini, "Overlay", 0, &p->overlay, "qvfile_class::complete_pageinfo: param'cartridge/overlay' not found"))
    return 1;
  if (required_params(ini, p->cartridge_params, 4, "qvfile_class::complete_pageinfo: item 'cartridge/param' not found"))
    return 1;

  orv_format(section, sizeof section, "Paper%d", p->base_paper_id);
  if (ini->find_section(section) != 0) {
    g_os->errormessage("qvfile_class::complete_pageinfo: section 'paper' not found");
    return 1;
  }
  // Read from the section of the original paper. With substitute 12 on a borderless page, the
  // items below come from Paper12 and the print mode is searched for paper 12 too. A substitute
  // named in Paper12 itself is not followed.
  int substitute = opt_int(ini, "BorderlessSubstitutePaper", 0);
  if (p->borderless == 1 && substitute > 0) {
    g_os->printlogfile("qvfile::complete_pageinfo: using substitute borderless paper %d", substitute);
    p->base_paper_id = substitute;
    orv_format(section, sizeof section, "Paper%d", substitute);
    if (ini->find_section(section) != 0) {
      g_os->errormessage("qvfile_class::complete_pageinfo: section 'paper' not found");
      return 1;
    }
  }
  // A name taken from the user profile is kept; the section's name fills in when that is empty.
  if (!p->paper_name[0] && required_text(ini, "Name", p->paper_name, sizeof p->paper_name) != 0) return 1;
  optional_text(ini, "Mediaid", p->mediaid, sizeof p->mediaid);
  if (required_text(ini, "Match", p->match_section, sizeof p->match_section) != 0) return 1;
  // The Match name serves as file name too, until a user profile with a file of its own replaces
  // it below; match_section keeps the description's name.
  g_support->safe_strcpy(p->match_file, p->match_section, sizeof p->match_file);
  if (required_params(ini, p->paper_params, 5, "qvfile_class::complete_pageinfo: item 'paper/param' not found"))
    return 1;
  if (required_int(ini, "Gamma", &p->paper_gamma) != 0) return 1;
  if (required_int(ini, "Saturation", &p->paper_saturation) != 0) return 1;
  struct optional_paper {
    const char *item;
    int def;
    int32_t *field;
    const char *message;
  };
  const optional_paper optionals[] = {
      {"Mirrorprint", 0, &p->mirrorprint, "qvfile_class::complete_pageinfo: param 'paper/mirror' not found"},
      {"Screengamma", 100, &p->screengamma, "qvfile_class::complete_pageinfo: param 'paper/sc' not found"},
      {"GreyPhotoInPrinter", 0, &p->grey_photo_in_printer,
       "qvfile_class::complete_pageinfo: param 'paper/gpip' not found"},
      {"MixBlack", 0, &p->paper_mixblack, "qvfile_class::complete_pageinfo: param 'paper/mixblack' not found"},
  };
  for (const auto &o : optionals)
    if (optional_int(ini, o.item, o.def, o.field, o.message)) return 1;
  if (user_paper && get_profile_info(p->paper_id, profile_file, nullptr, nullptr, nullptr, nullptr, nullptr) >= 0 &&
      profile_file[0])
    g_support->safe_strcpy(p->match_file, profile_file, sizeof p->match_file);

  // Has to come after the cartridge and base paper are settled, since the modes are looked up by
  // them, and before the search below, which uses the quality chosen here.
  if (p->select_by_resolution) {
    result = select_resolution(p);
    if (result != 0) return result;
  }

  // the print mode
  ini->set_name("qvfile_class::complete_pageinfo");
  const char *best_specific = nullptr, *best_any = nullptr;
  int dist_specific = 0, dist_any = 0;
  // Finds the mode nearest in quality. One naming the paper beats one with X for the paper at any
  // distance: for quality 3, Mode1_5_1 wins over Mode1_X_3 on paper 5. On a tie the earlier
  // section stays. The name pointers are kept, so they must remain valid while the search goes on.
  for (const char *s = ini->first_section(); s; s = ini->next_section()) {
    if (g_support->strnicmp(s, "Mode", 4) != 0) continue;
    int numbers[3];
    if (mode_numbers(s, numbers) != 0) continue;
    int cart = numbers[0], paper = numbers[1], quality = numbers[2];
    int mode_borderless = opt_int(ini, "Borderless", 1);
    int mode_mono = opt_int(ini, "Monochrome", 1);
    // A mode without these items suits both borderless and monochrome pages, because the default
    // is 1; an explicit 0 excludes it.
    if ((p->borderless == 1 && mode_borderless == 0) || (p->color_mode < 2 && mode_mono == 0)) {
      g_os->printlog_text("qvfile::complete_pageinfo: skipping ");
      g_os->printlog_text(s);
      g_os->printlogfile("");
      // If the skipped mode is the one asked for, the next quality number is sought instead: with
      // quality 2 excluded, the search goes on for 3.
      if (paper == p->base_paper_id && quality == p->quality_id) ++p->quality_id;
      continue;
    }
    if (cart != -1 && cart != p->cartridge_id) continue;
    if (paper != -1 && paper != p->base_paper_id) continue;
    int dist = abs(quality - p->quality_id);
    if (paper != -1) {
      if (!best_specific || dist < dist_specific) {
        best_specific = s;
        dist_specific = dist;
      }
      // An exact quality for the named paper cannot be bettered, so the search ends.
      if (dist == 0) break;
    } else if (!best_specific && (!best_any || dist < dist_any)) {
      best_any = s;
      dist_any = dist;
    }
  }
  p->mode_exact = ((best_specific && dist_specific == 0) || (best_any && dist_any == 0)) ? 1 : 0;
  const char *chosen = best_specific ? best_specific : best_any;
  if (!chosen) {
    g_os->errormessage("qvfile_class::complete_pageinfo: section 'mode' not found");
    return 1;
  }
  // The search has moved the current section on, so the chosen one is selected again before its
  // items are read.
  ini->find_section(chosen);
  if (required_text(ini, "Name", p->mode_name, sizeof p->mode_name) != 0) return 1;
  if (required_text(ini, "Description", p->mode_description, sizeof p->mode_description) != 0) return 1;
  if (required_text(ini, "Curves", p->curves_name, sizeof p->curves_name) != 0) return 1;
  optional_text(ini, "Weave", p->weave, sizeof p->weave);
  if (required_params(ini, p->mode_params, 5, "qvfile_class::complete_pageinfo: item 'mode/param' not found")) return 1;
  struct dpi_item {
    const char *item, *missing, *x, *y;
    int32_t *fx, *fy;
  };
  // app_dpi_x and app_dpi_y held the resolution asked for, which select_resolution compared; from
  // here they hold that of the chosen mode.
  const dpi_item dpis[] = {
      {"ApplicationDPI", "qvfile_class::complete_pageinfo: item 'mode/applicationdpi' not found",
       "qvfile_class::complete_pageinfo: param 'mode/xapplicationdpi' not found",
       "qvfile_class::complete_pageinfo: param 'mode/yapplicationdpi' not found", &p->app_dpi_x, &p->app_dpi_y},
      {"PrinterDPI", "qvfile_class::complete_pageinfo: item 'mode/printerdpi' not found",
       "qvfile_class::complete_pageinfo: param 'mode/xprinterdpi' not found",
       "qvfile_class::complete_pageinfo: param 'mode/yprinterdpi' not found", &p->printer_dpi_x, &p->printer_dpi_y},
  };
  for (const auto &d : dpis) {
    if (ini->find_item(d.item) != 0) {
      g_os->errormessage(d.missing);
      return 1;
    }
    int x = 0, y = 0;
    if (ini->first_int(&x) != 0) {
      g_os->errormessage(d.x);
      return 1;
    }
    if (ini->next_int(&y) != 0) {
      g_os->errormessage(d.y);
      return 1;
    }
    *d.fx = x;
    *d.fy = y;
  }
  // Colour and dither resolution start as the printer's, and each axis is replaced separately:
  // PrinterDPI 1440,720 with a DitherDPI of 360 gives 360 by 720.
  p->color_dpi_x = p->dither_dpi_x = p->printer_dpi_x;
  p->color_dpi_y = p->dither_dpi_y = p->printer_dpi_y;
  int32_t given[2];
  int n = read_ints(ini, "PrinterColorDPI", given, 2);
  if (n > 0) p->color_dpi_x = given[0];
  if (n > 1) p->color_dpi_y = given[1];
  n = read_ints(ini, "DitherDPI", given, 2);
  if (n > 0) p->dither_dpi_x = given[0];
  if (n > 1) p->dither_dpi_y = given[1];

  // printer settings A to T
  for (int j = 0; j < ACCESS_SETTINGS; ++j) {
    // Cleared before the lookup, so a setting without a section ends up empty instead of keeping
    // old values.
    p->setting_names[j][0] = 0;
    p->choice_names[j][0] = 0;
    memset(p->setting_values[j], 0, sizeof p->setting_values[j]);
    orv_format(section, sizeof section, "Setting%c", 'A' + j);
    if (ini->find_section(section) != 0) continue;
    if (ini->find_item("Name") != 0 || !ini->first_param()) {
      g_os->errormessage("qvfile_class::complete_pageinfo: item 'setting/name' not found");
      return 1;
    }
    g_support->safe_strcpy(p->setting_names[j], ini->first_param(), ACCESS_NAME_SIZE);
    char item[32];
    orv_format(item, sizeof item, "Choice%d", p->setting_choices[j]);
    if (ini->find_item(item) != 0) {
      g_os->errormessage("qvfile_class::complete_pageinfo: item 'setting/choice' not found");
      return 1;
    }
    const char *value = ini->first_param();
    // A choice holds four numbers and then its name: 1,0,0,2,Fine gives the values 1, 0, 0, 2 and
    // the name Fine. After the loop value points to the name; null means that a number or the name
    // is missing.
    for (int k = 0; k < 4 && value; ++k) {
      p->setting_values[j][k] = atoi(value);
      value = ini->next_param();
    }
    if (!value) {
      g_os->errormessage("qvfile_class::complete_pageinfo: param 'setting/choice/name' not found");
      return 1;
    }
    g_support->safe_strcpy(p->choice_names[j], value, ACCESS_NAME_SIZE);
  }
  // Built-in print direction for this module when the description has no SettingA. The loop above
  // has already cleared the values, so the last two stay 0.
  if (ini->find_section("SettingA") != 0 && g_support->stricmp(match.doc.module, "EPSON") == 0) {
    int choice = p->setting_choices[0];
    g_support->safe_strcpy(p->setting_names[0], "Print Direction", ACCESS_NAME_SIZE);
    const char *name = choice == 1 ? "Unidirectional" : choice == 2 ? "Bidirectional" : "Default";
    g_support->safe_strcpy(p->choice_names[0], name, ACCESS_NAME_SIZE);
    p->setting_values[0][0] = 1;
    p->setting_values[0][1] = choice;
  }

  // These defaults stand when there is no Default section; the same values are used for an item
  // missing from it.
  p->rgb_profile_gamma = 0;
  p->profile_icc_mode = 2;
  if (ini->find_section("Default") == 0) {
    p->rgb_profile_gamma = opt_int(ini, "RgbProfileGamma", 0);
    p->profile_icc_mode = opt_int(ini, "ProfileICCMode", 2);
  }
  // Copied at the very end, so the stored page holds the corrected ids and the data of the chosen
  // mode.
  match.page = *p;
  return 0;
}
