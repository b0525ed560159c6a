// The ini-syntax file: loading (plain and inverted form), the one-pass parser that cuts
// names and values out of the loaded text in place, and the writer.
#include "core/os/ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/os/core.h"

namespace {

// Turns an ini text into a tree of sections, items and values and writes such a tree back. open
// and load both fill one buffer, with a spare byte for the terminator, and hand it to parse, which
// undoes the inverted form first and then walks the bytes once as a state machine. Names and
// values point into that buffer until set_text gives a value its own copy, and the owned flags
// tell the destructors what to free. write walks the same lists and escapes quoted values in the
// way parse undoes.
char *copy_text(const char *src) {
  if (!src) src = "";
  size_t n = strlen(src);
  char *p = static_cast<char *>(malloc(n + 1));
  if (p) memcpy(p, src, n + 1);
  return p;
}

void error_entry(const char *text) {
  if (g_os) g_os->errormessage_text(text);
}

// NUL counts too, so the terminator at t[len] closes a last line that has no line break.
inline bool is_line_end(unsigned char c) { return c == '\n' || c == '\r' || c == '\f' || c == 0; }

inline bool is_marker(unsigned char c) { return c == 0x01 || c == 0x02 || c == 0x06; }

// Resolves the escapes of a quoted value in place.
void un_backslash(char *s) {
  // Works in place because w never passes r: an escape reads two bytes and writes one, so a,
  // backslash, n, b becomes three bytes.
  char *r = s;
  char *w = s;
  while (*r) {
    if (*r != '\\' || !r[1]) {
      *w++ = *r++;
      continue;
    }
    char c = r[1];
    switch (c) {
      case '"': *w++ = '"'; break;
      case '\\': *w++ = '\\'; break;
      case 'n': *w++ = '\n'; break;
      case 'r': *w++ = '\r'; break;
      case 't': *w++ = '\t'; break;
      default:
        if (g_os) g_os->errormessage("inifile::un_backslash: unknown sequence \\%c", static_cast<unsigned char>(c));
        *w++ = '\\';
        break;
    }
    r += 2;
  }
  *w = 0;
}

// Buffered output that ends every line with CR LF, on every platform, so that a file
// written here reads the same where it came from.
class crlf_writer {
 public:
  explicit crlf_writer(FILE *f) : file(f), used(0), failed(false) {}
  // Callers pass a bare line feed; a CR LF handed in would come out as CR CR LF.
  void put(char c) {
    if (c == '\n') raw('\r');
    raw(c);
  }
  void put(const char *s) {
    if (s)
      while (*s) put(*s++);
  }
  // Must run before the object is deleted: no destructor flushes, so the last bytes, up to 16384,
  // would be missing from the file.
  bool finish() {
    flush();
    return !failed;
  }

 private:
  void raw(char c) {
    if (used == sizeof buffer) flush();
    buffer[used++] = c;
  }
  void flush() {
    // A failure is remembered until finish reports it, and used restarts at 0 even then, so raw
    // keeps within the buffer.
    if (used && fwrite(buffer, 1, used, file) != used) failed = true;
    used = 0;
  }
  FILE *file;
  size_t used;
  bool failed;
  char buffer[16384];
};

}  // namespace

// ---------------------------------------------------------------- nodes

iniparam::iniparam() : text(nullptr), next(nullptr), quoted(0), text_owned(0), scrambled(0) {}

iniparam::~iniparam() {
  if (g_support) g_support->set_trace("iniparam::~iniparam");
  if (text_owned) free(text);
}

// Gives -1 for an empty text, a lone "-" or a foreign byte, which looks the same as a stored "-1".
// "12-3" passes the first check and gives 12.
int iniparam::get_int() const {
  const char *p = text ? text : "";
  for (const char *q = p; *q; ++q)
    if (*q != '-' && (*q < '0' || *q > '9')) return -1;
  // as a decimal scan: an optional sign, then the digits up to the first other byte
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return -1;
  // Unsigned, so a number that is too long wraps at 2^32 instead of overflowing: "4294967297"
  // gives 1.
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int iniparam::set_text(const char *value, int quoted_flag) {
  // Copied before the old text is freed: value may point into that text, and without memory the
  // old value survives.
  char *copy = copy_text(value);
  if (!copy) return RES_NO_MEMORY;
  if (text_owned) free(text);
  text = copy;
  text_owned = 1;
  quoted = quoted_flag;
  // The new text is written as it stands; with the flag left on, write would send it through
  // cryptstring.
  scrambled = 0;
  return 0;
}

int iniparam::set_int(int32_t value) {
  char digits[16];
  snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
  return set_text(digits, 0) == 0 ? 0 : RES_NO_MEMORY;
}

iniitem::iniitem() : name(nullptr), next(nullptr), first_param(nullptr), name_owned(0) {}

iniitem::~iniitem() {
  while (first_param) {
    iniparam *p = first_param;
    first_param = p->next;
    delete p;
  }
  if (name_owned) free(name);
}

inisection::inisection() : name(nullptr), next(nullptr), first_item(nullptr), name_owned(0) {}

inisection::~inisection() {
  clear_items();
  if (name_owned) free(name);
}

// Leaves first_item null, so the section can be filled again or destroyed; pointers to its old
// items are dead afterwards.
void inisection::clear_items() {
  while (first_item) {
    iniitem *it = first_item;
    first_item = it->next;
    delete it;
  }
}

// ---------------------------------------------------------------- inifile

inifile::inifile() : first_section(nullptr), text(nullptr), text_length(0) { hex_buffer[0] = 0; }

inifile::~inifile() {
  while (first_section) {
    inisection *s = first_section;
    first_section = s->next;
    delete s;
  }
  if (text && g_support) g_support->memfree(text);
  text = nullptr;
}

int inifile::open(const char *path) {
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) return RES_NO_FILE;
  // Stays -1 when the size cannot be found, and is then refused below, as are sizes that leave no
  // room for the terminator in 32 signed bits.
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  rewind(f);
  const char *name = path;
  size_t plen = strlen(path);
  if (plen > SUPPORT_NAME_SIZE - 1) name = path + plen - (SUPPORT_NAME_SIZE - 1);
  if (size < 0 || size >= 0x7FFFFFFFl || !g_support ||
      !(text = static_cast<char *>(g_support->newmem(static_cast<uint32_t>(size) + 1, name)))) {
    fclose(f);
    if (g_os) g_os->errormessage("infile::open: could not alloc input buffer");
    return RES_NO_MEMORY;
  }
  size_t got = size > 0 ? fread(text, 1, static_cast<size_t>(size), f) : 0;
  fclose(f);
  // A short read is taken as a shorter text, not as an error.
  text_length = static_cast<int32_t>(got);
  return parse();
}

int inifile::load(const void *data, uint32_t size, const char *block_name) {
  if (size >= 0x7FFFFFFFu || !g_support ||
      !(text = static_cast<char *>(g_support->newmem(size + 1, block_name ? block_name : "inifile::load (text)")))) {
    if (g_os) g_os->errormessage("infile::open: could not alloc input buffer");
    return RES_NO_MEMORY;
  }
  // parse writes terminators into the text, so it works on this copy and the caller's data stays
  // unchanged.
  if (size) memcpy(text, data, size);
  text_length = static_cast<int32_t>(size);
  return parse();
}

// Nodes are linked into the tree as soon as they are made, so an early return leaves nothing
// loose: ini_class deletes the inifile on a nonzero result, and its destructor frees the part
// already built.
int inifile::parse() {
  unsigned char *t = reinterpret_cast<unsigned char *>(text);
  int32_t len = text_length;

  // 0xF5 is the line feed 0x0A with its bits flipped, so a restored text begins with a line break.
  if (len > 0 && t[0] == 0xF5) {
    if (len < 4) {
      error_entry("inifile::open: inverted file too short");
      t[0] = 0;
      text_length = 0;
      return 1;
    }
    // Lowest byte first: the closing bytes 78 56 34 12 (hex) give 0x12345678.
    uint32_t stored = static_cast<uint32_t>(t[len - 4]) | (static_cast<uint32_t>(t[len - 3]) << 8) |
                      (static_cast<uint32_t>(t[len - 2]) << 16) | (static_cast<uint32_t>(t[len - 1]) << 24);
    len -= 4;
    for (int32_t i = 0; i < len; ++i) t[i] = static_cast<unsigned char>(~t[i]);
    text_length = len;
    t[len] = 0;
    // The checksum covers the restored text without its four closing bytes, so it has to follow
    // the loop.
    if (!g_support || g_support->checksum(t, static_cast<uint32_t>(len)) != stored) {
      error_entry("inifile::open: wrong crc");
      return 1;
    }
  }
  t[len] = 0;

  enum { LINE_START, COMMENT, SECTION_NAME, ITEM_NAME, VALUES, QUOTED, ESCAPE } state = LINE_START;
  inisection *sec = nullptr;
  inisection *last_sec = nullptr;
  iniitem *last_item = nullptr;
  iniparam *val = nullptr;       // the open value
  iniparam *prev_val = nullptr;  // the value before it
  // An item name starts here, even if its first bytes left the state at LINE_START: "]x=1" gives
  // the item "]x".
  int32_t line_first = -1;       // first non-blank byte of the line
  int32_t name_start = 0;
  int32_t vstart = 0;
  int32_t qstart = 0;
  bool leading = false;  // blanks in front of the open value are still skipped
  bool closed = false;   // the open value was quoted and is complete

  auto cut_value = [&](int32_t at) {
    if (closed) return;
    int32_t e = at;
    while (e > vstart && t[e - 1] == ' ') --e;
    // This may overwrite the byte being looked at; c still holds it for the tests that follow.
    t[e] = 0;
    val->text = reinterpret_cast<char *>(t + vstart);
  };
  auto open_value = [&](int32_t at) -> bool {
    iniparam *p = new (std::nothrow) iniparam;
    if (!p) return false;
    p->text = reinterpret_cast<char *>(t + at);
    if (val) val->next = p;
    else last_item->first_param = p;
    prev_val = val;
    val = p;
    vstart = at;
    leading = true;
    closed = false;
    return true;
  };
  auto add_number = [&](bool first, const char *digits, int quoted_flag) -> bool {
    // The first number fills the value already open. Position 0 for the others is a placeholder
    // that set_text replaces at once.
    if (!first && !open_value(0)) return false;
    return val->set_text(digits, quoted_flag) == 0;
  };
  auto run_past_end = [&]() {
    error_entry("inifile::open: binary run past the end of the text");
    return RES_BAD_DATA;
  };

  int32_t i = 0;
  while (i <= len) {
    unsigned char c = t[i];
    bool eol = is_line_end(c);
    switch (state) {
      case LINE_START:
        if (eol) {
          line_first = -1;
        } else if (c != ' ') {
          if (line_first < 0) line_first = i;
          if (c == ';') {
            state = COMMENT;
          } else if (c == '[') {
            inisection *s = new (std::nothrow) inisection;
            if (!s) return RES_NO_MEMORY;
            // Until a "]" is found the name is this empty text, so a line "[abc" leaves a section
            // named "".
            t[i] = 0;
            s->name = reinterpret_cast<char *>(t + i);
            if (last_sec) last_sec->next = s;
            else first_section = s;
            last_sec = sec = s;
            last_item = nullptr;
            name_start = i + 1;
            state = SECTION_NAME;
          } else if (c == ']' || c == '=' || c == ',' || c == '"' || c == '\\' || is_marker(c)) {
            // stays at line start; the byte may still become part of an item name
          } else {
            state = ITEM_NAME;
          }
        }
        break;

      case COMMENT:
        if (eol) {
          state = LINE_START;
          line_first = -1;
        }
        break;

      case SECTION_NAME:
        if (c == ']') {
          t[i] = 0;
          sec->name = reinterpret_cast<char *>(t + name_start);
          state = COMMENT;  // nothing behind the "]" counts
        } else if (eol) {
          state = LINE_START;
          line_first = -1;
        } else if (c == ';') {
          state = COMMENT;
        }
        break;

      case ITEM_NAME:
        if (c == '=') {
          // An item in front of the first section refuses the whole text, while a line without "="
          // is dropped silently.
          if (!sec) return RES_BAD_DATA;
          int32_t e = i;
          while (e > line_first && t[e - 1] == ' ') --e;
          // For "Path = x" at the start of the text, e moves from 5 back to 4 and the blank there
          // becomes the terminator of "Path".
          t[e] = 0;
          iniitem *it = new (std::nothrow) iniitem;
          if (!it) return RES_NO_MEMORY;
          it->name = reinterpret_cast<char *>(t + line_first);
          if (last_item) last_item->next = it;
          else sec->first_item = it;
          last_item = it;
          val = nullptr;
          if (!open_value(i + 1)) return RES_NO_MEMORY;
          prev_val = nullptr;
          state = VALUES;
        } else if (eol) {
          state = LINE_START;
          line_first = -1;
        } else if (c == ';') {
          state = COMMENT;
        }
        break;

      case VALUES:
        if (leading && c == ' ') {
          vstart = i + 1;
          break;
        }
        leading = false;
        if (c == ',') {
          cut_value(i);
          if (!open_value(i + 1)) return RES_NO_MEMORY;
        } else if (eol || c == ';') {
          cut_value(i);
          // Drops the empty value behind a trailing comma: "1,2," gives two values and "1,," gives
          // "1" and "". A lone empty value after "=" stays, as does a quoted one.
          if (prev_val && !val->quoted && !val->text[0]) {
            prev_val->next = nullptr;
            delete val;
            val = prev_val;
            prev_val = nullptr;
          }
          // Follows the drop so that it tests the value that is really last; earlier values of the
          // line are not tried. Owned text comes from a hex run and is left alone.
          if (!val->text_owned && g_support && g_support->uncryptstring(val->text) == 0) val->scrambled = 1;
          state = eol ? LINE_START : COMMENT;
          line_first = -1;
        } else if (c == '"' && i == vstart && !closed) {
          // A quote opens a quoted value only as its first non-blank byte; in ab"c it is an
          // ordinary byte.
          qstart = i + 1;
          state = QUOTED;
        } else if (is_marker(c)) {
          cut_value(i);
          int32_t end;
          // A count byte, then that many one-byte numbers: 01 03 05 0A FF (hex) gives the values
          // 5, 10 and 255. The count sets the end, so a data byte equal to a comma or line feed is
          // not taken for syntax.
          if (c == 0x01) {
            if (i + 1 >= len) return run_past_end();
            int32_t n = t[i + 1];
            end = i + 2 + n;
            if (end > len) return run_past_end();
            for (int32_t k = 0; k < n; ++k) {
              char digits[8];
              snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(t[i + 2 + k]));
              if (!add_number(k == 0, digits, 0)) return RES_NO_MEMORY;
            }
          } else if (c == 0x02) {
            // Count and numbers are two bytes each, high byte first: 02 00 02 01 00 00 07 (hex)
            // gives 256 and 7.
            if (i + 2 >= len) return run_past_end();
            int32_t n = (t[i + 1] << 8) | t[i + 2];
            end = i + 3 + 2 * n;
            if (end > len) return run_past_end();
            for (int32_t k = 0; k < n; ++k) {
              char digits[8];
              unsigned v = (static_cast<unsigned>(t[i + 3 + 2 * k]) << 8) | t[i + 4 + 2 * k];
              snprintf(digits, sizeof digits, "%u", v);
              if (!add_number(k == 0, digits, 0)) return RES_NO_MEMORY;
            }
          } else {
            if (i + 1 >= len) return run_past_end();
            int32_t n = t[i + 1];
            // 127 bytes become 254 digits, which with the terminator still fit hex_buffer.
            if (n > 127) {
              error_entry("inifile::open: hex run longer than 127 bytes");
              return RES_BAD_DATA;
            }
            end = i + 2 + n;
            if (end > len) return run_past_end();
            static const char hex[] = "0123456789abcdef";
            for (int32_t k = 0; k < n; ++k) {
              hex_buffer[2 * k] = hex[t[i + 2 + k] >> 4];
              hex_buffer[2 * k + 1] = hex[t[i + 2 + k] & 15];
            }
            hex_buffer[2 * n] = 0;
            if (!add_number(true, hex_buffer, 1)) return RES_NO_MEMORY;
            // Of the three runs only this one can be followed by more values; the state stays
            // VALUES and parsing resumes behind the comma.
            if (end < len && t[end] == ',') {
              if (!open_value(end + 1)) return RES_NO_MEMORY;
              i = end + 1;
              continue;
            }
          }
          // the byte behind the run is skipped and the line is over
          i = end + 1;
          state = LINE_START;
          line_first = -1;
          continue;
        }
        break;

      case QUOTED:
      case ESCAPE:
        if (eol) {
          // no closing quote on the line: an empty, unquoted value
          t[vstart] = 0;
          val->text = reinterpret_cast<char *>(t + vstart);
          val->quoted = 0;
          state = LINE_START;
          line_first = -1;
        } else if (state == ESCAPE) {
          // The byte after a backslash is passed over unseen, so an escaped quote does not close
          // the value.
          state = QUOTED;
        } else if (c == '\\') {
          state = ESCAPE;
        } else if (c == '"') {
          t[i] = 0;
          un_backslash(reinterpret_cast<char *>(t + qstart));
          val->text = reinterpret_cast<char *>(t + qstart);
          val->quoted = 1;
          // Keeps cut_value from touching the finished text; bytes between the closing quote and
          // the next comma are ignored, so "a" x,2 gives a and 2.
          closed = true;
          state = VALUES;
        }
        break;
    }
    ++i;
  }
  return 0;
}

int inifile::write(const char *path) {
  FILE *f = path ? fopen(path, "wb") : nullptr;
  if (!f) {
    if (g_os) {
      g_os->errormessage("inifile::write: could not open output file");
      g_os->printlog_text(path ? path : "");
      g_os->printlogfile("");
    }
    return RES_NO_FILE;
  }
  crlf_writer *out = new (std::nothrow) crlf_writer(f);
  if (!out) {
    fclose(f);
    return RES_NO_MEMORY;
  }
  for (inisection *s = first_section; s; s = s->next) {
    out->put("\n[");
    out->put(s->name);
    out->put("]\n");
    for (iniitem *it = s->first_item; it; it = it->next) {
      out->put(it->name);
      out->put('=');
      for (iniparam *p = it->first_param; p; p = p->next) {
        if (p != it->first_param) out->put(',');
        if (p->scrambled) {
          // a secret read from its stored form never goes out in clear
          const char *stored = g_support ? g_support->cryptstring(p->text) : nullptr;
          if (p->quoted) out->put('"');
          out->put(stored);
          if (p->quoted) out->put('"');
          continue;
        }
        if (!p->quoted) {
          // a bare empty last value would be taken for a trailing comma and lost
          if (p != it->first_param && !p->next && !(p->text && p->text[0])) out->put("\"\"");
          else out->put(p->text);
          continue;
        }
        out->put('"');
        // The counterpart of un_backslash. A raw line break between the quotes would end the line
        // in parse and empty the value.
        for (const char *c = p->text ? p->text : ""; *c; ++c) {
          switch (*c) {
            case '\t': out->put("\\t"); break;
            case '\n': out->put("\\n"); break;
            case '\r': out->put("\\r"); break;
            case '"': out->put("\\\""); break;
            case '\\': out->put("\\\\"); break;
            default: out->put(*c); break;
          }
        }
        out->put('"');
      }
      out->put('\n');
    }
  }
  // finish comes first because it needs both the writer and the open file. fclose counts too,
  // since the C library may write its own buffered rest only then.
  bool ok = out->finish();
  delete out;
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    // a full disk must not pass for a written file
    if (g_os) g_os->errormessage("inifile::write: could not write output file");
    return RES_WRITE_FAILED;
  }
  return 0;
}
