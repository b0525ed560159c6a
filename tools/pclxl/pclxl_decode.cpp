#include "tools/pclxl/pclxl_decode.h"

#include <cstring>

namespace pclxldec {

namespace {

struct value {
  std::vector<uint32_t> v;  // numbers (one, or x and y)
  std::string bytes;        // arrays
};

struct decoder {
  const uint8_t *d;
  size_t n, pos = 0;
  result res;
  std::map<int, value> attrs;
  std::vector<value> stack;  // the values before their attribute ids
  page cur;
  bool in_page = false, in_image = false;
  int color_space = 0;
  int line_bytes = 0;

  bool fail(const std::string &e) {
    if (res.error.empty()) res.error = e + " at byte " + std::to_string(pos);
    return false;
  }
  bool need(size_t k) { return pos + k <= n ? true : fail("stream ends inside a value"); }
  uint32_t le(size_t k) {
    uint32_t v = 0;
    for (size_t i = 0; i < k; ++i) v |= static_cast<uint32_t>(d[pos + i]) << (8 * i);
    pos += k;
    return v;
  }
  int num(int id, int fallback = 0) const {
    auto it = attrs.find(id);
    return it == attrs.end() || it->second.v.empty() ? fallback : static_cast<int>(it->second.v[0]);
  }

  bool delta_row(const uint8_t *in, size_t len, std::vector<uint8_t> &seed) {
    size_t at = 0;
    for (size_t i = 0; i < len;) {
      const int cmd = in[i++];
      const size_t count = static_cast<size_t>((cmd >> 5) + 1);
      size_t offset = static_cast<size_t>(cmd & 31);
      if (offset == 31) {
        for (;;) {
          if (i >= len) return false;
          const int b = in[i++];
          offset += static_cast<size_t>(b);
          if (b != 255) break;
        }
      }
      at += offset;
      if (i + count > len || at + count > seed.size()) return false;
      memcpy(seed.data() + at, in + i, count);
      i += count, at += count;
    }
    return true;
  }

  bool read_image(const uint8_t *data, size_t len) {
    const int start = num(0x6D), height = num(0x63), mode = num(0x65);
    if (!in_image) return fail("ReadImage outside an image");
    if (start < 0 || height < 0 || start > cur.source_height - height) return fail("block beyond the image height");
    std::vector<uint8_t> seed(static_cast<size_t>(line_bytes), 0);
    size_t i = 0;
    for (int r = 0; r < height; ++r) {
      if (mode == 3) {
        if (i + 2 > len) return fail("block ends inside a row length");
        const size_t k = data[i] | (static_cast<size_t>(data[i + 1]) << 8);
        i += 2;
        if (i + k > len || !delta_row(data + i, k, seed)) return fail("bad delta row in a block");
        i += k;
      } else if (mode == 0) {
        if (i + seed.size() > len) return fail("block ends inside a row");
        if (!seed.empty()) memcpy(seed.data(), data + i, seed.size());
        i += seed.size();
      } else {
        return fail("compression mode " + std::to_string(mode));
      }
      cur.rows[static_cast<size_t>(start + r)] = seed;
    }
    if (i != len) return fail("bytes left in a block");
    return true;
  }

  bool op(int o) {
    res.operators.push_back(o);
    switch (o) {
      case 0x43:  // BeginPage
        cur = page{};
        in_page = true;
        if (attrs.count(0x25)) {
          if (!attrs[0x25].bytes.empty()) cur.media_name = attrs[0x25].bytes;
          else cur.media_size = num(0x25);
        }
        if (attrs.count(0x2F) && attrs[0x2F].v.size() == 2) cur.custom_width = static_cast<int>(attrs[0x2F].v[0]), cur.custom_height = static_cast<int>(attrs[0x2F].v[1]);
        if (attrs.count(0x35)) cur.duplex_mode = num(0x35), cur.duplex_side = num(0x36);
        break;
      case 0x6A: color_space = num(0x03); break;  // SetColorSpace
      case 0xB0: {  // BeginImage
        if (!in_page) return fail("BeginImage outside a page");
        cur.color_space = color_space, cur.color_depth = num(0x62);
        cur.source_width = num(0x6C), cur.source_height = num(0x6B);
        // the sizes are 16-bit attributes
        if (cur.source_width < 0 || cur.source_width > 65535 || cur.source_height < 0 || cur.source_height > 65535)
          return fail("image size out of range");
        if (attrs.count(0x67) && attrs[0x67].v.size() == 2) cur.dest_width = static_cast<int>(attrs[0x67].v[0]), cur.dest_height = static_cast<int>(attrs[0x67].v[1]);
        const int bits = (cur.color_depth == 2 ? 8 : 1) * (color_space == 2 ? 3 : 1);
        line_bytes = (cur.source_width * bits + 7) / 8;
        cur.rows.assign(static_cast<size_t>(cur.source_height), std::vector<uint8_t>());
        in_image = true;
        break;
      }
      case 0xB1: {  // ReadImage: the data follows
        if (!need(1)) return false;
        const int tag = d[pos++];
        size_t len;
        if (tag == 0xFA) {
          if (!need(4)) return false;
          len = le(4);
        } else if (tag == 0xFB) {
          if (!need(1)) return false;
          len = le(1);
        } else {
          return fail("ReadImage without its data");
        }
        if (!need(len)) return false;
        const uint8_t *p = d + pos;
        pos += len;
        if (!read_image(p, len)) return false;
        break;
      }
      case 0xB2:
        for (auto &r : cur.rows)
          if (r.empty()) return fail("image rows never sent");
        in_image = false;
        break;
      case 0x44:
        if (!in_page || in_image) return fail("EndPage out of place");
        res.pages.push_back(cur);
        in_page = false;
        break;
      default: break;
    }
    attrs.clear();
    return true;
  }

  bool run() {
    // PJL lines, then the stream header
    const char uel[] = "\x1b%-12345X";
    for (;;) {
      if (pos + 9 <= n && memcmp(d + pos, uel, 9) == 0) {
        pos += 9;
        continue;
      }
      if (pos + 2 <= n && d[pos] == 0x1B && d[pos + 1] == 'E') {
        pos += 2;
        continue;
      }
      if (pos < n && d[pos] == '@') {
        const uint8_t *e = static_cast<const uint8_t *>(memchr(d + pos, '\n', n - pos));
        if (!e) return fail("PJL line without a line feed");
        res.pjl.emplace_back(reinterpret_cast<const char *>(d + pos), static_cast<size_t>(e - (d + pos)));
        pos = static_cast<size_t>(e - d) + 1;
        if (res.pjl.back().find("ENTER LANGUAGE") != std::string::npos) break;
        continue;
      }
      return fail("no PCL XL language switch");
    }
    const uint8_t *e = static_cast<const uint8_t *>(memchr(d + pos, '\n', n - pos));
    if (!e || d[pos] != ')') return fail("no stream header");
    res.header.assign(reinterpret_cast<const char *>(d + pos), static_cast<size_t>(e - (d + pos)));
    pos = static_cast<size_t>(e - d) + 1;
    while (pos < n) {
      const int t = d[pos++];
      if (t == 0x1B) {  // the job's end
        pos--;
        break;
      }
      value v;
      if (t == 0xC0 || t == 0xC1 || t == 0xC2 || t == 0xC3 || t == 0xC4 || t == 0xC5) {
        const size_t k = t == 0xC0 ? 1 : (t == 0xC1 || t == 0xC3) ? 2 : 4;
        if (!need(k)) return false;
        v.v.push_back(le(k));
        stack.push_back(v);
      } else if (t == 0xD0 || t == 0xD1 || t == 0xD3) {
        const size_t k = t == 0xD0 ? 1 : 2;
        if (!need(2 * k)) return false;
        v.v.push_back(le(k)), v.v.push_back(le(k));
        stack.push_back(v);
      } else if (t == 0xC8) {
        if (!need(1)) return false;
        const int lt = d[pos++];
        const size_t lk = lt == 0xC0 ? 1 : lt == 0xC1 ? 2 : 0;
        if (!lk || !need(lk)) return fail("bad array length");
        const size_t len = le(lk);
        if (!need(len)) return false;
        v.bytes.assign(reinterpret_cast<const char *>(d + pos), len);
        pos += len;
        stack.push_back(v);
      } else if (t == 0xF8) {
        if (!need(1)) return false;
        const int id = d[pos++];
        if (stack.empty()) return fail("attribute without a value");
        attrs[id] = stack.back();
        stack.clear();
      } else if (t >= 0x41 && t <= 0xBF) {
        if (!op(t)) return false;
      } else {
        return fail("unknown tag " + std::to_string(t));
      }
    }
    if (in_page) return fail("page not ended");
    // the job's end
    while (pos < n) {
      if (pos + 9 <= n && memcmp(d + pos, uel, 9) == 0) {
        pos += 9;
      } else if (d[pos] == '@') {
        const uint8_t *l = static_cast<const uint8_t *>(memchr(d + pos, '\n', n - pos));
        if (!l) return fail("PJL line without a line feed");
        res.pjl.emplace_back(reinterpret_cast<const char *>(d + pos), static_cast<size_t>(l - (d + pos)));
        pos = static_cast<size_t>(l - d) + 1;
      } else {
        return fail("stray byte after the stream");
      }
    }
    return true;
  }
};

}  // namespace

result decode(const std::string &data) {
  decoder dec;
  dec.d = reinterpret_cast<const uint8_t *>(data.data());
  dec.n = data.size();
  dec.run();
  return dec.res;
}

}  // namespace pclxldec
