// The job's options onto the pipeline records: document info, page info, the job
// adjustments and the colour adjustments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "mosaicor/engine/qvfilter.h"

namespace {

// The position in this list is the value stored in adjust->intent, so the order must not change:
// "none_0" is 0 and makes setup_color_params drop colour management, "perception_0" is 1 and the
// default, "colorimetric-relative_1" is 6. The search in map_options counts to 8 and must follow
// the length of the list.
const char *const intent_keywords[] = {"none_0",      "perception_0",          "perception-wide_1",
                                       "perception-inksave_1", "saturation_1", "colorimetric-absolute_1",
                                       "colorimetric-relative_1", "colorimetric-relativebpc_1"};

// The index of value in a keyword list (compared exactly), -1 when it is none of them.
int keyword_index(const char *value, const char *(*name)(int)) {
  // The loop has no bound of its own: name must return null or an empty string after its last
  // entry. An empty entry in the middle would hide those behind it.
  for (int i = 0;; ++i) {
    const char *k = name(i);
    if (!k || !*k) return -1;
    if (strcmp(k, value) == 0) return i;
  }
}

// The value names the entry by the PPD keyword of its name or label, or by the name itself.
int matches(const char *value, const char *a, const char *b) {
  // Either name may be null and is then skipped. match_ppd_keyword returns 0 for a match, as
  // stricmp does.
  for (const char *n : {a, b})
    if (n && (qvfile_class::match_ppd_keyword(value, n) == 0 || g_support->stricmp(value, n) == 0)) return 1;
  return 0;
}

// Builds a bit mask from the twenty options prefix0 to prefix19. An option that is missing, zero
// or not a number clears its bit, while bits 20 to 31 always stay set. With only number 0 switched
// on the result is 0xFFF00001, so a mask with no channel chosen is not zero.
int set_channel_mask(qvfilter_class *f, ini_class *list, const char *prefix) {
  uint32_t mask = 0xFFFFFFFFu;
  char name[64];
  for (int n = 0; n < 20; ++n) {
    orv_format(name, sizeof name, "%s%d", prefix, n);
    const char *v = f->get_job_option(name, list, nullptr);
    if (v && atoi(v) != 0) mask |= 1u << n;
    else mask &= ~(1u << n);
  }
  return static_cast<int32_t>(mask);
}

// A custom page takes the margins of the description's first page size.
void set_custom_page(pageinfo *page, const description_record *d, int32_t w, int32_t h) {
  // The id 0 goes together with custom_geometry, which tells that width and height, in thousandths
  // of an inch, describe the page. Without any page size in the description the margins keep what
  // the record held before.
  page->pagesize_id = 0;
  page->custom_geometry = 1;
  page->width = w;
  page->height = h;
  if (d->pagesize_count > 0) {
    page->margin_left = d->pagesizes[0].margin_left;
    page->margin_right = d->pagesizes[0].margin_right;
    page->margin_top = d->pagesizes[0].margin_top;
    page->margin_bottom = d->pagesizes[0].margin_bottom;
  }
}

}  // namespace

// Returns the error code itself, so that a caller can log and leave in one statement.
int qvfilter_class::refused(const char *option, const char *value) {
  char text[400];
  orv_format(text, sizeof text, "qvfilter::initialize_job_options: option %s: value '%s' is not one of its choices",
             option, value);
  // The value is job text and may contain a percent sign, so the finished line goes to
  // errormessage_text and not to errormessage, which takes a format.
  g_os->errormessage_text(text);
  return RES_BAD_DATA;
}

// The printer's custom sizes: those of the description's custom size entry, none when it
// offers no custom size.
int qvfilter_class::check_custom_size(const char *option, int32_t width, int32_t height) {
  // The first entry marked custom sets the limits, and the limits themselves are allowed. Width
  // and height are each held against their own range without trying the page turned: where the
  // width ends at 13000 and the height at 19000, a page of 19000 x 13000 is refused.
  const description_record *d = descr;
  const pagesize_entry *e = nullptr;
  if (d->custom_page_size)
    for (int i = 0; i < d->pagesize_count && !e; ++i)
      if (d->pagesizes[i].custom == 1) e = &d->pagesizes[i];
  char text[400];
  if (!e) {
    orv_format(text, sizeof text, "option %s: the printer takes no custom page size (%d x %d thousandths of an inch asked)",
               option, width, height);
  } else if (width < e->min_width || height < e->min_height || width > e->max_width || height > e->max_height) {
    orv_format(text, sizeof text,
               "option %s: the page size %d x %d is outside the printer's limits of %d x %d to %d x %d (thousandths of "
               "an inch)",
               option, width, height, e->min_width, e->min_height, e->max_width, e->max_height);
  } else {
    return 0;
  }
  fprintf(stderr, "OrvantisMosaicor: %s\n", text);
  g_os->errormessage_text((std::string("qvfilter::initialize_job_options: ") + text).c_str());
  return RES_BAD_DATA;
}

// A whole number option within its bounds; a value outside them is refused.
int qvfilter_class::bounded_option(ini_class *list, const char *name, int32_t def, int32_t low, int32_t high,
                                   int32_t *value) {
  // *value gets the default before anything is checked, so it is set on every way out, a refusal
  // included.
  const char *v = get_job_option(name, list, nullptr);
  *value = def;
  if (!v || !*v) return 0;
  char *end = nullptr;
  // Reads the leading number only, so "12abc" counts as 12. A number too large for long comes back
  // as the largest long and fails the range test below.
  long n = strtol(v, &end, 10);
  if (end == v) return 0;  // not a number: the default stays, as for the other number options
  if (n < low || n > high) {
    char text[400];
    orv_format(text, sizeof text, "option %s: value '%s' is outside %d to %d", name, v, low, high);
    fprintf(stderr, "OrvantisMosaicor: %s\n", text);
    g_os->errormessage_text((std::string("qvfilter::initialize_job_options: ") + text).c_str());
    return RES_BAD_DATA;
  }
  *value = static_cast<int32_t>(n);
  return 0;
}

// Finds the driver, opens and scans its description, maps the options against it and derives the
// colour parameters. Each step runs only when the one before succeeded: map_options needs the
// scanned description, and setup_color_params needs the adjustments map_options stores. The
// records from alloc_job_options must exist.
int qvfilter_class::initialize_job_options(ini_class *list) {
  // A driver name set from the configuration wins over the PrinterDriver option of the job.
  const char *driver = driver_name && *driver_name ? driver_name : get_job_option("PrinterDriver", list, nullptr);
  if (!driver || !*driver) {
    g_os->errormessage("qvfilter::initialize_job_options: could not determine printer driver");
    return RES_BAD_DATA;
  }
  // Both spellings are compared here because the hyphens are replaced only in the copy made below.
  gdi_printer = g_support->stricmp(driver, "Universal_Windows") == 0 || g_support->stricmp(driver, "Universal-Windows") == 0;
  g_support->safe_strcpy(doc->description_name, driver, sizeof doc->description_name);
  for (char *c = doc->description_name; *c; ++c)
    if (*c == '-') *c = '_';
  // A Windows printer is looked up by its queue name with the flag 1, any other driver by its
  // description name with hyphens turned into underscores: "abc-12" opens as "abc_12".
  int rc = gdi_printer ? reader->open_description_file(output_printer ? output_printer : "", 1)
                       : reader->open_description_file(doc->description_name, 0);
  if (rc == 0) {
    // Emptied before each scan, since reinit_job comes here again with a record that is already
    // filled.
    memset(static_cast<void *>(descr), 0, sizeof *descr);
    rc = reader->scan_description_file(descr);
  }
  if (rc == 0) rc = map_options(list);
  if (rc == 0) setup_color_params();
  // the description stays open: the job description takes its names and profiles
  // after the probe (it is closed with the reader in free_job)
  return rc;
}

// Reads a number option with "%d"; a value that is not a number keeps the default.
static int32_t number_option(qvfilter_class *f, ini_class *list, const char *name, int32_t def,
                             const char *alternative = nullptr) {
  // alternative is a second option name handed on to the lookup. The result is not held to any
  // range, so a caller that needs limits has to test it or use bounded_option.
  const char *v = f->get_job_option(name, list, alternative);
  if (!v || !*v) return def;
  int n = 0;
  // "%d" stops at the first character that does not belong to the number, so "50%" is accepted as
  // 50.
  if (sscanf(v, "%d", &n) != 1) {
    char text[400];
    orv_format(text, sizeof text, "qvfilter::initialize_job_options: option %s: '%s' is not a number, default %d kept",
               name, v, def);
    g_os->printlog_text(text);
    g_os->printlogfile("");
    return def;
  }
  return n;
}

// Each group starts from the description's default and lets the job's option replace it. The order
// matters: the cartridge selects the papers, cartridge and paper together select a Windows
// printer's modes, and screen printing overrides the colour model last. The first refused option
// ends the work, leaving the records partly filled, so a failed result must not be used.
int qvfilter_class::map_options(ini_class *list) {
  description_record *d = descr;
  const char *v;
  request = job_page_request{};

  // cartridge
  page->cartridge_id = d->default_cartridge;
  page->cartridge_color = 0;
  // Name and colour come from the default entry first, so they are also right for a job that names
  // no cartridge.
  for (int i = 0; i < d->cartridge_count; ++i)
    if (d->cartridges[i].number == d->default_cartridge) {
      g_support->safe_strcpy(page->cartridge_name, d->cartridges[i].name ? d->cartridges[i].name : "",
                             sizeof page->cartridge_name);
      page->cartridge_color = d->cartridges[i].color;
    }
  if ((v = get_job_option("CartridgeType", list, "InkType")) && *v) {
    g_support->safe_strcpy(page->cartridge_name, v, sizeof page->cartridge_name);
    int found = 0;
    // The search does not stop at a hit, so the last matching entry decides when several match.
    for (int i = 0; i < d->cartridge_count; ++i)
      if (matches(v, d->cartridges[i].name, d->cartridges[i].label)) {
        page->cartridge_id = d->cartridges[i].number;
        page->cartridge_color = d->cartridges[i].color;
        found = 1;
      }
    if (!found) return refused("CartridgeType", v);
  }

  // paper
  page->paper_id = d->default_paper;
  // Has to follow the cartridge choice: it gets the chosen id and fills the papers searched below.
  int rc = reader->scan_papers(page->cartridge_id, d, 0, short_name);
  if (rc != 0) return rc;
  // Marks the four Windows settings as not chosen. An option that matches an entry replaces its
  // mark further down.
  if (gdi_printer) win_settings.media_type = win_settings.input_bin = win_settings.page_size = win_settings.quality = WINPT_KEEP;
  request.no_color_management = 0;
  request.rgb_paper = 0;
  if ((v = get_job_option("MediaType", list, nullptr)) && *v) {
    g_support->safe_strcpy(page->paper_name, v, sizeof page->paper_name);
    int n = 0, found = 0;
    char tail = 0;
    // The extra "%c" catches trailing text: "Custom12" converts one value and is taken as paper
    // number 12, while "Custom12x" converts two and is compared as a name.
    if (sscanf(v, "Custom%d%c", &n, &tail) == 1) {
      for (int i = 0; i < d->paper_total; ++i)
        if (d->papers[i].number == n) found = 1;
      // The number counts only when the scanned list holds a paper with it; otherwise the option
      // is refused below.
      if (found) page->paper_id = n;
    } else {
      for (int i = 0; i < d->paper_total; ++i)
        if (matches(v, d->papers[i].name, d->papers[i].label)) {
          page->paper_id = d->papers[i].number;
          if (gdi_printer && d->papers[i].has_devmode_id) win_settings.media_type = d->papers[i].devmode_id;
          found = 1;
        }
    }
    if (!found) return refused("MediaType", v);
  }

  // page size: "media" of the command line wins over PageRegion and PageSize
  page->pagesize_id = d->default_pagesize;
  page->custom_geometry = 0;
  char size_name[ACCESS_NAME_SIZE * 4] = "";
  const char *option_name = "PageSize";
  if ((v = get_job_option("media", list, nullptr)) && *v) {
    g_support->safe_strcpy(size_name, v, sizeof size_name);
    option_name = "media";
  }
  // get_job_option does not tell where a value came from, so the CMD section is asked directly.
  // Only a media option there keeps PageRegion and PageSize from being read; one from another
  // source is replaced by them when they are present.
  int cmd_media = list->find_section("CMD") == 0 && list->find_item("media") == 0 && list->first_param() &&
                  *list->first_param();
  if (!cmd_media && (v = get_job_option("PageRegion", list, "PageSize")) && *v) {
    g_support->safe_strcpy(size_name, v, sizeof size_name);
    option_name = "PageSize";
  }
  if (size_name[0]) {
    g_support->safe_strcpy(page->pagesize_name, size_name, sizeof page->pagesize_name);
    int32_t w = 0, h = 0;
    int n = 0;
    char tail = 0;
    // Three spellings are told apart: "Custom." followed by a size, "Custom" followed by an entry
    // number, and the name of an entry. The prefix with the dot is tested first, since it carries
    // its own dimensions.
    if (strncmp(size_name, "Custom.", 7) == 0) {
      if (parse_custom_pagesize(size_name + 7, &w, &h) != 0 || w <= 0 || h <= 0)
        return refused(option_name, size_name);
      set_custom_page(page, d, w, h);
    } else if (sscanf(size_name, "Custom%d%c", &n, &tail) == 1) {
      page->pagesize_id = n;
      for (int i = 0; i < d->pagesize_count; ++i)
        if (gdi_printer && d->pagesizes[i].number == n) {
          win_settings.page_size = WINPT_CUSTOM_SIZE;
          win_settings.custom_width = d->pagesizes[i].width;
          win_settings.custom_height = d->pagesizes[i].height;
        }
    } else {
      int found = 0;
      for (int i = 0; i < d->pagesize_count; ++i) {
        const pagesize_entry &e = d->pagesizes[i];
        if (!matches(size_name, e.name, e.label)) continue;
        page->pagesize_id = e.number;
        if (gdi_printer) {
          win_settings.page_size = e.windows_paper;
          // The Windows driver is asked for a borderless page only when all four margins of the
          // entry are zero.
          win_settings.borderless = e.margin_left == 0 && e.margin_right == 0 && e.margin_top == 0 && e.margin_bottom == 0;
        }
        found = 1;
      }
      if (!found) return refused(option_name, size_name);
    }
  }
  // Comes after the named sizes and therefore wins over them. "8500x11000" is a page of 8.5 by 11
  // inches, and "none" leaves the earlier choice alone.
  if ((v = get_job_option("CustomPageSize", list, nullptr)) && *v && strcmp(v, "none") != 0) {
    int32_t w = 0, h = 0;
    if (sscanf(v, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 10000000 || h > 10000000)
      return refused("CustomPageSize", v);
    set_custom_page(page, d, w, h);
    // Remembered so that a later refusal names the option the size really came from.
    option_name = "CustomPageSize";
  }
  // a custom size the printer cannot take is refused before anything renders: Ghostscript
  // and the printer would otherwise get a page of any size
  // (a Windows printer's own driver checks its sizes itself)
  if (page->custom_geometry && !gdi_printer && (rc = check_custom_size(option_name, page->width, page->height)) != 0)
    return rc;

  // input slot and output bin
  page->feed_id = d->default_feed;
  if ((v = get_job_option("InputSlot", list, nullptr)) && *v) {
    g_support->safe_strcpy(page->feed_name, v, sizeof page->feed_name);
    int found = 0;
    for (int i = 0; i < d->feed_count; ++i)
      if (matches(v, d->feeds[i].name, d->feeds[i].label)) {
        page->feed_id = d->feeds[i].number;
        if (gdi_printer) win_settings.input_bin = d->feeds[i].devmode_id;
        found = 1;
      }
    // An unknown slot is refused only when the description lists slots. Without a list the default
    // id stays and just the name is kept; the output bin below follows the same rule.
    if (!found && d->feed_count > 0) return refused("InputSlot", v);
  }
  page->tray_id = d->default_tray;
  if ((v = get_job_option("OutputBin", list, nullptr)) && *v) {
    g_support->safe_strcpy(page->tray_name, v, sizeof page->tray_name);
    int found = 0;
    for (int i = 0; i < d->tray_count; ++i)
      if (matches(v, d->trays[i].name, d->trays[i].label)) {
        page->tray_id = d->trays[i].number;
        found = 1;
      }
    if (!found && d->tray_count > 0) return refused("OutputBin", v);
  }

  // quality and resolution
  page->quality_id = d->default_quality;
  page->select_by_resolution = 0;
  if ((v = get_job_option("Resolution", list, nullptr)) && *v) {
    g_support->safe_strcpy(page->mode_name, v, sizeof page->mode_name);
    // For other than Windows printers three spellings are read: "600x600x2dpi", "600x600dpi_2" and
    // "602x600dpi" all give 600 x 600 with subcode 2. The "%n" position must be the end of the
    // text, so anything after the pattern leads to a refusal.
    int x = 0, y = 0, sub = 0;
    if (gdi_printer) {
      // The list of modes depends on the cartridge and the paper, so it can be scanned only now
      // that both are settled.
      rc = reader->scan_mode(page->cartridge_id, page->paper_id, d);
      if (rc != 0) return rc;
      request.resolution_given = 1;
      request.resolution_subcode = 0;
      int found = 0;
      for (int i = 0; i < d->mode_count; ++i) {
        const mode_entry &m = d->modes[i];
        // The first entry is always loaded and a later match overwrites it. Loading it does not
        // count as a hit; its name is tested separately below, so a keyword that matches no entry
        // is still refused.
        if (i == 0 || (m.name && qvfile_class::match_ppd_keyword(v, m.name) == 0)) {
          request.resolution_x = m.app_dpi_x;
          request.resolution_y = m.app_dpi_y;
          request.mode_values[0] = m.printer_dpi_x;
          request.mode_values[1] = m.printer_dpi_y;
          win_settings.quality = m.devmode_id;
          if (i > 0) found = 1;
        }
        if (i == 0 && m.name && qvfile_class::match_ppd_keyword(v, m.name) == 0) found = 1;
      }
      if (!found) return refused("Resolution", v);
    } else if (int end = 0; sscanf(v, "%dx%dx%ddpi%n", &x, &y, &sub, &end) == 3 && end > 0 && v[end] == 0) {
    } else if (end = 0; sscanf(v, "%dx%ddpi_%d%n", &x, &y, &sub, &end) == 3 && end > 0 && v[end] == 0) {
    } else if (end = 0; sscanf(v, "%dx%ddpi%n", &x, &y, &end) == 2 && end > 0 && v[end] == 0) {
      // In the short form the last digit of the horizontal resolution carries the subcode: 602
      // splits into 600 and 2.
      sub = x % 10;
      x -= sub;
    } else {
      return refused("Resolution", v);
    }
    if (!gdi_printer) {
      // Tested after the split, so "5x600dpi" is refused as well: its 5 becomes the subcode and
      // leaves a width of 0.
      if (x <= 0 || y <= 0 || x > 100000 || y > 100000 || sub < 0 || sub > 9) return refused("Resolution", v);
      request.resolution_given = 1;
      request.resolution_x = x;
      request.resolution_y = y;
      request.resolution_subcode = sub;
    }
  }

  adjust->color_bits = number_option(this, list, "kalmColorBits", 8);
  if (adjust->color_bits != 8 && adjust->color_bits != 16) return refused("kalmColorBits", get_job_option("kalmColorBits", list, nullptr));

  // colour model
  page->color_mode = d->default_colormode;
  if ((v = get_job_option("ColorModel", list, nullptr)) && *v) {
    // The position in the keyword list is itself the stored mode; duplex, sides and dithering work
    // the same way.
    int i = keyword_index(v, qvfile_class::colormodel_name);
    if (i < 0) return refused("ColorModel", v);
    page->color_mode = i;
  }

  // duplex
  doc->duplex_id = d->default_duplex;
  if ((v = get_job_option("Duplex", list, nullptr)) && *v) {
    int i = keyword_index(v, qvfile_class::duplex_name);
    if (i < 0) return refused("Duplex", v);
    doc->duplex_id = i;
  }
  // Read after Duplex and written to the same field, so sides wins when a job carries both.
  if ((v = get_job_option("sides", list, nullptr)) && *v) {
    int i = keyword_index(v, qvfile_class::sides_name);
    if (i < 0) return refused("sides", v);
    doc->duplex_id = i;
  }
  adjust->duplex_variant = 0;
  if ((v = get_job_option("Duplexadvanced", list, nullptr)) && *v) {
    int i = keyword_index(v, qvfile_class::duplexadvanced_name);
    if (i < 0) return refused("Duplexadvanced", v);
    adjust->duplex_variant = i;
  }

  // percent of the page added on each side of a borderless print
  if ((rc = bounded_option(list, "kalmBorderlessExpand", 2, 0, 100, &adjust->borderless_expand)) != 0) return rc;
  adjust->autorotate_on_roll = number_option(this, list, "kalmAutorotateOnRoll", 0);

  page->dithering = d->default_dithering;
  if ((v = get_job_option("Dithering", list, nullptr)) && *v) {
    int i = keyword_index(v, qvfile_class::dithering_name);
    if (i < 0) return refused("Dithering", v);
    page->dithering = i;
  }

  // copies and collate
  if ((v = get_job_option("copies", list, nullptr)) && *v) {
    int n = 0;
    // Replaces the count given to set_job, within the same limits of 1 to 9999 as the command
    // line. Here a value that is not a number is refused and no default stands in.
    if (sscanf(v, "%d", &n) != 1 || n < 1 || n > 9999) return refused("copies", v);
    copies = n;
  }
  if ((v = get_job_option("collate", list, nullptr))) {
    int n = 1;
    // The option alone means yes: without a number it gives 1, while "0" switches collating off.
    collate = sscanf(v, "%d", &n) == 1 ? n : 1;
  } else if (get_job_option("nocollate", list, nullptr)) {
    collate = 0;
  }

  adjust->no_print = number_option(this, list, "kalmNoPrint", 0);
  page->mirror = number_option(this, list, "kalmMirror", 0);
  doc->duplex_adjust = number_option(this, list, "kalmDuplexAdjust", 0);
  adjust->color_correction = number_option(this, list, "ColorCorrection", 1);
  adjust->color_gamma = number_option(this, list, "kalmColorGamma", 1);
  adjust->gamut = number_option(this, list, "kalmGamut", 0);
  adjust->intensity = number_option(this, list, "kalmIntensity", 0);
  adjust->screen_inksaturation = number_option(this, list, "kalmScreenInksaturation", 100);
  adjust->screen_mode = number_option(this, list, "kalmScreenmode", 0);

  // screens
  request.halftone_preset = number_option(this, list, "kalmScreenHalftonePreset", 0);
  // The first channel has no suffix, so its options are plain "kalmScreenLPI" and
  // "kalmScreenLPI2".
  const char *const channels[4] = {"", "Cyan", "Magenta", "Yellow"};
  char n1[64], n2[64];
  for (int c = 0; c < 4; ++c) {
    orv_format(n1, sizeof n1, "kalmScreenLPI%s", channels[c]);
    orv_format(n2, sizeof n2, "kalmScreenLPI%s2", channels[c]);
    // Kept in thousandths, with the second option adding tenths: 55 and 5 give 55500. The
    // remainder keeps that addition below 2000, and the default is 50000.
    page->lpi[c] = number_option(this, list, n1, 50) * 1000 + (number_option(this, list, n2, 0) % 20) * 100;
    orv_format(n1, sizeof n1, "kalmScreenAngle%s", channels[c]);
    orv_format(n2, sizeof n2, "kalmScreenAngle%s2", channels[c]);
    // Also in thousandths: 22 and 5 give 22500. Here the second option can add up to 4900.
    page->angle[c] = number_option(this, list, n1, 45) * 1000 + (number_option(this, list, n2, 0) % 50) * 100;
  }
  page->dot_shape = number_option(this, list, "kalmScreenShape", 3);
  page->min_drop_size = number_option(this, list, "kalmScreenInkDropSize", 1);
  page->x_correction = number_option(this, list, "kalmScreenPrintWidthCorrection", 0);
  page->y_correction = number_option(this, list, "kalmScreenPrintLengthCorrection", 0);
  request.screen_channel_mask = set_channel_mask(this, list, "kalmScreenCartridge");

  // screen printing
  for (int i = 0; i < d->paper_total; ++i)
    if (d->papers[i].number == page->paper_id && request.rgb_paper) adjust->screen_mode = 0;
  int sm = adjust->screen_mode;
  // Three classes come out of the mode: 0 is no screen printing, 5 and 6 give 2, and every other
  // value gives 1.
  request.screen_printing = sm == 0 ? 0 : (sm == 5 || sm == 6) ? 2 : 1;
  page->screen_mode = request.screen_printing;
  // Must stay behind the ColorModel option, because screen printing overrides that choice: modes
  // 2, 4 and 6 set colour mode 7, the others 0. Mode 6 thus ends as class 2 with colour mode 7,
  // and mode 3 as class 1 with colour mode 0.
  if (sm) page->color_mode = (sm == 2 || sm == 4 || sm == 6) ? 7 : 0;

  // direct to film
  page->dtf_white_intensity = number_option(this, list, "kalmDTFWhiteIntensity", 100);
  page->dtf_black_intensity = number_option(this, list, "kalmDTFBlackIntensity", 100);
  page->dtf_choke = number_option(this, list, "kalmDTFChoke", 100);
  page->dtf_threshold = number_option(this, list, "kalmDTFThreshold", 100);
  page->dtf_maskmode = number_option(this, list, "kalmDTFMaskMode", 0);
  page->dtf_white_on_top = number_option(this, list, "kalmDTFWhiteOnTop", 1);
  request.dtf_white_mask = set_channel_mask(this, list, "kalmDTFWhiteCartridge");

  // the remaining adjustments
  adjust->shadows = number_option(this, list, "kalmShadows", 0);
  adjust->gamma = number_option(this, list, "kalmGamma", 0);
  // beyond these the brightness factor stays at its own limits of 20 and 500 %
  if ((rc = bounded_option(list, "kalmBrightness", 0, -100, 200, &adjust->brightness)) != 0) return rc;
  adjust->contrast = number_option(this, list, "kalmContrast", 0);
  // The older-looking second name is only an alternative for the lookup; the four colour balances
  // share this pattern.
  adjust->adjust_y = number_option(this, list, "kalmAdjustY", 0, "kalmColorY");
  adjust->adjust_m = number_option(this, list, "kalmAdjustM", 0, "kalmColorM");
  adjust->adjust_c = number_option(this, list, "kalmAdjustC", 0, "kalmColorC");
  adjust->adjust_k = number_option(this, list, "kalmAdjustK", 0, "kalmColorK");
  adjust->inklimit_y = number_option(this, list, "kalmInklimitY", 0);
  adjust->inklimit_m = number_option(this, list, "kalmInklimitM", 0);
  adjust->inklimit_c = number_option(this, list, "kalmInklimitC", 0);
  adjust->inklimit_k = number_option(this, list, "kalmInklimitK", 0);
  adjust->inklimit = number_option(this, list, "kalmInklimit", 0);
  adjust->bright_c = number_option(this, list, "kalmBrightC", 0);
  adjust->bright_m = number_option(this, list, "kalmBrightM", 0);
  adjust->ucr = number_option(this, list, "kalmUCR", 0);
  adjust->tac = number_option(this, list, "kalmTAC", 0);
  // the page comes from Ghostscript in sRGB: a job that names no RGB space is sRGB (5), as the
  // PPD offers by default
  adjust->colorspace = number_option(this, list, "kalmColorspace", 5);
  adjust->cmykspace = number_option(this, list, "kalmCMYKspace", 0);
  adjust->grey_tone_a = number_option(this, list, "kalmGreyToneA", 0);
  adjust->grey_tone_b = number_option(this, list, "kalmGreyToneB", 0);
  adjust->ref_light = number_option(this, list, "kalmRefLight", 6500);
  // Index of "perception_0" in intent_keywords, used when the job names no intent.
  adjust->intent = 1;
  if ((v = get_job_option("kalmIntent", list, nullptr)) && *v) {
    int found = -1;
    for (int i = 0; i < 8; ++i)
      if (strcmp(v, intent_keywords[i]) == 0) found = i;
    if (found < 0) return refused("kalmIntent", v);
    adjust->intent = found;
  }

  // the twenty generic settings
  for (int n = 0; n < ACCESS_SETTINGS; ++n) {
    char name[32];
    orv_format(name, sizeof name, "kalmSetting%c", 'A' + n);
    // The added 4 skips "kalm", so the option looked up is "SettingA" for the first entry and
    // "SettingC" for setting_choices[2].
    page->setting_choices[n] = number_option(this, list, name + 4, 0);
  }
  return 0;
}

// Converts the job's adjustments, mostly centred on 0, into percentages where 100 is neutral. It
// also writes back into adjust, replacing a zero gamma and perhaps clearing the balances, so
// map_options has to load the record again before each run, as initialize_job_options does.
void qvfilter_class::setup_color_params() {
  job_adjustments *a = adjust;
  color_params *p = colors;
  // Fields that are not assigned below keep these defaults.
  table_class::default_color_params(p);
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  // Screen printing gives its ink directly in percent, while the normal intensity is an offset:
  // -20 gives 80.
  int ink = a->screen_mode ? a->screen_inksaturation : 100 + a->intensity;
  // Increases count double and decreases once: 30 gives 160, -30 gives 70.
  int contrast = clamp(100 + (a->contrast >= 0 ? 2 * a->contrast : a->contrast), 20, 500);
  // Only a reduced contrast changes this: 70 gives 115, while 160 would give 70 and is raised to
  // 100. At the lowest contrast of 20 it reaches 140.
  int lightness = 100 - (contrast - 100) / 2;
  if (lightness < 100) lightness = 100;
  // 180 is the neutral gamma, and putting it in place of 0 also keeps the division below from
  // dividing by zero.
  if (a->gamma == 0) a->gamma = 180;
  int brightness = 100 + (a->brightness >= 0 ? 2 * a->brightness : a->brightness);
  // Gamma takes effect through the brightness. Half the divisor is added to round to the nearest
  // whole: an option of 25 makes 150, which stays 150 at gamma 180 and becomes 123 at gamma 220.
  brightness = clamp((brightness * 180 + a->gamma / 2) / a->gamma, 20, 500);
  // Has to come before the balances are converted, since it returns all four to neutral.
  if (a->color_gamma == 0) a->adjust_y = a->adjust_m = a->adjust_c = a->adjust_k = 0;
  // A positive balance takes colour away one for one and a negative one adds double: 10 gives 90,
  // -10 gives 120. Values above 100 would turn negative and are held at 0 by the clamp.
  auto balance = [](int b) { return b > 0 ? 100 - b : 100 - 2 * b; };
  int intent = a->intent;
  // The request can force the intent to 0. The flag is then cleared and set again in the last
  // block, so afterwards it is 1 exactly when the intent is 0.
  if (request.no_color_management) intent = 0;
  request.no_color_management = 0;

  // Only the value 2 switches colour matching off; 0 and 1 both leave it on.
  p->match_on = a->color_correction == 2 ? 0 : 1;
  // The clamps above keep these numbers within 0 to 1000, so the narrowing to 16 bits loses
  // nothing.
  p->brightness = static_cast<uint16_t>(brightness);
  p->contrast = static_cast<uint16_t>(contrast);
  // This field takes the lightness derived from the contrast. The job's own gamma is already
  // contained in the brightness.
  p->gamma = static_cast<uint16_t>(lightness);
  p->ink = static_cast<uint16_t>(clamp(ink, 0, 1000));
  p->yellow = static_cast<uint16_t>(clamp(balance(a->adjust_y), 0, 1000));
  p->magenta = static_cast<uint16_t>(clamp(balance(a->adjust_m), 0, 1000));
  p->cyan = static_cast<uint16_t>(clamp(balance(a->adjust_c), 0, 1000));
  p->black = static_cast<uint16_t>(clamp(balance(a->adjust_k), 0, 1000));
  p->profile.gamut = a->gamut;
  p->profile.shadow = a->shadows;
  p->profile.limit_y = a->inklimit_y;
  p->profile.limit_m = a->inklimit_m;
  p->profile.limit_c = a->inklimit_c;
  p->profile.limit_k = a->inklimit_k;
  p->profile.limit_cmy = a->inklimit;
  p->profile.limit_c2 = a->bright_c;
  p->profile.limit_m2 = a->bright_m;
  p->profile.ucr = a->ucr;
  p->profile.tac = a->tac;
  p->profile.colorspace = a->colorspace;
  p->profile.cmykspace = a->cmykspace;
  p->profile.intent = intent;
  p->profile.grey_a = a->grey_tone_a;
  p->profile.grey_b = a->grey_tone_b;
  p->profile.daylight = a->ref_light;
  if (prefs_borrowed && prefs) {
    int model = page->color_mode;
    // Colour modes 4 and 6 take the CMYK profile. It goes into the same rgb_profile field as the
    // other one, and own_rgb_profile marks both cases. Without a profile name the field is left
    // alone.
    const char *profile = (model == 4 || model == 6) ? info.cmyk_profile : info.rgb_profile;
    if (profile && *profile) {
      g_os->get_config_file(p->profile.rgb_profile, profile);
      p->profile.own_rgb_profile = 1;
    }
  }
  // Stands last because it overrides the assignments above, whether the job chose "none_0" or the
  // request forced it.
  if (intent == 0) {
    // no colour management: every adjustment neutral
    table_class::default_color_params(p);
    p->match_on = 0;
    // Set again because the defaults were just loaded over the intent stored above.
    p->profile.intent = 0;
    p->profile.colorspace = 7;
    p->profile.daylight = 50;
    request.no_color_management = 1;
  }
}
