/*
 * Scans a print stream once from front to back, looking for ESC and stepping over what lies
 * between commands. A tag command has to come first, or later class commands are reported as
 * unknown. Each page start opens the page that the following rows go into. Errors collect in the
 * result, and the scan goes on unless a command is cut short.
 */
#include "tools/escp2/escpr_decode.h"

#include <cstring>

namespace escpr {

namespace {

// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t be32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

int decode(const uint8_t *data, size_t size, result &out) {
  const uint8_t *p = data, *end = data + size;
  bool tagged = false;
  page *current = nullptr;
  // The offset is the read position at the call, so a row error names the byte after its whole
  // command.
  auto error = [&](const char *text) { out.errors.push_back(std::string(text) + " at byte " + std::to_string(p - data)); };
  while (p < end) {
    uint8_t c = *p++;
    if (c != 0x1B) continue;  // EJL text and padding between commands
    if (p >= end) break;
    uint8_t cmd = *p++;
    if (cmd == '@' || cmd == 0x01) continue;
    if (cmd == 0 && end - p >= 2) {  // end of remote mode
      p += 2;
      continue;
    }
    if (cmd == '(') {
      if (end - p < 3) break;
      uint8_t k = p[0];
      size_t n = p[1] | p[2] << 8;
      p += 3;
      if (static_cast<size_t>(end - p) < n) break;
      if (k == 'R' && n == 6 && memcmp(p + 1, "ESCPR", 5) == 0) tagged = true;
      if (k == 'R' && n == 8 && memcmp(p + 1, "REMOTE1", 7) == 0) {
        p += n;
        // remote commands: two letters and a 16-bit length, up to ESC 00 00 00
        while (end - p >= 4 && !(p[0] == 0x1B && p[1] == 0 && p[2] == 0 && p[3] == 0)) p += 4 + (p[2] | p[3] << 8);
        if (end - p >= 4) p += 4;
        continue;
      }
      p += n;
      continue;
    }
    if (!tagged || end - p < 8) {
      error("unknown command");
      continue;
    }
    size_t n = le32(p);
    std::string name(reinterpret_cast<const char *>(p + 4), 4);
    p += 8;
    if (static_cast<size_t>(end - p) < n) {
      error("command runs past the end");
      break;
    }
    const uint8_t *a = p;
    // Moving on before the parameters are read lets a rejected row simply continue with the next
    // command.
    p += n;
    out.commands.push_back(name);
    if (name == "setj" && n >= 22) {
      out.pages.emplace_back();
      // Adding a page can move the earlier ones in memory, so the pointer is taken anew here.
      current = &out.pages.back();
      current->paper_width = be32(a);
      current->paper_length = be32(a + 4);
      current->width = be32(a + 12);
      current->height = be32(a + 16);
    } else if (name == "dsnd" && n >= 7) {
      if (!current) {
        error("row before setj");
        continue;
      }
      int x = static_cast<int>(be16(a)), y = static_cast<int>(be16(a + 2));
      int packed = a[4];
      size_t len = be16(a + 5);
      if (len + 7 != n) {
        error("row length does not match the command length");
        continue;
      }
      const uint8_t *d = a + 7, *dend = d + len;
      // White pixels fill the place left of x, so a stored row starts at column 0: x = 2 puts six
      // bytes of 255 first.
      std::vector<uint8_t> row(static_cast<size_t>(x) * 3, 255);
      if (!packed) {
        row.insert(row.end(), d, dend);
      } else {
        while (d < dend) {
          int k = static_cast<int8_t>(*d++);
          if (k >= 0) {
            size_t bytes = static_cast<size_t>(k + 1) * 3;
            if (static_cast<size_t>(dend - d) < bytes) break;
            row.insert(row.end(), d, d + bytes);
            d += bytes;
          } else {
            if (dend - d < 3) break;
            // A negative count repeats one pixel: 0xFE is -2 and gives 3 copies.
            for (int i = 0; i < 1 - k; ++i) row.insert(row.end(), d, d + 3);
            d += 3;
          }
        }
        if (d != dend) error("packed row ends inside a record");
      }
      // A second row with the same y replaces the first.
      current->rows[y] = row;
    }
  }
  return static_cast<int>(out.errors.size());
}

}  // namespace escpr
