// tiff_class: a small TIFF reader of its own for 8-bit RGB, RGB plus one extra sample and
// CMYK images, stored or PackBits, in one strip or in strips that follow each other.
// The source cannot seek: bytes are held from the start of the file while the
// directories are followed, so a directory written behind the pixel data (as most
// writers do) is found too, up to TIFF_MAX_HOLD bytes.
#include <cstring>

#include "core/os/core.h"
#include "core/raster/pixmap.h"

#define TIFF_MAX_HOLD (512u << 20)
#define TIFF_MAX_DIRECTORIES 64
#define TIFF_MAX_ENTRIES 4096
#define TIFF_MAX_STRIPS 65536

tiff_class::tiff_class()
    : big_endian(0), samples(1), compression(0), stored_row(0), held(nullptr), held_len(0), held_size(0),
      data_pos(0), readahead(nullptr), readahead_pos(0), readahead_len(0), short_fill(0), row(nullptr) {}

tiff_class::~tiff_class() { close(); }

uint32_t tiff_class::value(const unsigned char *p, int bytes) {
  uint32_t v = 0;
  if (big_endian) {
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  } else {
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

// Reads the source on until bytes [0, end) are held.
int tiff_class::hold_to(uint32_t end) {
  if (end <= held_len) return 0;
  if (end > TIFF_MAX_HOLD) return RES_END_OF_DATA;
  // the buffer grows with the data that really arrives, not with an offset from the file
  while (held_len < end) {
    uint32_t want = end - held_len > (1u << 20) ? (1u << 20) : end - held_len;
    if (held_len + want > held_size) {
      uint32_t size = held_size ? held_size : 65536;
      while (size < held_len + want) size = size > TIFF_MAX_HOLD / 2 ? TIFF_MAX_HOLD : size * 2;
      unsigned char *bigger = static_cast<unsigned char *>(g_support->newmem(size, "tiff_class: held data"));
      if (!bigger) return RES_NO_MEMORY;
      if (held) {
        memcpy(bigger, held, held_len);
        g_support->memfree(held);
      }
      held = bigger;
      held_size = size;
    }
    int got = source->read(held + held_len, static_cast<int>(want));
    held_len += got;
    if (got < static_cast<int>(want)) return RES_END_OF_DATA;
  }
  return 0;
}

int tiff_class::fetch(uint32_t offset, uint32_t count, unsigned char *out) {
  if (offset > TIFF_MAX_HOLD || count > TIFF_MAX_HOLD - offset) return RES_END_OF_DATA;
  int r = hold_to(offset + count);
  if (r) return r;
  memcpy(out, held + offset, count);
  return 0;
}

// The values of an entry (types 3 short and 4 long): inside the field or at the offset it
// names.
int tiff_class::entry_values(int type, uint32_t count, const unsigned char *field, uint32_t *out, uint32_t max) {
  int size = type == 3 ? 2 : type == 4 ? 4 : 0;
  if (!size || count == 0 || count > max) return 1;
  uint32_t bytes = count * size;
  unsigned char local[4];
  const unsigned char *p = field;
  unsigned char *far = nullptr;
  if (bytes > 4) {
    far = static_cast<unsigned char *>(g_support->newmem(bytes, "tiff_class: entry values"));
    if (!far) return RES_NO_MEMORY;
    int r = fetch(value(field, 4), bytes, far);
    if (r) {
      g_support->memfree(far);
      return r;
    }
    p = far;
  } else {
    memcpy(local, field, 4);
    p = local;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = value(p + i * size, size);
  if (far) g_support->memfree(far);
  return 0;
}

int tiff_class::open(pixmap_source *src) {
  source = src;
  memset(&info, 0, sizeof info);
  unsigned char h[8];
  if (fetch(0, 8, h) || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
    g_os->errormessage("tiff_class::open: bad header");
    return 1;
  }
  big_endian = h[0] == 'M';
  if (value(h + 2, 2) != 42) {
    g_os->errormessage("tiff_class::open: bad header");
    return 1;
  }
  uint32_t width = 0, height = 0, photometric = 2, bits_ok = 1, bits_seen = 8, planar = 1;
  uint32_t strips = 0, counts = 0;
  uint32_t *offsets = nullptr, *bytecounts = nullptr;
  compression = 0;
  samples = 1;
  uint32_t dir = value(h + 4, 4);
  int result = 0;
  for (int d = 0; dir != 0 && d < TIFF_MAX_DIRECTORIES && result == 0; ++d) {
    unsigned char n2[2];
    if ((result = fetch(dir, 2, n2)) != 0) break;
    uint32_t entries = value(n2, 2);
    if (entries > TIFF_MAX_ENTRIES) {
      result = 1;
      break;
    }
    for (uint32_t e = 0; e < entries && result == 0; ++e) {
      unsigned char en[12];
      if ((result = fetch(dir + 2 + 12 * e, 12, en)) != 0) break;
      uint32_t tag = value(en, 2), type = value(en + 2, 2), count = value(en + 4, 4);
      uint32_t v = type == 3 ? value(en + 8, 2) : value(en + 8, 4);
      switch (tag) {
        case 256:
          width = v;
          g_os->printlogfile("tiff_header.width = %d", static_cast<int>(v));
          break;
        case 257:
          height = v;
          g_os->printlogfile("tiff_header.height = %d", static_cast<int>(v));
          break;
        case 258: {
          uint32_t b[8];
          int r = entry_values(type, count, en + 8, b, 8);
          if (r < 0) {
            result = r;
            break;
          }
          bits_ok = r == 0;
          for (uint32_t i = 0; bits_ok && i < count; ++i)
            if (b[i] != 8) {
              bits_ok = 0;
              bits_seen = b[i];
            }
          if (r) bits_seen = 0;
          break;
        }
        case 259:
          compression = static_cast<int>(value(en + 8, 2));
          break;
        case 262:
          photometric = value(en + 8, 2);
          if (photometric != 0 && photometric != 1 && photometric != 2 && photometric != 5)
            g_os->errormessage("tiff_class::open: unsupported photometric interpretation %d",
                               static_cast<int>(photometric));
          break;
        case 273:
        case 279: {
          uint32_t **list = tag == 273 ? &offsets : &bytecounts;
          uint32_t *number = tag == 273 ? &strips : &counts;
          if (count == 0 || count > TIFF_MAX_STRIPS) {
            g_os->errormessage("tiff_class::open: field count != 1 currently unsupported");
            result = 1;
            break;
          }
          if (*list) g_support->memfree(*list);
          *list = static_cast<uint32_t *>(g_support->newmem(count * 4, "tiff_class: strips"));
          if (!*list) {
            result = RES_NO_MEMORY;
            break;
          }
          *number = count;
          int r = entry_values(type, count, en + 8, *list, TIFF_MAX_STRIPS);
          if (r) result = r < 0 ? r : 1;
          break;
        }
        case 277:
          samples = static_cast<int>(value(en + 8, 2));
          break;
        case 284:
          planar = value(en + 8, 2);
          break;
        default:
          break;
      }
    }
    if (result) break;
    unsigned char next[4];
    if ((result = fetch(dir + 2 + 12 * entries, 4, next)) != 0) break;
    dir = value(next, 4);
  }
  if (result == 0 && (!offsets || !bytecounts || strips != counts)) {
    g_os->errormessage("tiff_class::open: field count != 1 currently unsupported");
    result = 1;
  }
  uint32_t strip_start = 0;
  uint64_t strip_bytes = 0;
  if (result == 0) {
    // strips that follow each other read as one; others would need seeking
    strip_start = offsets[0];
    for (uint32_t i = 0; i < strips; ++i) {
      if (offsets[i] != strip_start + strip_bytes) {
        g_os->errormessage("tiff_class::open: field count != 1 currently unsupported");
        result = 1;
        break;
      }
      strip_bytes += bytecounts[i];
    }
  }
  if (offsets) g_support->memfree(offsets);
  if (bytecounts) g_support->memfree(bytecounts);
  if (result) return result;
  if (!bits_ok) {
    g_os->errormessage("tiff_class::open: %d bits per sample not supported", static_cast<int>(bits_seen));
    return 1;
  }
  if (compression != 0 && compression != 1 && compression != 32773) {
    g_os->errormessage("tiff_class::open: compression %d not supported", compression);
    return 1;
  }
  int rgb = photometric == 2, cmyk = photometric == 5;
  if (!((samples == 3 && rgb) || (samples == 4 && (rgb || cmyk))) || planar != 1) {
    g_os->fatal("tiff_class::open: image format not supported");
    return 1;
  }
  if (width == 0 || height == 0 || width > PIXMAP_MAX_WIDTH || height > PIXMAP_MAX_HEIGHT) {
    g_os->errormessage("tiff_class::open: bad image size %d x %d", static_cast<int>(width), static_cast<int>(height));
    return 1;
  }
  if (compression != 32773 && strip_bytes < static_cast<uint64_t>(width) * samples * height) {
    // rows would run on into whatever follows the strip
    g_os->errormessage("tiff_class::open: strip shorter than the image");
    return 1;
  }
  data_pos = strip_start;
  if (strip_start >= held_len) {
    // the data lies ahead: nothing held is needed any more
    if (held) g_support->memfree(held);
    held = nullptr;
    uint32_t at = held_len;
    held_len = held_size = 0;
    unsigned char scratch[512];
    while (at < strip_start) {
      uint32_t n = strip_start - at > sizeof scratch ? sizeof scratch : strip_start - at;
      int got = source->read(scratch, static_cast<int>(n));
      at += got;
      if (got < static_cast<int>(n)) return RES_END_OF_DATA;
    }
    data_pos = 0;  // reads now come from the source itself
  }
  strcpy(info.name, "TIFF");
  info.planes = 1;
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);
  info.xres = info.yres = 100;
  info.bits_per_pixel = 32;
  info.bytes_per_line = 4 * info.width;
  info.cmyk = cmyk;
  info.pcx_flag = 1;
  info.color_palette = 1;
  stored_row = info.width * samples;
  readahead = static_cast<unsigned char *>(g_support->newmem(stored_row, "tiff_class: line buffer"));
  if (!readahead) {
    g_os->errormessage("tiff::open: could not allocate line_buffer");
    return RES_NO_MEMORY;
  }
  row = static_cast<unsigned char *>(g_support->newmem(stored_row, "tiff_class: temp buffer"));
  if (!row) {
    g_os->errormessage("tiff::open: could not allocate temp_buffer");
    return RES_NO_MEMORY;
  }
  readahead_pos = readahead_len = 0;
  short_fill = 0;
  return 0;
}

// Strip bytes: from the held start of the file first, then from the source.
int tiff_class::data_read(unsigned char *out, int count) {
  int done = 0;
  if (held && data_pos < held_len) {
    uint32_t n = held_len - data_pos;
    if (n > static_cast<uint32_t>(count)) n = count;
    memcpy(out, held + data_pos, n);
    data_pos += n;
    done = static_cast<int>(n);
  }
  if (done < count) done += source->read(out + done, count - done);
  return done;
}

int tiff_class::fill_buffer() {
  if (short_fill) {
    g_os->errormessage("tiff_class::fill_buffer: fread failed");
    return 1;
  }
  readahead_len = data_read(readahead, stored_row);
  readahead_pos = 0;
  if (readahead_len < stored_row) short_fill = 1;
  if (readahead_len == 0) {
    g_os->errormessage("tiff_class::fill_buffer: fread failed");
    return 1;
  }
  return 0;
}

int tiff_class::tiff_uncompress_line(int count, unsigned char *out) {
  int done = 0;
  while (done < count) {
    if (readahead_pos >= readahead_len && fill_buffer()) return 1;
    int n = readahead[readahead_pos++];
    if (n == 128) continue;
    if (n < 128) {
      int len = n + 1;
      if (len > count - done) {
        g_os->errormessage("tiff::tiff_uncompress_line: error in decompression");
        return 1;
      }
      while (len > 0) {
        if (readahead_pos >= readahead_len && fill_buffer()) return 1;
        int take = readahead_len - readahead_pos;
        if (take > len) take = len;
        memcpy(out + done, readahead + readahead_pos, take);
        readahead_pos += take;
        done += take;
        len -= take;
      }
    } else {
      int len = 257 - n;
      if (readahead_pos >= readahead_len && fill_buffer()) return 1;
      unsigned char v = readahead[readahead_pos++];
      if (len > count - done) {
        g_os->errormessage("tiff::tiff_uncompress_line: error in decompression");
        return 1;
      }
      memset(out + done, v, len);
      done += len;
    }
  }
  return 0;
}

int tiff_class::get_scanline(int, unsigned char *out) {
  if (compression == 32773) {
    if (tiff_uncompress_line(stored_row, row)) {
      g_os->errormessage("tiff_class::get_scanline: uncompress failed");
      return 1;
    }
  } else if (data_read(row, stored_row) < stored_row) {
    g_os->errormessage("tiff_class::get_scanline: fread failed");
    return 1;
  }
  int w = info.width;
  if (samples == 3) {
    for (int i = 0; i < w; ++i) {
      out[4 * i] = 0;
      out[4 * i + 1] = row[3 * i];
      out[4 * i + 2] = row[3 * i + 1];
      out[4 * i + 3] = row[3 * i + 2];
    }
  } else {
    for (int i = 0; i < w; ++i) {
      const unsigned char *s = row + 4 * i;
      unsigned char *d = out + 4 * i;
      d[0] = s[3];
      d[1] = s[0];
      d[2] = s[1];
      d[3] = s[2];
    }
  }
  return 0;
}

int tiff_class::get_palette(unsigned char **) { return -999; }

int tiff_class::close() {
  if (held) g_support->memfree(held);
  if (readahead) g_support->memfree(readahead);
  if (row) g_support->memfree(row);
  held = readahead = row = nullptr;
  held_len = held_size = 0;
  return 0;
}
