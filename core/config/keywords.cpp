// The fixed vocabulary of the descriptions: keyword tables, ink channel letters and
// names, utility types, and the PPD keyword form of display names.
#include <cstring>

#include "core/config/qvfile.h"
#include "core/os/core.h"

namespace {

// Maps numbers to fixed words and back. Tables whose position is the number go through pick, which
// gives an empty string for a number outside the table; the switches and searches have fallbacks
// of their own. The two PPD keyword methods build text instead of looking it up: match_ppd_keyword
// trims a stored name and compares it with what make_ppd_keyword makes of the display name, so a
// change to the spelling rules affects both.
template <size_t N>
const char *pick(const char *const (&table)[N], int number) {
  return number >= 0 && static_cast<size_t>(number) < N ? table[number] : "";
}

// The kind is stored in each row, so row order does not matter here. Kind 15 has no code.
const struct {
  const char *code;
  int kind;
} channel_codes[] = {{"r", 0},   {"g", 1},   {"b", 2},   {"w", 3},   {"k", 4},   {"c", 5},   {"m", 6},
                     {"y", 7},   {"c2", 8},  {"m2", 9},  {"y2", 10}, {"k2", 11}, {"k3", 12}, {"k4", 13},
                     {"o", 14},  {"x", 16},  {"b2", 17}, {"k1", 18}, {"k0", 19}};

// Indexed by the kinds in channel_codes, so the order is fixed: "c2" has kind 8 and gives
// "LightCyan", "k1" has kind 18 and gives "Photo Black".
const char *const channel_names[] = {"Red",       "Green",        "Blue",        "White",       "Black",
                                     "Cyan",      "Magenta",      "Yellow",      "LightCyan",   "LightMagenta",
                                     "LightYellow", "Grey",       "LightGrey",   "LightLightGrey", "Orange",
                                     "Empty",     "Optimizer",    "LightBlue",   "Photo Black", "Matte Black"};

// shared by every caller: one thread at a time, copied before the next call
char keyword_buffer[256];
// Separate from keyword_buffer because match_ppd_keyword needs its trimmed name while
// make_ppd_keyword fills the other one.
char match_buffer[256];

}  // namespace

// The place in the table is the number, 2 giving "RGB", so inserting a word would renumber those
// after it.
const char *qvfile_class::colormodel_name(int number) {
  static const char *const t[] = {"Black", "Gray", "RGB", "RGB64", "CMYKproof", "GrayPhoto", "CMYKproof2"};
  return pick(t, number);
}

const char *qvfile_class::dithering_name(int number) {
  static const char *const t[] = {"ErrorDiffusion", "OrderedFine", "OrderedCoarse", "ErrorDiffusionOld"};
  return pick(t, number);
}

const char *qvfile_class::duplex_name(int number) {
  static const char *const t[] = {"None", "DuplexNoTumble", "DuplexTumble"};
  return pick(t, number);
}

const char *qvfile_class::duplexadvanced_name(int number) {
  static const char *const t[] = {"auto", "manual", "manual-compatible", "manual-reverse"};
  return pick(t, number);
}

const char *qvfile_class::sides_name(int number) {
  static const char *const t[] = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
  return pick(t, number);
}

const char *qvfile_class::preview_name(int number) {
  static const char *const t[] = {"preview-off", "preview-on", "preview-pause"};
  return pick(t, number);
}

const char *qvfile_class::intent_name(int number) {
  static const char *const t[] = {"none_0",
                                  "perception_0",
                                  "perception-wide_1",
                                  "perception-inksave_1",
                                  "saturation_1",
                                  "colorimetric-absolute_1",
                                  "colorimetric-relative_1",
                                  "colorimetric-relativebpc_1"};
  return pick(t, number);
}

// Goes by constants instead of table places, so an unknown class gives "default" and not an empty
// string.
const char *qvfile_class::paperclass_name(int number) {
  switch (number) {
    case PAPERCLASS_PLAIN: return "plain";
    case PAPERCLASS_INKJET: return "inkjet";
    case PAPERCLASS_GLOSSY: return "glossy";
    case PAPERCLASS_TRANSPARENCY: return "transparency";
    case PAPERCLASS_FINEART: return "fineart";
    case PAPERCLASS_CD: return "cd";
    case PAPERCLASS_DTF: return "dtf";
    default: return "default";
  }
}

// Covers the same classes as paperclass_name; a class added to one needs a case in the other.
const char *qvfile_class::paperclass_label(int number) {
  switch (number) {
    case PAPERCLASS_PLAIN: return "Plain paper";
    case PAPERCLASS_INKJET: return "Matte inkjet paper";
    case PAPERCLASS_GLOSSY: return "Glossy paper";
    case PAPERCLASS_TRANSPARENCY: return "Transparency";
    case PAPERCLASS_FINEART: return "FineArt paper";
    case PAPERCLASS_CD: return "CD printable";
    case PAPERCLASS_DTF: return "DTF printing";
    default: return "Other paper";
  }
}

// Ignores case, so "C2" gives 8. Null, empty, overlong and unknown codes give 3, the kind of "w",
// so the caller cannot tell them from white.
int32_t qvfile_class::channel_kind(const char *letter_code) {
  if (!letter_code) return 3;
  size_t n = strlen(letter_code);
  if (n == 0 || n > 2) return 3;
  for (auto &c : channel_codes)
    if (g_support->stricmp(c.code, letter_code) == 0) return c.kind;
  return 3;
}

// Reverse search of channel_codes. Kind 15 falls through to "x", which channel_kind reads back as
// 16, so that kind does not survive a round trip.
const char *qvfile_class::channel_letter(int kind) {
  for (auto &c : channel_codes)
    if (c.kind == kind) return c.code;
  return "x";
}

const char *qvfile_class::channel_name(int kind) {
  if (kind < 0 || kind >= static_cast<int>(sizeof channel_names / sizeof channel_names[0])) return "Unknown";
  return channel_names[kind];
}

const char *qvfile_class::curve_kind_name(int kind) {
  switch (kind) {
    case 2: return "LValues";
    case 3: return "Density";
    case 4: return "HValues";
    default: return "Gamma";
  }
}

// Codes have gaps, so each keyword carries its own. A null or unknown keyword gives -1, which no
// row uses.
int qvfile_class::control_type_code(const char *keyword) {
  static const struct {
    const char *keyword;
    int code;
  } types[] = {{"CHECK", 10},       {"INK", 1},         {"NOZZLECHECK", 2},    {"CLEAN", 3},         {"ROLLERCLEAN", 4},
               {"TESTPAGE", 5},     {"ALIGN", 6},       {"SETTINGS", 7},       {"ABORT", 8},         {"CHANGEHEAD", 11},
               {"CHANGEINK", 12},   {"AUTOLINEARIZE", 105}, {"COLORMEASURE", 107}};
  if (!keyword) return -1;
  for (auto &t : types)
    if (g_support->stricmp(keyword, t.keyword) == 0) return t.code;
  return -1;
}

// Counts 1 to 4 and 6 stand for themselves; 5, negative counts and those above 6 share mode 5.
int qvfile_class::paper_channel_mode(int paper, int channels) {
  switch (channels) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6: return channels;
    // Without channels the paper number decides: user papers, from DESC_USER_NUMBER up, get 2 and
    // the others 0.
    case 0: return paper < DESC_USER_NUMBER ? 0 : 2;
    default: return 5;
  }
}

// Turns US-Letter (8" x 11") into Letter8inx11in: the prefix, blanks and brackets go and each inch
// mark becomes "in". Null gives an empty keyword.
const char *qvfile_class::make_ppd_keyword(const char *display_name) {
  const char *p = display_name ? display_name : "";
  if (strlen(p) >= 3 && g_support->strnicmp(p, "US-", 3) == 0) p += 3;
  size_t n = 0;
  const size_t limit = sizeof keyword_buffer - 1;
  for (; *p && n < limit; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == '(' || c == ')') continue;
    if (c == '"') {
      // an inch mark that no longer fits whole is left out
      if (n + 2 > limit) break;
      keyword_buffer[n++] = 'i';
      keyword_buffer[n++] = 'n';
      continue;
    }
    // Works byte by byte, so a two-byte UTF-8 character becomes two dashes. As "_" is replaced
    // too, an underscore in a stored name cannot come from the display name.
    if (c < ' ' || c > '~' || c == '#' || c == '/' || c == ':' || c == '_') c = '-';
    keyword_buffer[n++] = static_cast<char>(c);
  }
  keyword_buffer[n] = 0;
  return keyword_buffer;
}

// Returns 0 for a match, as stricmp does, ignoring case.
int qvfile_class::match_ppd_keyword(const char *name, const char *display_name) {
  g_support->safe_strcpy(match_buffer, name, sizeof match_buffer);
  size_t n = strlen(match_buffer);
  // Drops one "$" or "_" with a single digit: "A4_2" is compared as "A4", but "A4_12" stays whole.
  // The length test keeps at least one character.
  if (n > 2 && (match_buffer[n - 2] == '$' || match_buffer[n - 2] == '_') && match_buffer[n - 1] >= '0' &&
      match_buffer[n - 1] <= '9')
    match_buffer[n - 2] = 0;
  return g_support->stricmp(match_buffer, make_ppd_keyword(display_name));
}
