// bmp_class: uncompressed Windows bitmaps (1, 4, 8, 16, 24 and 32 bits), read from the
// pixel offset of the file header.
#include <cstring>

#include "core/os/core.h"
#include "core/raster/pixmap.h"

// Reads uncompressed Windows bitmaps by reading forward only, one padded row per call. open takes
// the fixed 54 header bytes, then the masks and colour table as they arrive, and leaves the source
// at the first pixel byte; get_scanline converts each row to the delivered layout. position counts
// the bytes consumed since the start of the header, which lets open reach the pixel offset by
// discarding bytes. The row and palette buffers last from open to close, so lines are fetched
// between the two, and another open on the same object comes after a close.
static uint32_t le32(const unsigned char *p) {
  // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
  // by 24 does not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
static uint32_t le16(const unsigned char *p) { return p[0] | (p[1] << 8); }

bmp_class::bmp_class()
    : stored_bits(0), stored_row(0), green_bits(5), position(0), row(nullptr), palette(nullptr) {}

bmp_class::~bmp_class() { close(); }

// Discards count bytes in blocks of at most 256: 600 bytes take reads of 256, 256 and 88. position
// advances by what was delivered even when a read falls short, which returns 1. A count of 0
// succeeds without reading.
int bmp_class::skip(uint32_t count) {
  unsigned char scratch[256];
  while (count > 0) {
    int n = count > sizeof scratch ? static_cast<int>(sizeof scratch) : static_cast<int>(count);
    int got = source->read(scratch, n);
    position += got;
    if (got < n) return 1;
    count -= n;
  }
  return 0;
}

int bmp_class::open(pixmap_source *src) {
  source = src;
  memset(&info, 0, sizeof info);
  unsigned char h[54];
  int got = source->read(h, 54);
  position = got;
  if (got < 54 || source->at_end()) {
    g_os->errormessage("bmp_class::open: can't read header");
    return 1;
  }
  if (h[0] != 'B' || h[1] != 'M') {
    g_os->fatal("bmp_class::open: no valid bmp file");
    return 1;
  }
  uint32_t offset = le32(h + 10);
  uint32_t header_size = le32(h + 14);
  int32_t width = static_cast<int32_t>(le32(h + 18));
  int32_t height = static_cast<int32_t>(le32(h + 22));
  int bits = static_cast<int>(le16(h + 28));
  uint32_t compression = le32(h + 30);
  uint32_t xppm = le32(h + 38);
  uint32_t yppm = le32(h + 42);
  uint32_t used = le32(h + 46);
  // the larger headers (52, 56, 108, 124 bytes) only add fields behind these
  if (header_size < 40 || header_size > 4096) {
    g_os->errormessage("bmp_class::open: header size %d not supported", static_cast<int>(header_size));
    return 1;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    g_os->errormessage("bmp_class::open: %d bits per pixel not supported", bits);
    return 1;
  }
  // A negative height is legal and means the top line comes first. The range is checked before the
  // sign is dropped, since the smallest 32-bit value has no positive counterpart.
  if (width <= 0 || width > PIXMAP_MAX_WIDTH || height == 0 || height < -PIXMAP_MAX_HEIGHT ||
      height > PIXMAP_MAX_HEIGHT) {
    g_os->errormessage("bmp_class::open: bad image size %d x %d", width, height);
    return 1;
  }
  // bit-field masks: inside the larger headers, behind the 40-byte one
  uint32_t masks[3] = {0, 0, 0};
  if (compression == 3) {
    unsigned char m[12];
    if (header_size > 40) {
      // Twelve mask bytes behind the 40-byte part need a header of at least 52; a smaller size
      // would also make header_size - 52 wrap.
      if (header_size < 52) {
        g_os->errormessage("bmp_class::open: can't handle compression yet");
        return 1;
      }
      if (source->read(m, 12) < 12) {
        g_os->errormessage("bmp_class::open: can't read header");
        return 1;
      }
      position += 12;
      if (skip(header_size - 52)) {
        g_os->errormessage("bmp_class::open: can't read header");
        return 1;
      }
    } else {
      if (source->read(m, 12) < 12) {
        g_os->errormessage("bmp_class::open: can't read header");
        return 1;
      }
      position += 12;
    }
    for (int i = 0; i < 3; ++i) masks[i] = le32(m + 4 * i);
  } else if (skip(header_size - 40)) {
    g_os->errormessage("bmp_class::open: can't read header");
    return 1;
  }
  green_bits = 5;
  if (compression == 3) {
    // only the usual layouts, which the uncompressed forms have too
    if (bits == 16 && masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F) {
      green_bits = 5;
    } else if (bits == 16 && masks[0] == 0xF800 && masks[1] == 0x7E0 && masks[2] == 0x1F) {
      green_bits = 6;
    } else if (!(bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) {
      g_os->errormessage("bmp_class::open: can't handle compression yet");
      return 1;
    }
  } else if (compression != 0) {
    g_os->errormessage("bmp_class::open: can't handle compression yet");
    return 1;
  }
  if (bits <= 8) {
    // A count of 0 means a full table, so 4 bits give 16 entries. A larger count than the depth
    // can index is cut to that limit, and the skip to the pixel offset passes over the surplus.
    uint32_t entries = used ? used : (1u << bits);
    if (entries > (1u << bits)) entries = 1u << bits;
    palette = static_cast<unsigned char *>(g_support->newmem(1024, "bmp_class: palette"));
    if (!palette) {
      g_os->errormessage("bmp::open: could not allocate line buffer");
      return RES_NO_MEMORY;
    }
    memset(palette, 0, 1024);
    // a colour table cut short by the pixel offset keeps its missing entries black
    uint32_t room = offset > position ? (offset - position) / 4 : 0;
    // With offset 118 and position 54 there is room for 64 / 4 = 16 entries. Reading more would
    // consume pixel bytes that cannot be fetched again.
    if (entries > room) entries = room;
    for (uint32_t i = 0; i < entries; ++i) {
      unsigned char e[4];
      if (source->read(e, 4) < 4) {
        g_os->errormessage("bmp_class::open: can't read header");
        return 1;
      }
      position += 4;
      // The file stores blue, green, red and a spare byte; the palette holds 0, red, green, blue,
      // the same order as the 32-bit pixels from get_scanline.
      palette[4 * i] = 0;
      palette[4 * i + 1] = e[2];
      palette[4 * i + 2] = e[1];
      palette[4 * i + 3] = e[0];
    }
  }
  // The bytes before position are already consumed, so an offset that points back into them cannot
  // be reached. The check also keeps the subtraction in the next skip from wrapping.
  if (offset < position) {
    g_os->errormessage("bmp_class::open: bad pixel data offset %d", static_cast<int>(offset));
    return 1;
  }
  if (skip(offset - position)) {
    g_os->errormessage("bmp_class::open: can't read header");
    return 1;
  }
  stored_bits = bits;
  // 16- and 24-bit pixels are widened to four bytes; the indexed depths keep their packing and
  // need the palette to be interpreted.
  int delivered = bits == 24 || bits == 16 ? 32 : bits;
  strcpy(info.name, "BMP Windows");
  info.planes = 1;
  info.width = width;
  info.height = height < 0 ? -height : height;
  info.bottom_up = height > 0;
  info.bits_per_pixel = delivered;
  info.bytes_per_line = static_cast<int>((static_cast<int64_t>(width) * delivered + 7) / 8);
  // Pixels per metre become dots per inch, rounded to nearest: 2835 gives (720090 + 5000) / 10000
  // = 72.
  info.xres = static_cast<int>((xppm * 254u + 5000u) / 10000u);
  info.yres = static_cast<int>((yppm * 254u + 5000u) / 10000u);
  // Rows in the file are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and
  // are stored in 16. bytes_per_line leaves this padding out.
  stored_row = static_cast<int>(((static_cast<int64_t>(width) * bits + 7) / 8 + 3) & ~int64_t(3));
  row = static_cast<unsigned char *>(g_support->newmem(stored_row, "bmp_class: line buffer"));
  if (!row) {
    g_os->errormessage("bmp::open: could not allocate line buffer");
    return RES_NO_MEMORY;
  }
  return 0;
}

// Delivers the next row in file order; info.bottom_up tells the caller which end of the image that
// is. Whole padded rows are read so that the source stands at the start of the following one. out
// must hold info.bytes_per_line bytes.
int bmp_class::get_scanline(int, unsigned char *out) {
  if (source->read(row, stored_row) < stored_row) {
    g_os->errormessage("bmp_class::get_scanline: fread failed");
    return 1;
  }
  int w = info.width;
  switch (stored_bits) {
    case 24:
      for (int i = 0; i < w; ++i) {
        out[4 * i] = 0;
        out[4 * i + 1] = row[3 * i + 2];
        out[4 * i + 2] = row[3 * i + 1];
        out[4 * i + 3] = row[3 * i];
      }
      break;
    case 32:
      // B, G, R, A: the alpha byte is dropped
      for (int i = 0; i < w; ++i) {
        out[4 * i] = 0;
        out[4 * i + 1] = row[4 * i + 2];
        out[4 * i + 2] = row[4 * i + 1];
        out[4 * i + 3] = row[4 * i];
      }
      break;
    case 16:
      for (int i = 0; i < w; ++i) {
        unsigned v = row[2 * i] | (row[2 * i + 1] << 8);
        unsigned r, g, b = v & 31;
        // Each field is scaled to 0..255 with rounding, so that full intensity stays full: 5-bit
        // 31 gives 7920 / 31 = 255 and 16 gives 4095 / 31 = 132; 6-bit 32 gives 8191 / 63 = 130.
        if (green_bits == 6) {
          r = (v >> 11) & 31;
          g = (v >> 5) & 63;
          g = (g * 255 + 31) / 63;
        } else {
          r = (v >> 10) & 31;
          g = (v >> 5) & 31;
          g = (g * 255 + 15) / 31;
        }
        out[4 * i] = 0;
        out[4 * i + 1] = static_cast<unsigned char>((r * 255 + 15) / 31);
        out[4 * i + 2] = static_cast<unsigned char>(g);
        out[4 * i + 3] = static_cast<unsigned char>((b * 255 + 15) / 31);
      }
      break;
    default:
      // 1-, 4- and 8-bit rows are copied as they are, without the padding at their end.
      memcpy(out, row, info.bytes_per_line);
      break;
  }
  return 0;
}

int bmp_class::get_palette(unsigned char **out) {
  // Only depths up to 8 bits have a palette. The caller gets a pointer to the object's own table,
  // which close frees.
  if (!palette) return -999;
  *out = palette;
  return 0;
}

int bmp_class::close() {
  if (row) g_support->memfree(row);
  if (palette) g_support->memfree(palette);
  // Clearing the pointers lets the destructor call close again without freeing the buffers twice.
  row = palette = nullptr;
  return 0;
}
