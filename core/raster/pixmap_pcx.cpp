// pcx_class: PCX images, stored or run-length encoded, one plane or three 8-bit planes.
#include <cstring>

#include "core/os/core.h"
#include "core/raster/pixmap.h"

// Decodes PCX images line by line, either stored or run-length encoded. open checks the header,
// sizes the buffers and builds a palette; get_scanline reads a stored line directly or through
// pcx_uncompress_line, which draws its bytes from fill_buffer. The read-ahead buffer and its
// position carry over from line to line, because a fill does not stop where an encoded line ends.
// close therefore has to hand the surplus back to the source, and it expects all lines to have
// been fetched by then.
pcx_class::pcx_class()
    : encoding(0), bits(0), nplanes(0), plane_line(0), stored_line(0), readahead(nullptr), readahead_pos(0),
      readahead_len(0), short_fill(0), line(nullptr), palette(nullptr) {
  memset(colormap, 0, sizeof colormap);
}

// Only frees memory. Unlike close it neither reads from the source nor hands bytes back, so the
// stream is positioned for a following image only if close has run.
pcx_class::~pcx_class() {
  if (readahead) g_support->memfree(readahead);
  if (line) g_support->memfree(line);
  if (palette) g_support->memfree(palette);
}

int pcx_class::open(pixmap_source *src) {
  source = src;
  memset(&info, 0, sizeof info);
  unsigned char h[128];
  if (source->read(h, 128) < 128) {
    g_os->errormessage("pcx_class::open: can't read header");
    return 1;
  }
  int manufacturer = h[0];
  encoding = h[2];
  bits = h[3];
  int xmin = h[4] | (h[5] << 8), ymin = h[6] | (h[7] << 8);
  int xmax = h[8] | (h[9] << 8), ymax = h[10] | (h[11] << 8);
  int hres = h[12] | (h[13] << 8), vres = h[14] | (h[15] << 8);
  memcpy(colormap, h + 16, 48);
  nplanes = h[65];
  plane_line = h[66] | (h[67] << 8);
  int palette_type = h[68] | (h[69] << 8);
  g_os->printlogfile("PCX compression %d", encoding);
  if (manufacturer != 10 || (encoding != 0 && encoding != 1) || bits > 24) {
    g_os->fatal("pcx_class::open: no valid pcx file");
    return 1;
  }
  int delivered;
  // Three 8-bit planes are merged into 32-bit pixels; a single plane is delivered at its own
  // depth.
  if (nplanes == 3 && bits == 8) {
    delivered = 32;
  } else if (nplanes == 1) {
    delivered = bits;
  } else {
    g_os->fatal("pcx_class::open: planes not supported");
    return 1;
  }
  // The corners are inclusive: xmin 0 and xmax 639 give a width of 640. A maximum below its
  // minimum gives zero or less, which the size check refuses.
  int width = xmax - xmin + 1, height = ymax - ymin + 1;
  // Bytes that one plane needs for the width, rounded up: 100 pixels of 1 bit need 13.
  int64_t need = (static_cast<int64_t>(width) * (delivered == 32 ? 8 : bits) + 7) / 8;
  // a plane line too short for the width would leave part of every line unwritten
  if (width <= 0 || height <= 0 || bits == 0 || plane_line < need) {
    g_os->errormessage("pcx_class::open: bad image size %d x %d", width, height);
    return 1;
  }
  strcpy(info.name, "PCX");
  info.planes = 1;
  info.width = width;
  info.height = height;
  info.xres = hres;
  info.yres = vres;
  info.bits_per_pixel = delivered;
  // Taken from the plane line of the file, not from the width, so padding at the end of a line is
  // delivered too and the caller's buffer must have room for it.
  info.bytes_per_line = delivered == 32 ? 4 * plane_line : plane_line;
  info.pcx_flag = 1;
  info.color_palette = palette_type == 1 && bits > 1;
  info.palette_size = bits >= 2 && bits <= 8 ? 1 << bits : 0;
  // One line of all planes together; it is both the amount decoded per line and the size of a
  // read-ahead fill.
  stored_line = plane_line * nplanes;
  readahead = static_cast<unsigned char *>(g_support->newmem(stored_line, "pcx_class: line buffer"));
  if (!readahead) {
    g_os->errormessage("pcx::open: could not allocate line_buffer");
    return RES_NO_MEMORY;
  }
  readahead_pos = readahead_len = 0;
  short_fill = 0;
  if (bits == 1 || bits == 8) {
    palette = static_cast<unsigned char *>(g_support->newmem(1024, "pcx_class: temp buffer"));
    if (!palette) {
      g_os->errormessage("pcx::open: could not allocate color_map");
      return RES_NO_MEMORY;
    }
    memset(palette, 0, 1024);
    if (bits == 1) {
      // Two-colour images use the first two RGB triples of the header's colour map; byte 0 of each
      // entry stays 0.
      palette[1] = colormap[0];
      palette[2] = colormap[1];
      palette[3] = colormap[2];
      palette[5] = colormap[3];
      palette[6] = colormap[4];
      palette[7] = colormap[5];
    } else if (palette_type == 2) {
      for (int i = 0; i < 256; ++i) palette[4 * i + 1] = palette[4 * i + 2] = palette[4 * i + 3] = i;
    } else {
      // A colour cube of 7 red, 7 green and 5 blue levels, 245 entries, with index 35 * r + 5 * g
      // + b. Index 100 splits into r 2, g 6, b 0 and becomes 85, 255, 0.
      for (int i = 0; i < 245; ++i) {
        int r = i / 35, g = (i / 5) % 7, b = i % 5;
        palette[4 * i + 1] = static_cast<unsigned char>((255 * r + 3) / 6);
        palette[4 * i + 2] = static_cast<unsigned char>((255 * g + 3) / 6);
        palette[4 * i + 3] = static_cast<unsigned char>((255 * b + 2) / 4);
      }
      // 245 to 248 fall on no level of the cube or the ramp: white
      for (int i = 245; i < 249; ++i) palette[4 * i + 1] = palette[4 * i + 2] = palette[4 * i + 3] = 255;
      // The last seven entries are a grey ramp from black to white: 0, 43, 85, 128, 170, 213, 255.
      for (int i = 249; i < 256; ++i) {
        unsigned char v = static_cast<unsigned char>((255 * (i - 249) + 3) / 6);
        palette[4 * i + 1] = palette[4 * i + 2] = palette[4 * i + 3] = v;
      }
    }
  }
  if (delivered == 32) {
    line = static_cast<unsigned char *>(g_support->newmem(stored_line, "pcx_class: temp buffer"));
    if (!line) {
      g_os->errormessage("pcx::open: could not allocate temp_buffer");
      return RES_NO_MEMORY;
    }
  }
  return 0;
}

// Refills the read-ahead buffer. A short read still delivers what it got and sets short_fill, so
// the error comes only when the decoder asks for more after using those bytes up.
int pcx_class::fill_buffer() {
  if (short_fill) {
    g_os->errormessage("pcx_class::fill_buffer: fread failed");
    return 1;
  }
  readahead_len = source->read(readahead, stored_line);
  readahead_pos = 0;
  if (readahead_len < stored_line) short_fill = 1;
  if (readahead_len == 0) {
    g_os->errormessage("pcx_class::fill_buffer: fread failed");
    return 1;
  }
  return 0;
}

// Expands exactly count bytes. A byte below 0xC0 stands for itself; otherwise its low six bits are
// a repeat count for the next byte, so 0xC5 0x20 gives five bytes of 0x20. Values from 0xC0 up can
// therefore only appear as runs, if need be of length 1.
int pcx_class::pcx_uncompress_line(int count, unsigned char *out) {
  int done = 0;
  while (done < count) {
    if (readahead_pos >= readahead_len && fill_buffer()) return 1;
    unsigned char b = readahead[readahead_pos++];
    if (b < 0xC0) {
      out[done++] = b;
      continue;
    }
    int run = b & 0x3F;
    // A run's count and its value may lie in different fills, so the buffer is checked again
    // between them.
    if (readahead_pos >= readahead_len && fill_buffer()) return 1;
    unsigned char v = readahead[readahead_pos++];
    // Checked before the write, so a run never passes the end of out. A run may cross from one
    // plane to the next, but not into the next line.
    if (run > count - done) {
      g_os->errormessage("pcx::pcx_uncompress_line: error in decompression");
      return 1;
    }
    memset(out + done, v, run);
    done += run;
  }
  return 0;
}

int pcx_class::get_scanline(int, unsigned char *out) {
  // line exists only for three-plane images, whose planes must all be present before pixels can be
  // put together; a single plane is decoded straight into the caller's buffer.
  unsigned char *target = line ? line : out;
  if (encoding == 0) {
    if (source->read(target, stored_line) < stored_line) {
      g_os->errormessage("pcx_class::get_scanline: fread failed");
      return 1;
    }
  } else {
    int r = pcx_uncompress_line(stored_line, target);
    if (r) {
      g_os->errormessage("pcx_class::get_scanline: uncompress failed");
      return r;
    }
  }
  if (line) {
    const unsigned char *p0 = line, *p1 = line + plane_line, *p2 = line + 2 * plane_line;
    // The line holds all red bytes, then all green, then all blue; each step takes one byte from
    // each plane and writes 0, red, green, blue.
    for (int i = 0; i < plane_line; ++i) {
      out[4 * i] = 0;
      out[4 * i + 1] = p0[i];
      out[4 * i + 2] = p1[i];
      out[4 * i + 3] = p2[i];
    }
  }
  return 0;
}

int pcx_class::get_palette(unsigned char **out) {
  if (!palette) return -999;
  *out = palette;
  return 0;
}

int pcx_class::close() {
  if (readahead && !short_fill) {
    // bytes read ahead belong to what follows the image: the colour table of an
    // 8-bit image, then the next image
    int unread = readahead_len - readahead_pos;
    int trailer = nplanes == 1 && bits == 8 ? 769 : 0;
    // For an 8-bit image with 1000 unread bytes, 769 are dropped and 231 go back to the source.
    // With 300 unread, the other 469 bytes of the table are read and discarded. Stored images
    // never fill the buffer, so their whole table is read here.
    if (unread > trailer) {
      if (source->filerewind(readahead + readahead_pos + trailer, unread - trailer) != 0)
        g_os->errormessage("pcx::close: fseek failed - can't rewind");
    } else {
      unsigned char scratch[769];
      source->read(scratch, trailer - unread);
    }
  }
  if (readahead) g_support->memfree(readahead);
  if (line) g_support->memfree(line);
  if (palette) g_support->memfree(palette);
  readahead = line = palette = nullptr;
  return 0;
}
