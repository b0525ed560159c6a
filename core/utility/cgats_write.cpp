// What the CGATS readers write: the profile data files of an imported and of an
// automatic measurement, and the XHTML accuracy report of a measured evaluation chart.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "core/utility/cgats.h"
#include "core/colour/cmm.h"
#include "core/utility/cmmtarget.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/locale.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "platform/text.h"

namespace {

// What the accuracy report makes of an evaluation chart record.
enum reference_kind { KIND_ORDINARY = 0, KIND_PRIMARY = 1, KIND_PAPER = 2, KIND_GREY = 3, KIND_NOT_EVALUATED = 4 };

// One reference record of the evaluation chart: the target inks in percent, the reference
// Lab and how the patch is evaluated.
struct reference_record {
  double c, m, y, k;
  double l, a, b;
  reference_kind kind;
};

// Widening to double before the rounding also removes the float's noise: 0.1f becomes the double
// 0.1, and 54.97 becomes 55.0. Halves round away from zero.
double one_decimal(float v) { return std::round(static_cast<double>(v) * 10) / 10; }

// The records of the evaluation chart that the chart printer prints, in chart order: its
// references are given to one decimal, and its kinds are those of the report.
const reference_record *reference_records(int *count) {
  // The table is built on the first call and kept for the rest of the program, so callers must not
  // delete it. The initialiser of table also fills size, which is why size is declared first and
  // copied to count on every call.
  static int size = 0;
  static const reference_record *const table = [] {
    const evaluation_record *printed = cmmtarget::evaluation_target(&size);
    reference_record *out = new reference_record[size > 0 ? size : 1];
    for (int i = 0; i < size; ++i) {
      const evaluation_record &e = printed[i];
      reference_kind kind = KIND_NOT_EVALUATED;
      switch (e.kind) {
        case 0: kind = KIND_ORDINARY; break;
        case 1: kind = KIND_PRIMARY; break;
        case 2: kind = KIND_PAPER; break;
        case 3: kind = KIND_GREY; break;
        default: kind = KIND_NOT_EVALUATED; break;
      }
      out[i] = {e.c, e.m, e.y, e.k, one_decimal(e.L), one_decimal(e.a), one_decimal(e.b), kind};
    }
    return out;
  }();
  *count = size;
  return table;
}

// ---- texts into the report ----

// Appends one character as UTF-8.
void put_code(std::string &out, unsigned code) { out += platform::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(code))); }

// Length of a well-formed UTF-8 sequence at s and its code point; 0 when it is none.
int utf8_sequence(const unsigned char *s, unsigned *code) {
  // The lead byte sets the length. 0x80 to 0xC1 give 0, since these are continuation bytes or
  // could only start an overlong two-byte form. Bytes from 0xF5 up pass the 0xE0 test as 3, which
  // the next line puts back to 0.
  int length = s[0] >= 0xF0 && s[0] <= 0xF4 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC2 && s[0] < 0xE0 ? 2 : 0;
  if (s[0] >= 0xF5) length = 0;
  if (length == 0) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for length 2, 3 or 4.
  // For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
  unsigned c = s[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    // The text's terminating zero fails this test too, so a sequence cut off by the end of the
    // string is never read past it.
    if ((s[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 80 for code 0, the surrogates, and codes above 0x10FFFF.
  if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
    return 0;
  *code = c;
  return length;
}

// A character reference that a label may carry ("&Delta;", "&#916;"), as a code point;
// the length of the reference, 0 when there is none.
int character_reference(const char *s, unsigned *code) {
  static const struct {
    const char *name;
    unsigned code;
  } named[] = {{"Delta", 916}, {"nbsp", 160}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  const char *end = strchr(s, ';');
  // The limit leaves room for the longest decimal reference, 1114111 with its two leading signs,
  // and keeps a stray ampersand from pairing with a semicolon far down the text.
  if (!end || end - s > 10) return 0;
  std::string name(s + 1, end);
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    const char *digits = name.c_str() + (hex ? 2 : 1);
    char *stop = nullptr;
    unsigned long value = strtoul(digits, &stop, hex ? 16 : 10);
    // The whole of the digits must be used, so 91x is refused, as are codes below 0x20, above
    // 0x10FFFF and the surrogates. Both 916 and hexadecimal x394 give 916; for the decimal form
    // the returned length is 6, counting ampersand, hash and semicolon.
    if (stop == digits || *stop || value < 0x20 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return 0;
    *code = static_cast<unsigned>(value);
    return static_cast<int>(end - s + 1);
  }
  for (const auto &n : named)
    if (name == n.name) {
      *code = n.code;
      return static_cast<int>(end - s + 1);
    }
  return 0;
}

// Text as XHTML character data: markup characters escaped, bytes that are no UTF-8 taken
// as Latin-1, control characters dropped. A label (`label` set) may also carry character
// references and line breaks "<br>", which stay references and breaks.
std::string html(const char *text, int label = 0) {
  std::string out;
  if (!text) return out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  while (*s) {
    unsigned code = 0;
    int length;
    // A known reference is rewritten in numeric form, so Delta comes out as 916 and the report
    // needs no entity declared. ref holds the longest case, 7 digits with 3 signs and the
    // terminator. An unknown reference falls through and its ampersand is escaped.
    if (label && *s == '&' && (length = character_reference(reinterpret_cast<const char *>(s), &code)) > 0) {
      char ref[16];
      orv_format(ref, sizeof ref, "&#%u;", code);
      out += ref;
      s += length;
      continue;
    }
    if (label && *s == '<') {
      const char *forms[] = {"<br>", "<br/>", "<br />"};
      int matched = 0;
      for (const char *f : forms)
        if (g_support->strnicmp(reinterpret_cast<const char *>(s), f, static_cast<unsigned>(strlen(f))) == 0) {
          matched = static_cast<int>(strlen(f));
          break;
        }
      if (matched) {
        out += "<br />";
        s += matched;
        continue;
      }
    }
    switch (*s) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // A well-formed sequence is copied whole and skipped. Otherwise just this one byte is
        // converted and the scan goes on with the next, so a lone 0xE9 becomes C3 A9.
        if (*s >= 0x80) {
          length = utf8_sequence(s, &code);
          if (length == 0) {
            put_code(out, *s);  // Latin-1
          } else {
            out.append(reinterpret_cast<const char *>(s), static_cast<size_t>(length));
            s += length;
            continue;
          }
        } else if (*s >= 0x20 || *s == '\t' || *s == '\n') {
          out += static_cast<char>(*s);
        }
    }
    ++s;
  }
  return out;
}

// ---- evaluation ----

enum { MARK_OK, MARK_WARN, MARK_EXCEEDED };

// The limits themselves still pass: with 6 and 5, a value of 6.0 is a warning and 5.0 is OK. The
// marks rise with severity, so callers compare them as numbers to keep the worse one.
int mark(double value, double exceeded, double warned) {
  return value > exceeded ? MARK_EXCEEDED : value > warned ? MARK_WARN : MARK_OK;
}

// Only filled for patches that are evaluated; the entries of the others stay uninitialised, so a
// reader must test the record's kind first.
struct patch_result {
  double lab[3];
  double de, dl, da, db, dc, dh;  // dl, da, db as measured minus reference
  int de_mark, dh_mark;
};

// Must start as all zeros, since the counts also tell whether a maximum has been set yet. The
// patch fields are indexes from 0, the same numbers as in the Nr. column.
struct evaluation {
  int count, grey_count, primary_count;
  double sum_de, grey_sum_dh;
  double max_de;
  int max_de_patch;
  double primary_de, primary_dh;
  int primary_de_patch, primary_dh_patch;
  double paper_de;
  int exceeded;
};

// Measured XYZ is stored in tenths, hence the division. The total difference is the plain distance
// in Lab; the hue part is what remains once lightness and chroma are taken out. Reference a 3, b 4
// against measured a 5, b 0 at equal L gives de = sqrt(4 + 16) = 4.47 and, with chroma 5 on both
// sides, dc = 0 and dh = 4.47.
void evaluate_patch(const cgats_patch &p, const reference_record &r, patch_result *out) {
  cmm_class::xyz_to_lab(p.xyz[0] / 10.0, p.xyz[1] / 10.0, p.xyz[2] / 10.0, out->lab);
  double dl = r.l - out->lab[0], da = r.a - out->lab[1], db = r.b - out->lab[2];
  out->de = sqrt(dl * dl + da * da + db * db);
  out->dc = sqrt(r.a * r.a + r.b * r.b) - sqrt(out->lab[1] * out->lab[1] + out->lab[2] * out->lab[2]);
  double h2 = out->de * out->de - dl * dl - out->dc * out->dc;
  // Rounding can leave h2 just below zero when there is no hue difference, and sqrt would then
  // give NaN.
  out->dh = h2 > 0 ? sqrt(h2) : 0;
  out->dl = -dl;
  out->da = -da;
  out->db = -db;
  out->de_mark = mark(out->de, 6, 5);
  out->dh_mark = MARK_OK;
  // Primaries and paper have tighter limits on top of the general 6 and 5, and the worse mark
  // wins. A primary at 5.5 is a warning by the general limits but exceeds its own 5. Grey patches
  // are judged by their average hue difference in write_accuracy_report.
  if (r.kind == KIND_PRIMARY) {
    int m = mark(out->de, 5, 4);
    if (m > out->de_mark) out->de_mark = m;
    out->dh_mark = mark(out->dh, 2.5, 2);
  } else if (r.kind == KIND_PAPER) {
    int m = mark(out->de, 3, 2.5);
    if (m > out->de_mark) out->de_mark = m;
  }
}

// ---- the document ----

const int kRowColour[2] = {0xF0F0F0, 0xDDDDDD};
const int kExceededColour = 0xFF4444, kWarnColour = 0xFFDD22, kHeaderColour = 0xD0D0D0;

// Puts table markup around contents that must already be XHTML; only label escapes its text. The
// stream and the locale are borrowed, and the caller closes and deletes them. Write errors stay on
// the stream until the caller's ferror.
class report_writer {
 public:
  report_writer(FILE *file, locale_class *locale, int has_section) : f(file), texts(locale), section(has_section) {}

  // a label of the locale texts, as XHTML
  std::string label(const char *key, const char *default_text) {
    // Without the section in the language file, or when the lookup gives null, the default text is
    // used. Defaults go through html as labels too, so they may hold references and line breaks.
    const char *text = section ? texts->get_text(key, default_text) : default_text;
    return html(text ? text : default_text, 1);
  }
  void put(const std::string &s) { fputs(s.c_str(), f); }
  void putf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
  }
  // A width of 0 and a negative colour leave their attribute out, while colour 0 is black and is
  // written. extra is put in as it stands and must begin with a space.
  void cell(const std::string &content, int width = 0, int colour = -1, const char *extra = "") {
    putf("<td");
    if (width) putf(" width=\"%d\"", width);
    if (colour >= 0) putf(" bgcolor=\"#%06x\"", colour);
    putf("%s>%s</td>", extra, content.c_str());
  }
  void spacer(int width) { cell("", width); }
  void row_start(int colour) { putf("<tr bgcolor=\"#%06x\" height=\"16\">", colour); }
  void row_end() { put("</tr>\n"); }
  void table_start() { put("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"); }
  void table_end() { put("</table>\n"); }

 private:
  FILE *f;
  locale_class *texts;
  int section;
};

std::string number(double value) {
  char text[32];
  orv_format(text, sizeof text, "%3.1f", value);
  return text;
}

int swatch(double x, double y, double z) {
  double rgb[3];
  cgats::xyz_to_srgb(x, y, z, 2.2, rgb);
  return (static_cast<int>(rgb[0]) << 16) | (static_cast<int>(rgb[1]) << 8) | static_cast<int>(rgb[2]);
}

int mark_colour(int m, int row) { return m == MARK_EXCEEDED ? kExceededColour : m == MARK_WARN ? kWarnColour : row; }

std::string config_text(const char *text) { return html(text ? text : ""); }

}  // namespace

int cgats::write_hpzp_datafile(const char *path, const char *idstring) {
  // the chart table names the inks of every measured patch; a file with more patches
  // than the table is no measurement of that chart
  if (!chart_table || patch_count > chart_table_size) {
    g_os->errormessage("cgats::write_hpzp_datafile: %d patches but the chart has %d", patch_count, chart_table_size);
    return RES_BAD_DATA;
  }
  static const char *const texts[4] = {"automatic measurement", "unknown", "unknown", "unknown"};
  const chart_patch_record *table = chart_table;
  // The check above keeps every index below patch_count inside the table. Seven ints are copied
  // for each patch, so bytes must have room for seven.
  return write_datafile(path, "HPZP", texts, idstring ? idstring : "", [table](int i, int *bytes) {
                          const chart_patch_record &r = table[i];
                          const int values[7] = {r.k, r.c, r.m, r.y, r.extra1, r.extra2, r.flag};
                          memcpy(bytes, values, sizeof values);
                        });
}

void cgats::xyz_to_srgb(double x, double y, double z, double gamma, double *rgb) {
  cmm_class::xyz_to_srgb(x, y, z, gamma, rgb);
  // A channel above 255 would spill into its neighbour when swatch packs the three into one
  // number.
  for (int i = 0; i < 3; ++i)
    if (rgb[i] > 255) rgb[i] = 255;
}

// Evaluates every patch before writing any markup, because the verdict and the criteria stand
// above the measurement table. It returns 0, RES_NO_MEMORY, RES_NO_FILE when the file cannot be
// created, or RES_WRITE_FAILED; each exit releases what has been acquired by then.
int cgats::write_accuracy_report(const char *path, prefs_class *prefs) {
  locale_class *locale = new (std::nothrow) locale_class;
  if (!locale) return RES_NO_MEMORY;
  FILE *f = path ? fopen(path, "wb") : nullptr;
  if (!f) {
    g_os->errormessage("cgats::write_accuracy_report: could not create the report file");
    delete locale;
    return RES_NO_FILE;
  }
  int has_section = locale->open(g_os->get_language(), 0) == 0 &&
                    locale->find_section("qvcfg_profiles_evaluation") == 0;
  report_writer w(f, locale, has_section);

  // evaluation
  int reference_count = 0;
  const reference_record *reference = reference_records(&reference_count);
  // Patches are matched to references by position. A short measurement is evaluated as far as it
  // goes, and surplus patches are logged and ignored, where write_hpzp_datafile refuses them.
  const int count = patch_count < reference_count ? patch_count : reference_count;
  if (patch_count > reference_count)
    g_os->printlogfile("cgats::write_accuracy_report: %d patches, the chart's first %d are evaluated", patch_count,
                       reference_count);
  patch_result *results = new (std::nothrow) patch_result[count > 0 ? count : 1];
  if (!results) {
    fclose(f);
    delete locale;
    return RES_NO_MEMORY;
  }
  evaluation e = {};
  for (int j = 0; j < count; ++j) {
    const reference_record &r = reference[j];
    if (r.kind == KIND_NOT_EVALUATED) continue;
    patch_result &p = results[j];
    evaluate_patch(patches[j], r, &p);
    ++e.count;
    e.sum_de += p.de;
    // the first of equal largest differences is named
    if (e.count == 1 || p.de > e.max_de) {
      e.max_de = p.de;
      e.max_de_patch = j;
    }
    if (r.kind == KIND_PRIMARY) {
      ++e.primary_count;
      // The first primary is taken whatever its value, so the patch number names a primary even
      // when all differences are 0. The largest de and the largest dh are tracked apart, as they
      // may fall on different patches.
      if (e.primary_count == 1 || p.de > e.primary_de) {
        e.primary_de = p.de;
        e.primary_de_patch = j;
      }
      if (e.primary_count == 1 || p.dh > e.primary_dh) {
        e.primary_dh = p.dh;
        e.primary_dh_patch = j;
      }
    } else if (r.kind == KIND_PAPER) {
      // With several paper patches the last one gives the figure in the criteria table, though
      // each still counts for e.exceeded.
      e.paper_de = p.de;
    } else if (r.kind == KIND_GREY) {
      e.grey_sum_dh += p.dh;
      ++e.grey_count;
    }
    if (p.de_mark == MARK_EXCEEDED || p.dh_mark == MARK_EXCEEDED) e.exceeded = 1;
  }
  // averages are the sums divided by their counts
  const double average_de = e.count ? e.sum_de / e.count : 0;
  const double grey_dh = e.grey_count ? e.grey_sum_dh / e.grey_count : 0;
  // The averages are tested here; the limits for single patches come in through e.exceeded. An
  // average of exactly 3 still passes.
  const int failed = grey_dh > 1.5 || average_de > 3 || e.exceeded;

  const std::string headline = w.label("label_eval_headline", "Profile color accuracy report");
  w.put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\" />\n");
  w.putf("<title>%s</title>\n</head>\n<body>\n", headline.c_str());
  w.putf("<h2>%s</h2>\n", headline.c_str());

  // information table
  w.table_start();
  w.row_start(kHeaderColour);
  w.cell("<b>Orvantis</b>");
  w.spacer(40);
  w.cell("<b>3.0.7</b>");
  w.row_end();
  std::string printer, profile, paper, ink, customer;
  if (prefs) {
    printer = config_text(prefs->get_item_text(32));
    profile = config_text(prefs->get_item_text(41));
    paper = config_text(prefs->get_item_strval(168)) + " / " + config_text(prefs->get_item_strval(169));
    ink = config_text(prefs->get_item_strval(166)) + " / " + config_text(prefs->get_item_strval(167));
    customer = config_text(prefs->get_item_strval(164));
  }
  char date[64] = "";
  g_os->get_date_string(date);
  const std::string info[7][2] = {{w.label("label_eval_printer", "Printer"), printer},
                                  {w.label("label_eval_profile", "Profile"), profile},
                                  {w.label("label_eval_paper", "Paper"), paper},
                                  {w.label("label_eval_ink", "Ink"), ink},
                                  {w.label("label_eval_customer", "Customer"), customer},
                                  {w.label("label_eval_reference", "Reference data"), "ISO Coated v2 (ECI)"},
                                  {w.label("label_eval_date", "Date and Time"), html(date)}};
  for (int i = 0; i < 7; ++i) {
    w.row_start(kRowColour[i % 2]);
    w.cell(info[i][0]);
    w.spacer(12);
    w.cell(info[i][1]);
    w.row_end();
  }
  w.table_end();

  // verdict
  const std::string result_label = w.label("label_eval_result", "Result");
  w.putf("<h3>%s</h3>\n", result_label.c_str());
  w.putf("<b>%s</b> <p />\n",
         failed ? w.label("label_eval_failed", "Test failed - print exceeds standard tolerance values").c_str()
                : w.label("label_eval_passed", "Test passed - print conforms with standard tolerance values").c_str());

  // criteria
  const std::string field = w.label("label_eval_field", "Field");
  auto suffix = [&field](int patch) { return "(" + field + " " + std::to_string(patch) + ")"; };
  // Indexed by the MARK_ values, so the order must follow that enum.
  const std::string state_text[3] = {w.label("label_eval_ok", "OK"), w.label("label_eval_warn", "just OK"),
                                     w.label("label_eval_exceeded", "not OK")};
  // The limits repeat those in evaluate_patch and in failed. They must be changed together, or a
  // row's result could contradict the verdict above it.
  struct criterion {
    std::string label;
    double value;
    std::string suffix;
    double standard, recommended;
  } criteria[6] = {
      {w.label("label_eval_avgdeltae", "Average &Delta;E"), average_de, "", 3.0, 2.5},
      {w.label("label_eval_maxdeltae", "Max. &Delta;E"), e.max_de, suffix(e.max_de_patch), 6.0, 5.0},
      {w.label("label_eval_paperwhite", "Paper white &Delta;E"), e.paper_de, "", 3.0, 2.5},
      {w.label("label_eval_prideltae", "Primary colors max. &Delta;E"), e.primary_de, suffix(e.primary_de_patch), 5.0,
       4.0},
      {w.label("label_eval_prideltah", "Primary colors max. &Delta;H"), e.primary_dh, suffix(e.primary_dh_patch), 2.5,
       2.0},
      {w.label("label_eval_grey3c", "Composite gray average &Delta;H"), grey_dh, "", 1.5, 1.2},
  };
  w.table_start();
  w.row_start(kHeaderColour);
  w.cell(w.label("label_eval_criterion", "Criterion"), 0, -1, " colspan=\"2\"");
  w.spacer(12);
  w.cell(w.label("label_eval_standard", "Tolerance<br>Standard"));
  w.spacer(12);
  w.cell(w.label("label_eval_recommended", "Tolerance<br>Recommended"));
  w.spacer(12);
  w.cell(result_label);
  w.row_end();
  for (int i = 0; i < 6; ++i) {
    const criterion &c = criteria[i];
    const int row = kRowColour[i % 2];
    // Judged on the unrounded value: 5.04 against 6 and 5 is shown as 5.0 and still marked as a
    // warning.
    const int state = mark(c.value, c.standard, c.recommended);
    char value[64];
    orv_format(value, sizeof value, "%3.1f ", c.value);
    w.row_start(row);
    w.cell(c.label + " = &#160;");
    w.cell(value + c.suffix);
    w.spacer(12);
    w.cell(number(c.standard));
    w.spacer(12);
    w.cell(number(c.recommended));
    w.spacer(12);
    w.cell(state_text[state], 0, mark_colour(state, row));
    w.row_end();
  }
  w.table_end();

  // measurement table
  w.putf("<h3>%s</h3>\n", w.label("label_eval_measure", "Measurement Values").c_str());
  w.table_start();
  w.row_start(kHeaderColour);
  for (int i = 0; i < 3; ++i) w.spacer(16);
  w.cell(w.label("label_eval_target", "Target Color"), 0, -1, " colspan=\"5\"");
  w.spacer(12);
  w.cell(w.label("label_eval_reference", "Reference Value"), 0, -1, " colspan=\"3\"");
  w.spacer(12);
  w.cell(w.label("label_eval_measure", "Measurement Value"), 0, -1, " colspan=\"3\"");
  w.spacer(12);
  w.cell(w.label("label_eval_difference", "Color Difference"), 0, -1, " colspan=\"7\"");
  w.row_end();
  const char *const heads[18] = {"Nr.", "C", "M", "Y", "K", "L", "a", "b", "L", "a", "b",
                                 "&#916;E", "", "&#916;L", "&#916;a", "&#916;b", "&#916;C", "&#916;H"};
  w.row_start(kHeaderColour);
  for (int i = 0; i < 3; ++i) w.spacer(16);
  for (int i = 0; i < 18; ++i) {
    // Spacers go before the groups at 5, 8 and 11. Entry 12 has no heading: it stands for the gap
    // after the total difference and keeps the 18 entries in step with the data row.
    if (i == 5 || i == 8 || i == 11) w.spacer(12);
    if (i == 12) w.spacer(12);
    else w.cell(heads[i], 40, -1, " align=\"right\"");
  }
  w.row_end();
  for (int j = 0; j < count; ++j) {
    const reference_record &r = reference[j];
    if (r.kind == KIND_NOT_EVALUATED) continue;
    const patch_result &p = results[j];
    const int row = kRowColour[j % 2];
    double ref_xyz[3];
    cgats_lab_to_xyz(r.l, r.a, r.b, ref_xyz);
    const int status = p.de_mark > p.dh_mark ? p.de_mark : p.dh_mark;
    w.row_start(row);
    w.cell("", 16, swatch(ref_xyz[0], ref_xyz[1], ref_xyz[2]));
    w.cell("", 16, swatch(patches[j].xyz[0] / 10.0, patches[j].xyz[1] / 10.0, patches[j].xyz[2] / 10.0));
    w.cell("", 16, mark_colour(status, row));
    const char *right = " align=\"right\"";
    char index[16];
    orv_format(index, sizeof index, "%d", j);
    w.cell(index, 40, -1, right);
    const double target[4] = {r.c, r.m, r.y, r.k};
    for (double v : target) w.cell(number(v), 40, -1, right);
    w.spacer(12);
    for (double v : {r.l, r.a, r.b}) w.cell(number(v), 40, -1, right);
    w.spacer(12);
    for (double v : p.lab) w.cell(number(v), 40, -1, right);
    w.spacer(12);
    w.cell(number(p.de), 40, mark_colour(p.de_mark, row), right);
    w.spacer(12);
    for (double v : {p.dl, p.da, p.db, p.dc}) w.cell(number(v), 40, -1, right);
    w.cell(number(p.dh), 40, mark_colour(p.dh_mark, row), right);
    w.row_end();
  }
  w.table_end();
  w.put("    </body>\n</html>\n");
  // Output is buffered, so a full disk may show only when fclose writes the rest; both results are
  // needed.
  int failed_write = ferror(f);
  if (fclose(f) != 0) failed_write = 1;
  delete[] results;
  delete locale;
  if (failed_write) {
    g_os->errormessage("cgats::write_accuracy_report: could not write the report file");
    return RES_WRITE_FAILED;
  }
  return 0;
}
