// pbm_class: binary PNM (P4, P5, P6) and PAM (P7), the form of the Ghostscript raster
// stream.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/os/core.h"
#include "core/raster/pixmap.h"

// Reads a decimal number as "%d" would (leading blanks, a sign), clamped to int.
// Returns the count of numbers read (0 or 1) and where the number ended.
static int scan_int(const char *p, int *value, const char **end) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  const char *q = p;
  if (*q == '+' || *q == '-') ++q;
  if (*q < '0' || *q > '9') return 0;
  char *e;
  long long v = strtoll(p, &e, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *value = static_cast<int>(v);
  if (end) *end = e;
  return 1;
}

pbm_class::pbm_class() : file_bits(0), extra_samples(0), sample_bytes(1), stored_row(0), row(nullptr), palette(nullptr) {}

pbm_class::~pbm_class() { close(); }

void pbm_class::read_comment(const char *line) {
  size_t n = strlen(line);
  char *text = static_cast<char *>(g_support->newmem(static_cast<uint32_t>(n + 3), "pbm_class: comment"));
  if (text) {
    memcpy(text, line, n);
    memcpy(text + n, "\r\n", 3);
    g_os->printlog_text(text);
    g_support->memfree(text);
  }
  static const char *const keys[4] = {"DocCopies", "CountGray", "CountRGB", "CountCMYK"};
  for (int k = 0; k < 4; ++k) {
    const char *p = strstr(line, keys[k]);
    if (!p) continue;
    p += strlen(keys[k]);
    if (!*p) continue;  // the separator would be the terminator
    int v;
    if (!scan_int(p + 1, &v, nullptr)) continue;
    if (k == 0) {
      if (v > 0) info.copies = v;
    } else if (k == 1) {
      info.count_gray = v;
    } else if (k == 2) {
      info.count_rgb = v;
    } else {
      info.count_cmyk = v;
    }
  }
}

static bool pnm_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The fields of a P4, P5 or P6 header after its magic: decimal numbers parted by white
// space of any kind and comments from '#' to the end of their line; one white-space byte
// ends the header (the one-line "P6 600 400 255" as well as one field per line).
int pbm_class::read_pnm_header(int digit, int *width, int *height, int *maxval) {
  int fields[3] = {0, 0, 1};
  const int want = digit == '4' ? 2 : 3;
  auto next = [this]() -> int {
    unsigned char b;
    return source->read(&b, 1) == 1 ? b : -1;
  };
  int c = next();
  if (!pnm_space(c) && c != '#') {
    g_os->errormessage("pbm_class::open: illegal character in header");
    return 1;
  }
  // a comment up to the byte that ends its line
  auto comment = [&]() {
    char text[256];
    size_t n = 0;
    for (; c != -1 && c != '\n' && c != '\r'; c = next())
      if (n + 1 < sizeof text) text[n++] = static_cast<char>(c);
    text[n] = 0;
    read_comment(text);
  };
  for (int i = 0; i < want; ++i) {
    for (;;) {
      if (c == '#') {
        comment();
      } else if (pnm_space(c)) {
        c = next();
      } else {
        break;
      }
    }
    if (c < '0' || c > '9') {
      g_os->errormessage(c == -1 ? "pbm_class::open: can't read header" : "pbm_class::open: illegal character in header");
      return 1;
    }
    long long v = 0;
    for (; c >= '0' && c <= '9'; c = next())
      if (v <= INT_MAX) v = v * 10 + (c - '0');
    fields[i] = v > INT_MAX ? INT_MAX : static_cast<int>(v);
  }
  if (c == '#') comment();  // its line's end ends the header
  if (!pnm_space(c)) {
    g_os->errormessage(c == -1 ? "pbm_class::open: can't read header" : "pbm_class::open: illegal character in header");
    return 1;
  }
  *width = fields[0], *height = fields[1], *maxval = fields[2];
  return 0;
}

int pbm_class::open(pixmap_source *src) {
  source = src;
  memset(&info, 0, sizeof info);
  char magic[2];
  if (source->read(magic, 2) < 2) {
    g_os->errormessage("pbm_class::open: can't read header");
    return 1;
  }
  int digit = magic[1];
  if (digit >= '1' && digit <= '3') {
    g_os->errormessage("pbm_class::open: can't handle text files yet");
    return 1;
  }
  int width = 0, height = 0, maxval = 1, depth = 0;
  int tuple = 0;  // 0 grey, 3 RGB, 4 CMYK
  if (digit != '7') {
    if (int rc = read_pnm_header(digit, &width, &height, &maxval)) return rc;
    if (digit == '4') maxval = 1;
  } else {
    char line[256];
    source->read_line(line, sizeof line);
    int have = 0;
    while (have != 63) {
      int n = source->read_line(line, sizeof line);
      int v = 0;
      if (line[0] == '#') {
        read_comment(line);
      } else if (!strncmp(line, "WIDTH", 5)) {
        if (line[5] && scan_int(line + 6, &v, nullptr)) width = v;
        have |= 1;
      } else if (!strncmp(line, "HEIGHT", 6)) {
        if (line[6] && scan_int(line + 7, &v, nullptr)) height = v;
        have |= 2;
      } else if (!strncmp(line, "DEPTH", 5)) {
        if (line[5] && scan_int(line + 6, &v, nullptr)) depth = v;
        have |= 4;
      } else if (!strncmp(line, "MAXVAL", 6)) {
        if (line[6] && scan_int(line + 7, &v, nullptr)) maxval = v;
        have |= 8;
      } else if (!strncmp(line, "TUPLTYPE", 8)) {
        const char *t = line[8] ? line + 9 : line + 8;
        tuple = !strcmp(t, "RGB") ? 3 : !strcmp(t, "CMYK") ? 4 : 0;
        have |= 16;
      } else if (!strncmp(line, "ENDHDR", 6)) {
        have |= 32;
      } else {
        g_os->errormessage("pbm_class::open: illegal character in header");
        return 1;
      }
      if (n < 0) break;
    }
    if (source->at_end() || have != 63) {
      g_os->errormessage("pbm_class::open: can't read header");
      return 1;
    }
  }
  // a sample is one or two bytes: no other maximum has a layout
  if (digit != '4' && (maxval < 1 || maxval > 65535)) {
    g_os->errormessage("pbm_class::open: maxval %d is outside 1..65535", maxval);
    return 1;
  }
  int wide = maxval >= 256;
  if (digit == '4')
    file_bits = 1;
  else if (digit == '5')
    file_bits = wide ? 16 : 8;
  else if (digit == '6')
    file_bits = wide ? 48 : 24;
  else
    file_bits = (tuple == 4 ? 32 : tuple == 3 ? 24 : 8) * (wide ? 2 : 1);
  // The tuple type chooses the layout; a PAM depth beyond it (an alpha sample, say)
  // still sizes the stored pixels, so the rows are cut where the file has them.
  sample_bytes = wide ? 2 : 1;
  const int tuple_samples = tuple ? tuple : 1;
  extra_samples = digit == '7' && depth > tuple_samples ? depth - tuple_samples : 0;
  if (width <= 0 || height <= 0 || width > PIXMAP_MAX_WIDTH || height > PIXMAP_MAX_HEIGHT) {
    g_os->errormessage("pbm_class::open: bad image size %d x %d", width, height);
    return 1;
  }
  int bits = file_bits == 24 ? 32 : file_bits == 48 ? 64 : file_bits;
  strcpy(info.name, "PBM Plus");
  info.planes = 1;
  info.width = width;
  info.height = height;
  info.xres = info.yres = 300;
  info.bits_per_pixel = bits;
  info.sixteen_bit = file_bits == 16 || file_bits == 48 || file_bits == 64;
  info.cmyk = file_bits == 32 || file_bits == 64;
  info.bytes_per_line = static_cast<int>((static_cast<int64_t>(width) * bits + 7) / 8);
  stored_row = static_cast<int>((static_cast<int64_t>(width) * (file_bits + 8 * sample_bytes * extra_samples) + 7) / 8);
  if ((file_bits != 1 && file_bits != 8 && file_bits != 16) || extra_samples) {
    row = static_cast<unsigned char *>(g_support->newmem(stored_row, "pbm_class::line buffer"));
    if (!row) {
      g_os->errormessage("pbm::open: could not allocate line buffer");
      return RES_NO_MEMORY;
    }
  }
  if (file_bits == 1 || file_bits == 8) {
    palette = static_cast<unsigned char *>(g_support->newmem(1024, "pbm_class: temp buffer"));
    if (!palette) {
      g_os->errormessage("pbm::open: could not allocate color_map");
      return RES_NO_MEMORY;
    }
    if (file_bits == 1) {
      static const unsigned char bw[8] = {0, 255, 255, 255, 0, 0, 0, 0};
      memcpy(palette, bw, 8);
    } else {
      for (int i = 0; i < 256; ++i) {
        palette[4 * i] = 0;
        palette[4 * i + 1] = palette[4 * i + 2] = palette[4 * i + 3] = static_cast<unsigned char>(i);
      }
    }
  }
  return 0;
}

int pbm_class::get_scanline(int, unsigned char *out) {
  // 1-, 8- and 16-bit rows go straight into the caller's line
  unsigned char *in = row ? row : out;
  int got = source->read(in, stored_row);
  if (got < stored_row) {
    g_os->errormessage("pbm_class::get_scanline: fread failed %d < %d", got, stored_row);
    return 1;
  }
  int w = info.width;
  if (extra_samples) {
    // keep the tuple's own samples of each pixel, packed as the layouts below expect
    const int keep = file_bits / 8, stride = keep + sample_bytes * extra_samples;
    for (int i = 0; i < w; ++i) memmove(in + i * keep, in + i * stride, keep);
    if (file_bits == 8) memcpy(out, in, w);
  }
  switch (file_bits) {
    case 16:
    case 48:
    case 64: {
      int samples = file_bits / 16;
      if (file_bits == 16) {
        for (int i = 0; i < w; ++i) {
          uint16_t v = static_cast<uint16_t>((in[2 * i] << 8) | in[2 * i + 1]);
          memcpy(out + 2 * i, &v, 2);
        }
      } else {
        for (int i = 0; i < w; ++i) {
          const unsigned char *s = in + 2 * samples * i;
          uint16_t px[4];
          if (samples == 3) {
            px[0] = 0;
            px[1] = static_cast<uint16_t>((s[0] << 8) | s[1]);
            px[2] = static_cast<uint16_t>((s[2] << 8) | s[3]);
            px[3] = static_cast<uint16_t>((s[4] << 8) | s[5]);
          } else {
            px[0] = static_cast<uint16_t>((s[6] << 8) | s[7]);
            px[1] = static_cast<uint16_t>((s[0] << 8) | s[1]);
            px[2] = static_cast<uint16_t>((s[2] << 8) | s[3]);
            px[3] = static_cast<uint16_t>((s[4] << 8) | s[5]);
          }
          memcpy(out + 8 * i, px, 8);
        }
      }
      break;
    }
    case 24: {
      // row and line never overlap here; saying so lets the compiler vectorise
      const unsigned char *__restrict s = in;
      unsigned char *__restrict d = out;
      for (int i = 0; i < w; ++i) {
        d[4 * i] = 0;
        d[4 * i + 1] = s[3 * i];
        d[4 * i + 2] = s[3 * i + 1];
        d[4 * i + 3] = s[3 * i + 2];
      }
      break;
    }
    case 32: {
      // C, M, Y, K to K, C, M, Y is a byte rotation of each 32-bit pixel
      for (int i = 0; i < w; ++i) {
        uint32_t v;
        memcpy(&v, in + 4 * i, 4);
        v = (v << 8) | (v >> 24);
        memcpy(out + 4 * i, &v, 4);
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

int pbm_class::get_palette(unsigned char **out) {
  if (!palette) return -999;
  *out = palette;
  return 0;
}

int pbm_class::close() {
  if (row) g_support->memfree(row);
  if (palette) g_support->memfree(palette);
  row = palette = nullptr;
  return 0;
}
