// Epson print-head alignment: the table-driven procedure (a pattern is printed, the user
// answers its questions, the answers are sent as remote commands, the next pattern
// follows) and the older procedure for models without a table. The step lives in word 81
// of the caller's request block; every answer is range-checked before it picks a value.
#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "core/drivers/epson_class.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "core/raster/control_request.h"

namespace {

// Both procedures send this after the answers and before they leave remote mode. It has no
// payload, so its two length bytes are zero.
const uint8_t save_settings[4] = {'S', 'V', 0x00, 0x00};

// value tables; the first value belongs to answer 1
struct value_table {
  char name;
  // May exceed the largest answer, because a position can come from two answers added together:
  // table G holds 16 values though a single answer ends at 7.
  int32_t count;  // values in the table
  int32_t most;   // largest answer
  int32_t values[16];
};

// An answer picks by position: with table A and a least answer of 1, answer 5 takes position 4 and
// gives 0, the middle value. Negative values go out as two's complement bytes, so -6 is sent as
// 0xFA.
const value_table value_tables[] = {
    {'A', 9, 9, {-6, -4, -2, -1, 0, 1, 2, 4, 6}},
    {'B', 7, 7, {-4, -2, -1, 0, 1, 2, 4}},
    {'C', 7, 7, {-3, -2, -1, 0, 1, 2, 3}},
    {'D', 5, 5, {-2, -1, 0, 1, 2}},
    {'E', 5, 5, {-4, -2, 0, 2, 4}},
    {'I', 7, 7, {-12, -8, -4, 0, 4, 8, 12}},
    {'J', 7, 7, {-9, -6, -3, 0, 3, 6, 9}},
    {'K', 7, 7, {-8, -4, -2, 0, 2, 4, 8}},
    // the value is the answer (or the sum of two answers after a kind-979 question)
    {'F', 16, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {'G', 16, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {'H', 16, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
};

// An unknown letter gives null, which parse_phases treats as a fault in the row.
const value_table *find_table(char name) {
  for (const value_table &t : value_tables)
    if (t.name == name) return &t;
  return nullptr;
}

// The alignment tables of the models, in the notation of the maker's service notes:
// [name] prints that command file; "x: a/b (T)" is question x whose "DD" command carries
// a and b (a "DA" command when marked DA), with value table T; "+a/b" one more command of
// the same question; "pNN" a suffix other than 02; "*x (T)" a question whose answer is
// added to the next question's position. The first row that matches model and Param 0
// (n = -1: any) holds.
struct align_row {
  const char *model;
  int32_t n;
  const char *phases;
};

// The search takes the first row that fits, so a row with n = -1 has to follow the numbered rows
// of its model: the SX420 rows for 2 and 3 would not be reached if the general one stood above
// them.
const align_row align_rows[] = {
    {"R285", 0, "[p50align]; 0: C0/00 p03 (A); 1: 01/01 (A) +02/01 +06/01 +06/00; 2: 03/01 (A) +07/01; 3: 04/01 (A) +08/01 +08/00; 4: 05/01 (A) +09/01"},
    {"R285", 1, "[px660align1]; 0: C0/00 p03 (A); 1: 01/01 (A) +02/01 +06/01 +06/00; 2: 03/01 (A) +07/01; 3: 04/01 (A) +08/01 +08/00; 4: 05/01 (A) +09/01; [px660align2]; 0: 80/01 (C)"},
    {"PX700W", 1, "[px820align1]; 0: 02/01 (A) +06/01 +06/00 +0B/01 +0B/00; 1: 03/01 (A) +07/01; 2: 04/01 (A) +08/01 +08/00 +0A/01 +0A/00; 3: 05/01 (A) +09/01; [px820align2]; 0: 80/01 p04 (I)"},
    {"PX700W", 2, "[xp850align1]; 0: 07/01 (B) +02/01 +02/00; 1: 09/01 (B) +04/01; 2: 05/01 (B) +01/01 +01/00; 3: 08/01 (B) +03/01; [xp850align2]; 0: 80/01 (C)"},
    {"PX700W", 3, "[xp950align1]; 0: 07/01 (B) +02/01 +02/00; 1: 09/01 (B) +04/01 +0B/01; 2: 05/01 (B) +01/01 +01/00; 3: 08/01 (B) +03/01 +09/01; [xp950align2]; 0: 80/01 (C)"},
    {"XP800", -1, "[xp800align1]; 0: 01/00 (B) +05/00; 1: 07/01 (B) +02/01 +02/00; 2: 09/01 (B) +04/01; 3: 05/01 (B) +01/01; 4: 08/01 (B) +03/01; [xp800align2]; 0: 80/00 (C); [xp800align3]; 0: 80/01 (C)"},
    {"XP510", -1, "[xp510align1]; 0: 01/00 (B); 1: 0C/01 (B) +02/01 +02/00; 2: 04/01 (B); 3: 01/01 (B); 4: 03/01 (B); [xp510align2]; 0: 80/00 (C); [xp510align3]; 0: 80/01 (C)"},
    {"DX4250", 0, "[dx7400align1]; 0: 00/01 (A) +00/00; 1: 01/01 (A) +01/00; 2: 02/01 (A) +02/00; 3: 03/01 (A) +03/00; [dx7400align2]; 0: 80/00 (C); [dx7400align3]; 0: 80/01 (C)"},
    {"DX4250", 1, "[sx200align1]; 0: 00/01 (B) +00/00; 1: 01/01 (B) +01/00; 2: 02/01 (B) +02/00; 3: 03/01 (B) +03/00; [dx7400align2]; 0: 80/00 (C); [dx7400align3]; 0: 80/01 (C)"},
    {"D120", 0, "[bx310align1]; 0: C0/00 p03 (D); 1: 00/01 (B) +00/00; 2: 01/01 (B) +01/00; 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [bx310align2]; 0: 08/00 (C)"},
    {"D120", 1, "[wf2540align1]; 0: C0/00 p03 (E); 1: 01/00 (B); 2: 01/01 (B); 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [wf2540align2]; 0: 08/00 (C); [wf2540align3]; 0: 08/01 (J)"},
    {"XP305", 0, "[xp305align1]; 0: C0/00 p03 (E); 1: 01/00 (B); 2: 01/01 (B); 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [xp305align2]; 0: 08/00 (C); [xp305align3]; 0: 08/01 (J)"},
    {"XP305", 1, "[xp325align1]; 0: C0/00 p03 (E); 1: 01/00 (B); 2: 01/01 (B); 3: 03/00 (B) +02/00; 4: 03/01 (B) +02/01; [xp325align2]; 0: 08/00 (C) +08/01"},
    {"XP305", 2, "[et2700align1]; 0: DA C0/00 (F); 1: DA 02/00 (G); 2: DA 02/01 (G); 3: DA 04/00 (G); 4: DA 04/01 (G); 5: DA 05/00 (G); 6: DA 05/01 (G); [et2700align2]; 0: DA 08/00 (G)"},
    {"XP305", 3, "[xp2100align1]; 0: C0/00 p03 (E); 1: 01/00 (B); 2: 01/01 (B); 3: 03/00 (B) +02/00; 4: 03/01 (B) +02/01; 5: 05/00 (B); 6: 05/01 (B); [xp2100align2]; 0: 08/00 (C) +08/01"},
    {"B1100", 0, "[b1100align1text]; 0: 00/00 (B) +01/00; [b1100align2text]; 0: 10/00 (K) +11/00"},
    {"B1100", 1, "[b1100align1photo]; 0: 00/01 (B); 1: 01/01 (B); 2: 02/00 (B) +03/00 +04/00 +02/01 +03/01 +04/01; 3: 05/00 (B) +06/00 +07/00 +05/01 +06/01 +07/01; [b1100align2photo]; 0: 80/00 (C)"},
    {"BX610", 0, "[bx610align1]; 0: C0/00 p03 (D); 1: 00/01 (B) +00/00; 2: 01/01 (B) +01/00; 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [bx610align2]; 0: 80/00 (C); [bx610align3]; 0: 80/01 (C)"},
    {"BX610", 1, "[bx610align1]; 0: C0/00 p03 (D); 1: 00/01 (B) +00/00; 2: 01/01 (B) +01/00; 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [bx610align3]; 0: 80/01 (C)"},
    {"BX610", 2, "[sx620align1]; 0: 00/00 (B) +00/01; 1: 01/00 (B); 2: 01/01 (B); 3: 02/00 (B) +02/01; 4: 03/00 (B) +03/01; [sx620align2]; 0: 80/00 (C); [sx620align3]; 0: 80/01 (C)"},
    {"BX610", 3, "[sx620align1]; 0: 00/00 (B) +00/01; 1: 01/00 (B); 2: 01/01 (B); 3: 02/00 (B) +02/01; 4: 03/00 (B) +03/01; [sx620align3]; 0: 80/01 (C)"},
    {"BX610", 4, "[b42align1]; 0: 00/00 (B) +00/01; 1: 01/00 (B); 2: 01/01 (B); 3: 02/00 (B) +02/01; 4: 03/00 (B) +03/01; [b42align2]; 0: 80/00 (C); [b42align3]; 0: 80/01 (C)"},
    {"SX110", 0, "[sx110align1]; 0: C0/00 p03 (C); 1: 01/01 (A); 2: 02/01 (A); 3: 03/01 (A); 4: 00/01 (A); [sx110align2]; 0: 80/00 (C); [sx110align3]; 0: 80/01 (J)"},
    {"SX110", 1, "[sx210align1]; 0: C0/00 p03 (D); 1: 00/01 (B) +00/00; 2: 01/01 (B) +01/00; 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [sx210align2]; 0: 80/00 (C); [sx210align3]; 0: 80/01 (J)"},
    {"SX420", 2, "[xp200align1]; 0: C0/00 p03 (E); 1: 00/01 (B) +00/00; 2: 01/01 (B) +01/00; 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [xp200align2]; 0: 80/00 (C); [xp200align3]; 0: 80/01 (J)"},
    {"SX420", 3, "[xp225align1]; 0: C0/00 p03 (E); 1: 00/01 (B) +00/00; 2: 01/01 (B) +01/00; 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [xp225align2]; 0: 80/00 (C) +80/01"},
    {"SX420", -1, "[sx420align1]; 0: C0/00 p03 (D); 1: 00/01 (B) +00/00; 2: 01/01 (B) +01/00; 3: 02/01 (B) +02/00; 4: 03/01 (B) +03/00; [sx420align2]; 0: 80/00 (C); [sx420align3]; 0: 80/01 (J)"},
    {"R3000", -1, "[r3000align1]; 0: 00/01 (A); 1: 03/01 (A); 2: 06/01 (A); 3: 07/01 (A); 4: 0A/01 (A); 5: 0B/01 (A); [r3000align2]; 0: 04/01 (A); 1: 08/01 (A); 2: 0C/01 (A)"},
    {"WP4525", -1, "[wp4525align1]; 0: 03/00 p05 (A) +04/00 p05 +05/00 p05; 1: 03/01 p05 (A) +04/01 p05 +05/01 p05; 2: 06/00 p05 (A) +07/00 p05 +06/01 p05 +07/01 p05; [wp4525align2]; 0: 80/00 p06 (C); [wp4525align3]; 0: 80/01 p06 (C)"},
    {"WF7610", -1, "[wf7610align1]; 0: DA 01/00 (G); 1: DA 02/00 (G); 2: DA 03/00 (G); 3: DA 01/01 (G); 4: DA 02/01 (G); 5: DA 03/01 (G); [wf7610align2]; 0: DA 80/00 (G)"},
    {"WF100", -1, "[wf100align1]; 0: DA 02/00 (G); 1: DA 02/01 (G); 2: DA 05/00 (G); 3: DA 04/01 (G); [wf100align2]; 0: DA 80/00 (G)"},
    {"B510", 1, "[b510align1]; 0: 04/00 (C) +09/00 +05/00; 1: 08/00 (C); 2: 02/01 (C) +02/00 +06/01 +06/00; 3: 07/01 (C) +07/00; 4: 03/01 (C) +03/00; [b510align2]; 0: 80/00 (C)"},
    {"B510", 0, "[b300align1]; 0: 04/01 (A) +04/00 +05/01 +05/00; 1: 02/01 (A) +02/00 +06/01 +06/00; 2: 07/01 (A) +07/00; 3: 03/01 (A) +03/00; [b300align2]; 0: 80/01 (C)"},
    {"L8050", -1, "[l8050align1]; *0 (H); 1: DA D0/00 (H); [l8050align2]; 0: DA 00/00 (G); 1: DA 01/00 (G); 2: DA 02/00 (G); 3: DA 03/01 (G); 4: DA 04/01 (G); 5: DA 05/01 (G); 6: DA 07/01 (G); 7: DA 08/01 (G); 8: DA 09/01 (G); [l8050align3]; 0: DA 80/01 (G)"},
    {"ET14100", -1, "[et14100align1]; *0 (H); 1: DA D0/00 (H); [et14100align2]; 0: DA 01/00 (G); 1: DA 01/01 (G); 2: DA 02/00 (G); 3: DA 02/01 (G); 4: DA 03/00 (G); 5: DA 03/01 (G); [et14100align3]; *0 (G); 1: DA 10/00 (G); [et14100align4]; 0: DA 80/01 (G)"},
};

const int32_t kind_pattern = 0;
const int32_t kind_question = 1;
// Sends the answer of the question before it in another command. It asks nothing itself, so it is
// left out when questions are counted.
const int32_t kind_more = 978;
// Asks a question but has no command of its own; its answer shifts the table position of the entry
// that follows.
const int32_t kind_sum = 979;
// Closes the list. The sending loop stops at it, which is why the entry after the last question
// can be read without leaving the array.
const int32_t kind_end = 6;

// One parsed step. For a question or a further command the bytes sent are the prefix, one value
// from the table and the suffix; a pattern uses its name instead.
struct align_entry {
  int32_t kind;
  int32_t index;  // question number; 1 for a pattern from a command file
  // Seven bytes are used. The length in a DD command is 5, for a zero, a, b, the value and the
  // suffix; a DA command has no suffix and says 4.
  uint8_t prefix[8];
  uint32_t prefix_length;
  const value_table *table;
  uint8_t suffix[2];
  uint32_t suffix_length;
  int32_t least, most;
  char pattern[32];
};

// Includes the closing entry, so a row may yield up to 95 others.
const int32_t max_entries = 96;

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// reads two hex digits at *p; -1 when they are not there
int read_hex_byte(const char *&p) {
  const int h = hex_nibble(p[0]);
  // The second digit is looked at only when the first was good, so a text that ends here is not
  // read past its zero. On failure p keeps its place.
  const int l = h >= 0 ? hex_nibble(p[1]) : -1;
  if (l < 0) return -1;
  p += 2;
  return h << 4 | l;
}

void skip_blanks(const char *&p) {
  while (*p == ' ') ++p;
}

// "a/b [pNN]" into the command of one entry; 0 or -1 when the text is not one
int read_command(const char *&p, bool da, align_entry *e) {
  skip_blanks(p);
  const int a = read_hex_byte(p);
  if (a < 0 || *p != '/') return -1;
  ++p;
  const int b = read_hex_byte(p);
  if (b < 0) return -1;
  int suffix = 0x02;
  skip_blanks(p);
  if (*p == 'p') {
    ++p;
    suffix = read_hex_byte(p);
    if (suffix < 0) return -1;
  }
  const uint8_t dd[6] = {'D', 'D', 0x05, 0x00, 0x00, 0x00};
  const uint8_t dak[6] = {'D', 'A', 0x04, 0x00, 0x00, 0x00};
  // Copies the letters, the length and the leading zero; a and b then fill bytes 5 and 6. For
  // "01/01" the DD prefix is 44 44 05 00 00 01 01, and with the value and suffix 02 the command
  // has nine bytes.
  memcpy(e->prefix, da ? dak : dd, 5);
  e->prefix[5] = static_cast<uint8_t>(a);
  e->prefix[6] = static_cast<uint8_t>(b);
  e->prefix_length = 7;
  e->suffix[0] = static_cast<uint8_t>(suffix);
  // A DA command ends with the value, so a suffix written for one is parsed but not sent.
  e->suffix_length = da ? 0 : 1;
  return 0;
}

// "(T)" to its value table
const value_table *read_table(const char *&p) {
  skip_blanks(p);
  // The tests run left to right and stop at a zero byte, so a text that breaks off here is not
  // read beyond its end.
  if (p[0] != '(' || !p[1] || p[2] != ')') return nullptr;
  const value_table *t = find_table(p[1]);
  p += 3;
  return t;
}

void set_range(align_entry *e, const value_table *t) {
  e->table = t;
  e->least = 1;
  // Without a table the range is 1 to 0, which no answer fits.
  e->most = t ? t->most : 0;
}

// Turns a row's phases into entries ending with kind 6; the count, or -1 on a fault in
// the table text.
int32_t parse_phases(const char *text, align_entry *entries, int32_t capacity) {
  int32_t n = 0;
  const char *p = text;
  auto add = [&]() -> align_entry * {
    // Keeps one slot back, so that the closing entry below can be written without a check of its
    // own.
    if (n >= capacity - 1) return nullptr;
    align_entry *e = &entries[n++];
    // Clearing the entry also terminates the pattern name, which is copied without its zero, and
    // leaves the suffix empty.
    memset(e, 0, sizeof *e);
    return e;
  };
  while (*p) {
    skip_blanks(p);
    align_entry *e = add();
    if (!e) return -1;
    if (*p == '[') {
      const char *end = strchr(p, ']');
      // The name must leave one byte of the field for the zero, so 31 characters are the most.
      if (!end || end - p - 1 >= static_cast<long>(sizeof e->pattern)) return -1;
      e->kind = kind_pattern;
      e->index = 1;
      memcpy(e->pattern, p + 1, static_cast<size_t>(end - p - 1));
      p = end + 1;
    } else if (*p == '*') {
      ++p;
      e->kind = kind_sum;
      e->index = 0;
      while (*p >= '0' && *p <= '9') e->index = e->index * 10 + (*p++ - '0');
      const value_table *t = read_table(p);
      if (!t) return -1;
      set_range(e, t);
    } else {
      int32_t x = 0;
      if (*p < '0' || *p > '9') return -1;
      while (*p >= '0' && *p <= '9') x = x * 10 + (*p++ - '0');
      if (*p != ':') return -1;
      ++p;
      skip_blanks(p);
      // The mark stands once per question and holds for its "+" commands too, since the same flag
      // is passed on to them.
      const bool da = strncmp(p, "DA ", 3) == 0;
      if (da) p += 3;
      e->kind = kind_question;
      e->index = x;
      if (read_command(p, da, e) != 0) return -1;
      const value_table *t = read_table(p);
      if (!t) return -1;
      set_range(e, t);
      for (skip_blanks(p); *p == '+'; skip_blanks(p)) {
        ++p;
        align_entry *m = add();
        if (!m) return -1;
        // Placed directly behind its question with the same index and table, so the sending loop
        // finds the same answer for it and changes only the address bytes.
        m->kind = kind_more;
        m->index = x;
        if (read_command(p, da, m) != 0) return -1;
        set_range(m, t);
      }
    }
    skip_blanks(p);
    // A semicolon may be missing after the last phase; any other text left over makes the whole
    // row invalid.
    if (*p == ';') ++p;
    else if (*p) return -1;
  }
  align_entry *end = &entries[n++];
  memset(end, 0, sizeof *end);
  end->kind = kind_end;
  return n;
}

// the older procedure's mapping of an answer 0..9
const int32_t answer_map[10] = {0, -6, -4, -2, -1, 0, 1, 2, 4, 6};

}  // namespace

// The result points into the static table, so it needs no freeing. Null means that no row fits
// both the model, compared without regard to case, and n.
const char *epson_class::alignment_phases(const char *model, int32_t n) {
  for (const align_row &r : align_rows)
    if (strcasecmp(r.model, model) == 0 && (r.n < 0 || r.n == n)) return r.phases;
  return nullptr;
}

// Parses the row and throws the entries away; the count includes the closing entry, and a faulty
// text gives -1.
int32_t epson_class::alignment_entry_count(const char *phases) {
  align_entry *entries = new (std::nothrow) align_entry[max_entries];
  if (!entries) return RES_NO_MEMORY;
  const int32_t n = parse_phases(phases, entries, max_entries);
  delete[] entries;
  return n;
}

// Does one step for each call, with word 81 as the index into the entries. A pattern entry prints
// and announces its questions; the next call checks and sends their answers, then moves word 81 to
// the next pattern or to the end. The row is parsed afresh each time, so the request block is the
// only state between calls.
int32_t epson_class::set_alignment_new() {
  const char *phases = alignment_phases(doc.printer_id, control.control_params[0]);
  if (!phases) return RES_NO_FILE;
  align_entry *entries = new (std::nothrow) align_entry[max_entries];
  if (!entries) return RES_NO_MEMORY;
  const int32_t count = parse_phases(phases, entries, max_entries);
  const int32_t s = word(81);
  int32_t r = RES_OK;
  if (count < 0) {
    g_os->errormessage("epson::set_alignment_new: bad alignment table");
    r = RES_BAD_DATA;
  } else if (s < 0 || s >= count) {
    // a step from the caller's block that lies outside the table
    g_os->errormessage("epson::set_alignment_new: wrong align step %d >= %d", s, count);
    // Word 17 becomes 1 where the procedure stops, whether by a fault or at its end, and 0 where
    // another step is due.
    set_word(17, 1);
    r = RES_BAD_DATA;
  } else if (entries[s].kind == kind_pattern) {
    r = send_dump_file(entries[s].pattern);
    set_word(81, s + 1);
    int32_t questions = 0;
    // Looks ahead to the next pattern or the end and announces the questions that belong to the
    // sheet just printed.
    for (int32_t k = s + 1; k < count; ++k) {
      const align_entry &e = entries[k];
      if (e.kind == kind_more) continue;
      if (e.kind != kind_question && e.kind != kind_sum) break;
      const int32_t x = e.index;
      // The three runs of words, from 21, 37 and 53, are 16 long, so a higher question number
      // would write into the next run.
      if (x < 16) {
        set_word(21 + x, x + 1);
        set_word(37 + x, e.least);
        set_word(53 + x, e.most);
      }
      ++questions;
    }
    if (questions > 0) {
      set_word(20, questions);
      set_word(17, 0);
      set_word(18, 1);
    } else {
      set_word(17, 1);
      set_word(18, 6);
    }
  } else if (entries[s].kind == kind_question || entries[s].kind == kind_sum) {
    r = init_remote();
    if (r != RES_OK) {
      exit_remote(0);
      set_word(17, 1);
    } else {
      // A sum question has no command, so the work starts at the entry behind it, which picks up
      // both answers.
      int32_t k = entries[s].kind == kind_sum ? s + 1 : s;
      // every answer is checked before any command is sent, so that a wrong answer
      // leaves the printer's settings as they were
      for (int32_t j = k; j < count && r == RES_OK; ++j) {
        const align_entry &e = entries[j];
        if (e.kind != kind_question && e.kind != kind_more) break;
        const int32_t x = e.index;
        // The question must be one that the pattern step announced in word 20. That word comes
        // back in the caller's block, so the limit of 16 is tested as well.
        if (x >= word(20) || x >= 16) {
          g_os->errormessage("epson::set_alignment_new: wrong align struct %d >= %d", x, word(20));
          r = RES_BAD_DATA;
          break;
        }
        const int32_t answer = word(1 + x);
        // Position in the value table, counted from 0. The least answer is taken from the caller's
        // block, so the result needs its own check against the table below, even when the answer
        // itself is in range.
        int32_t f = answer - word(37 + x);
        const bool after_sum = j > 0 && entries[j - 1].kind == kind_sum;
        // Answers start at word 1, so word x holds the answer to question x - 1. With table H,
        // answers 3 and 2 give position 2 - 1 + 3 = 4 and the value 5, their sum.
        if (after_sum) f += word(x);
        const bool own_range = answer >= e.least && answer <= e.most;
        // The test of x comes first so that word 0, which holds no answer, is not taken for one.
        const bool sum_range = !after_sum || (x >= 1 && word(x) >= entries[j - 1].least && word(x) <= entries[j - 1].most);
        if (!own_range || !sum_range || f < 0 || !e.table || f >= e.table->count) {
          g_os->errormessage("epson::set_alignment_new: answer %d of question %d out of range", answer, x);
          r = RES_BAD_DATA;
        }
      }
      for (; r == RES_OK && k < count; ++k) {
        const align_entry &e = entries[k];
        if (e.kind != kind_question && e.kind != kind_more) break;
        const int32_t x = e.index;
        // Must work out the same position as the checking loop above, because the table is now
        // read without a further range check.
        int32_t f = word(1 + x) - word(37 + x);
        if (k > 0 && entries[k - 1].kind == kind_sum) f += word(x);
        const uint8_t value = static_cast<uint8_t>(e.table->values[f]);
        r = write_direct(e.prefix, e.prefix_length);
        if (r == RES_OK) r = write_direct(&value, 1);
        if (r == RES_OK && e.suffix_length) r = write_direct(e.suffix, e.suffix_length);
      }
      if (r != RES_OK) {
        // Leaves remote mode without the save command and without a form feed, then marks the
        // procedure as stopped with code 5.
        exit_remote(0);
        set_word(17, 1);
        set_word(18, 5);
      } else {
        // The loop has stopped at the first entry that is neither a question nor a further
        // command. If that is a pattern, the next call prints it; otherwise the procedure ends
        // with code 6.
        set_word(81, k);
        if (entries[k].kind != kind_pattern) {
          set_word(17, 1);
          set_word(18, 6);
        } else {
          set_word(17, 0);
          set_word(18, 0);
        }
        r = write_direct(save_settings, sizeof save_settings);
        exit_remote(1);
      }
    }
  }
  delete[] entries;
  return r;
}

// The older procedure: a pattern (a command file or "DT" patterns in remote mode), the
// answers as one command per question, and for two families a second pattern and round.
int32_t epson_class::set_alignment() {
  const int32_t n = control.control_params[0];
  // Range of an answer from the request. A most below least switches the range test off in the
  // answer rounds.
  const int32_t least = control.control_params[1], most = control.control_params[2];
  // Round 0 prints, 1 takes answers, 2 prints a second sheet for C64 and the R200 class, and 3
  // takes the answers to that.
  const int32_t s = word(81);
  const bool c64 = is_model("C64");
  const bool class1 = (epson.model_class & EPSON_CLASS_R200) != 0;
  if (n < 0 || n > 16) {
    // the request block holds 16 questions
    g_os->errormessage("epson::set_alignment: %d questions, at most 16", n);
    set_word(17, 1);
    return RES_BAD_DATA;
  }
  set_word(20, n);
  int32_t r = RES_OK;
  if (s == 0) {
    set_word(17, 0);
    set_word(18, 1);
    static const struct {
      const char *model;
      const char *file;
    } patterns[] = {{"STP900", "sc60align"},   {"STP810", "sc60align"},   {"SC60", "sc60align"},
                    {"R800", "r800align"},     {"R1800", "r1800align"},   {"R2400", "r2400align"},
                    {"R1900", "r1900align"},   {"STP1400", "stp1400align"}, {"C82", "sc82align"},
                    {"C64", "sc64align"},      {"D120", "d120align"}};
    const char *file = nullptr;
    // The first three rows are tried before the R200 class and the others after it, so the order
    // of this table matters: a model moved across that border may get another file.
    for (int32_t k = 0; k < 3; ++k)
      if (is_model(patterns[k].model)) file = patterns[k].file;
    if (!file && class1) file = "r200align";
    for (size_t k = 3; !file && k < sizeof patterns / sizeof patterns[0]; ++k)
      if (is_model(patterns[k].model)) file = patterns[k].file;
    if (file) {
      r = send_dump_file(file);
    } else {
      r = init_remote();
      if (r != RES_OK) {
        exit_remote(0);
        set_word(17, 1);
        return r;
      }
      for (int32_t i = 0; i < n && r == RES_OK; ++i) {
        // Question 0 asks for pattern 0 on most models, pattern 1 on DX4250, RX560 and R285, and
        // pattern 5 on RX640.
        uint8_t v = static_cast<uint8_t>(i), f = 0;
        if (is_model("DX4250") || is_model("RX560") || is_model("R285")) v = static_cast<uint8_t>(i + 1), f = 1;
        else if (is_model("RX640")) v = static_cast<uint8_t>(i + 5), f = 1;
        const uint8_t dt[7] = {'D', 'T', 0x03, 0x00, 0x00, v, f};
        r = write_direct(dt, sizeof dt);
      }
      // Remote mode is left even after a failed write, and the first error is the one reported.
      const int32_t e = exit_remote(1);
      if (r == RES_OK) r = e;
    }
    for (int32_t i = 0; i < n; ++i) {
      set_word(21 + i, i + 1);
      set_word(37 + i, least);
      set_word(53 + i, most);
    }
  } else if (s == 1 || s == 3) {
    // the answers, checked first: each within the description's range and, where the
    // command takes the mapped value, one of the ten mapped answers
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = word(i + 1);
      const bool mapped = !plain_alignment_row();
      // The 0 to 9 test keeps the answer inside answer_map for models that send a mapped value,
      // whatever range the request gives. All answers are tested before remote mode is entered.
      if ((most >= least && (v < least || v > most)) || (mapped && (v < 0 || v > 9))) {
        g_os->errormessage("epson::set_alignment: answer %d of question %d out of range", v, i);
        set_word(17, 1);
        return RES_BAD_DATA;
      }
    }
    r = init_remote();
    if (r != RES_OK) {
      exit_remote(0);
      set_word(17, 1);
      return r;
    }
    if (s == 1) {
      // C64 and the R200 class still have a second sheet to come, so their first answer round
      // leaves word 17 at 0; for the others it is the last.
      if (c64 || class1) set_word(17, 0), set_word(18, 0);
      else set_word(17, 1), set_word(18, 4);
    } else {
      set_word(17, 1);
      set_word(18, 4);
    }
    for (int32_t i = 0; i < n && r == RES_OK; ++i) r = alignment_answer(i, s);
    // Only the first round adds these, one per question, after all the answers have gone out.
    if (r == RES_OK && s == 1 && !c64 && !is_model("R200") && !is_model("R220")) {
      for (int32_t j = 0; j < n && r == RES_OK; ++j) {
        const uint8_t dc[5] = {'D', 'C', 0x02, 0x00, 0x00};
        r = write_direct(dc, sizeof dc);
        const uint8_t jb = static_cast<uint8_t>(j);
        if (r == RES_OK) r = write_direct(&jb, 1);
      }
    }
    if (r == RES_OK) r = write_direct(save_settings, sizeof save_settings);
    const int32_t e = exit_remote(1);
    if (r == RES_OK) r = e;
  } else if (s == 2) {
    set_word(17, 0);
    set_word(18, 1);
    if (c64) r = send_dump_file("sc64align2");
    else if (class1) r = send_dump_file("r200align2");
  }
  // The early returns above leave the step as it was, so a refused answer can be given again in
  // the same round.
  set_word(81, s + 1);
  return r;
}

// Models whose older alignment sends the answers as they are ("DA" commands).
int32_t epson_class::plain_alignment_row() const {
  static const char *const listed[] = {"C64", "DX4250", "D120", "RX560", "R285", "RX640", "R2400", "R1900", "STP1400", nullptr};
  // A model that gets its own branch in alignment_answer must be ruled out here, or its answers
  // skip the 0 to 9 test in set_alignment.
  return !is_one_of(listed) && !(epson.model_class & (EPSON_CLASS_R200 | EPSON_CLASS_R800));
}

// The commands of question i of the older procedure in round s (1 or 3).
int32_t epson_class::alignment_answer(int32_t i, int32_t s) {
  const int32_t v = word(i + 1);
  const uint8_t m = static_cast<uint8_t>(answer_map[v]);
  // Questions 0, 1, 2 and 3 give 1, 2, 3 and 0.
  const uint8_t o = static_cast<uint8_t>((i + 1) % 4);
  // Centres the answer on 5: answer 5 sends 0 and answer 3 sends -2 as 0xFE.
  const uint8_t v5 = static_cast<uint8_t>(v - 5);
  int32_t r = RES_OK;
  // Sends one nine-byte command and does nothing after a failure, so the branches below can list
  // their commands without testing each result.
  auto dd = [&](uint8_t a, uint8_t b, uint8_t value) {
    if (r != RES_OK) return;
    const uint8_t c[9] = {'D', 'D', 0x05, 0x00, 0x00, a, b, value, 0x02};
    r = write_direct(c, sizeof c);
  };
  const bool class1 = (epson.model_class & EPSON_CLASS_R200) != 0;
  // The second round repeats the addresses of the first with 1 in place of 0 in the byte after
  // them.
  if (s == 3) {
    if (is_model("C64")) {
      dd(o, 1, v5);
    } else if (class1) {
      dd(o, 1, m);
      dd(static_cast<uint8_t>(o + 16), 1, m);
    }
    return r;
  }
  if (is_model("C64")) {
    dd(o, 0, v5);
  } else if (is_model("DX4250")) {
    dd(static_cast<uint8_t>(i + 1), 1, m);
    dd(static_cast<uint8_t>(i + 1), 0, m);
  } else if (is_model("D120")) {
    dd(o, 1, m);
    dd(o, 0, m);
  } else if (is_model("RX560")) {
    // A zero ends a question's list early; question 3 has a single command. Questions past the
    // fourth have no row and send nothing.
    static const uint8_t a[4][2] = {{1, 6}, {2, 8}, {3, 7}, {4, 0}};
    if (i < 4)
      for (uint8_t x : a[i])
        if (x) dd(x, 1, m);
  } else if (is_model("R285")) {
    // The same address pairs as questions 1 to 4 of the first R285 row in align_rows; a pair that
    // starts with 0 is a filler.
    static const uint8_t ab[4][4][2] = {{{1, 1}, {2, 1}, {6, 1}, {6, 0}},
                                        {{3, 1}, {7, 1}, {0, 0}, {0, 0}},
                                        {{4, 1}, {8, 1}, {8, 0}, {0, 0}},
                                        {{5, 1}, {9, 1}, {0, 0}, {0, 0}}};
    if (i < 4)
      for (auto &c : ab[i])
        if (c[0]) dd(c[0], c[1], m);
  } else if (is_model("RX640")) {
    static const uint8_t a[4][2] = {{5, 0}, {6, 0}, {3, 7}, {4, 8}};
    if (i < 4)
      for (uint8_t x : a[i])
        if (x) dd(x, 1, m);
  } else if (class1) {
    dd(o, 0, m);
    dd(static_cast<uint8_t>(o + 16), 0, m);
  } else if (is_model("R2400")) {
    // R2400 has the same class flags as R800 in the model table, so this test must stand before
    // the class test below.
    static const uint8_t a[4] = {5, 2, 8, 0};
    if (i < 4) {
      dd(a[i], 1, m);
      dd(a[i], 2, m);
      dd(a[i], 3, 0);
    }
  } else if (is_model("R1900") || (epson.model_class & EPSON_CLASS_R800)) {
    const bool r1900 = is_model("R1900");
    const uint8_t a = static_cast<uint8_t>(r1900 ? i + 1 : o);
    const uint8_t a2 = static_cast<uint8_t>(r1900 ? i + 4 : o + 3);
    // Both addresses get the same three commands. For question 0 they are 1 and 4 either way; for
    // question 3 R1900 uses 4 and 7, the others 0 and 3.
    for (uint8_t x : {a, a2}) {
      dd(x, 1, m);
      dd(x, 2, m);
      dd(x, 3, 0);
    }
  } else if (is_model("STP1400")) {
    if (i == 0) {
      dd(1, 1, v5);
    } else {
      // Question 1 sets addresses 2, 5 and 8, while question 0 above sets address 1 alone.
      for (int32_t k : {i + 1, i + 4, i + 7}) dd(static_cast<uint8_t>(k), 1, v5);
    }
  } else {
    // The length 4 counts a zero, the question number, another zero and the unmapped answer that
    // is written next.
    const uint8_t da[7] = {'D', 'A', 0x04, 0x00, 0x00, static_cast<uint8_t>(i), 0x00};
    r = write_direct(da, sizeof da);
    const uint8_t vb = static_cast<uint8_t>(v);
    if (r == RES_OK) r = write_direct(&vb, 1);
  }
  return r;
}
