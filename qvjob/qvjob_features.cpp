// qvjob's feature scan: options from the PPD's defaults, the PostScript job's markers and
// "---" arguments, resolved against the printer description; with "--psfeatures" the
// answer as shell assignments for the script that starts Ghostscript.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config/description.h"
#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "core/config/access.h"
#include "qvjob/qvjob.h"

namespace {

constexpr int LINE_SIZE = 256;

// the objects of one scan
struct feature_scan {
  qvfile_class reader;
  docinfo doc;
  pageinfo page;
  description_record record;
  int driver_seen;
  int custom_found;
  // In thousandths of an inch; they count only when custom_found is set.
  int32_t custom_width, custom_height;
  int pdf;
  // The digit after "%!PS-Adobe-"; stays 0 when the job has no such line.
  int language_level;
  int described;  // the description is open
};

// set_feature and validate_features take no scan argument and use this without a null test, so
// they may run only while interpret_ps has it set.
feature_scan *g_scan = nullptr;

bool is_separator(char c) { return c == ' ' || c == '(' || c == ':' || c == '='; }

// The names end at a null or empty entry. The position found, compared with case, is itself the
// value stored in the scan or the job, so the order of a list matters.
int position_in(const char *(*names)(int), const char *value) {
  for (int i = 0;; ++i) {
    const char *n = names(i);
    if (!n || !n[0]) return -1;
    if (strcmp(n, value) == 0) return i;
  }
}

// Takes a leading number, so "12abc" gives 12; on failure out keeps its value and the option stays
// as it was.
bool read_number(const char *value, int32_t *out) {
  int v;
  if (!value || sscanf(value, "%d", &v) != 1) return false;
  *out = v;
  return true;
}

void set_name(char *field, const char *value) { g_support->safe_strcpy(field, value, ACCESS_NAME_SIZE); }

// One line of at most 255 characters (CR, LF or the end of the file ends it); false at the end.
bool read_line(FILE *f, char *line) {
  int c, n = 0;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\r' || c == '\n') break;
    // Characters beyond the limit are read but dropped, so the tail of a long line isn't taken for
    // a line of its own. A CR LF pair yields an extra empty line, which matches no keyword.
    if (n < LINE_SIZE - 1) line[n++] = static_cast<char>(c);
  }
  line[n] = 0;
  return any;
}

const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Returns an index, not a number: the first entry is the fallback for an unknown number, and -1
// means there are no entries. A caller that needs an exact hit must compare the number again, as
// validate_features does.
int32_t mode_pagesize(const description_record &r, int number) {
  for (int i = 0; i < r.pagesize_count; ++i)
    if (r.pagesizes[i].number == number) return i;
  return r.pagesize_count > 0 ? 0 : -1;
}

// A value for a shell that evaluates the answer: single-quoted, inner quotes closed,
// escaped and reopened, so that nothing in it is expanded or run.
void write_quoted(FILE *out, const char *text) {
  // For example, it's becomes 'it'\''s', which a shell reads as one word.
  fputc('\'', out);
  for (const char *p = text; *p; ++p) {
    if (*p == '\'')
      fputs("'\\''", out);
    else
      fputc(*p, out);
  }
  fputc('\'', out);
}

}  // namespace

// Splits text in place into a keyword and a value and stores the value in the scan or the job.
// "MediaType: Plain/Plain Paper" gives MediaType and Plain, since a slash, blank or closing
// parenthesis ends the value. An unknown keyword also returns 0 with value_out set, which lets
// interpret_ps pass unknown kalm options on.
int set_feature(char *text, qvjob_args *job, const char **value_out) {
  *value_out = nullptr;
  char *p = text;
  while (p && *p && !is_separator(*p)) ++p;
  if (!text || !text[0] || !*p) {
    g_os->errormessage("set_feature: no value given");
    return RES_BAD_DATA;
  }
  *p++ = 0;
  while (*p && is_separator(*p)) ++p;
  char *value = p;
  while (*p && *p != '\n' && *p != '\r' && *p != ' ' && *p != ')' && *p != '/') ++p;
  *p = 0;
  *value_out = value;
  const char *k = text;
  feature_scan *s = g_scan;
  auto is = [&](const char *a) { return strcmp(k, a) == 0; };
  int32_t n;
  if (is("PrinterDriver") || is("kalmPrinterDriver")) {
    // The first driver name wins, while a later page size, for one, replaces an earlier one.
    if (s->driver_seen) return 0;
    s->driver_seen = 1;
    job->keep_flags[KEEP_DRIVER] = 0;
    g_support->safe_strcpy(s->doc.description_name, value, 40);
    for (char *c = s->doc.description_name; *c; ++c)
      if (*c == '-') *c = '_';
  } else if (is("kalmNoPrint")) {
    if (read_number(value, &n)) job->no_print = n;
  } else if (is("InkType") || is("CartridgeType") || is("kalmCartridgeType")) {
    // Clearing the keep flag makes validate_features take the scan's value. Only the name is
    // stored here, as the number behind it needs the description, which isn't open yet.
    job->keep_flags[KEEP_CARTRIDGE] = 0;
    set_name(s->page.cartridge_name, value);
  } else if (is("MediaType") || is("kalmMediaType")) {
    job->keep_flags[KEEP_MEDIUM] = 0;
    set_name(s->page.paper_name, value);
  } else if (is("PageSize") || is("kalmPageSize") || is("PageRegion") || is("kalmPageRegion") || is("media")) {
    job->keep_flags[KEEP_FORMAT] = 0;
    set_name(s->page.pagesize_name, value);
  } else if (is("InputSlot") || is("kalmInputSlot")) {
    job->keep_flags[KEEP_FEED] = 0;
    set_name(s->page.feed_name, value);
  } else if (is("OutputBin") || is("kalmOutputBin")) {
    job->keep_flags[KEEP_TRAY] = 0;
    set_name(s->page.tray_name, value);
  } else if (is("Resolution") || is("kalmResolution")) {
    int x, y, q;
    char tail[8];
    bool ok = false;
    if (sscanf(value, "%dx%dx%ddpi", &x, &y, &q) == 3 || sscanf(value, "%dx%ddpi_%d", &x, &y, &q) == 3) {
      ok = true;
    } else if (sscanf(value, "%dx%d%3s", &x, &y, tail) == 3 && strcmp(tail, "dpi") == 0) {
      // In this third form the last digit of x carries the quality: "602x600dpi" gives quality 2
      // at 600 by 600, the same as "600x600x2dpi" or "600x600dpi_2".
      q = x % 10;
      x -= q;
      ok = true;
    }
    if (ok) {
      job->keep_flags[KEEP_RESOLUTION] = 0;
      s->page.app_dpi_x = x, s->page.app_dpi_y = y, s->page.quality_id = q;
      s->page.select_by_resolution = 1;
    }
  } else if (is("ColorBits") || is("kalmColorBits")) {
    if (read_number(value, &n)) job->color_bits = n;
  } else if (is("ColorModel") || is("kalmColorModel")) {
    job->keep_flags[KEEP_COLOR] = 0;
    const int v = position_in(qvfile_class::colormodel_name, value);
    s->page.color_mode = v >= 0 ? v : 2;
  } else if (is("Duplex") || is("kalmDuplex")) {
    job->keep_flags[KEEP_DUPLEX] = 0;
    const int v = position_in(qvfile_class::duplex_name, value);
    s->doc.duplex_id = v >= 0 ? v : 0;
  } else if (is("sides")) {
    job->keep_flags[KEEP_DUPLEX] = 0;
    // Has its own names but shares the numbers of Duplex, so both lists must keep one order.
    const int v = position_in(qvfile_class::sides_name, value);
    s->doc.duplex_id = v >= 0 ? v : 0;
  } else if (is("kalmDuplexadvanced")) {
    const int v = position_in(qvfile_class::duplexadvanced_name, value);
    job->duplex_advanced = v >= 0 ? v : 0;
  } else if (is("kalmBorderlessExpand")) {
    if (read_number(value, &n)) job->borderless_expand = n;
  } else if (is("Dithering") || is("kalmDithering")) {
    job->keep_flags[KEEP_DITHERING] = 0;
    const int v = position_in(qvfile_class::dithering_name, value);
    s->page.dithering = v >= 0 ? v : 0;
  } else if (is("kalmIntent")) {
    const int v = position_in(qvfile_class::intent_name, value);
    job->intent = v >= 0 ? v : 1;
  } else if (strncmp(k, "kalmSetting", 11) == 0 && k[11] >= 'A' && k[11] <= 'T' && !k[12]) {
    // A to T map to settings[0] to settings[19], so kalmSettingC sets settings[2]; a longer
    // keyword fails the test.
    if (read_number(value, &n)) job->settings[k[11] - 'A'] = n;
  } else {
    // Maps a keyword to a byte offset in qvjob_args. The value is written through an int32_t
    // pointer, so only int32_t members may be listed. These go straight into the job, with no keep
    // flag to hold them back.
    static const struct {
      const char *key;
      size_t field;
    } numbers[] = {
#define F(name) offsetof(qvjob_args, name)
        {"ColorCorrection", F(color_correction)}, {"kalmColorCorrection", F(color_correction)},
        {"kalmMirror", F(mirror)},                {"kalmDuplexAdjust", F(duplex_adjust)},
        {"kalmColorGamma", F(color_balance)},     {"kalmGamut", F(saturation)},
        {"kalmIntensity", F(ink_volume)},         {"kalmShadows", F(shadows)},
        {"kalmGamma", F(screen_gamma)},           {"kalmBrightness", F(brightness)},
        {"kalmContrast", F(contrast)},            {"kalmAdjustY", F(balance_y)},
        {"kalmColorY", F(balance_y)},             {"kalmAdjustM", F(balance_m)},
        {"kalmColorM", F(balance_m)},             {"kalmAdjustC", F(balance_c)},
        {"kalmColorC", F(balance_c)},             {"kalmAdjustK", F(balance_k)},
        {"kalmColorK", F(balance_k)},             {"kalmInklimit", F(inklimit)},
        {"kalmInklimitY", F(inklimit_y)},         {"kalmInklimitM", F(inklimit_m)},
        {"kalmInklimitC", F(inklimit_c)},         {"kalmInklimitK", F(inklimit_k)},
        {"kalmBrightC", F(bright_c)},             {"kalmBrightM", F(bright_m)},
        {"kalmUCR", F(ucr)},                      {"kalmTAC", F(tac)},
        {"kalmColorspace", F(colorspace)},        {"kalmCMYKspace", F(cmyk_space)},
        {"kalmGreyToneA", F(grey_tone_a)},        {"kalmGreyToneB", F(grey_tone_b)},
        {"kalmRefLight", F(ref_light)},
#undef F
    };
    for (const auto &e : numbers)
      if (is(e.key)) {
        if (read_number(value, &n)) *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(job) + e.field) = n;
        break;
      }
  }
  return 0;
}

namespace {

int apply(const char *text, qvjob_args *job, const char **value) {
  // set_feature writes into its text, so it gets a copy. The copy is static because value points
  // into it, and that pointer holds good until the next apply.
  static char copy[LINE_SIZE];
  g_support->safe_strcpy(copy, text, sizeof copy);
  return set_feature(copy, job, value);
}

// match_ppd_keyword returns 0 for a match. An empty name, meaning that no source gave one, matches
// nothing and leaves the default in place.
bool matches(const char *name, const char *description_name) {
  return name[0] && description_name && qvfile_class::match_ppd_keyword(name, description_name) == 0;
}

}  // namespace

// Resolves what the scan collected: opens the description, fills in defaults, turns names into
// numbers, then copies into the job those values whose keep flag is 0. On an error the description
// may stay open, and interpret_ps closes it.
int validate_features(qvjob_args *job) {
  feature_scan *s = g_scan;
  description_record &r = s->record;
  int rc = s->reader.open_description_file(s->doc.description_name, 0);
  if (rc) return rc;
  s->described = 1;
  rc = s->reader.scan_description_file(&r);
  if (rc) return rc;
  // -1 marks a choice that no source made; 0 can't serve for that, as it is a real choice.
  if (s->doc.duplex_id == -1) s->doc.duplex_id = r.default_duplex;
  if (s->page.quality_id == -1) s->page.quality_id = r.default_quality;
  if (s->page.color_mode == -1) s->page.color_mode = r.default_colormode;
  if (s->page.dithering == -1) s->page.dithering = r.default_dithering;
  int cartridge = r.default_cartridge;
  for (int i = 0; i < r.cartridge_count; ++i)
    if (matches(s->page.cartridge_name, r.cartridges[i].name)) cartridge = r.cartridges[i].number;
  s->page.cartridge_id = cartridge;
  int medium = r.default_paper;
  // The papers are read for the cartridge just chosen, so the cartridge has to be settled first.
  rc = s->reader.scan_papers(cartridge, &r, 0, nullptr);
  if (rc) return rc;
  int v;
  if (sscanf(s->page.paper_name, "Custom%d", &v) == 1) {
    medium = v;
  } else {
    for (int i = r.paper_first; i < r.paper_first + r.paper_count && i < DESC_MAX_PAPERS; ++i)
      if (matches(s->page.paper_name, r.papers[i].name)) medium = r.papers[i].number;
  }
  s->page.paper_id = medium;
  int format = r.default_pagesize;
  if (sscanf(s->page.pagesize_name, "Custom%d", &v) == 1) {
    format = v;
  } else {
    for (int i = 0; i < r.pagesize_count; ++i)
      if (matches(s->page.pagesize_name, r.pagesizes[i].name)) format = r.pagesizes[i].number;
  }
  s->page.pagesize_id = format;
  const int at = mode_pagesize(r, format);
  // mode_pagesize may have returned its fallback entry, hence the second look at the number. Type
  // 2 is a cd, whose inner, outer and width values go to the job.
  if (at >= 0 && r.pagesizes[at].number == format && r.pagesizes[at].type == 2) {
    job->cd_inner = r.pagesizes[at].cd_inner;
    job->cd_outer = r.pagesizes[at].cd_outer;
    job->cd_width = r.pagesizes[at].width;
  }
  int feed = r.default_feed, tray = r.default_tray;
  for (int i = 0; i < r.feed_count; ++i)
    if (matches(s->page.feed_name, r.feeds[i].name)) feed = r.feeds[i].number;
  for (int i = 0; i < r.tray_count; ++i)
    if (matches(s->page.tray_name, r.trays[i].name)) tray = r.trays[i].number;
  const int32_t *keep = job->keep_flags;
  if (!keep[KEEP_DRIVER]) g_support->safe_strcpy(job->driver, s->doc.description_name, sizeof job->driver);
  if (!keep[KEEP_COPIES]) job->copies = s->doc.copies;
  if (!keep[KEEP_DUPLEX]) job->duplex_mode = s->doc.duplex_id;
  if (!keep[KEEP_FEED]) job->input_feed = feed;
  if (!keep[KEEP_TRAY]) job->output_tray = tray;
  if (!keep[KEEP_DITHERING]) job->dithering = s->page.dithering;
  if (!keep[KEEP_COLOR]) job->color_mode = s->page.color_mode;
  if (!keep[KEEP_MEDIUM]) job->medium = medium;
  if (!keep[KEEP_FORMAT]) job->paper_format = format;
  if (!keep[KEEP_CARTRIDGE]) job->cartridge = cartridge;
  if (!keep[KEEP_RESOLUTION]) {
    job->x_dpi = s->page.app_dpi_x;
    job->y_dpi = s->page.app_dpi_y;
    job->quality = s->page.quality_id;
    job->res_from_ppd = 1;
    return 0;
  }
  // Reads job->cartridge and job->medium, so it must follow the copies above. The quality then
  // indexes the modes found; one out of range ends in 1, which interpret_ps treats as a failure.
  rc = s->reader.scan_mode(job->cartridge, job->medium, &r);
  if (rc) return rc;
  if (job->quality >= 0 && job->quality < r.mode_count) {
    job->x_dpi = r.modes[job->quality].app_dpi_x;
    job->y_dpi = r.modes[job->quality].app_dpi_y;
    job->res_from_ppd = 0;
    return 0;
  }
  return 1;
}

// Collects options in the order PPD, job header, "---" arguments, overrides, so that later sources
// win except for the driver name, then resolves them and writes the answer. Each of the three
// files may be null, and none is closed here.
int interpret_ps(FILE *ppd_file, FILE *header_file, FILE *answer, qvjob_args *job) {
  g_os->printlogfile("Searching PPD file and postscript header for options...");
  feature_scan *s = new (std::nothrow) feature_scan;
  if (!s) {
    fputs("init_features: could not allocate classes\n", stderr);
    g_os->errormessage("interpret_ps: open_features failed");
    return RES_NO_MEMORY;
  }
  memset(&s->doc, 0, sizeof s->doc);
  memset(&s->page, 0, sizeof s->page);
  memset(&s->record, 0, sizeof s->record);
  s->driver_seen = s->custom_found = s->pdf = s->language_level = s->described = 0;
  s->custom_width = s->custom_height = 0;
  g_support->safe_strcpy(s->doc.description_name, job->driver, sizeof s->doc.description_name);
  s->doc.copies = job->copies;
  s->doc.duplex_id = -1;
  s->page.quality_id = s->page.color_mode = s->page.dithering = -1;
  s->page.cartridge_id = job->cartridge;
  g_scan = s;

  char line[LINE_SIZE];
  const char *value;
  if (ppd_file) {
    while (read_line(ppd_file, line)) {
      const char *p = skip_blanks(line);
      // "*DefaultDuplex: None" reaches set_feature as "Duplex: None". The prefix is matched
      // without case, the keyword after it with case.
      if (strncasecmp(p, "*Default", 8) == 0) {
        apply(p + 8, job, &value);
      } else if (strncasecmp(p, "*kalmPrinterDriver", 18) == 0) {
        apply(p + 18, job, &value);
      } else if (strncasecmp(p, "*PaperDimension Custom", 22) == 0) {
        const char *q = strchr(p, '"');
        int w, h;
        if (q && sscanf(q + 1, "%d %d", &w, &h) == 2) {
          // Points become thousandths of an inch: 612 gives 612 * 1000 / 72 = 8500.
          s->custom_width = w * 1000 / 72;
          s->custom_height = h * 1000 / 72;
          s->custom_found = 1;
        }
      }
    }
  } else {
    g_os->printlogfile("interpret_ps: no ppd file specified");
  }
  if (header_file) {
    while (read_line(header_file, line)) {
      const char *p = skip_blanks(line);
      int level;
      if (strncmp(p, "%PDF", 4) == 0) {
        s->pdf = 1;
      } else if (strncmp(p, "%!PS-Adobe-", 11) == 0 && sscanf(p + 11, "%d", &level) == 1) {
        s->language_level = level;
      } else if (strncmp(p, "<</quillverse", 13) == 0) {
        apply(p + 13, job, &value);
      } else if (strncmp(p, "<</kalm", 7) == 0) {
        if (apply(p + 3, job, &value) == 0 && answer && value && value[0]) {
          // the job's text enters the answer only as quoted shell words
          fputs("KALMPARM=\"$KALMPARM \"", answer);
          char word[2 * LINE_SIZE];
          // the keyword is what set_feature cut out before the separator
          char keyword[LINE_SIZE];
          g_support->safe_strcpy(keyword, p + 3, sizeof keyword);
          for (char *c = keyword; *c; ++c)
            if (is_separator(*c)) {
              *c = 0;
              break;
            }
          snprintf(word, sizeof word, "%s=%s", keyword, value);
          // Follows the closing double quote directly, so a shell joins the two:
          // "<</kalmMirror(1)" adds KALMPARM="$KALMPARM "'kalmMirror=1'.
          write_quoted(answer, word);
          fputc('\n', answer);
        }
      }
    }
  }
  for (int i = 1; i < job->argc; ++i)
    if (strncmp(job->argv[i], "---", 3) == 0) apply(job->argv[i] + 3, job, &value);
  // Wins over the scan. Clearing custom_found keeps a custom size from the PPD from being used in
  // place of the one asked for.
  if (job->page_size_override) {
    g_os->printlog_text("page size ");
    g_os->printlog_text(s->page.pagesize_name);
    g_os->printlog_text(" overwritten by ---media=");
    g_os->printlog_text(job->page_size_text);
    g_os->printlogfile("");
    job->keep_flags[KEEP_FORMAT] = 0;
    g_support->safe_strcpy(s->page.pagesize_name, job->page_size_text, ACCESS_NAME_SIZE);
    s->custom_found = 0;
  }
  if (job->duplex_override) {
    g_os->printlog_text("duplex overwritten by ---Duplex=");
    g_os->printlog_text(job->duplex_text);
    g_os->printlogfile("");
    job->keep_flags[KEEP_DUPLEX] = 0;
    const int v = position_in(qvfile_class::duplex_name, job->duplex_text);
    if (v >= 0) s->doc.duplex_id = v;
  }
  int rc = validate_features(job);
  if (rc) {
    g_os->errormessage("interpret_ps: validate_features failed");
    if (s->described) s->reader.close_description_file();
    g_scan = nullptr;
    delete s;
    return rc;
  }
  int duplex = 0;
  // With duplex_advanced 1, a "%!PS-Adobe-3.0" job gives 1 and a 2.0 job gives 2. A job without
  // that line, such as a PDF, has level 0 and gets 2 as well.
  if (s->doc.duplex_id == 0 || job->duplex_advanced == 0) duplex = 0;
  else if (job->duplex_advanced == 2) duplex = 2;
  else duplex = s->language_level < 3 ? 2 : job->duplex_advanced;

  if (!answer) {
    g_os->printlogfile("interpret_ps: no output file specified");
  } else {
    const description_record &r = s->record;
    // Sizes and offsets are in thousandths of an inch; a scale of 10000 means 100 percent.
    int64_t W = 0, H = 0, X = 0, Y = 0, sx = 10000, sy = 10000;
    int borderless = 0;
    const int at = mode_pagesize(r, job->paper_format);
    if ((job->paper_format != 0 || !s->custom_found) && at >= 0) {
      const pagesize_entry &e = r.pagesizes[at];
      W = e.width, H = e.height, X = e.offset_x, Y = e.offset_y;
      sx = e.scale_x ? e.scale_x : 10000;
      sy = e.scale_y ? e.scale_y : 10000;
      if (e.type == 1) {
        borderless = 1;
        // An expansion of 3 gives 3 * 100 + 10000 = 10300, or 103 percent.
        if (job->paper_format < 1000) sx = sy = int64_t{job->borderless_expand} * 100 + 10000;
        // the borderless image reaches past the paper edge by the description's overprint
        X += (10000 - sx) * W / 20000 - r.overprint[0];
        // Half the growth goes to each side: at 10300 a height of 11000 shifts by -300 * 11000 /
        // 20000 = -165, less the overprint.
        Y += (10000 - sy) * H / 20000 - r.overprint[2];
        g_os->printlogfile("borderless offset corrected to left =%d top=%d", static_cast<int>(X), static_cast<int>(Y));
        // Scaled after the offsets, which need the plain size: 8500 at 10300 becomes 8755.
        W = W * sx / 10000;
        H = H * sy / 10000;
      } else if (e.type == 2) {
        const int b = mode_pagesize(r, e.base_id);
        const pagesize_entry &base = r.pagesizes[b >= 0 ? b : 0];
        // Puts the middle of the cd's printable area on the middle of the base page's. With zero
        // margins and widths of 8500 and 4700, X grows by 4250 - 2350 = 1900.
        X += (base.width + base.margin_left - base.margin_right + 1) / 2 - (e.margin_left + e.width - e.margin_right + 1) / 2;
        Y += (base.height + base.margin_top - base.margin_bottom + 1) / 2 - (e.margin_top + e.height - e.margin_bottom + 1) / 2;
        g_os->printlogfile("cd offset corrected to left=%d top=%d", static_cast<int>(X), static_cast<int>(Y));
      }
    } else {
      W = s->custom_width, H = s->custom_height;
    }
    // Fits the preview into 1024 by 1024 with the shape kept: 8500 by 11000 gives 791 by 1024. A
    // zero size gives 0 instead of a division by zero.
    const int64_t pw = H > 0 ? (W * 1024 / H < 1024 ? W * 1024 / H : 1024) : 0;
    const int64_t ph = W > 0 ? (H * 1024 / W < 1024 ? H * 1024 / W : 1024) : 0;
    const double pv = W > 0 ? (sx / 10.0) * static_cast<double>(pw) / static_cast<double>(W) : 0;
    const double pvy = H > 0 ? (sy / 10.0) * static_cast<double>(ph) / static_cast<double>(H) : 0;
    // The answer carries whole dpi, so the preview's pixel sizes shrink to match: at 8500 by 11000
    // and scale 10000, pv is 1000 * 791 / 8500 = 93.06, and the width of 791 is written as 790.
    const int64_t pvi = static_cast<int64_t>(pv);
    fprintf(answer, "PDFFILE=%d\n", s->pdf);
    fprintf(answer, "GSPPDFOUND=1\n");
    fprintf(answer, "GSCOLORMODE=%d\n", job->color_mode);
    fprintf(answer, "GSCOLORBITS=%d\n", job->color_bits);
    fprintf(answer, "GSXDPI=%lld\n", static_cast<long long>(job->x_dpi * sx / 10000));
    fprintf(answer, "GSYDPI=%lld\n", static_cast<long long>(job->y_dpi * sy / 10000));
    fprintf(answer, "GSWIDTH=%lld\n", static_cast<long long>(job->x_dpi * W / 1000));
    fprintf(answer, "GSHEIGHT=%lld\n", static_cast<long long>(job->y_dpi * H / 1000));
    fprintf(answer, "QVWIDTH=%lld\nQVHEIGHT=%lld\n", static_cast<long long>(W), static_cast<long long>(H));
    fprintf(answer, "QVXOFFSET=%lld\nQVYOFFSET=%lld\n", static_cast<long long>(X), static_cast<long long>(Y));
    fputs("DUPLEXMEDIA=", answer);
    // The name can come from the job, so it is quoted for the shell; the other values here are
    // numbers.
    write_quoted(answer, s->page.pagesize_name);
    fputc('\n', answer);
    fprintf(answer, "DUPLEX=%d\n", duplex);
    fprintf(answer, "PREVIEW=%d\n", job->preview_mode);
    fprintf(answer, "NOPRINT=0\n");
    fprintf(answer, "BORDERLESS=%d\n", borderless);
    fprintf(answer, "PVXDPI=%lld\n", static_cast<long long>(pv));
    fprintf(answer, "PVYDPI=%lld\n", static_cast<long long>(pvy));
    fprintf(answer, "PVWIDTH=%lld\n", static_cast<long long>(pv > 0 ? pvi * pw / pv : 0));
    fprintf(answer, "PVHEIGHT=%lld\n", static_cast<long long>(pv > 0 ? pvi * ph / pv : 0));
  }
  // The description is closed while its reader still exists, and g_scan is cleared so that it
  // doesn't outlive the scan.
  if (s->described) s->reader.close_description_file();
  g_scan = nullptr;
  delete s;
  return 0;
}
