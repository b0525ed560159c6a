// The status record, the locale texts and the Epson, HP and PJL decoders. Every read is
// bounded by the answer's length; every text is cut to its slot.
#include "monitors/langwatch/status_decode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "monitors/langwatch/ini.h"
#include "monitors/langwatch/status_tables.h"

namespace langwatch {

namespace {

// appends within a slot of size bytes
void append(char *slot, size_t size, const char *text) {
  // The slot must already hold a terminated string, as strlen finds the place to write. A full
  // slot is left as it is, and a longer text is cut by snprintf, which still ends it.
  size_t n = strlen(slot);
  if (n + 1 >= size) return;
  snprintf(slot + n, size - n, "%s", text);
}

// A null text gives an empty slot, so table and locale texts can be passed on unchecked.
void put(char *slot, size_t size, const char *text) { snprintf(slot, size, "%s", text ? text : ""); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// the byte of two hexadecimal digits at offset, or -1
int hex_byte(const std::string &s, size_t offset) {
  // A pair that would run past the end counts as unreadable, so a truncated report gives -1 here
  // instead of a read out of range.
  if (offset + 2 > s.size()) return -1;
  int a = hex_digit(s[offset]), b = hex_digit(s[offset + 1]);
  return a < 0 || b < 0 ? -1 : a * 16 + b;
}

numeric_row *numeric(numeric_table t) {
  switch (t) {
    case TABLE_EPSON_STATUS: return g_epson_status;
    case TABLE_EPSON_ERROR: return g_epson_error;
    case TABLE_EPSON_WARNING: return g_epson_warning;
    case TABLE_EPSON_PAPER: return g_epson_paper;
  }
  return g_epson_status;
}

// loaded texts live as long as the process: a table row may point at any of them
std::mutex g_text_mutex;
// A deque keeps its elements in place when push_back adds more. A vector would move them, and
// short strings keep their characters inside the object, so the c_str() pointers in the tables
// would dangle.
std::deque<std::string> g_loaded_texts;

// Only the first section of the given name is searched. The result points into the file's own
// items, so it is good only while the file stays loaded and unchanged.
const iniitem *find_item(const ini_class *file, const char *section, const char *key) {
  if (!file || !file->is_open()) return nullptr;
  for (const inisection &s : file->sections) {
    if (s.name != section) continue;
    for (const iniitem &i : s.items)
      if (i.name == key) return &i;
    // A key missing from the matching section ends the search, even if a later section has the
    // same name.
    return nullptr;
  }
  return nullptr;
}

// Call with g_text_mutex held. The built-in text is saved on the first replacement only, so
// loading a second locale does not overwrite it with a loaded text, and reset_status_texts can
// still restore it. The string is stored before the row points at it, because lookups read the row
// without the lock.
void set_text(std::atomic<const char *> &text, const char **builtin, const std::string &value) {
  if (!*builtin) *builtin = text.load();
  g_loaded_texts.push_back(value);
  text.store(g_loaded_texts.back().c_str());
}

// The row with a null key ends the table. Rows without an item in the file keep the text they
// have, which may come from an earlier load.
void load_keyed(const ini_class *file, const char *section, keyed_row *rows) {
  for (keyed_row *r = rows; r->key; ++r) {
    const iniitem *i = find_item(file, section, r->key);
    if (i && !i->values.empty()) set_text(r->text, &r->builtin, i->values[0].text);
  }
}

void load_numeric(const ini_class *file, const char *section, numeric_row *rows) {
  for (numeric_row *r = rows;; ++r) {
    char key[16];
    // Keys are four lower-case hexadecimal digits: code 4 is looked up as "0004" and code 300 as
    // "012c". The end row, code -1, uses "ffff".
    snprintf(key, sizeof key, "%04x", r->code == -1 ? 0xffff : r->code);
    const iniitem *i = find_item(file, section, key);
    if (i && !i->values.empty()) set_text(r->text, &r->builtin, i->values[0].text);
    // The test comes after the replacement because the end row carries a text too, the one
    // lookup_status_code shows for unknown codes.
    if (r->code == -1) break;
  }
}

// Windows-1252 to UTF-8, within size bytes
void cp1252_to_utf8(const std::string &in, char *out, size_t size) {
  // Indexed by byte minus 0x80. The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
  // 0x90, 0x9D) map to themselves; from 0xA0 up a byte equals its code point and needs no table.
  static const unsigned short high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                          0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  size_t n = 0;
  for (unsigned char c : in) {
    unsigned u = c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
    char b[3];
    size_t k;
    if (u < 0x80) {
      b[0] = static_cast<char>(u);
      k = 1;
    } else if (u < 0x800) {
      b[0] = static_cast<char>(0xC0 | (u >> 6));
      b[1] = static_cast<char>(0x80 | (u & 0x3F));
      k = 2;
    } else {
      // Byte 0x80 becomes U+20AC and is written as E2 82 AC. Three bytes are enough, as no table
      // value is above 0xFFFF.
      b[0] = static_cast<char>(0xE0 | (u >> 12));
      b[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (u & 0x3F));
      k = 3;
    }
    // The extra 1 keeps room for the final NUL, so size must be at least 1. With 128 bytes the
    // text takes at most 127.
    if (n + k + 1 > size) break;  // a character is never cut
    memcpy(out + n, b, k);
    n += k;
  }
  out[n] = 0;
}

// ---------------------------------------------------------------- Epson

struct epson_colour {
  // An entry with INK_NONE gives no ink level, but its key and fallback still name the colour in
  // an ink-low warning.
  int id;
  const char *key;
  const char *fallback;
};

// by colour code (0 to 22)
const epson_colour k_epson_colours[23] = {
    {INK_NONE, "INKUNDEF", "undef"},           {INK_KP, "INKPHOTOBLACK", "photo-black"},
    {INK_NONE, "INKUNDEF", "undef"},           {INK_C, "INKCYAN", "cyan"},
    {INK_M, "INKMAGENTA", "magenta"},          {INK_Y, "INKYELLOW", "yellow"},
    {INK_C2, "INKBRIGHTCYAN", "bright cyan"},  {INK_M2, "INKBRIGHTMAGENTA", "bright magenta"},
    {INK_NONE, "INKUNDEF", "undef"},           {INK_NONE, "INKUNDEF", "undef"},
    {INK_K3, "INKGREY", "grey"},               {INK_K, "INKBLACK", "black"},
    {INK_R, "INKRED", "red"},                  {INK_B, "INKBLUE", "blue"},
    {INK_O, "INKOPTIMIZER", "optimizer"},      {INK_K4, "INKBRIGHTGREY", "bright grey"},
    {INK_OR, "INKORANGE", "orange"},           {INK_G, "INKGREEN", "green"},
    {INK_NONE, "INKUNDEF", "undef"},           {INK_NONE, "INKUNDEF", "undef"},
    {INK_NONE, "INKUNDEF", "undef"},           {INK_NONE, "INKUNDEF", "undef"},
    {INK_K3, "INKGREY", "grey"}};

// A view into the answer buffer, not a copy: it owns nothing and must not outlive the answer.
struct st2_field {
  const unsigned char *data = nullptr;
  int length = 0;
};

// The first field with the id inside the body; fields that run past the body end the walk.
bool find_st2_field(const unsigned char *body, size_t size, int id, st2_field *out) {
  // The body is a chain of id byte, length byte and data. The bytes 01 01 04 are field 1 with the
  // single value 4, and the next field starts at offset 3. Every search starts at the front, so
  // callers may ask for fields in any order.
  size_t at = 0;
  while (at + 2 <= size) {
    int fid = body[at], len = body[at + 1];
    if (at + 2 + len > size) return false;
    if (fid == id) {
      out->data = body + at + 2;
      out->length = len;
      return true;
    }
    at += 2 + len;
  }
  return false;
}

// The answer must have at least 12 bytes, which decode_status_report checks: with fewer, n - 12
// would wrap to a huge size and the bound on the body would be lost.
void decode_epson_binary(const unsigned char *a, size_t n, printer_status *r, const status_locale *loc) {
  // The body length is little-endian: bytes 2C 01 mean 300. The smaller of this and what really
  // arrived is used, so a report cut short is read as far as it goes.
  size_t body_len = a[10] | (a[11] << 8);
  const unsigned char *body = a + 12;
  size_t size = std::min(body_len, n - 12);
  st2_field f;
  int colours[20];
  int colour_count = 0;
  // The first data byte is the size of one ink entry. It must be above 0 because it divides the
  // rest: a length of 10 with size 3 gives (10 - 1) / 3 = 3 entries, and a partial last entry is
  // dropped.
  if (find_st2_field(body, size, 0x0F, &f) && f.length >= 1 && f.data[0] > 0) {
    int s = f.data[0];
    int entries = (f.length - 1) / s;
    for (int i = 0; i < entries; ++i) {
      const unsigned char *e = f.data + 1 + i * s;
      int code = e[0];
      // With bit 0x40 set, the colour code comes from the second byte, shifted by 2: a second byte
      // of 1 gives code 3, cyan.
      if ((e[0] & 0x40) && s >= 2) code = e[1] + 2;
      // The code is noted before the checks below can skip the entry, because the ink-low warnings
      // count positions in the report, including entries that give no level.
      if (colour_count < 20) colours[colour_count++] = code;
      if (s < 3 || code >= 23) continue;
      int id = k_epson_colours[code].id;
      if (id < 0 || id >= 20 || e[2] == 110) continue;
      // Levels are kept in tenths of a percent, so a byte of 57 is stored as 570. The byte is read
      // as signed, so values from 128 up become negative levels; ink_count looks at ids alone and
      // still counts such a pair.
      int level = e[2] == 105 ? 0 : static_cast<signed char>(e[2]) * 10;
      add_ink(r, id, level);
    }
    // When photo black was reported without a plain black, it is relabelled as black, so the
    // record has an INK_K level. With both present nothing changes.
    bool k = false;
    int kp = -1;
    for (int i = 0; i < ink_count(r); ++i) {
      if (r->inks[2 * i] == INK_K) k = true;
      if (r->inks[2 * i] == INK_KP) kp = i;
    }
    if (!k && kp >= 0) r->inks[2 * kp] = INK_K;
  }
  // One or two maintenance levels, in the same signed, times-ten form as the inks.
  if (find_st2_field(body, size, 0x0D, &f) && f.length >= 1) {
    add_ink(r, INK_MAINTENANCE1, static_cast<signed char>(f.data[0]) * 10);
    if (f.length > 1) add_ink(r, INK_MAINTENANCE2, static_cast<signed char>(f.data[1]) * 10);
  }
  int status = -1;
  if (find_st2_field(body, size, 0x01, &f) && f.length >= 1) {
    status = f.data[0];
    lookup_status_code(r->messages[0], k_message_size, status, TABLE_EPSON_STATUS, &r->bits);
  }
  // A first byte of 0x81 here replaces the text of field 0x01, while the bits of both lookups add
  // up. The variable status keeps the value of field 0x01 for the test below.
  if (find_st2_field(body, size, 0x13, &f) && f.length >= 1 && f.data[0] == 0x81)
    lookup_status_code(r->messages[0], k_message_size, 0x81, TABLE_EPSON_STATUS, &r->bits);
  // The seconds are added to the message already in slot 0, so this must follow both status
  // lookups, which overwrite that slot.
  if (status == 7 && find_st2_field(body, size, 0x0C, &f) && f.length >= 1 && f.data[0] > 0) {
    char more[32];
    snprintf(more, sizeof more, " (%d seconds)", f.data[0]);
    append(r->messages[0], 128, more);
  }
  if (find_st2_field(body, size, 0x04, &f)) {
    for (int i = 0; i < f.length; ++i) {
      int w = f.data[i];
      char text[128] = "";
      if (w >= 16 && w <= 31) {
        // Warnings 16 to 31 point at an ink by its position in field 0x0F: 17 is the second entry
        // there. A position the report did not list is skipped, and a colour code outside the
        // table is shown as undefined.
        int index = w - 16;
        if (index >= colour_count) continue;
        int code = colours[index];
        const epson_colour &c = code < 23 ? k_epson_colours[code] : k_epson_colours[0];
        snprintf(text, sizeof text, "%s: %s", locale_text(loc, "INKLOW", "ink low"),
                 locale_text(loc, c.key, c.fallback));
        r->bits |= ST_INK_LOW;
      } else {
        lookup_status_code(text, sizeof text, w, TABLE_EPSON_WARNING, &r->bits);
      }
      // Several warnings share slot 2, parted by commas; append drops what no longer fits.
      if (r->messages[2][0]) append(r->messages[2], 127, ", ");
      append(r->messages[2], 127, text);
    }
  }
  if (find_st2_field(body, size, 0x02, &f) && f.length >= 1) {
    lookup_status_code(r->messages[3], k_message_size, f.data[0], TABLE_EPSON_ERROR, &r->bits);
    st2_field paper;
    // For error 0x0C a paper field, if there is one, replaces the error text with the paper's. Its
    // code is big-endian, unlike the body length: bytes 01 02 give 258. The bits of the error stay
    // set.
    if (f.data[0] == 0x0C && find_st2_field(body, size, 0x07, &paper) && paper.length >= 3)
      lookup_status_code(r->messages[3], k_message_size, paper.data[1] * 256 + paper.data[2], TABLE_EPSON_PAPER,
                         &r->bits);
  }
}

// a field "XX:" of the older text report: at the start or right after ";"
const char *text_field(const std::string &s, size_t from, const char *name) {
  // The name may also turn up inside another field's value, so a hit that is neither at the start
  // nor after ";" is passed over. The result points into s, which must stay unchanged while it is
  // used.
  size_t len = strlen(name);
  for (size_t at = s.find(name, from); at != std::string::npos; at = s.find(name, at + 1))
    if (at == from || s[at - 1] == ';') return s.c_str() + at + len;
  return nullptr;
}

bool read_decimal(const char *p, long *out) {
  char *end = nullptr;
  long v = strtol(p, &end, 10);
  // No digits at all means failure and leaves *out alone. Text after the number is ignored, so the
  // ";" that ends a field needs no cutting.
  if (end == p) return false;
  *out = v;
  return true;
}

void decode_epson_text(const unsigned char *a, size_t n, printer_status *r) {
  std::string s(reinterpret_cast<const char *>(a), n);
  s = s.c_str();  // up to a NUL
  // Fields are looked for from offset 9 on. An answer of nine characters or fewer adds nothing to
  // the record.
  const size_t from = 9;
  if (s.size() <= from) return;
  if (const char *iq = text_field(s, from, "IQ:")) {
    int values[7];
    int count = 0;
    while (count < 7) {
      // The second digit is read only if the first is one, so the final NUL stops the loop before
      // anything behind it is read. "IQ:643219" gives 100, 50 and 25, stored as 1000, 500 and 250.
      int a1 = hex_digit(iq[0]), a2 = a1 < 0 ? -1 : hex_digit(iq[1]);
      if (a1 < 0 || a2 < 0) break;
      int v = a1 * 16 + a2;
      if (v > 100) break;
      values[count++] = v * 10;
      iq += 2;
    }
    int levels[20];
    for (int &l : levels) l = -1;
    // Exactly three values mean a printer reporting cyan, magenta and yellow without black. With
    // another count the first value is black, and the others follow in the order below.
    if (count == 3) {
      levels[INK_C] = values[0];
      levels[INK_M] = values[1];
      levels[INK_Y] = values[2];
    } else {
      const int order[7] = {INK_K, INK_C, INK_M, INK_Y, INK_C2, INK_M2, INK_K3};
      for (int i = 0; i < count; ++i) levels[order[i]] = values[i];
    }
    // Inks are added by rising id, not in the order reported. A level still at -1 was not in the
    // answer and adds no pair.
    for (int id = 0; id < 20; ++id)
      if (levels[id] >= 0) add_ink(r, id, levels[id]);
  }
  long v;
  if (const char *st = text_field(s, from, "ST:"); st && read_decimal(st, &v))
    lookup_status_code(r->messages[0], k_message_size, static_cast<int>(v), TABLE_EPSON_STATUS, &r->bits);
  if (const char *wr = text_field(s, from, "WR:"); wr && read_decimal(wr, &v)) {
    // Warnings 10 to 15 are moved to the numbers the warning table uses: 12 becomes 19. Values
    // from 80 to 89 and negative ones are ignored and leave slot 2 empty.
    static const int remap[6] = {16, 17, 19, 21, 18, 20};
    if (v >= 10 && v <= 15) v = remap[v - 10];
    if (v >= 0 && (v < 80 || v > 89))
      lookup_status_code(r->messages[2], k_message_size, static_cast<int>(v), TABLE_EPSON_WARNING, &r->bits);
  }
  if (const char *er = text_field(s, from, "ER:"); er && read_decimal(er, &v) && v >= 0)
    lookup_status_code(r->messages[3], k_message_size, static_cast<int>(v), TABLE_EPSON_ERROR, &r->bits);
}

// ---------------------------------------------------------------- PJL

void decode_pjl(const unsigned char *a, size_t n, printer_status *r, const status_locale *loc) {
  std::string s(reinterpret_cast<const char *>(a), n);
  for (auto &m : r->messages) m[0] = 0;
  r->bits = 0;
  int slot = 0;
  uint32_t bits = 0;
  size_t c = s.find("CODE=");
  // Two digits must follow "CODE=", as the class is made from them. The length is tested first, so
  // neither index can pass the end of the string.
  if (c != std::string::npos && c + 7 <= s.size() && isdigit(static_cast<unsigned char>(s[c + 5])) &&
      isdigit(static_cast<unsigned char>(s[c + 6]))) {
    int cls = (s[c + 5] - '0') * 10 + (s[c + 6] - '0');
    long code = strtol(s.c_str() + c + 5, nullptr, 10);
    // The first two digits choose the slot: 41213 has class 41 and goes to slot 2 as paper out,
    // 42000 goes to slot 3 as an error. Code 40000 is exempt from its class and stays an ordinary
    // message in slot 0.
    if ((cls == 40 && code != 40000) || cls == 50 || cls == 42 || cls == 44) {
      slot = 3;
      bits = ST_ERROR;
    } else if (cls == 41) {
      slot = 2;
      bits = ST_PAPER_OUT;
    } else if (cls == 15) {
      slot = 2;
    }
  }
  size_t d = s.find("DISPLAY=");
  // Each search passes npos on, so one test of q2 covers a missing keyword, a missing opening
  // quote and a missing closing quote.
  size_t q1 = d == std::string::npos ? d : s.find('"', d + 8);
  size_t q2 = q1 == std::string::npos ? q1 : s.find('"', q1 + 1);
  if (q2 != std::string::npos) {
    cp1252_to_utf8(s.substr(q1 + 1, q2 - q1 - 1), r->messages[slot], k_message_size);
    // The bits found from the code count only together with a display text. Without one, the
    // record says that no status is available and has no bits.
    r->bits |= bits;
  } else {
    put(r->messages[0], k_message_size, locale_text(loc, "NOSTATUS", "status is not available"));
  }
}

// ---------------------------------------------------------------- HP

void hp_state(printer_status *r, const keyed_row &row) {
  // The row decides where its text goes: slot 3 for an error, slot 0 for a plain state.
  put(r->messages[row.error ? 3 : 0], k_message_size, row.text.load());
  r->bits |= row.bits;
}

// Used where one reported level covers several inks. Pairs that no longer fit in the record are
// dropped without notice.
void set_level(printer_status *r, std::initializer_list<int> ids, int level) {
  for (int id : ids) add_ink(r, id, level);
}

}  // namespace

// ---------------------------------------------------------------- record

void clear_inks(printer_status *r) {
  for (int i = 0; i < 2 * k_ink_pairs; ++i) r->inks[i] = -1;
}

void clear_status(printer_status *r) {
  memset(r, 0, sizeof *r);
  r->page = r->page_count = -1;
  // Must follow the memset: zero is the id of black, so a zeroed list would read as sixteen black
  // inks at level 0.
  clear_inks(r);
}

// Pairs are packed from the front, so the first negative id ends the list. A list with all 16
// pairs in use has no end mark and is ended by the bound.
int ink_count(const printer_status *r) {
  int n = 0;
  while (n < k_ink_pairs && r->inks[2 * n] >= 0) ++n;
  return n;
}

// The record must have been cleared, as the end is found by its negative id. An id already present
// is not merged but gets a second pair, and a negative id would not count as added.
bool add_ink(printer_status *r, int id, int level) {
  int n = ink_count(r);
  if (n >= k_ink_pairs) return false;
  r->inks[2 * n] = id;
  r->inks[2 * n + 1] = level;
  return true;
}

const char *ink_key(int id) {
  // The order must match the ink_id values 0 to 19, as the id is the index.
  static const char *const keys[20] = {"Ink_K",  "Ink_KP", "Ink_K3", "Ink_Y",  "Ink_M",  "Ink_C", "Ink_M2",
                                       "Ink_C2", "Ink_Y2", "Ink_R",  "Ink_B",  "Ink_G",  "Ink_O", "Ink_K4",
                                       "Ink_OR", "Ink_V",  "Ink_KR", "Ink_KM", "Ink_KG", "Ink_K2"};
  if (id >= 0 && id < 20) return keys[id];
  if (id == INK_MAINTENANCE1) return "Ink_Maintenance1";
  if (id == INK_MAINTENANCE2) return "Ink_Maintenance2";
  return "Ink_Unknown";
}

// ---------------------------------------------------------------- locale

const char *locale_text(const status_locale *locale, const char *key, const char *fallback, const char *section) {
  // An item without values counts as missing. A text found here belongs to the locale file and
  // lasts only as long as the file's contents do.
  const iniitem *i = locale ? find_item(locale->file, section, key) : nullptr;
  if (i && !i->values.empty()) return i->values[0].text.c_str();
  return fallback;
}

void load_status_texts(const status_locale *locale) {
  if (!locale || !locale->file || !locale->file->is_open()) return;
  // The lock keeps two loads, or a load and a reset, from changing the saved built-in texts and
  // the text store at once. With no open file the tables stay as they are; that does not bring
  // back the built-in texts.
  std::lock_guard<std::mutex> lock(g_text_mutex);
  load_keyed(locale->file, "Canon_DJS", g_canon_djs);
  load_keyed(locale->file, "Canon_DBS", g_canon_dbs);
  load_keyed(locale->file, "Canon_DWS", g_canon_dws);
  load_keyed(locale->file, "Canon_DOC", g_canon_doc);
  load_keyed(locale->file, "Canon_DSC", g_canon_dsc);
  load_keyed(locale->file, "HP_Reports", g_hp_reports);
  load_numeric(locale->file, "Epson_Status", g_epson_status);
  load_numeric(locale->file, "Epson_Error", g_epson_error);
  load_numeric(locale->file, "Epson_Warning", g_epson_warning);
  load_numeric(locale->file, "Epson_Paper", g_epson_paper);
}

void reset_status_texts() {
  std::lock_guard<std::mutex> lock(g_text_mutex);
  // A row with no saved built-in text was never replaced and needs nothing. The loaded strings are
  // kept, since a reader may still hold a pointer to one.
  for (keyed_row *t : {g_canon_djs, g_canon_dbs, g_canon_dws, g_canon_doc, g_canon_dsc, g_hp_reports})
    for (keyed_row *r = t; r->key; ++r)
      if (r->builtin) r->text.store(r->builtin);
  for (numeric_row *t : {g_epson_status, g_epson_error, g_epson_warning, g_epson_paper})
    for (numeric_row *r = t;; ++r) {
      if (r->builtin) r->text.store(r->builtin);
      if (r->code == -1) break;
    }
}

int lookup_status_code(char *dest, size_t size, int code, numeric_table table, uint32_t *bits) {
  numeric_row *r = numeric(table);
  for (; r->code != -1; ++r)
    if (r->code == code) {
      if (size) put(dest, size, r->text.load());
      // Bits are added to those already set, so one report can collect them from several lookups.
      // The caller must clear them at the start.
      if (bits) *bits |= r->bits;
      return 0;
    }
  if (size >= 11) {
    // The unknown text is cut to leave room for the code. With size 128 it takes at most 117
    // characters, and code 300 adds the 8 of " (  300)". A buffer below 11 bytes is left
    // untouched, and an unknown code adds no bits.
    snprintf(dest, size - 10, "%s", r->text.load());
    char tail[16];
    snprintf(tail, sizeof tail, " (%5d)", code);
    append(dest, size, tail);
  }
  return -1;
}

// ---------------------------------------------------------------- dispatch by kind

void decode_canon_fields(const unsigned char *answer, size_t length, printer_status *record,
                         const char *identification, const status_locale *locale);

int decode_status_report(int kind, const unsigned char *answer, size_t length, printer_status *record,
                         const char *identification, const status_locale *locale) {
  // Messages, bits and inks are cleared here, so the decoders below add to an empty set. The page
  // numbers, result and network flags of the record are kept.
  for (auto &m : record->messages) m[0] = 0;
  record->bits = 0;
  clear_inks(record);
  if (!answer) length = 0;
  if (kind == 1) {
    decode_canon_fields(answer, length, record, identification, locale);
  } else if (kind == 3) {
    // Twelve bytes is the header that decode_epson_binary reads unchecked. Shorter or differently
    // marked answers are tried as text, and an empty one leaves the cleared record.
    if (length >= 12 && memcmp(answer, "@BDC ST2", 8) == 0)
      decode_epson_binary(answer, length, record, locale);
    else if (length)
      decode_epson_text(answer, length, record);
  } else {
    decode_pjl(answer, length, record, locale);
  }
  return 0;
}

void decode_hp_vstatus(const char *identification, printer_status *r, const status_locale *locale) {
  clear_status(r);
  if (!identification) return;
  std::string id = identification;
  bool vstatus = true;
  size_t at = id.find("VSTATUS:");
  size_t skip = 8;
  if (at == std::string::npos) at = id.find("vstatus:");
  if (at == std::string::npos) {
    vstatus = false;
    // The mark for the short form is three characters, for the long one eight; skip moves past it
    // to the value. The ";" in front keeps the search from matching the end of a longer field
    // name.
    skip = 3;
    at = id.find(";S:");
    if (at == std::string::npos) at = id.find(";s:");
  }
  if (at == std::string::npos) return;
  std::string f = id.substr(at + skip);
  f = f.substr(0, std::min(f.find(';'), static_cast<size_t>(127)));
  if (vstatus) {
    size_t k = f.find(",KP");
    // Three digits must follow ",KP": ",KP080" gives 80 percent, stored as 800. The length test
    // also keeps f[k + 5] inside the string.
    if (k != std::string::npos && k + 6 <= f.size() && isdigit(static_cast<unsigned char>(f[k + 3])) &&
        isdigit(static_cast<unsigned char>(f[k + 4])) && isdigit(static_cast<unsigned char>(f[k + 5])))
      add_ink(r, INK_K, atoi(f.substr(k + 3, 3).c_str()) * 10);
    size_t c = f.find(",CP");
    if (c != std::string::npos && c + 6 <= f.size() && isdigit(static_cast<unsigned char>(f[c + 3])) &&
        isdigit(static_cast<unsigned char>(f[c + 4])) && isdigit(static_cast<unsigned char>(f[c + 5])))
      set_level(r, {INK_Y, INK_M, INK_C}, atoi(f.substr(c + 3, 3).c_str()) * 10);
    if (f.size() >= 19) {
      // The state is the four characters at offsets 15 to 18, which is why the field must have at
      // least 19. A state the table lacks is shown as it came.
      std::string state = f.substr(15, 4);
      const keyed_row *row = g_hp_reports;
      for (; row->key; ++row)
        if (strncmp(row->key, state.c_str(), 4) == 0) break;
      if (row->key) {
        hp_state(r, *row);
      } else {
        std::string t = "printer status:" + state;
        put(r->messages[0], k_message_size, t.c_str());
      }
    }
    if (f.find(",UP,") != std::string::npos) {
      // The open cover is added after a state text in slot 0. If the state was an error it went to
      // slot 3, and this text stands alone without a comma.
      if (r->messages[0][0]) append(r->messages[0], 128, ",");
      append(r->messages[0], 128, locale_text(locale, "COVEROPEN", "Cover open"));
      r->bits |= ST_COVER_OPEN;
    }
    return;
  }
  int v = hex_byte(f, 0);
  if (v < 0) return;
  // The first byte of the field is its version, and it decides where the state byte lies. A state
  // that is missing or not hexadecimal gives -1: no message is set, but the inks below are still
  // read.
  int code = hex_byte(f, v < 2 ? 14 : v <= 3 ? 16 : 20);
  if (code > 21) {
    char t[64];
    snprintf(t, sizeof t, "unknown status: %d", code);
    put(r->messages[0], k_message_size, t);
  } else if (code >= 0) {
    // The state is used directly as a row number, so rows 0 to 21 of the table must keep their
    // places.
    hp_state(r, g_hp_reports[code]);
  }
  if (v > 3) return;
  size_t count_at = v < 3 ? 16 : 18;
  if (count_at >= f.size()) return;
  int count = hex_digit(f[count_at]);
  if (count < 0) return;
  // One hexadecimal digit can say up to 15; no more than 12 entries are read.
  if (count > 12) count = 12;
  for (int i = 0; i < count; ++i) {
    // Each entry has 8 hexadecimal digits, the kind in the first two and the level in the last
    // two. With the count at 16, the first entry starts at 17 with its level at 23, and the next
    // starts at 25. An entry cut off by the end of the field stops the loop.
    size_t e = count_at + 1 + static_cast<size_t>(i) * 8;
    int kind_byte = hex_byte(f, e), level_byte = hex_byte(f, e + 6);
    if (kind_byte < 0 || level_byte < 0) break;
    // Entries without bit 0x40 are skipped. The low six bits then choose the ink: 0x41 is kind 1,
    // black, and 0x42 is kind 2, the three colours.
    if (!(kind_byte & 0x40)) continue;
    // A byte above 100 is no percentage. The ink is still listed, with level -1.
    int level = level_byte <= 100 ? level_byte * 10 : -1;
    switch (kind_byte & 0x3F) {
      case 1: set_level(r, {INK_K}, level); break;
      case 2: set_level(r, {INK_Y, INK_M, INK_C}, level); break;
      case 3: set_level(r, {INK_K, INK_Y, INK_M, INK_C}, level); break;
      case 4: set_level(r, {INK_C}, level); break;
      case 5: set_level(r, {INK_M}, level); break;
      case 6: set_level(r, {INK_Y}, level); break;
      case 7: set_level(r, {INK_C2}, level); break;
      case 8: set_level(r, {INK_M2}, level); break;
      case 9: set_level(r, {INK_Y2}, level); break;
      case 10: set_level(r, {INK_K4, INK_K3, INK_K}, level); break;
      case 11: set_level(r, {INK_B}, level); break;
      case 17: set_level(r, {INK_K3}, level); break;
      case 19: set_level(r, {INK_KP}, level); break;
      case 39: set_level(r, {INK_K}, level); break;
      default: break;
    }
  }
}

}  // namespace langwatch
