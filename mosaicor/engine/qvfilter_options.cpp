// The job option list: sections "PPD", "PS" and "CMD" of an in-memory ini file, their
// readers and the lookup with its precedence.
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "mosaicor/engine/qvfilter.h"

namespace {

// Drops the section of that name with its items and adds it again, empty and current.
int rebuild_section(ini_class *list, const char *name) {
  // find_section returns 0 on a hit and makes that section current, and remove_section then works
  // on the current section. The order of the two calls therefore matters.
  if (list->find_section(name) == 0) list->remove_section();
  return list->add_section(name);
}

const char *skip_blanks(const char *s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

// Ignores case. A text shorter than the prefix does not match, because its terminating null
// differs.
int has_prefix(const char *text, const char *prefix) {
  return g_support->strnicmp(text, prefix, static_cast<unsigned>(strlen(prefix))) == 0;
}

// One line of at most 255 characters; a longer line continues as the next. -1 at the end.
int next_line(char *buffer, FILE *file) {
  // The buffer must hold 256 bytes, as fgets stores up to 255 characters and a null.
  if (!fgets(buffer, 256, file)) return -1;
  // The files are opened in binary mode, so a CR LF pair arrives as two bytes and both are cut
  // here. An empty line gives 0, so callers loop while the result is >= 0.
  size_t n = strcspn(buffer, "\r\n");
  buffer[n] = 0;
  return static_cast<int>(n);
}

}  // namespace

// The section is rebuilt before the file is opened, so RES_NO_FILE still leaves an empty "PPD"
// section for get_job_option.
int qvfilter_class::parse_ppd_file(ini_class *list) {
  rebuild_section(list, "PPD");
  FILE *file = ppd_file ? fopen(ppd_file, "rb") : nullptr;
  if (!file) return RES_NO_FILE;
  char line[256];
  while (next_line(line, file) >= 0) {
    const char *s = skip_blanks(line);
    if (has_prefix(s, "*Default")) {
      // Skipping 8 characters drops "*Default", so "*DefaultPageSize: A4" is handed on as
      // "PageSize: A4".
      parse_option(s + 8, list);
    } else if (has_prefix(s, "*kalmPrinterDriver")) {
      // Only the star is dropped. The name keeps its "kalm" prefix, which get_job_option also
      // tries.
      parse_option(s + 1, list);
    } else if (has_prefix(s, "*PaperDimension Custom")) {
      const char *q = strchr(s, '"');
      int w = 0, h = 0;
      // Both numbers after the quote must be positive. The upper bound keeps w * 1000 below 100
      // million, well inside an int.
      if (q && sscanf(q + 1, "%d %d", &w, &h) == 2 && w > 0 && h > 0 && w < 100000 && h < 100000) {
        // Points become thousandths of an inch, rounded down: 595 x 842 gives 8263 x 11694.
        w = w * 1000 / 72;
        h = h * 1000 / 72;
        g_os->printlogfile("qvfilter::parse_ppd_file: custom size %dx%d", w, h);
        char value[40];
        orv_format(value, sizeof value, "%dx%d", w, h);
        list->add_item("CustomPageSize");
        list->add_string(value);
      }
    }
  }
  fclose(file);
  return 0;
}

// Unlike the PPD reader, a missing or unreadable file is no error here: the section stays empty
// and the result is 0.
int qvfilter_class::parse_ps_file(ini_class *list) {
  rebuild_section(list, "PS");
  FILE *file = ps_file ? fopen(ps_file, "rb") : nullptr;
  if (!file) return 0;
  char line[256];
  int first = 1;
  while (next_line(line, file) >= 0) {
    const char *s = skip_blanks(line);
    // Only the first line is tested, and a PDF ends the scan at once because it carries no option
    // lines of this kind.
    if (first && strncmp(s, "%PDF-", 5) == 0) break;
    first = 0;
    // Options are read up to the end of the first page setup; the page content after it is not
    // scanned.
    if (has_prefix(s, "%%EndPageSetup")) break;
    if (has_prefix(s, "%%Creator: Adobe Acrobat")) created_by_acrobat = 1;
    if (has_prefix(s, "@neg")) {
      negative = 1;
      g_os->printlog("filter::parse_data: Corel negative printjob\n");
    }
    if (has_prefix(s, "true Adobe_AGM_Core/set_negative gx")) {
      negative = 1;
      g_os->printlog("filter::parse_data: Adobe negative printjob\n");
    }
    int value = 0;
    if (has_prefix(s, "<</quillverse")) {
      parse_option(s + 13, list);
    } else if (has_prefix(s, "<</kalm")) {
      // Drops "<</" but keeps "kalm" as part of the option name.
      parse_option(s + 3, list);
    } else if (strncmp(s, "%%OrvantisSetting: *", 20) == 0) {
      const char *v = s + 20;
      if (sscanf(v, "Copies %d", &value) == 1) {
        copies = value;
        g_os->printlog("filter::parse_data: setting Copies to %d\n", value);
        list->add_item("copies");
        list->add_int(value);
      } else if (sscanf(v, "Collate %d", &value) == 1) {
        collate = value;
        g_os->printlog("filter::parse_data: setting Collate to %d\n", value);
        list->add_item("collate");
        list->add_int(value);
      } else if (sscanf(v, "Orientation %d", &value) == 1) {
        // Unlike copies and collate, the orientation goes only into the member and not into the
        // list; fill_job_info passes it on.
        orientation = value;
        g_os->printlog("filter::parse_data: setting dmOrientation to %d\n", value);
      }
    } else if (has_prefix(s, "%%BeginFeature: *CustomPageSize")) {
      g_os->printlogfile("*CustomPageSize found");
      int n;
      // Five numbers with four blanks need at least 9 characters, as in "0 0 0 0 0", so shorter
      // lines cannot hold the size and are passed over. The loop reuses the line buffer, so s no
      // longer points to the feature comment afterwards.
      while ((n = next_line(line, file)) >= 0 && n < 9) {
      }
      if (n < 0) break;
      g_os->printlog_text("line '");
      g_os->printlog_text(line);
      g_os->printlogfile("'");
      double w = 0, h = 0, ox = 0, oy = 0;
      int turn = 0;
      // All five numbers must be present, though only width and height are used.
      if (sscanf(line, "%lf %lf %lf %lf %d", &w, &h, &ox, &oy, &turn) == 5 && w > 0 && h > 0 && w < 1e6 &&
          h < 1e6) {
        // Rounds to the nearest thousandth of an inch, so 595 points give 8264 here but 8263 in
        // parse_ppd_file.
        int wi = static_cast<int>(w * 1000 / 72 + 0.5), hi = static_cast<int>(h * 1000 / 72 + 0.5);
        g_os->printlogfile("qvfilter::parse_ps_file: custom size %dx%d", wi, hi);
        char text[40];
        orv_format(text, sizeof text, "%dx%d", wi, hi);
        list->add_item("CustomPageSize");
        list->add_string(text);
      }
    }
  }
  fclose(file);
  return 0;
}

int qvfilter_class::parse_cmd_options(ini_class *list) {
  rebuild_section(list, "CMD");
  // option_string comes second, so it wins over options_text when both set the same name.
  const char *parts[2] = {options_text, option_string};
  for (const char *text : parts) {
    if (!text) continue;
    const char *s = text;
    for (;;) {
      while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
      if (!*s) break;
      // a word ends at white space outside quotes, so a quoted value keeps its blanks
      char word[1024];
      size_t n = 0, length = 0;
      char quote = 0;
      for (; *s && (quote || !isspace(static_cast<unsigned char>(*s))); ++s, ++length) {
        if (quote && *s == quote) quote = 0;
        else if (!quote && (*s == '"' || *s == '\'')) quote = *s;
        if (n + 1 < sizeof word) word[n++] = *s;
      }
      word[n] = 0;
      // length counts the whole word while n counts what was stored. The rest of an overlong word
      // is thus consumed and does not turn up as a further option.
      if (length > n) {
        g_os->errormessage_text("qvfilter_class::parse_cmd_options: an option longer than 1023 characters is cut:");
        g_os->printlog_text(word);
        g_os->printlogfile("");
      }
      // The split is at the first '=', so a value may contain more of them. A word without '=' is
      // stored with an empty value.
      char *eq = strchr(word, '=');
      const char *value = "";
      if (eq) {
        *eq = 0;
        value = eq + 1;
      }
      char v[1024];
      g_support->safe_strcpy(v, value, sizeof v);
      size_t len = strlen(v);
      if (len >= 2 && (v[0] == '"' || v[0] == '\'')) {
        // Moving len bytes takes the terminating null along. For "a b" in quotes len is 5; after
        // the move it is 4, and cutting the closing quote leaves the three characters a b.
        memmove(v, v + 1, len);
        --len;
        if (len && (v[len - 1] == '"' || v[len - 1] == '\'')) v[--len] = 0;
      }
      // Removing an earlier item of that name makes the last setting on the command line count.
      if (list->find_item(word) == 0) list->remove_item();
      list->add_item(word);
      list->add_string(v);
    }
  }
  return 0;
}

// There is no early return: each later hit replaces the earlier one, so CMD beats PS and PS beats
// PPD. Within a section the order is name, "kalm" plus name, alternative, "kalm" plus alternative.
// With PageSize A4 in PPD and kalmPageSize A3 in PS the result is A3. Without a hit it is null.
const char *qvfilter_class::get_job_option(const char *name, ini_class *list, const char *alternative) {
  if (!list || !name) return nullptr;
  const char *result = nullptr;
  char kalm[300];
  for (const char *section : {"PPD", "PS", "CMD"}) {
    if (list->find_section(section) != 0) continue;
    const char *names[2] = {name, alternative};
    for (const char *n : names) {
      if (!n) continue;
      if (list->find_item(n) == 0) result = list->first_param();
      orv_format(kalm, sizeof kalm, "kalm%s", n);
      if (list->find_item(kalm) == 0) result = list->first_param();
    }
  }
  return result;
}

// Gives thousandths: "8.5" and "8,5" become 8500, "-1.25" becomes -1250. Text without digits gives
// 0.
void parse_custom_number(const char *text, int32_t *value) {
  const char *s = skip_blanks(text);
  int negative = 0;
  if (*s == '-') {
    negative = 1;
    ++s;
  }
  int64_t whole = 0;
  while (isdigit(static_cast<unsigned char>(*s))) {
    // Further digits are still skipped once the number is large, so the decimal mark is found.
    // whole stays below 100 million, and the result is clamped to the int32_t range below.
    if (whole < 10000000) whole = whole * 10 + (*s - '0');
    ++s;
  }
  int64_t v = whole * 1000;
  if (*s == '.' || *s == ',') {
    ++s;
    int scale = 100;
    // The scale runs 100, 10, 1. Digits after the third are ignored without rounding, so "0.0015"
    // gives 1.
    for (int i = 0; i < 3 && isdigit(static_cast<unsigned char>(*s)); ++i, ++s, scale /= 10) v += (*s - '0') * scale;
  }
  if (v > INT32_MAX) v = INT32_MAX;
  *value = static_cast<int32_t>(negative ? -v : v);
}

// Returns the size in thousandths of an inch. On a result of 1 width and height are left
// untouched.
int parse_custom_pagesize(const char *text, int32_t *width, int32_t *height) {
  size_t len = strlen(text);
  int unit = 0;  // 0 points, 1 inch, 2 cm, 3 mm
  if (len >= 4) {
    const char *u = text + len - 2;
    if (strcmp(u, "in") == 0) unit = 1;
    else if (strcmp(u, "cm") == 0) unit = 2;
    else if (strcmp(u, "mm") == 0) unit = 3;
  }
  char a[64], b[64];
  // The sets contain no minus sign, so negative sizes are refused. A unit behind the second number
  // is left unread, having been taken from the end of the text above.
  if (sscanf(text, "%63[0-9.,]x%63[0-9.,]", a, b) != 2) return 1;
  int32_t v[2];
  parse_custom_number(a, &v[0]);
  parse_custom_number(b, &v[1]);
  for (int32_t &x : v) {
    // The values are already thousandths of the unit, so inches need no change. Adding half the
    // divisor rounds: "21x29.7cm" and "210x297mm" both give 8268 x 11693, and 595 points give
    // 8264. The 64-bit type keeps t * 100 from overflowing.
    int64_t t = x;
    switch (unit) {
      case 1: break;
      case 2: t = (t * 100 + 127) / 254; break;
      case 3: t = (t * 10 + 127) / 254; break;
      default: t = (t + 36) / 72; break;
    }
    x = static_cast<int32_t>(t);
  }
  *width = v[0];
  *height = v[1];
  g_os->printlogfile("parse_custom_pagesize: custom size %d x %d", *width, *height);
  return 0;
}
