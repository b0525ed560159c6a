/*
 * Decodes a PCL raster job held in one string into pages of bit planes or pixel rows. run() walks
 * the bytes: an ESC goes to escape(), which splits the command and passes it to command(), raster
 * data goes on to transfer(), and a form feed closes the page. These steps share the page being
 * built, the compression method, the seed rows and the count of blocks in the current raster line,
 * so a raster must be started before its data arrives. The first failure stops the walk, and pages
 * finished before it stay in the result.
 */
#include "tools/pcl/pcl_decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pcldec {

namespace {

// Adds bytes until one is not 255, so 255 then 3 gives 258, and an exact multiple of 255 ends with
// a 0 byte. Returns -1 if the input ends first.
int ext(const uint8_t *in, int len, int &pos) {
  int total = 0;
  for (;;) {
    if (pos >= len) return -1;
    const int b = in[pos++];
    total += b;
    if (b != 255) return total;
  }
}

// A control byte of 0 to 127 copies that many bytes plus one. A negative one repeats the next
// byte, so 0xFE (-2) gives 1 + 2 = 3 copies, and -128 does nothing. The output length follows from
// the data alone.
bool unpack_bits(const uint8_t *in, int len, std::vector<uint8_t> &out) {
  out.clear();
  for (int i = 0; i < len;) {
    const int n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      if (i + n + 1 > len) return false;
      out.insert(out.end(), in + i, in + i + n + 1);
      i += n + 1;
    } else if (n != -128) {
      if (i >= len) return false;
      out.insert(out.end(), static_cast<size_t>(1 - n), in[i++]);
    }
  }
  return true;
}

// Patches the previous row in place. The top three bits of a command are the byte count less one
// and the low five the distance from the end of the last patch: 0x43 skips 3 bytes and replaces 3.
// After a failure the seed may be partly patched.
bool delta_row(const uint8_t *in, int len, std::vector<uint8_t> &seed) {
  size_t at = 0;
  for (int i = 0; i < len;) {
    const int cmd = in[i++];
    const int count = (cmd >> 5) + 1;
    int offset = cmd & 31;
    if (offset == 31) {
      const int e = ext(in, len, i);
      if (e < 0) return false;
      offset += e;
    }
    at += static_cast<size_t>(offset);
    if (i + count > len) return false;
    // A plane's seed starts empty, so it grows here, with zeros in any gap that was skipped.
    if (seed.size() < at + count) seed.resize(at + count, 0);
    memcpy(seed.data() + at, in + i, static_cast<size_t>(count));
    i += count, at += static_cast<size_t>(count);
  }
  return true;
}

// Big-endian: the first byte ends up highest. put() is the inverse for the same size.
uint32_t get(const uint8_t *p, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

void put(uint8_t *p, int size, uint32_t v) {
  for (int i = size - 1; i >= 0; --i) p[i] = static_cast<uint8_t>(v), v >>= 8;
}

// Five-bit two's complement: 15 stays 15, 16 becomes -16 and 31 becomes -1. Higher bits are masked
// off, so callers may pass them along.
int sign5(uint32_t v) { return (v & 16) ? static_cast<int>(v & 31) - 32 : static_cast<int>(v & 31); }

}  // namespace

// In a command byte, bit 7 chooses a run or literal pixels, bits 6-5 the source of the first
// pixel, bits 4-3 the pixels to skip and bits 2-0 the count. Returns -1 when a code runs past the
// input or the row, and row may then be partly written. seed and row must not be shorter than n *
// size bytes.
int decode_pixels(int method, int size, int n, const uint8_t *in, int len, const uint8_t *seed, uint8_t *row) {
  const bool m10 = method == 10;
  // Skipped pixels, and those after the last command, keep the seed's value through this copy.
  if (n > 0) memcpy(row, seed, static_cast<size_t>(n) * size);
  uint32_t cache = m10 ? 0xFFFFFE : 0xFFFFFFFF;
  int pos = 0, x = 0;
  auto read_pixel = [&](int at, uint32_t &v) -> bool {
    if (!m10) {
      if (pos + size > len) return false;
      v = get(in + pos, size), pos += size;
      return true;
    }
    if (pos >= len) return false;
    // A set top bit marks a two-byte difference from the seed pixel, five signed bits a colour,
    // with blue counted in steps of two: 0x84 0x21 adds 1 to red, 1 to green and 2 to blue.
    if (in[pos] & 0x80) {
      if (pos + 2 > len) return false;
      const uint32_t d = (static_cast<uint32_t>(in[pos]) << 8) | in[pos + 1];
      pos += 2;
      const uint32_t s = get(seed + at * 3, 3);
      const int r = static_cast<int>(s >> 16) + sign5(d >> 10);
      const int g = static_cast<int>((s >> 8) & 255) + sign5(d >> 5);
      const int b = static_cast<int>(s & 254) + 2 * sign5(d);
      v = (static_cast<uint32_t>(r & 255) << 16) | (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255);
      return true;
    }
    if (pos + 3 > len) return false;
    // The top bit is clear, so 23 bits of colour remain and move up by one: 7F FF FF becomes
    // FFFFFE, with the lowest blue bit lost.
    v = get(in + pos, 3) << 1, pos += 3;
    return true;
  };
  // Finds the first pixel of a command: 3 is the cached colour, 2 the seed pixel one to the right,
  // 1 the pixel just written on the left, 0 a new one from the input. The row's last pixel has no
  // right neighbour and its first no left one, so those codes fail there.
  auto source = [&](int src, int at, uint32_t &v) -> bool {
    if (src == 3) v = cache;
    else if (src == 2) {
      if (at + 1 >= n) return false;
      v = get(seed + (at + 1) * size, size);
    } else if (src == 1) {
      if (at == 0) return false;
      v = get(row + (at - 1) * size, size);
    } else {
      if (!read_pixel(at, v)) return false;
      // Method 10 caches just a first pixel that was read from the input, while the other method
      // caches the value of each run and of each literal pixel.
      if (m10) cache = v;
    }
    return true;
  };
  while (pos < len) {
    const int cmd = in[pos++];
    const int src = (cmd >> 5) & 3, code = cmd & 7;
    int off = (cmd >> 3) & 3;
    if (off == 3) {
      const int e = ext(in, len, pos);
      if (e < 0) return -1;
      off += e;
    }
    x += off;
    if (x >= n) return -1;
    uint32_t v;
    if (cmd & 0x80) {
      // The pixel precedes the extended count in the input, so it has to be read first.
      if (!source(src, x, v)) return -1;
      int count = code + 2;
      if (code == 7) {
        const int e = ext(in, len, pos);
        if (e < 0) return -1;
        count += e;
      }
      if (!m10) cache = v;
      if (x + count > n) return -1;
      for (int i = 0; i < count; ++i) put(row + (x + i) * size, size, v);
      x += count;
    } else {
      // Code 7 means 8 literal pixels, and the extension bytes sit between the pixels: after the
      // eighth, a byte of 2 makes the total 10. A byte of 255 announces another extension byte 255
      // pixels later.
      int total = code + 1, next = code == 7 ? 7 : -1;
      for (int i = 0; i < total; ++i) {
        if (x + i >= n) return -1;
        if (i == 0) {
          if (!source(src, x, v)) return -1;
        } else if (!read_pixel(x + i, v)) {
          return -1;
        }
        if (!m10) cache = v;
        put(row + (x + i) * size, size, v);
        if (i == next) {
          if (pos >= len) return -1;
          const int b = in[pos++];
          total += b;
          next = b == 255 ? i + 255 : -1;
        }
      }
      x += total;
    }
  }
  return 0;
}

// A component or plane beyond the page's, a row that was not stored and a row of zeros give the
// same empty result. The trimming works on a copy, so the page is left unchanged.
std::vector<uint8_t> page::row(int comp, int plane, int line) const {
  if (comp >= static_cast<int>(planes.size()) || plane >= static_cast<int>(planes[comp].size())) return {};
  auto it = planes[comp][plane].find(line);
  if (it == planes[comp][plane].end()) return {};
  std::vector<uint8_t> r = it->second;
  while (!r.empty() && r.back() == 0) r.pop_back();
  return r;
}

namespace {

// The input at d is borrowed from the caller of decode(), and pos is the next unread byte.
struct decoder {
  const uint8_t *d;
  int n, pos = 0;
  result res;
  page cur;
  bool in_page = false;
  int blocks = 0;  // plane blocks of the current transfer
  // Set by ESC*b#M or by a format 6 configuration. It outlives a form feed, since end_page()
  // leaves it alone.
  int method = 0;
  int components_u = 0;  // ESC*r-#U
  std::vector<std::vector<std::vector<uint8_t>>> seeds;  // [slot] -> [row]
  std::vector<uint8_t> pixel_seed;

  // Keeps the first message and returns false, so a caller can leave with return fail(...).
  bool fail(const std::string &e) {
    if (res.error.empty()) res.error = e + " at byte " + std::to_string(pos);
    return false;
  }
  // The fill byte of an empty pixel: 0 for four-byte pixels, 0xFF for three-byte ones.
  int blank() const { return cur.contone == 4 ? 0x00 : 0xFF; }
  void reset_seeds() {
    for (auto &s : seeds)
      for (auto &r : s) std::fill(r.begin(), r.end(), 0);
    pixel_seed.assign(static_cast<size_t>(std::max(cur.width, 1)) * std::max(cur.contone, 1), static_cast<uint8_t>(blank()));
  }
  // The first start on a page fixes its plane layout from the configuration, or from ESC*r#U with
  // two-level components when none was given. A later start on the same page just clears the
  // seeds, so line numbers run on.
  void start_raster() {
    if (!in_page) {
      in_page = true;
      if (cur.comps.empty()) {
        const int c = components_u ? components_u : 1;
        for (int i = 0; i < c; ++i) cur.comps.push_back(component{});
      }
      cur.planes.assign(cur.comps.size(), {});
      for (size_t i = 0; i < cur.comps.size(); ++i) cur.planes[i].resize(static_cast<size_t>(cur.comps[i].planes));
      seeds.assign(64, std::vector<std::vector<uint8_t>>());
    }
    reset_seeds();
  }
  // Stores the page if a raster was started on it, then opens a new one with the same
  // configuration, width and unit but no lines. The copy is needed because cur is overwritten
  // before its settings are put back.
  void end_page() {
    if (in_page) res.pages.push_back(cur);
    in_page = false;
    const page next_cfg = cur;
    cur = page{};
    cur.comps = next_cfg.comps, cur.contone = next_cfg.contone, cur.method = next_cfg.method;
    cur.unit = next_cfg.unit, cur.width = next_cfg.width;
  }
  // Format 2 lists six bytes for each component, and a short block yields just the complete ones.
  // Format 6 describes pixel rows and also sets the method.
  void configure(const uint8_t *p, int len) {
    cur.comps.clear();
    if (len >= 2 && p[0] == 2) {
      const int k = p[1];
      int miny = 0;
      for (int i = 0; i < k && 2 + 6 * i + 6 <= len; ++i) {
        const uint8_t *c = p + 2 + 6 * i;
        component cc;
        cc.x = (c[0] << 8) | c[1], cc.y = (c[2] << 8) | c[3], cc.levels = (c[4] << 8) | c[5];
        // The fewest bits that can number the levels: 2 levels need 1 plane, 3 or 4 need 2.
        cc.planes = 0;
        while ((1 << cc.planes) < cc.levels) ++cc.planes;
        if (!cc.planes) cc.planes = 1;
        if (!miny || (cc.y && cc.y < miny)) miny = cc.y;
        cur.comps.push_back(cc);
      }
      // The coarsest component sets the height of a raster line: at 300 and 600 dpi the finer one
      // has 600 / 300 = 2 rows in it.
      for (auto &cc : cur.comps) cc.rows = miny ? std::max(1, cc.y / miny) : 1;
      cur.contone = 0;
    } else if (len >= 12 && p[0] == 6) {
      component cc;
      cc.x = (p[4] << 8) | p[5], cc.y = (p[6] << 8) | p[7];
      cur.comps.push_back(cc);
      cur.contone = (p[1] == 0x07 || p[1] == 0x1F) ? 3 : 4;
      method = p[8];
    }
  }
  // Takes one block, and last marks the one that ends the raster line. A pixel row is a single
  // block. Planes come by component, then by row, then by plane within the row.
  bool transfer(const uint8_t *p, int len, bool last) {
    if (!in_page) return fail("raster data outside a raster");
    if (cur.contone) {
      if (blocks) return fail("contone row in more than one block");
      const int w = cur.width, size = cur.contone;
      std::vector<uint8_t> row(static_cast<size_t>(w) * size);
      // The width or pixel size may have changed since the seeds were reset, and the decoders need
      // a seed as long as the row.
      if (pixel_seed.size() != row.size()) pixel_seed.assign(row.size(), static_cast<uint8_t>(blank()));
      if (len == 0) {
        std::fill(row.begin(), row.end(), static_cast<uint8_t>(blank()));
      } else if (method == 10 || method == 15) {
        if (decode_pixels(method, size, w, p, len, pixel_seed.data(), row.data()) != 0) return fail("bad pixel row");
      } else if (method == 3) {
        row = pixel_seed;
        if (!delta_row(p, len, row)) return fail("bad delta row");
        // delta_row() can lengthen the row, so it is cut back to the page width.
        row.resize(pixel_seed.size());
      } else if (method == 2) {
        if (!unpack_bits(p, len, row)) return fail("bad PackBits row");
      } else {
        row.assign(p, p + len);
      }
      row.resize(static_cast<size_t>(w) * size, static_cast<uint8_t>(blank()));
      pixel_seed = row;
      // An empty row counts as a line and blanks the seed but is not stored.
      if (len == 0) pixel_seed.assign(row.size(), static_cast<uint8_t>(blank()));
      else cur.pixels[cur.raster_lines] = row;
    } else {
      // which component, row and plane this block is
      int slot = blocks, c = 0;
      // With 2 rows of 2 planes in the first component, block 3 is its row 1, plane 1, and block 5
      // is slot 1 of the second component.
      while (c < static_cast<int>(cur.comps.size()) && slot >= cur.comps[c].rows * cur.comps[c].planes)
        slot -= cur.comps[c].rows * cur.comps[c].planes, ++c;
      if (c >= static_cast<int>(cur.comps.size())) return fail("more planes than the configuration has");
      const int r = slot / cur.comps[c].planes, pl = slot % cur.comps[c].planes;
      if (c >= static_cast<int>(cur.planes.size()) || pl >= static_cast<int>(cur.planes[c].size()))
        return fail("configuration changed inside a raster");
      // Each block position has its own seed, so a delta row is applied to the same plane of the
      // line before.
      auto &seed_rows = seeds[static_cast<size_t>(blocks) % seeds.size()];
      seed_rows.resize(1);
      std::vector<uint8_t> &seed = seed_rows[0];
      std::vector<uint8_t> out;
      if (method == 2) {
        if (!unpack_bits(p, len, out)) return fail("bad PackBits plane");
      } else if (method == 3) {
        if (!delta_row(p, len, seed)) return fail("bad delta-row plane");
        out = seed;
      } else if (method == 0) {
        out.assign(p, p + len);
      } else {
        return fail("plane method " + std::to_string(method));
      }
      bool any = false;
      for (uint8_t b : out) any = any || b;
      if (any) cur.planes[c][pl][cur.raster_lines * cur.comps[c].rows + r] = out;
    }
    ++blocks;
    if (last) {
      if (!cur.contone) {
        int want = 0;
        for (auto &cc : cur.comps) want += cc.rows * cc.planes;
        if (blocks != want) return fail("a raster line of " + std::to_string(blocks) + " planes, configured " + std::to_string(want));
      }
      blocks = 0;
      ++cur.raster_lines;
    }
    return true;
  }
  // The data length is checked and pos moved past the data before the command is acted on, so a
  // command with no case below is recorded and skipped whole.
  bool command(char group, char param, char term, const std::string &value) {
    res.commands.push_back(std::string(1, group) + (param ? std::string(1, param) : "") + value + term);
    // values beyond what a job can mean are refused, so that no count overflows
    const long lv = strtol(value.c_str(), nullptr, 10);
    if (lv > 1000000000L || lv < -1000000000L) return fail("value out of range");
    const int v = static_cast<int>(lv);
    const bool data = term == 'W' || (group == '*' && param == 'b' && term == 'V');
    int len = data ? v : 0;
    if (len < 0 || len > n - pos) return fail("data length beyond the end");
    const uint8_t *p = d + pos;
    pos += len;
    if (group == '*' && param == 'b') {
      if (term == 'V' || term == 'W') return transfer(p, len, term == 'W');
      if (term == 'M') method = v, cur.method = v;
      if (term == 'Y' && in_page) {
        // Written as a subtraction so that the sum cannot overflow.
        if (v < 0 || cur.raster_lines > 100000000 - v) return fail("raster line count out of range");
        cur.raster_lines += v;
        reset_seeds();
      }
    } else if (group == '*' && param == 'g' && term == 'W') {
      configure(p, len);
    } else if (group == '*' && param == 'r') {
      if (term == 'S' && (v < 0 || v > (1 << 20))) return fail("raster width out of range");
      if (term == 'S') cur.width = v;
      // a row has at most as many planes as seeds are kept
      if (term == 'U' && (v > 64 || v < -64)) return fail("plane count out of range");
      // The sign is dropped, as just the number of planes matters here: -4 gives 4 components.
      if (term == 'U') components_u = v < 0 ? -v : v;
      if (term == 'A') start_raster();
    } else if (group == '&' && param == 'u' && term == 'D') {
      cur.unit = v;
    } else if (group == '*' && param == 'v' && term == 'W' && len == 6) {
      cur.contone = 3;  // direct-by-pixel RGB, 8 bits a component
      cur.comps.assign(1, component{});
    }
    return true;
  }
  // Reads one sequence after its ESC. The group character is expected except after %, and ESC E is
  // accepted without changing the page.
  bool escape() {
    if (pos >= n) return fail("ESC at the end");
    const char c = static_cast<char>(d[pos++]);
    if (c == 'E') return true;
    if (c < 0x21 || c > 0x2F) return fail(std::string("unknown two-byte command ESC ") + c);
    char param = 0;
    if (c != '%') {
      if (pos >= n || d[pos] < 0x60 || d[pos] > 0x7E) return fail("missing group character");
      param = static_cast<char>(d[pos++]);
    }
    for (;;) {
      std::string value;
      while (pos < n && (d[pos] == '+' || d[pos] == '-' || d[pos] == '.' || (d[pos] >= '0' && d[pos] <= '9')))
        value.push_back(static_cast<char>(d[pos++]));
      if (pos >= n) return fail("unterminated command");
      const uint8_t t = d[pos++];
      if (t >= 0x60 && t <= 0x7E) {
        // A lower-case terminator ends one command but keeps the group for the next: ESC*b2m10W is
        // handled as *b2M, then *b10W.
        if (!command(c, param, static_cast<char>(t - 0x20), value)) return false;
        continue;
      }
      if (t < 0x40 || t > 0x5E) return fail("bad command terminator");
      if (c == '%' && t == 'X' && value == "-12345") return pjl();
      if (c == '%' && t == 'B') return hpgl();
      return command(c, param, static_cast<char>(t), value);
    }
  }
  bool pjl() {
    res.commands.push_back("%-12345X");
    while (pos < n && d[pos] == '@') {
      const uint8_t *e = static_cast<const uint8_t *>(memchr(d + pos, '\n', static_cast<size_t>(n - pos)));
      if (!e) return fail("PJL line without a line feed");
      res.pjl.emplace_back(reinterpret_cast<const char *>(d + pos), static_cast<size_t>(e - (d + pos)));
      pos = static_cast<int>(e - d) + 1;
    }
    return true;
  }
  // Stops before the next ESC, which run() then reads as a command. The text of several sections
  // is joined.
  bool hpgl() {
    while (pos < n && d[pos] != 0x1B) res.hpgl.push_back(static_cast<char>(d[pos++]));
    return true;
  }
  void run() {
    while (pos < n && d[pos] == 0) ++pos, ++res.leading_zeros;
    while (pos < n && res.error.empty()) {
      const uint8_t b = d[pos++];
      if (b == 0x1B) {
        if (!escape()) break;
      } else if (b == 0x0C) {
        end_page();
      } else {
        fail("stray byte " + std::to_string(b));
      }
    }
    // A raster without its closing form feed is an error, and its page is not in the result.
    if (in_page && res.error.empty()) fail("page not ended by a form feed");
  }
};

}  // namespace

// Failures are reported in the result's error text, so callers must check that it is empty.
result decode(const std::string &data) {
  decoder dec;
  dec.d = reinterpret_cast<const uint8_t *>(data.data());
  dec.n = static_cast<int>(data.size());
  dec.run();
  return dec.res;
}

}  // namespace pcldec
