/*
 * Turns an ESC/P2 byte stream into pages of dots, kept by colour, and lists the commands, remote
 * commands, EJL text and errors met on the way. decode() sets up a decoder whose run() takes one
 * command after another from the shared cursor p. A command changes the state s or puts raster
 * rows at s.x, s.y through put_row and dot_map::put_in. Rows are placed with the state in force at
 * that moment, so commands have to be handled in stream order. dot_map keeps two bits for each
 * place in 64-bit words, which its iterator and comparisons read back.
 */
#include "tools/escp2/escp2_decode.h"

#include <cstdio>
#include <cstring>

namespace escp2 {

namespace {

// The result is unsigned, so callers that need a sign cast it to int16_t first: FE FF is 65534
// here and -2 after the cast.
uint32_t le16(const uint8_t *p) { return p[0] | (p[1] << 8); }
// The top byte is widened before its shift, because 0x80 or more would otherwise run into the sign
// bit of an int.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

struct decoder {
  const uint8_t *begin, *p, *end;
  result &out;
  state s;
  page *current = nullptr;
  const head_geometry *head = nullptr;

  decoder(const uint8_t *data, size_t size, result &r) : begin(data), p(data), end(data + size), out(r) {}

  // The offset is where p stands at the time of the report; for an unexpected byte that is already
  // one past it.
  void error(const std::string &text) {
    out.errors.push_back(text + " at byte " + std::to_string(p - begin));
  }
  // Starts a page at its first use. A form feed merely clears current, so one at the end of the
  // stream adds no empty page.
  page &pg() {
    if (!current) {
      out.pages.emplace_back();
      current = &out.pages.back();
    }
    return *current;
  }
  void new_page() { current = nullptr; }
  // Must come before reading n bytes at p. On failure it moves p to the end, which also stops the
  // loop in run(), so a truncated command is reported once and nothing after it is misread.
  bool need(size_t n) {
    if (static_cast<size_t>(end - p) < n) {
      error("stream ends inside a command");
      p = end;
      return false;
    }
    return true;
  }

  // Puts `dots` dots of a row at the current position.
  void put_row(int colour, int64_t row, const uint8_t *bits, int64_t dots, int bpp, int64_t pitch) {
    pg().horizontal_unit = s.horizontal_unit;
    pg().vertical_unit = s.vertical_unit;
    pg().page_unit = s.page_unit;
    pg().raster_base = s.raster_base, pg().raster_v = s.raster_v, pg().raster_h = s.raster_h;
    // The page keeps the dot size of its first raster row. The test has to come before
    // colours[colour] below, which creates the plane and makes the map non-empty.
    if (pg().colours.empty()) pg().dot_size = s.dot_size;
    plane &pl = pg().colours[colour];
    if (bpp > pl.bits) pl.bits = bpp;
    if (head) {
      auto o = head->row_offset.find(colour);
      // The offset is given in 1/head->unit inch and scaled to rows: 3 at unit 360 with a vertical
      // unit of 720 moves the row by 6. A unit of 0 means the offset already counts rows.
      if (o != head->row_offset.end()) row += head->unit ? o->second * s.vertical_unit / head->unit : o->second;
    }
    dot_map::row_bits *r = nullptr;
    const int64_t bytes = (dots * bpp + 7) / 8;
    for (int64_t at = 0; at < bytes; ++at) {
      if (!bits[at]) continue;  // most bytes of a row are white
      // The row is looked up at its first byte with ink, so a white row never asks the map for
      // one.
      if (!r) r = &pl.dots.row(row);
      const int64_t per_byte = 8 / bpp;
      for (int64_t k = 0; k < per_byte; ++k) {
        const int64_t i = at * per_byte + k;
        // The last byte may hold padding bits beyond the row's dots.
        if (i >= dots) break;
        // Dots are packed from the top bit down: at 2 bits a dot, 0x1B yields the codes 0, 1, 2,
        // 3. Code 0 is no dot and is not stored.
        int code = (bits[at] >> (8 - bpp - k * bpp)) & ((1 << bpp) - 1);
        if (code && pl.dots.put_in(*r, s.x + i * pitch, code)) ++pl.overprinted;
      }
    }
  }

  bool read_rows(int compression, size_t row_bytes, size_t rows, std::vector<uint8_t> &data) {
    size_t want = row_bytes * rows;
    if (compression == 0) {
      if (!need(want)) return false;
      data.assign(p, p + want);
      p += want;
      return true;
    }
    if (compression == 1) {
      if (!unpack_bits(p, end, want, data)) {
        error("compressed raster data ends early");
        return false;
      }
      return true;
    }
    error("unknown compression " + std::to_string(compression));
    return false;
  }

  // ESC . c v h m nL nH: rows spaced v/3600 inch, dots h/3600 inch apart.
  void raster_dot() {
    if (!need(6)) return;
    int c = p[0], v = p[1], h = p[2], m = p[3];
    int64_t dots = le16(p + 4);
    p += 6;
    int bpp = s.dot_size >= 0x10 ? 2 : 1;
    // Rounded up to whole bytes: 13 dots of 2 bits are 26 bits and take 4 bytes.
    size_t row_bytes = static_cast<size_t>((dots * bpp + 7) / 8);
    std::vector<uint8_t> data;
    if (!read_rows(c, row_bytes, static_cast<size_t>(m), data)) return;
    // Converts 1/3600 inch to rows of the current unit: v = 10 at a vertical unit of 1440 gives 4.
    int64_t row_pitch = static_cast<int64_t>(v) * s.vertical_unit / 3600;
    int64_t pitch = static_cast<int64_t>(h) * s.horizontal_unit / 3600;
    if (pitch <= 0) pitch = 1;
    // a row of no bytes puts no dots (and has no byte to point at)
    if (row_bytes)
      for (int r = 0; r < m; ++r) put_row(s.colour, s.y + r * row_pitch, &data[r * row_bytes], dots, bpp, pitch);
    // The position moves right by the full raster width even where the rows were white, so the
    // next raster joins on.
    s.x += dots * pitch;
    out.commands.push_back("ESC .");
  }

  // ESC i r c b nL nH mL mH: colour r, bits b per dot, rows of nL nH bytes, mL mH rows,
  // spaced and pitched as ESC ( D says.
  void raster_i() {
    if (!need(7)) return;
    int colour = p[0], c = p[1], b = p[2];
    size_t row_bytes = le16(p + 3), rows = le16(p + 5);
    p += 7;
    if (b != 1 && b != 2) {
      error("ESC i with " + std::to_string(b) + " bits per dot");
      return;
    }
    std::vector<uint8_t> data;
    if (!read_rows(c, row_bytes, rows, data)) return;
    int64_t row_pitch = 1, pitch = 1;
    if (s.raster_base > 0) {
      // With base 1440, raster_v 4 and a vertical unit of 720 the rows lie 2 apart. Without a base
      // from ESC ( D both distances stay 1.
      row_pitch = static_cast<int64_t>(s.raster_v) * s.vertical_unit / s.raster_base;
      pitch = static_cast<int64_t>(s.raster_h) * s.horizontal_unit / s.raster_base;
    }
    if (row_pitch <= 0) row_pitch = 1;
    if (pitch <= 0) pitch = 1;
    // The width comes in bytes here, so padding cannot be told from dots: 10 bytes at 2 bits count
    // as 40 dots.
    int64_t dots = static_cast<int64_t>(row_bytes) * 8 / b;
    if (row_bytes)
      for (size_t r = 0; r < rows; ++r)
        put_row(colour, s.y + static_cast<int64_t>(r) * row_pitch, &data[r * row_bytes], dots, b, pitch);
    s.x += dots * pitch;
    out.commands.push_back("ESC i");
  }

  void remote_mode() {
    // two letters, a 16-bit length and the parameters, up to ESC 00 00 00
    while (p < end) {
      if (end - p >= 4 && p[0] == 0x1B && p[1] == 0 && p[2] == 0 && p[3] == 0) {
        p += 4;
        return;
      }
      if (!need(4)) return;
      remote_command rc;
      rc.name = std::string{static_cast<char>(p[0]), static_cast<char>(p[1])};
      size_t n = le16(p + 2);
      p += 4;
      if (!need(n)) return;
      rc.data.assign(p, p + n);
      p += n;
      out.remote.push_back(rc);
    }
    error("remote mode not ended");
  }

  void paren() {
    if (!need(3)) return;
    uint8_t cmd = p[0];
    size_t n = le16(p + 1);
    p += 3;
    if (!need(n)) return;
    const uint8_t *a = p;
    // p leaves the parameters behind before the switch, so an unknown or short command is skipped
    // by its length, and remote_mode() can read on from the bytes that follow ESC ( R.
    p += n;
    char name[16];
    snprintf(name, sizeof name, "ESC ( %c", cmd);
    out.commands.push_back(name);
    switch (cmd) {
      case 'G': s.graphics = 1; break;
      case 'U':
        if (n == 1) {
          // One parameter sets all three units in 1/3600 inch: 10 gives 360 to the inch. A zero
          // would divide by zero and is taken as 1.
          s.page_unit = s.vertical_unit = s.horizontal_unit = 3600 / (a[0] ? a[0] : 1);
        } else if (n >= 5) {
          // The longer form divides its own base: base 1440 with 4, 2, 1 gives page 360, vertical
          // 720 and horizontal 1440.
          int base = static_cast<int>(le16(a + 3));
          s.page_unit = base / (a[0] ? a[0] : 1);
          s.vertical_unit = base / (a[1] ? a[1] : 1);
          s.horizontal_unit = base / (a[2] ? a[2] : 1);
        }
        break;
      case 'C':
        if (n >= 2) pg().page_length = n >= 4 ? le32(a) : le16(a);
        break;
      case 'c':
        // signed: a borderless page's top margin lies above the paper's edge
        if (n >= 8) {
          pg().top_margin = static_cast<int32_t>(le32(a));
          pg().bottom_margin = static_cast<int32_t>(le32(a + 4));
        } else if (n >= 4) {
          pg().top_margin = static_cast<int16_t>(le16(a));
          pg().bottom_margin = static_cast<int16_t>(le16(a + 2));
        }
        pg().page_unit = s.page_unit;
        // The vertical position restarts at 0; the margin is kept in the page and not added to
        // s.y.
        s.y = 0;
        break;
      case 'S':
        if (n >= 8) {
          pg().paper_width = le32(a);
          pg().paper_length = le32(a + 4);
          pg().page_unit = s.page_unit;
        }
        break;
      case 'V': {
        if (n < 2 || s.page_unit <= 0) break;
        int64_t v = n >= 4 ? le32(a) : le16(a);
        // The absolute position comes in page units and is kept in vertical units: 100 at page
        // unit 360 and vertical unit 720 becomes 200. The relative move of ESC ( v below is added
        // without conversion.
        s.y = v * s.vertical_unit / s.page_unit;
        break;
      }
      case 'v': {
        if (n < 2) break;
        int64_t v = n >= 4 ? static_cast<int32_t>(le32(a)) : static_cast<int16_t>(le16(a));
        s.y += v;
        break;
      }
      case '$':
        if (n >= 2) s.x = n >= 4 ? static_cast<int32_t>(le32(a)) : le16(a);
        break;
      case '\\': {
        // relative horizontal: 04 00 unit(2) offset(2), or 08 00 with a 4-byte offset
        if (n == 4) s.x += static_cast<int16_t>(le16(a + 2)) * s.horizontal_unit / (le16(a) ? le16(a) : 1);
        else if (n >= 8) s.x += static_cast<int32_t>(le32(a + 4));
        break;
      }
      case 'D':
        if (n >= 4) {
          s.raster_base = static_cast<int>(le16(a));
          s.raster_v = a[2];
          s.raster_h = a[3];
        }
        break;
      case 'r':
        // Both bytes go into one plane key: 01 02 gives 0x12, whereas ESC r sets the key from a
        // single byte.
        if (n >= 2) s.colour = a[1] | (a[0] << 4);
        break;
      case 'e':
        if (n >= 2) s.dot_size = a[1];
        break;
      case 'i':
        if (n >= 1) s.microweave = a[0];
        break;
      case 'm':
        if (n >= 1) s.print_method = a[0];
        break;
      case 'R':
        if (n >= 8 && memcmp(a + 1, "REMOTE1", 7) == 0) remote_mode();
        break;
      default:
        break;  // commands the dots do not depend on (ESC ( K, ESC ( s, ...)
    }
  }

  // The first line is taken unchecked, as run() has consumed just ESC 01. Without a line feed the
  // rest of the stream counts as EJL text.
  void ejl() {
    // ESC 01 "@EJL" lines, each ended by a line feed, as long as lines start with "@EJL"
    const uint8_t *start = p;
    while (p < end) {
      const uint8_t *lf = static_cast<const uint8_t *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!lf) {
        p = end;
        break;
      }
      p = lf + 1;
      if (end - p < 4 || memcmp(p, "@EJL", 4) != 0) break;
    }
    out.ejl.emplace_back(reinterpret_cast<const char *>(start), static_cast<size_t>(p - start));
  }

  void run() {
    while (p < end) {
      uint8_t c = *p++;
      if (c == 0x0D) {
        s.x = 0;
        continue;
      }
      if (c == 0x0C) {
        out.commands.push_back("FF");
        new_page();
        s.x = s.y = 0;
        continue;
      }
      if (c == 0x00 || c == 0x0A) continue;
      if (c != 0x1B) {
        error("unexpected byte " + std::to_string(c));
        continue;
      }
      if (!need(1)) return;
      uint8_t cmd = *p++;
      switch (cmd) {
        case '@':
          out.commands.push_back("ESC @");
          // Units, position and colour return to their defaults, but the current page stays open.
          s = state();
          break;
        case '(': paren(); break;
        case '.': raster_dot(); break;
        case 'i': raster_i(); break;
        case 'r':
          if (!need(1)) return;
          s.colour = *p++;
          out.commands.push_back("ESC r");
          break;
        case 'U':
          if (!need(1)) return;
          s.unidirectional = *p++;
          out.commands.push_back("ESC U");
          break;
        case '$':
          if (!need(2)) return;
          // The operand counts 1/60 inch: 30 at a horizontal unit of 360 is column 180.
          s.x = le16(p) * s.horizontal_unit / 60;
          p += 2;
          out.commands.push_back("ESC $");
          break;
        case '\\':
          if (!need(2)) return;
          s.x += static_cast<int16_t>(le16(p));
          p += 2;
          out.commands.push_back("ESC \\");
          break;
        case 0x01:
          out.commands.push_back("EJL");
          ejl();
          break;
        default: {
          char text[64];
          snprintf(text, sizeof text, "unknown command ESC 0x%02x", cmd);
          error(text);
          break;
        }
      }
    }
  }
};

}  // namespace

// dot_map

bool dot_map::put_in(row_bits &r, int64_t column, int code) {
  // first is kept a multiple of 64, also left of zero, where column -1 gives -64, so column -
  // first is the bit index in both word lists.
  if (r.low.empty()) r.first = column & ~int64_t(63);
  if (column < r.first) {
    const int64_t start = column & ~int64_t(63);
    // Whole words are put in front, which leaves the stored bits at their places within a word: a
    // row starting at 64 that receives column 5 gains one word and then starts at 0.
    const size_t more = static_cast<size_t>((r.first - start) / 64);
    r.low.insert(r.low.begin(), more, 0);
    r.high.insert(r.high.begin(), more, 0);
    r.first = start;
  }
  const int64_t bit = column - r.first;
  const size_t word = static_cast<size_t>(bit / 64);
  if (word >= r.low.size()) {
    // rows grow by whole blocks, so that a row filled from left to right is copied rarely
    size_t want = word + 1 + r.low.size() / 2;
    r.low.resize(want, 0);
    r.high.resize(want, 0);
  }
  const uint64_t mask = uint64_t(1) << (bit % 64);
  // Tells whether the place held a dot before. Codes are merged by OR, so 1 put over 2 reads as 3,
  // and count_ grows just for a new place.
  const bool was = ((r.low[word] | r.high[word]) & mask) != 0;
  if (code & 1) r.low[word] |= mask;
  if (code & 2) r.high[word] |= mask;
  if (!was) ++count_;
  return was;
}

bool dot_map::put(int64_t y, int64_t column, int code) { return put_in(rows_[y], column, code); }

int dot_map::at(int64_t y, int64_t column) const {
  auto it = rows_.find(y);
  if (it == rows_.end()) return 0;
  const row_bits &r = it->second;
  const int64_t bit = column - r.first;
  if (bit < 0 || static_cast<size_t>(bit / 64) >= r.low.size()) return 0;
  const uint64_t mask = uint64_t(1) << (bit % 64);
  const size_t w = static_cast<size_t>(bit / 64);
  return ((r.low[w] & mask) ? 1 : 0) | ((r.high[w] & mask) ? 2 : 0);
}

// Moves on to the first dot at or after bit, crossing into later rows as needed, and loads it into
// cur. Past the last dot it rests at rows->end() with bit 0.
void dot_map::const_iterator::settle() {
  while (row != rows->end()) {
    const row_bits &r = row->second;
    size_t w = static_cast<size_t>(bit / 64);
    while (w < r.low.size()) {
      // The shift hides places before bit in the first word; for later words bit is a multiple of
      // 64 and nothing is hidden.
      uint64_t m = (r.low[w] | r.high[w]) & (~uint64_t(0) << (bit % 64));
      if (m) {
        const int b = __builtin_ctzll(m);
        bit = static_cast<int64_t>(w) * 64 + b;
        const uint64_t one = uint64_t(1) << b;
        cur = {{row->first, r.first + bit}, ((r.low[w] & one) ? 1 : 0) | ((r.high[w] & one) ? 2 : 0)};
        return;
      }
      ++w;
      bit = static_cast<int64_t>(w) * 64;
    }
    ++row;
    bit = 0;
  }
  bit = 0;
}

dot_map::const_iterator &dot_map::const_iterator::operator++() {
  ++bit;
  settle();
  return *this;
}

dot_map::const_iterator dot_map::begin() const {
  const_iterator it(&rows_, rows_.begin(), 0);
  it.settle();
  return it;
}

dot_map::const_iterator dot_map::find(const dot_key &k) const {
  auto r = rows_.find(k.first);
  if (r == rows_.end()) return end();
  const int64_t bit = k.second - r->second.first;
  if (bit < 0 || static_cast<size_t>(bit / 64) >= r->second.low.size()) return end();
  const_iterator it(&rows_, r, bit);
  it.settle();
  // settle() moves on when the place holds no dot, so any change of row or bit means the key is
  // absent.
  if (it.row != r || it.bit != bit) return end();
  return it;
}

bool dot_map::operator==(const std::map<dot_key, int> &m) const {
  // Equal counts rule out extra dots on this side, so checking the entries of one side is enough.
  if (m.size() != count_) return false;
  for (const auto &[k, v] : m)
    if (at(k.first, k.second) != v) return false;
  return true;
}

bool dot_map::operator==(const dot_map &o) const {
  if (o.count_ != count_) return false;
  for (const auto &[k, v] : *this)
    if (o.at(k.first, k.second) != v) return false;
  return true;
}

bool unpack_bits(const uint8_t *&p, const uint8_t *end, size_t want, std::vector<uint8_t> &out) {
  out.clear();
  // a run of two bytes gives at most 128: a row count no input could fill is refused
  // before anything is allocated for it
  const size_t left = static_cast<size_t>(end - p);
  // Five bytes left allow (5 + 1) / 2 = 3 runs, so anything from 512 bytes up is refused here.
  if (want / 128 > (left + 1) / 2) return false;
  out.reserve(want);
  while (out.size() < want) {
    if (p >= end) return false;
    // The control byte is signed: 0 to 127 is followed by that many bytes plus one to copy, and a
    // negative n repeats the next byte 1 - n times, so FE, which is -2, gives three. -128 adds
    // nothing.
    int n = static_cast<int8_t>(*p++);
    if (n >= 0) {
      size_t k = static_cast<size_t>(n) + 1;
      if (static_cast<size_t>(end - p) < k) return false;
      out.insert(out.end(), p, p + k);
      p += k;
    } else if (n != -128) {
      if (p >= end) return false;
      out.insert(out.end(), static_cast<size_t>(1 - n), *p++);
    }
  }
  // The last run may overshoot the rows; the surplus is cut off, although its input bytes are
  // consumed.
  if (out.size() > want) out.resize(want);
  return true;
}

// The temporary geometry lives until the call returns, which is as long as the decoder points at
// it.
int decode(const uint8_t *data, size_t size, result &out) { return decode(data, size, out, head_geometry()); }

int decode(const uint8_t *data, size_t size, result &out, const head_geometry &head) {
  decoder d(data, size, out);
  d.head = &head;
  d.run();
  out.last = d.s;
  // Counts the errors held in out, including those it already had when passed in.
  return static_cast<int>(out.errors.size());
}

}  // namespace escp2
