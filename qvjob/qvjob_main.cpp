// qvjob's command line: the option table into the job record, input and output, the
// start and end of the core and the exit codes.
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <new>

#include "core/os/core.h"
#include "platform/program.h"
#include "platform/win32.h"
#include "qvjob/qvjob.h"

// Turns the argument list into one job record, opens the input and output streams, starts the core
// objects and hands the job to raw_copy, interpret_ps or print_file. parse_argument takes one
// argument at a time: the numeric forms come first, then the text options, with the number table
// tried among them, and what is left counts as a file name. g_os and g_support have to exist
// before one of the three modes runs, and they go down after the log streams are detached. The
// signal handler just raises g_qvjob_abort, which the print loops poll and qvjob_main reads again
// when it cleans up and picks the exit code.
FILE *g_qvjob_info = nullptr;
// Volatile because on_signal changes it while the print loops are polling it.
volatile int g_qvjob_abort = 0;

namespace {

// Copies at most size - 1 characters, always terminated.
void copy_text(char *destination, const char *source, size_t size) {
  // size must be at least 1, because size - 1 is unsigned and would wrap at 0. Longer text is cut
  // without a message, so a caller that must not lose characters checks the length first, as
  // parse_argument does for file names.
  size_t n = strlen(source);
  if (n >= size) n = size - 1;
  memcpy(destination, source, n);
  destination[n] = 0;
}

// An argument shorter than the prefix differs at its terminator, so the comparison yields false
// without reading past it.
bool starts(const char *arg, const char *prefix) { return strncmp(arg, prefix, strlen(prefix)) == 0; }

// a signed number begins at p
bool number_at(const char *p) { return isdigit(static_cast<unsigned char>(p[0])) || ((p[0] == '-' || p[0] == '+') && isdigit(static_cast<unsigned char>(p[1]))); }

// Plain ASCII range, independent of the locale. It is false for the terminator, so lower(p[1])
// also tells that p + 2 may be looked at.
bool lower(char c) { return c >= 'a' && c <= 'z'; }

// after an item: its letters, then everything up to the next lower-case letter
const char *next_item(const char *p) {
  while (isalpha(static_cast<unsigned char>(*p))) ++p;
  while (*p && !lower(*p)) ++p;
  // From the 'a' of "a5,b-3" the first loop passes 'a' and the second passes "5,", so p stops at
  // 'b'. At least one character is consumed unless p is at the terminator, which is what ends the
  // loops of both list parsers.
  return p;
}

// A number that does not parse or no int holds: the program ends with exit code 2,
// naming the option.
int number_refused(const char *option) {
  // Returns the exit code so that a caller can print and leave in one statement.
  fprintf(stderr, "qvjob: %s: a number of this option does not parse or lies outside its range\n", option);
  return platform::EXIT_USAGE;
}

// The signed number at p, true when it fits an int.
bool item_value(const char *p, long long *v) {
  // Where the number ends is not looked at: what follows belongs to the next item of the list, and
  // next_item finds that by itself.
  const char *end = nullptr;
  return platform::scan_number(p, INT32_MIN, INT32_MAX, v, &end) == platform::NUMBER_OK;
}

// 0, or the exit code after the message (1, or 2 for a value no int holds)
int parse_settings(const char *p, qvjob_args *job, const char *option) {
  // A list such as "a3c1" sets settings[0] to 3 and settings[2] to 1. Characters that are no
  // letters are stepped over as separators.
  while (*p) {
    if (isalpha(static_cast<unsigned char>(p[0]))) {
      // Settings have one-letter names, so two letters directly before a number, as in "ab5", are
      // refused instead of being read as 'b' with 5. Testing p[1] first keeps number_at from
      // looking beyond the terminator.
      const bool two = isalpha(static_cast<unsigned char>(p[1])) && number_at(p + 2);
      if (two || p[0] < 'a' || p[0] > 't') {
        fprintf(stderr, "illegal setting character '%c'\n", p[0]);
        return 1;
      }
      // A letter without a number is no error; its setting keeps the value it had.
      long long v = 0;
      if (number_at(p + 1)) {
        if (!item_value(p + 1, &v)) return number_refused(option);
        // The check above leaves 'a' to 't' here, which gives index 0 to 19, the twenty entries
        // print_page copies into the page's setting choices.
        job->settings[p[0] - 'a'] = static_cast<int32_t>(v);
      }
    }
    p = next_item(p);
  }
  return 0;
}

// One row for a correction letter or letter pair. The value goes into the job record through the
// byte offset, so the field named by a row must be a 32-bit integer.
struct correction_key {
  const char *key;
  size_t field;  // offset in the job record
  int low, high;  // low > high: any value
  // Null in the rows that accept any value, because the range check that prints it is skipped for
  // them.
  const char *message;
  int zero_ok;  // 0 is accepted beside the range
};

// Shortens the rows to a field name; undefined after the table so that the number options can
// define it again.
#define F(name) offsetof(qvjob_args, name)
// The order of the rows does not matter, since find_correction compares the key length too. Screen
// gamma is the one row that takes 0 beside its range; fill_color_params later replaces that 0 by
// 180.
const correction_key corrections[] = {
    {"cb", F(bright_c), -50, 50, "bright cyan must be within -50..50\n", 0},
    {"cl", F(inklimit_c), -50, 50, "cyan limit must be within -50..50\n", 0},
    {"cs", F(colorspace), 1, 0, nullptr, 0},
    {"ga", F(grey_tone_a), -50, 50, "greytone a must be within -50..50\n", 0},
    {"gb", F(grey_tone_b), -50, 50, "greytone b must be within -50..50\n", 0},
    {"il", F(inklimit), -50, 50, "ink limit must be within -50..50\n", 0},
    {"in", F(intent), 1, 0, nullptr, 0},
    {"kl", F(inklimit_k), -50, 50, "black limit must be within -50..50\n", 0},
    {"mb", F(bright_m), -50, 50, "bright magenta must be within -50..50\n", 0},
    {"ml", F(inklimit_m), -50, 50, "magenta limit must be within -50..50\n", 0},
    {"pr", F(cmyk_space), 1, 0, nullptr, 0},
    {"rl", F(ref_light), 50, 80, "reference light must be within 50..80\n", 0},
    {"ta", F(tac), -50, 50, "total area coverage must be within -50..50\n", 0},
    {"uc", F(ucr), -50, 50, "ucr must be within -50..50\n", 0},
    {"yl", F(inklimit_y), -50, 50, "yellow limit must be within -50..50\n", 0},
    {"b", F(brightness), -50, 50, "brightness must be within -50..50\n", 0},
    {"c", F(balance_c), -50, 50, "cyan must be within -50..50\n", 0},
    {"d", F(dithering), 1, 0, nullptr, 0},
    {"f", F(flip), 1, 0, nullptr, 0},
    {"g", F(screen_gamma), 60, 300, "screen gamma must be within 60..300\n", 1},
    {"i", F(ink_volume), -75, 50, "ink volume must be within -75..50\n", 0},
    {"k", F(balance_k), -50, 50, "black must be within -50..50\n", 0},
    {"m", F(balance_m), -50, 50, "magenta must be within -50..50\n", 0},
    {"o", F(contrast), -50, 50, "contrast must be within -50..50\n", 0},
    {"s", F(saturation), -50, 50, "color saturation must be within -50..50\n", 0},
    {"t", F(color_correction), 1, 0, nullptr, 0},
    {"u", F(duplex_adjust), 1, 0, nullptr, 0},
    {"v", F(bv), 1, 0, nullptr, 0},
    {"w", F(shadows), -50, 50, "shadows must be within -50..50\n", 0},
    {"x", F(mirror), 1, 0, nullptr, 0},
    {"y", F(balance_y), -50, 50, "yellow must be within -50..50\n", 0},
};
#undef F

// key points into the argument and is not terminated after length characters, hence the strncmp.
// The equal-length test keeps "c" from matching "cb". Returns null for an unknown key.
const correction_key *find_correction(const char *key, size_t length) {
  for (const auto &c : corrections)
    if (strlen(c.key) == length && strncmp(c.key, key, length) == 0) return &c;
  return nullptr;
}

// Works through a list such as "b10c-5", which sets brightness to 10 and the cyan balance to -5.
// Items before a refused one have already been written to the job, but the caller ends the program
// then.
int parse_corrections(const char *p, qvjob_args *job, const char *option) {
  while (*p) {
    if (isalpha(static_cast<unsigned char>(p[0]))) {
      size_t length = 0;
      // The pair is tried before the single letter: "cb5" is the key "cb", "c5" the key "c". In
      // "cbx5" neither test holds, length stays 0 and next_item passes the whole item without a
      // message.
      if (lower(p[1]) && number_at(p + 2)) length = 2;
      else if (number_at(p + 1)) length = 1;
      if (length) {
        const correction_key *c = find_correction(p, length);
        if (!c) {
          fprintf(stderr, "illegal correction character '%c'\n", p[0]);
          return 1;
        }
        long long v = 0;
        const bool fits = item_value(p + length, &v);
        // With a range, a number that no int holds gets the range message too, and v is not
        // compared in that case. For "g", 59 is refused but 0 passes through zero_ok.
        if (c->low <= c->high && (!fits || v < c->low || v > c->high) && !(fits && c->zero_ok && v == 0)) {
          fputs(c->message, stderr);
          return 1;
        }
        // Reached with a number that did not fit only for rows without a range, since the others
        // have returned above with their own message.
        if (!fits) return number_refused(option);
        *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(job) + c->field) = static_cast<int32_t>(v);
      }
    }
    p = next_item(p);
  }
  return 0;
}

// the queue from a PPD path ending in /NAME.ppd
void queue_from_ppd(qvjob_args *job) {
  // For "/etc/QV0001.ppd" the name after the last slash has 10 characters and the first 6,
  // "QV0001", become the queue. A path without a slash leaves the queue empty.
  const size_t n = strlen(job->ppd_file);
  if (n < 5) return;
  // i is unsigned, so it is tested before it is decremented and the body still sees index 0. The
  // search starts five characters from the end, which leaves at least the four of the extension
  // after the slash.
  for (size_t i = n - 5 + 1; i-- > 0;)
    if (job->ppd_file[i] == '/') {
      const char *name = job->ppd_file + i + 1;
      const size_t len = strlen(name);
      if (len < 4) return;
      // The size handed over is the name without its last four characters plus one for the
      // terminator, capped at the size of the queue field.
      copy_text(job->queue, name, len - 4 + 1 < sizeof job->queue ? len - 4 + 1 : sizeof job->queue);
      return;
    }
}

// on standard output when asked for, else on standard error
void usage(FILE *to = stdout) {
  fprintf(to, "qvjob %s %s Orvantis printer driver\n", QVJOB_VERSION, QVJOB_DATE);
  fputs(
      "Usage: qvjob -dDRIVER -sWIDTHxHEIGHT -pLEFTxTOP -aASPECT -eEXTENDMARGINS\n"
      "  -cCARTRIDGE -qQUALITY -mMEDIUM -iINPUTFEED -oOUTPUTTRAY -uDUPLEXMODE\n"
      "  -tDITHERING -fPAPERFORMAT -gGREYSCALE -bBRIGHTNESS -vVERBOSE -lLOGFILE\n"
      "  -yCOPIES\n"
      "  input output\n"
      "  - instead of in/output means use stdin/stdout\n"
      "Supported input file formats: PBM, PGM, PPM, PAM, TIFF, BMP, PCX\n",
      to);
}

// Returns 1 for a letter of no meaning and leaves *out as it was, so the default alignment
// survives.
int align_letter(char c, bool horizontal, int16_t *out) {
  if (horizontal) {
    if (c == 'c') *out = 0;
    else if (c == 'l') *out = -1;
    else if (c == 'r') *out = 1;
    else return 1;
    return 0;
  }
  // Bottom is 1, the top -1. The characters '2' to ':' give 2 to 10, the ':' following '9' in
  // ASCII; calculate_dimensions puts such an image (n - 1) times its own height below the top, so
  // '3' means the third row.
  if (c == 'b') *out = 1;
  else if (c == 'c') *out = 0;
  else if (c == 't') *out = -1;
  else if (c >= '2' && c <= ':') *out = static_cast<int16_t>(c - '0');
  else return 1;
  return 0;
}

// What must survive from one argument to the next besides the job record. files counts the names
// taken so far, 0 to 2, and thereby selects the buffer for the next one.
struct parse_state {
  char input[QVJOB_FILE_NAME];
  char output[QVJOB_FILE_NAME];
  int files;
};

// Both values are 0 or above, which leaves -1 free for number_option_at to say that the argument
// is not one of its own.
enum { PARSE_NEXT, PARSE_EXIT };

// How an argument fits an option form of literal text and "%d" numbers.
enum form_fit {
  FIT_NONE,   // the form does not take it: another option may
  FIT_WHOLE,  // every number read, within the range of int, and nothing left over
  FIT_BAD,    // the form's numbers are all there, but one lies outside the range of int
              // or text is left over; also a "--name=" form whose number does not parse
};

// Walks the form and the argument side by side. "-s100" does not fit "-s%dx%d", because the 'x' is
// missing with one of two numbers read, so the later form "-s%d" gets it. "-s100x" ends up there
// as well and is bad, because the 'x' is left over. values may be partly written on a misfit and
// counts only with FIT_WHOLE.
form_fit fit_form(const char *a, const char *form, int *values) {
  int wanted = 0;
  // The number of "%d" has to be known beforehand: a mismatch after the last of them is a bad
  // argument, one before it merely a different form.
  for (const char *f = form; (f = strstr(f, "%d")); f += 2) ++wanted;
  int read = 0;
  bool in_range = true;
  const char *p = a;
  for (const char *f = form; *f;) {
    if (f[0] == '%' && f[1] == 'd') {
      long long v = 0;
      const char *end = p;
      const platform::number_scan r = platform::scan_number(p, INT32_MIN, INT32_MAX, &v, &end);
      // "-vabc" is left to other options, while "--pages=abc" is refused at once because the name
      // up to '=' already identifies the option. The f > form test guards the look at f[-1].
      if (r == platform::NUMBER_NONE) return read == 0 && f > form && f[-1] == '=' ? FIT_BAD : FIT_NONE;
      // The walk goes on after such a number, since the rest may still show that a different form
      // is meant.
      if (r == platform::NUMBER_OUT_OF_RANGE) in_range = false;
      values[read++] = static_cast<int>(v);
      p = end;
      f += 2;
    } else if (*p == *f) {
      ++p, ++f;
    } else {
      // text after the last number is what sscanf left unread
      return read == wanted ? FIT_BAD : FIT_NONE;
    }
  }
  return in_range && !*p ? FIT_WHOLE : FIT_BAD;
}

// The numeric forms tried in order, the first that takes the argument wins.
enum numeric_form {
  // The order must match numeric_forms, because parse_argument casts the index found there to this
  // type.
  NF_SIZE_PX, NF_SIZE, NF_WIDTH, NF_ASPECT, NF_EXTEND, NF_POS_PX, NF_POS, NF_CENTRE_X_PX, NF_CENTRE_X,
  NF_CENTRE_Y_PX, NF_CENTRE_Y, NF_SECTION,
};
// "-s%dx%d" has to stand before "-s%d"; the other way round "-s100x200" would be read as 100 with
// "x200" left over and be refused.
const char *const numeric_forms[] = {"-sp%dx%d", "-s%dx%d", "-s%d", "-a%d", "-e%d", "-pp%dx%d", "-p%dx%d",
                                     "-ppcx%d", "-pcx%d", "-pp%dxc", "-p%dxc", "-x%dx%dx%dx%d"};

// The other number options, tried after the text options; their prefixes share no
// argument with the options between them.
struct number_option {
  const char *form;
  size_t field;  // offset in the job record
};
#define F(name) offsetof(qvjob_args, name)
// Each form holds a single %d, matching the one int that number_option_at passes to fit_form.
// Dithering can also be set by "d" in a -b list, and the later argument wins.
const number_option number_options_table[] = {
    {"-v%d", F(verbose)}, {"-c%d", F(cartridge)}, {"-q%d", F(quality)}, {"-m%d", F(medium)},
    {"-i%d", F(input_feed)}, {"-o%d", F(output_tray)}, {"-u%d", F(duplex_mode)}, {"-t%d", F(dithering)},
    {"-f%d", F(paper_format)}, {"-g%d", F(color_mode)}, {"--duplex=%d", F(duplex_pass)}, {"--pages=%d", F(pages)},
    {"--qvinklimit=%d", F(chart_inklimit)}, {"--qvhqmode=%d", F(chart_hqmode)}, {"--qvpaperclass=%d", F(chart_paperclass)},
};
#undef F

// Prints the message, sets the exit code and yields PARSE_EXIT, so the caller can return the call
// itself.
int refuse_number(const char *a, int *code) {
  *code = number_refused(a);
  return PARSE_EXIT;
}

// PARSE_NEXT when the argument is one of the number options, its field set; PARSE_EXIT
// (with *code) for a number that does not parse; -1 when none of them takes it.
int number_option_at(const char *a, qvjob_args *job, int *code) {
  for (const number_option &o : number_options_table) {
    int v = 0;
    const form_fit fit = fit_form(a, o.form, &v);
    if (fit == FIT_NONE) continue;
    if (fit == FIT_BAD) return refuse_number(a, code);
    int32_t *field = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(job) + o.field);
    // the colour mode keeps the value's low 16 bits
    *field = o.field == offsetof(qvjob_args, color_mode) ? (v & 0xFFFF) : v;
    return PARSE_NEXT;
  }
  return -1;
}

// One argument; PARSE_EXIT with *code set ends the program.
int parse_argument(const char *a, qvjob_args *job, parse_state *st, int *code) {
  // Forms that did not fit may leave numbers here; the form that wins has rewritten the entries
  // its case reads.
  int v[4] = {0, 0, 0, 0};
  int form = -1;
  for (size_t i = 0; i < sizeof numeric_forms / sizeof numeric_forms[0] && form < 0; ++i) {
    const form_fit fit = fit_form(a, numeric_forms[i], v);
    // A bad fit ends the search at once, so a wrong number cannot slip through to a text option
    // further down.
    if (fit == FIT_BAD) return refuse_number(a, code);
    if (fit == FIT_WHOLE) form = static_cast<int>(i);
  }
  char c1, c2;
  switch (form) {
    case NF_SIZE_PX: job->size_width_px = v[0], job->size_height_px = v[1]; return PARSE_NEXT;
    case NF_SIZE: job->size_width = v[0], job->size_height = v[1]; return PARSE_NEXT;
    // The height stays as it was. Its default 0 stands for the page height, which
    // calculate_dimensions then reduces to the image's proportions when the aspect is kept.
    case NF_WIDTH: job->size_width = v[0]; return PARSE_NEXT;
    case NF_ASPECT: job->keep_aspect = v[0]; return PARSE_NEXT;
    case NF_EXTEND: job->extend_margins = v[0]; return PARSE_NEXT;
    case NF_POS_PX: job->pos_left_px = v[0], job->pos_top_px = v[1]; return PARSE_NEXT;
    case NF_POS: job->pos_left = v[0], job->pos_top = v[1]; return PARSE_NEXT;
    // The alignment counts only while both left positions are 0, so an explicit left position
    // given elsewhere on the command line beats this centring.
    case NF_CENTRE_X_PX: job->h_align = 0, job->pos_top_px = v[0]; return PARSE_NEXT;
    case NF_CENTRE_X: job->h_align = 0, job->pos_top = v[0]; return PARSE_NEXT;
    case NF_CENTRE_Y_PX: job->pos_left_px = v[0], job->v_align = 0; return PARSE_NEXT;
    case NF_CENTRE_Y: job->pos_left = v[0], job->v_align = 0; return PARSE_NEXT;
    case NF_SECTION:
      job->section_left = v[0], job->section_top = v[1], job->section_width = v[2], job->section_height = v[3];
      return PARSE_NEXT;
    default: break;
  }
  // Has to come before the letter form: sscanf would take 'p' and 'c' out of "-ppcxc", or 'c' and
  // 'x' out of "-pcxc", and report an illegal position.
  if (strcmp(a, "-ppcxc") == 0 || strcmp(a, "-pcxc") == 0) job->h_align = job->v_align = 0;
  else if (sscanf(a, "-p%c%c", &c1, &c2) == 2) {
    // both letters are always examined
    const int bad_h = align_letter(c1, true, &job->h_align);
    const int bad_v = align_letter(c2, false, &job->v_align);
    // A wrong letter is reported but does not end the program; a valid one beside it has already
    // taken effect.
    if (bad_h || bad_v) fprintf(stderr, "qvjob: illegal position -p%c%c\n", c1, c2);
  } else if (starts(a, "-d")) copy_text(job->driver, a + 2, sizeof job->driver);
  else if (starts(a, "-l")) copy_text(job->log_file, a + 2, sizeof job->log_file), job->log_to_file = 1;
  else if (starts(a, "--ll")) copy_text(job->info_file, a + 4, sizeof job->info_file), job->info_to_file = 1;
  else if (starts(a, "-w")) copy_text(job->printer_name, a + 2, sizeof job->printer_name), job->to_printer = 1;
  else if (int rc = number_option_at(a, job, code); rc >= 0) return rc;
  else if (starts(a, "-y")) {
    // a whole number in range, or the job is not started
    long long n = 0;
    if (!platform::parse_number(a + 2, 1, 9999, &n)) {
      fprintf(stderr, "qvjob: %s: the number of copies must be a whole number from 1 to 9999\n", a);
      return *code = 2, PARSE_EXIT;
    }
    job->copies = static_cast<int>(n);
  } else if (strcmp(a, "-n") == 0) job->no_print = 1;
  else if (strcmp(a, "--ddd") == 0) job->ddd = 1;
  else if (strcmp(a, "--rawcopy") == 0) job->raw_copy = 1;
  else if (strcmp(a, "--cups") == 0) job->cups = 1;
  else if (strcmp(a, "--psfeatures") == 0) job->ps_features = 1;
  else if (strcmp(a, "--report") == 0) job->report = 1;
  else if (starts(a, "--report_result=")) copy_text(job->report_result, a + 16, sizeof job->report_result);
  else if (starts(a, "--report_reason=")) copy_text(job->report_reason, a + 16, sizeof job->report_reason);
  else if (starts(a, "--preview=")) {
    copy_text(job->preview_file, a + 10, sizeof job->preview_file);
    job->preview = 1, job->preview_mode = 2;
  } else if (starts(a, "--testpage=") && a[11]) copy_text(job->testpage_name, a + 11, sizeof job->testpage_name), job->testpage = 1;
  else if (starts(a, "--profile=")) copy_text(job->profile_file, a + 10, sizeof job->profile_file), job->profile = 1;
  else if (starts(a, "--qvordernumber=")) copy_text(job->order_number, a + 16, sizeof job->order_number);
  else if (starts(a, "--qvname=")) copy_text(job->customer_name, a + 9, sizeof job->customer_name);
  else if (starts(a, "--qvemail=")) copy_text(job->customer_email, a + 10, sizeof job->customer_email);
  else if (starts(a, "--qvinkmanufacturer=")) copy_text(job->ink_maker, a + 20, sizeof job->ink_maker);
  else if (starts(a, "--qvinkname=")) copy_text(job->ink_name, a + 12, sizeof job->ink_name);
  else if (starts(a, "--qvpapermanufacturer=")) copy_text(job->paper_maker, a + 22, sizeof job->paper_maker);
  else if (starts(a, "--qvpapername=")) copy_text(job->paper_name, a + 14, sizeof job->paper_name);
  else if (starts(a, "--ppdfile=")) {
    copy_text(job->ppd_file, a + 10, sizeof job->ppd_file);
    job->ppd = 1;
    // A queue given by --queue= wins in either order: an earlier one keeps this branch from
    // running and a later one overwrites the derived name.
    if (!job->queue[0]) queue_from_ppd(job);
  } else if (starts(a, "--queue=")) copy_text(job->queue, a + 8, sizeof job->queue);
  else if (starts(a, "--psheader=")) copy_text(job->ps_header_file, a + 11, sizeof job->ps_header_file), job->ps_header = 1;
  else if (starts(a, "--jobid=") && a[8]) copy_text(job->job_id, a + 8, sizeof job->job_id);
  else if (starts(a, "--duplexjobid=") && a[14]) copy_text(job->duplex_job_id, a + 14, sizeof job->duplex_job_id);
  else if (starts(a, "--username=")) copy_text(job->user_name, a + 11, sizeof job->user_name);
  else if (starts(a, "--title=")) copy_text(job->title, a + 8, sizeof job->title);
  else if (starts(a, "---PageSize=")) copy_text(job->page_size_text, a + 12, sizeof job->page_size_text), job->page_size_override = 1;
  else if (starts(a, "---Duplex=")) copy_text(job->duplex_text, a + 10, sizeof job->duplex_text), job->duplex_override = 1;
  else if (starts(a, "---")) {
    // a feature for the feature scan
  } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
    usage();
    *code = 0;
    // Arguments after the help option are not looked at, and the exit code is 0.
    return PARSE_EXIT;
  } else if (starts(a, "-z")) {
    if ((*code = parse_settings(a + 2, job, a))) return PARSE_EXIT;
  } else if (starts(a, "-b")) {
    if ((*code = parse_corrections(a + 2, job, a))) return PARSE_EXIT;
  } else if (a[0] == '-' && a[1]) {
    // an option that is not known is no file name ("-" alone is standard input)
    usage(stderr);
    fprintf(stderr, "qvjob: unknown option '%s'\n", a);
    *code = platform::EXIT_USAGE;
    return PARSE_EXIT;
  } else {
    // The first name is the input and the second the output; a third ends the program with code 1.
    if (st->files == 2) {
      fprintf(stderr, "qvjob: spurious argument %s\n", a);
      return *code = 1, PARSE_EXIT;
    }
    // a name that does not fit its buffer is refused, never cut to another name
    if (strlen(a) >= QVJOB_FILE_NAME) {
      fprintf(stderr, "qvjob: file name too long: %s\n", a);
      return *code = 1, PARSE_EXIT;
    }
    // "-" arrives here as well, because the branch above wants a character after the dash;
    // qvjob_main maps it to the standard stream.
    copy_text(st->files == 0 ? st->input : st->output, a, QVJOB_FILE_NAME);
    ++st->files;
  }
  return PARSE_NEXT;
}

// Setting a flag is about all a signal handler may do. The loops notice it and return normally, so
// qvjob_main still closes its files and removes a partial output.
void on_signal(int) { g_qvjob_abort = 1; }

}  // namespace

// Clears the whole record first, so a field not named below starts as 0, an empty text or a null
// pointer. This requires a record of plain data that memset may overwrite.
void qvjob_defaults(qvjob_args *job) {
  memset(job, 0, sizeof *job);
  job->port_device = -1;
  // Negative stands for the whole image; calculate_dimensions puts in the image's own width and
  // height.
  job->section_width = job->section_height = -1;
  job->keep_aspect = 1;
  job->color_correction = 1;
  job->color_balance = 1;
  job->intent = 1;
  job->ref_light = 6500;
  // -1 is left and top, 0 the centre.
  job->h_align = job->v_align = -1;
  job->color_mode = 2;
  job->color_bits = 8;
  // set_page_settings ignores the resolution unless both values are positive.
  job->x_dpi = job->y_dpi = -1;
  job->paper_format = 1;
  job->borderless_expand = 2;
  job->copies = 1;
  job->verbose = 1;
  for (auto &k : job->keep_flags) k = 1;
}

// Folds negative results into the range of a process exit code: -1 gives 255, -99 gives 157, -999
// has its own code 150 and other values below -99 share 151. Zero and positive results pass
// through.
int qvjob_exit_code(int result) {
  if (result >= 0) return result;
  if (result == -999) return 150;
  if (result >= -99) return 256 + result;
  return 151;
}

int qvjob_main(int argc, char **argv) {
  // Unbuffered, so messages and progress lines appear at the moment they are written.
  setvbuf(stderr, nullptr, _IONBF, 0);
  g_qvjob_info = stderr;
  g_qvjob_abort = 0;
  qvjob_args *job = new (std::nothrow) qvjob_args;
  if (!job) {
    fputs("print_file: Could not allocate classes\n", stderr);
    return qvjob_exit_code(RES_NO_MEMORY);
  }
  qvjob_defaults(job);
  // The job keeps the pointer to the argument list itself, not copies of the texts.
  job->argc = argc;
  job->argv = argv;
  if (argc < 2) {
    fputs("No input file specified! Use -h for help\n", stderr);
    delete job;
    return 1;
  }
  parse_state st = {};
  int code = 0;
  // Index 0 is the program name. The first argument that asks for an exit decides the code.
  for (int i = 1; i < argc; ++i)
    if (parse_argument(argv[i], job, &st, &code) == PARSE_EXIT) {
      delete job;
      return code;
    }
  if (st.files == 0) {
    fputs("No input file specified! Use -h for help\n", stderr);
    delete job;
    return 1;
  }
  if (platform::require_machine("qvjob") != 0) {
    delete job;
    return 1;
  }
  // Kept for the messages about refused or truncated images.
  copy_text(job->input_name, st.input, sizeof job->input_name);
  // every argument is parsed before a file is opened, so a bad one truncates nothing
  FILE *input = nullptr, *output = nullptr;
  std::string made;  // the output file this run writes, removed if the job fails
  if (strcmp(st.input, "-") == 0) {
    input = stdin;
  } else if (!(input = win_fopen(st.input, "rb"))) {
    fprintf(stderr, "qvjob: cannot read %s\n", st.input);
    delete job;
    return 1;
  }
  if (st.files == 2) {
    if (strcmp(st.output, "-") == 0) {
      // made stays empty for standard output, so the cleanup at the end has no file to remove.
      output = stdout;
    } else if (!(output = win_fopen(st.output, "wb"))) {
      fprintf(stderr, "qvjob: cannot write %s\n", st.output);
      if (input != stdin) fclose(input);
      delete job;
      return 1;
    } else {
      // Set after the file has been opened, so a failed open does not lead to the removal of
      // something that was there before.
      made = st.output;
    }
  } else if (input == stdin) {
    output = stdout;
  } else {
    // The input name has at most QVJOB_FILE_NAME - 1 characters, so the extra 8 bytes hold ".prn"
    // and the terminator.
    char name[QVJOB_FILE_NAME + 8];
    copy_text(name, st.input, sizeof name);
    const size_t n = strlen(name);
    // "photo.ppm" becomes "photo.prn", while other extensions stay and "photo.tif" becomes
    // "photo.tif.prn".
    if (n >= 4 && strcmp(name + n - 4, ".ppm") == 0) name[n - 4] = 0;
    strcat(name, ".prn");
    if (!(output = fopen(name, "wb"))) {
      fputs("Could not open output file\n", stderr);
      if (input != stdin) fclose(input);
      delete job;
      return 1;
    }
    made = name;
  }

  set_log_file_name("orvantis.log");
  // The support object is tried only when the first allocation worked; the teardown below relies
  // on both pointers being either valid or null.
  g_os = new (std::nothrow) os_class;
  g_support = g_os ? new (std::nothrow) support_class : nullptr;
  int result;
  FILE *log_file = nullptr, *info_file = nullptr;
  if (!g_os || !g_support) {
    fputs("print_file: Could not allocate classes\n", stderr);
    result = RES_NO_MEMORY;
  } else if (g_os->init() != 0) {
    fputs("print_file: Could not initialize os class\n", stderr);
    result = 1;
  } else {
    g_os->set_log_stream(stderr);
    g_os->set_fatal_output(1);
    // Verbosity 0 silences error output, the default 1 shows errors, and 2 or more adds the log.
    g_os->set_error_output(job->verbose != 0);
    g_os->set_log_output(job->verbose > 1);
    // Opened for appending. If that fails, the log simply stays on standard error and the job goes
    // on.
    if (job->log_to_file && (log_file = win_fopen(job->log_file, "ab"))) g_os->set_log_stream(log_file);
    if (job->info_to_file && (info_file = win_fopen(job->info_file, "ab"))) {
      // Progress lines must be readable in the file while the job is still running.
      setvbuf(info_file, nullptr, _IONBF, 0);
      g_qvjob_info = info_file;
    }
    // Until here an interrupt ends the process in the default way; from here on it raises the
    // abort flag and the job winds down in order.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    if (job->raw_copy) {
      result = raw_copy(input, output, job);
    } else if (job->ps_features) {
      // A PPD that is not given or cannot be opened is passed as null; the interpretation of the
      // input runs all the same.
      FILE *ppd = job->ppd ? fopen(job->ppd_file, "rb") : nullptr;
      result = interpret_ps(ppd, input, output, job);
      if (ppd) fclose(ppd);
    } else {
      result = print_file(input, output, job);
    }
    g_os->printlogfile("qvjob: at end of main result=%d", result);
    // Must happen before log_file is closed below, or the core would keep a closed stream for its
    // reports at shutdown.
    g_os->set_log_stream(stderr);
  }
  if (log_file) fclose(log_file);
  if (info_file) fclose(info_file);
  // Takes the progress stream off the file that has just been closed.
  g_qvjob_info = stderr;
  if (g_os && g_support) {
    core_shutdown("memory report at exit:");
  } else {
    // Allocation failed for at least one of the two, so they are deleted directly; deleting a null
    // pointer does nothing.
    delete g_support;
    g_support = nullptr;
    delete g_os;
    g_os = nullptr;
  }
  if (input && input != stdin) fclose(input);
  if (output && output != stdout) {
    // a file whose last bytes could not be written is not a success
    if (fclose(output) != 0 && result == 0) result = RES_WRITE_FAILED;
    // a failed job leaves no partial printer file behind
    std::error_code ec;
    // -21 is the ordinary end of the input and keeps the file. The regular-file test protects a
    // device given as output, and the error_code forms report trouble without throwing.
    if (((result != 0 && result != -21) || g_qvjob_abort > 0) && !made.empty() && std::filesystem::is_regular_file(made, ec))
      std::filesystem::remove(made, ec);
  } else if (output == stdout && fflush(stdout) != 0 && result == 0) {
    // Standard output is not closed here, so flushing is the way to learn that its last bytes
    // could not be written.
    result = RES_WRITE_FAILED;
  }
  delete job;
  // Restored after the cleanup, so an interrupt while files are being closed and removed still
  // does no more than set the flag.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // An abort overrides the result of the job and gives exit code 255.
  if (g_qvjob_abort > 0) {
    fputs("qvjob: main returns ERROR_USERABORT\n", stderr);
    return qvjob_exit_code(-1);
  }
  if (result == -21) return 0;
  return qvjob_exit_code(result);
}
