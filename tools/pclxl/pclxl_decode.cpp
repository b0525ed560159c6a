/*
 * Decodes a PCL XL job held in one string into its PJL lines, operators, pages and image rows.
 * run() reads the PJL part and the stream header, then the tokens: values go on a stack, an
 * attribute id takes the last one, and an operator is given the attributes gathered so far through
 * op(), which then clears them. Image data following an operator goes to read_image(), which fills
 * the rows of the open image. Session, page and image operators must come in their nested order,
 * and the first failure ends decoding with a message in the result.
 */
#include "tools/pclxl/pclxl_decode.h"

#include <cstring>

namespace pclxldec {

namespace {

// v and f grow together, one entry each for an element, so an index means the same number in both.
// bytes stays empty for anything but an array, which is how BeginPage tells a media name from a
// number.
struct value {
  std::vector<uint32_t> v;  // numbers (one, x and y, a box's four, or an array's), signed ones as two's complement
  std::vector<double> f;    // the same numbers, reals among them
  std::string bytes;        // the raw bytes of an array
};

// the element size of a data type by the low bits of its tag: ubyte, uint16, uint32,
// sint16, sint32, real32
const size_t element_size[6] = {1, 2, 4, 2, 4, 4};

// cur and img are the page and image being built, and they move to the result or the page when
// their end operator arrives. The colour space outlives an operator and a page, while attrs lasts
// for one operator.
struct decoder {
  const uint8_t *d;
  size_t n, pos = 0;
  result res;
  std::map<int, value> attrs;
  std::vector<value> stack;  // the values before their attribute ids
  page cur;
  image img;
  bool in_page = false, in_image = false;
  int color_space = 0;
  int line_bytes = 0;
  int cursor_x = 0, cursor_y = 0;

  bool fail(const std::string &e) {
    if (res.error.empty()) res.error = e + " at byte " + std::to_string(pos);
    return false;
  }
  // Must come before le() or element(), which read without checking the length themselves.
  bool need(size_t k) { return pos + k <= n ? true : fail("stream ends inside a value"); }
  // Little-endian: the bytes 58 02 give 0x0258, which is 600.
  uint32_t le(size_t k) {
    uint32_t v = 0;
    for (size_t i = 0; i < k; ++i) v |= static_cast<uint32_t>(d[pos + i]) << (8 * i);
    pos += k;
    return v;
  }
  // one element of data type k (0 to 5) into the value
  void element(int k, value &out) {
    const uint32_t raw = le(element_size[k]);
    if (k == 3) {
      // Widened through int16_t so that FFFF becomes -1, which num() can turn back into a signed
      // int.
      const int32_t s = static_cast<int16_t>(raw);
      out.v.push_back(static_cast<uint32_t>(s)), out.f.push_back(s);
    } else if (k == 4) {
      out.v.push_back(raw), out.f.push_back(static_cast<int32_t>(raw));
    } else if (k == 5) {
      float x;
      memcpy(&x, &raw, 4);
      // Rounds to the nearest whole number, 2.6 to 3. Negative, too large and not-a-number values
      // become 0 in v, while f keeps the real one.
      out.v.push_back(x >= 0 && x < 4294967296.0f ? static_cast<uint32_t>(x + 0.5f) : 0), out.f.push_back(x);
    } else {
      out.v.push_back(raw), out.f.push_back(raw);
    }
  }
  // The first number of an attribute. The fallback covers an absent attribute and an empty array
  // alike.
  int num(int id, int fallback = 0) const {
    auto it = attrs.find(id);
    return it == attrs.end() || it->second.v.empty() ? fallback : static_cast<int>(it->second.v[0]);
  }

  // Patches the previous row in place. The low five bits of a command are the bytes to skip, and
  // 31 adds further bytes up to the first that is not 255: 31, 255, 4 skips 290. The row has a
  // fixed length here, so a patch beyond its end fails.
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

  // PackBits of the block into `out` (want bytes)
  static bool unpack_bits(const uint8_t *in, size_t len, size_t &i, std::vector<uint8_t> &out, size_t want) {
    // Stops once want bytes are there and fails if the last run overshoots them. A control byte
    // above 128 repeats the next byte 257 - c times, so 0xFE gives 3 copies. The caller compares i
    // with len to find bytes left over.
    out.clear();
    while (out.size() < want) {
      if (i >= len) return false;
      const int c = in[i++];
      if (c < 128) {
        const size_t k = static_cast<size_t>(c) + 1;
        if (i + k > len) return false;
        out.insert(out.end(), in + i, in + i + k);
        i += k;
      } else if (c > 128) {
        if (i >= len) return false;
        out.insert(out.end(), static_cast<size_t>(257 - c), in[i++]);
      }
    }
    return out.size() == want;
  }

  // Decodes one block of rows into the open image, starting at the row the block names. A row sent
  // again replaces the earlier one.
  bool read_image(const uint8_t *data, size_t len) {
    const int start = num(0x6D), height = num(0x63), mode = num(0x65);
    if (!in_image) return fail("ReadImage outside an image");
    // Subtracting the height, rather than adding it to start, keeps huge values from overflowing.
    if (start < 0 || height < 0 || start > img.source_height - height) return fail("block beyond the image height");
    // unencoded and run-length rows are padded to the pad multiple (4 unless given)
    const int pad = num(0x6E, 4);
    if (pad < 1 || pad > 256) return fail("bad pad bytes multiple");
    // Rounds the row length up to the multiple: 10 bytes with a pad of 4 take (10 + 3) / 4 * 4 =
    // 12.
    const size_t padded = (static_cast<size_t>(line_bytes) + static_cast<size_t>(pad) - 1) / static_cast<size_t>(pad) * static_cast<size_t>(pad);
    // Starts at zero for each block, so a delta row cannot refer to the block before.
    std::vector<uint8_t> seed(static_cast<size_t>(line_bytes), 0);
    std::vector<uint8_t> rle;
    // Run-length data is unpacked for the block at once, as a run may cross from one row into the
    // next. The rows are cut out of it below.
    if (mode == 1) {
      size_t at = 0;
      if (!unpack_bits(data, len, at, rle, padded * static_cast<size_t>(height))) return fail("bad run-length block");
      // a run may reach past the block's last row: the rest is its padding
      if (at != len) return fail("bytes left in a block");
    }
    size_t i = 0;
    for (int r = 0; r < height; ++r) {
      if (mode == 3) {
        if (i + 2 > len) return fail("block ends inside a row length");
        // Each delta row has a two-byte little-endian length before it and no padding. A length of
        // 0 repeats the row above.
        const size_t k = data[i] | (static_cast<size_t>(data[i + 1]) << 8);
        i += 2;
        if (i + k > len || !delta_row(data + i, k, seed)) return fail("bad delta row in a block");
        i += k;
      } else if (mode == 0) {
        if (i + padded > len) return fail("block ends inside a row");
        if (!seed.empty()) memcpy(seed.data(), data + i, seed.size());
        i += padded;
      } else if (mode == 1) {
        if (!seed.empty()) memcpy(seed.data(), rle.data() + static_cast<size_t>(r) * padded, seed.size());
      } else {
        return fail("compression mode " + std::to_string(mode));
      }
      // Stores a copy, because the next delta row still builds on seed.
      img.rows[static_cast<size_t>(start + r)] = seed;
    }
    if (mode != 1 && i != len) return fail("bytes left in a block");
    return true;
  }

  // Applies one operator to the page and image state. An operator without a case is recorded and
  // uses up its attributes, with no other effect.
  bool op(int o, const uint8_t *data, size_t len, bool has_data) {
    res.operators.push_back(o);
    switch (o) {
      case 0x41:  // BeginSession
        if (attrs.count(0x89) && attrs[0x89].v.size() == 2)
          res.units_x = static_cast<int>(attrs[0x89].v[0]), res.units_y = static_cast<int>(attrs[0x89].v[1]);
        break;
      case 0x43:  // BeginPage
        cur = page{};
        in_page = true;
        cursor_x = cursor_y = 0;
        // An array gives the media by name, a single value by number.
        if (attrs.count(0x25)) {
          if (!attrs[0x25].bytes.empty()) cur.media_name = attrs[0x25].bytes;
          else cur.media_size = num(0x25);
        }
        if (attrs.count(0x2F) && attrs[0x2F].v.size() == 2) cur.custom_width = static_cast<int>(attrs[0x2F].v[0]), cur.custom_height = static_cast<int>(attrs[0x2F].v[1]);
        if (attrs.count(0x35)) cur.duplex_mode = num(0x35), cur.duplex_side = num(0x36);
        break;
      case 0x6A: color_space = num(0x03); break;  // SetColorSpace
      case 0x6B:  // SetCursor
      case 0x6C:  // SetCursorRel
        // A relative move may be negative. The stored two's complement turns back into a signed
        // int here, so adding it moves left or up.
        if (attrs.count(0x4C) && attrs[0x4C].v.size() == 2) {
          const int x = static_cast<int>(attrs[0x4C].v[0]), y = static_cast<int>(attrs[0x4C].v[1]);
          if (o == 0x6B) cursor_x = x, cursor_y = y;
          else cursor_x += x, cursor_y += y;
        }
        break;
      case 0xB0: {  // BeginImage
        if (!in_page) return fail("BeginImage outside a page");
        img = image{};
        img.x = cursor_x, img.y = cursor_y;
        img.color_space = color_space, img.color_depth = num(0x62);
        img.source_width = num(0x6C), img.source_height = num(0x6B);
        // the sizes are 16-bit attributes
        if (img.source_width < 0 || img.source_width > 65535 || img.source_height < 0 || img.source_height > 65535)
          return fail("image size out of range");
        if (img.color_depth < 0 || img.color_depth > 2) return fail("colour depth " + std::to_string(img.color_depth));
        if (attrs.count(0x67) && attrs[0x67].v.size() == 2) img.dest_width = static_cast<int>(attrs[0x67].v[0]), img.dest_height = static_cast<int>(attrs[0x67].v[1]);
        // Bits per pixel: depth 0, 1 or 2 means 1, 4 or 8 bits a component, and colour space 2 has
        // three components. The row is rounded up to whole bytes, so 10 pixels of 1 bit take 2.
        const int bits = (img.color_depth == 2 ? 8 : img.color_depth == 1 ? 4 : 1) * (color_space == 2 ? 3 : 1);
        line_bytes = (img.source_width * bits + 7) / 8;
        // An empty row marks one that has not been sent, which EndImage looks for.
        img.rows.assign(static_cast<size_t>(img.source_height), std::vector<uint8_t>());
        in_image = true;
        break;
      }
      case 0xB1:  // ReadImage: the data follows
        if (!has_data) return fail("ReadImage without its data");
        if (!read_image(data, len)) return false;
        break;
      case 0xB2:  // EndImage
        if (!in_image) return fail("EndImage outside an image");
        for (auto &r : img.rows)
          if (r.empty()) return fail("image rows never sent");
        // The page's own fields describe its first image. They are copied before the move below,
        // which leaves img without its rows.
        if (cur.images.empty()) {
          cur.color_space = img.color_space, cur.color_depth = img.color_depth;
          cur.source_width = img.source_width, cur.source_height = img.source_height;
          cur.dest_width = img.dest_width, cur.dest_height = img.dest_height;
          cur.rows = img.rows;
        }
        cur.images.push_back(std::move(img));
        img = image{};
        in_image = false;
        break;
      case 0x44:
        if (!in_page || in_image) return fail("EndPage out of place");
        res.pages.push_back(cur);
        in_page = false;
        break;
      default: break;
    }
    // Without this, an attribute of one operator would still be there for the next.
    attrs.clear();
    return true;
  }

  // Has three parts: the PJL lines up to the one that enters the language, the tokens, and the PJL
  // lines after the stream. Each return of false comes after fail() has set the message.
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
    // The null test comes first, so d[pos] is not read when the input ends right after the PJL
    // part.
    if (!e || d[pos] != ')') return fail("no stream header");
    res.header.assign(reinterpret_cast<const char *>(d + pos), static_cast<size_t>(e - (d + pos)));
    pos = static_cast<size_t>(e - d) + 1;
    while (pos < n) {
      const int t = d[pos++];
      if (t == 0x1B) {  // the job's end
        // The ESC is given back so that the loop after the tokens can match the whole exit
        // sequence.
        pos--;
        break;
      }
      if (t == 0x00 || (t >= 0x09 && t <= 0x0D) || t == 0x20) continue;  // white space between tokens
      value v;
      if (t >= 0xC0 && t <= 0xC5) {
        const int k = t - 0xC0;
        if (!need(element_size[k])) return false;
        element(k, v);
        stack.push_back(v);
      } else if (t >= 0xC8 && t <= 0xCD) {  // arrays: a ubyte or uint16 count, then the elements
        const int k = t - 0xC8;
        if (!need(1)) return false;
        const int lt = d[pos++];
        const size_t lk = lt == 0xC0 ? 1 : lt == 0xC1 ? 2 : 0;
        if (!lk) return fail("bad array length");
        if (!need(lk)) return false;
        const size_t count = le(lk);
        // Compares by division, so a large count cannot overflow a product.
        if (count > (n - pos) / element_size[k]) return fail("stream ends inside an array");
        // The raw bytes are taken first, as element() moves pos past them.
        v.bytes.assign(reinterpret_cast<const char *>(d + pos), count * element_size[k]);
        for (size_t e = 0; e < count; ++e) element(k, v);
        stack.push_back(v);
      } else if ((t >= 0xD0 && t <= 0xD5) || (t >= 0xE0 && t <= 0xE5)) {  // points and boxes
        // The low four bits give the element type for points and boxes alike: D1 is two uint16
        // values, E1 four.
        const int k = t & 0x0F;
        const size_t count = t < 0xE0 ? 2 : 4;
        if (!need(count * element_size[k])) return false;
        for (size_t e = 0; e < count; ++e) element(k, v);
        stack.push_back(v);
      } else if (t == 0xF8 || t == 0xF9) {
        const size_t k = t == 0xF8 ? 1 : 2;
        if (!need(k)) return false;
        const int id = static_cast<int>(le(k));
        if (stack.empty()) return fail("attribute without a value");
        // The attribute takes the value nearest before it, and any older ones on the stack are
        // dropped.
        attrs[id] = stack.back();
        stack.clear();
      } else if (t >= 0x41 && t <= 0xBF) {
        // data embedded after the operator: a uint32 or a ubyte length, then the bytes
        const uint8_t *data = nullptr;
        size_t len = 0;
        bool has_data = false;
        if (pos < n && (d[pos] == 0xFA || d[pos] == 0xFB)) {
          const size_t k = d[pos++] == 0xFA ? 4 : 1;
          if (!need(k)) return false;
          len = le(k);
          if (!need(len)) return false;
          // pos moves past the data for each operator, so the bytes are not read as tokens even
          // when the operator has no use for them.
          data = d + pos, pos += len, has_data = true;
        }
        if (!op(t, data, len, has_data)) return false;
      } else {
        return fail("unknown tag " + std::to_string(t));
      }
    }
    // An open page is not in the result, so a stream that stops inside one is an error.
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

// The bool from run() is not needed, since its failures set the error text. Pages ended before a
// failure are still returned.
result decode(const std::string &data) {
  decoder dec;
  dec.d = reinterpret_cast<const uint8_t *>(data.data());
  dec.n = data.size();
  dec.run();
  return dec.res;
}

}  // namespace pclxldec
