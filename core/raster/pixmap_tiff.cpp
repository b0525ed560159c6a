// tiff_class: a small TIFF reader of its own for RGB, RGB plus one extra sample and CMYK
// images of 8- or 16-bit samples (delivered as 8 bits), stored, PackBits, LZW or Deflate
// (with or without the horizontal predictor), in one strip or in strips in file order.
// The source cannot seek: bytes are held from the start of the file while the
// directories are followed, so a directory written behind the pixel data (as most
// writers do) is found too, up to TIFF_MAX_HOLD bytes.
#include <zlib.h>

#include <cstring>

#include "core/os/core.h"
#include "core/raster/pixmap.h"

// Since a file offset is accepted only up to this bound, offset plus count stays far below 2^32 in
// fetch(), and so does the doubled buffer size in hold_to().
#define TIFF_MAX_HOLD (512u << 20)
// Bounds the chain of directories, so that one which points back to itself ends after 64 rounds.
#define TIFF_MAX_DIRECTORIES 64
#define TIFF_MAX_ENTRIES 4096
#define TIFF_MAX_STRIPS 65536

#define TIFF_LZW 5
#define TIFF_DEFLATE 8
#define TIFF_DEFLATE_OLD 32946
#define TIFF_PACKBITS 32773
#define TIFF_STRIP_INPUT 4096

// All owned pointers start as null, so close() and with it the destructor also work on an object
// that was not opened, or whose open() gave up half way.
tiff_class::tiff_class()
    : big_endian(0), samples(1), compression(0), sample_bytes(1), predictor(1), stored_row(0), file_pos(0),
      strip_offsets(nullptr), strip_counts(nullptr), strip_count(0), rows_per_strip(0), strip_index(0),
      strip_rows_left(0), strip_left(0), strip_in(nullptr), strip_in_pos(0), strip_in_len(0), zstream(nullptr),
      lzw_prefix(nullptr), lzw_suffix(nullptr), lzw_first(nullptr), lzw_stack(nullptr), lzw_next(0), lzw_width(0),
      lzw_old(-1), lzw_pending(0), lzw_stack_len(0), lzw_done(0), lzw_bits(0), lzw_bit_count(0), held(nullptr),
      held_len(0), held_size(0), data_pos(0), readahead(nullptr), readahead_pos(0), readahead_len(0), short_fill(0),
      row(nullptr) {}

// True for the compressions that strip_read() decodes strip by strip. The others are read by
// get_scanline() as one continuous run of bytes.
static int streamed(int compression) {
  return compression == TIFF_LZW || compression == TIFF_DEFLATE || compression == TIFF_DEFLATE_OLD;
}

tiff_class::~tiff_class() { close(); }

// Assembles up to four bytes in the file's byte order, so big_endian must be set first. The bytes
// 2A 00 give 42 in an "II" file and 10752 in an "MM" file.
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
  // Bytes once held stay held, so directories may be visited in any order, backwards too, without
  // a second read.
  if (end <= held_len) return 0;
  if (end > TIFF_MAX_HOLD) return RES_END_OF_DATA;
  // the buffer grows with the data that really arrives, not with an offset from the file
  while (held_len < end) {
    // At most 1 MiB is asked for at a time. A huge offset in a short file thus fails at the first
    // short read, before a buffer of that size is requested.
    uint32_t want = end - held_len > (1u << 20) ? (1u << 20) : end - held_len;
    if (held_len + want > held_size) {
      // Doubles from 64 KiB, capped at TIFF_MAX_HOLD: 70000 bytes lead to a buffer of 131072. The
      // loop ends because end was checked against the same cap above.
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
    // The bytes of a short read still count as held, which keeps held_len equal to the position in
    // the source.
    held_len += got;
    if (got < static_cast<int>(want)) return RES_END_OF_DATA;
  }
  return 0;
}

// Copies count bytes at a file offset, reading ahead as needed. The count is compared with what
// remains below the cap, because offset + count could wrap: 0xFFFFFFF0 + 0x20 would come out as
// 0x10.
int tiff_class::fetch(uint32_t offset, uint32_t count, unsigned char *out) {
  if (offset > TIFF_MAX_HOLD || count > TIFF_MAX_HOLD - offset) return RES_END_OF_DATA;
  int r = hold_to(offset + count);
  if (r) return r;
  // held is used only after hold_to(), which may have moved the buffer.
  memcpy(out, held + offset, count);
  return 0;
}

// The values of an entry (types 3 short and 4 long): inside the field or at the offset it
// names.
int tiff_class::entry_values(int type, uint32_t count, const unsigned char *field, uint32_t *out, uint32_t max) {
  // Another type, no values or more than max gives 1, while a failed read or allocation gives its
  // RES_ code. open() tells the two apart by their sign.
  int size = type == 3 ? 2 : type == 4 ? 4 : 0;
  if (!size || count == 0 || count > max) return 1;
  uint32_t bytes = count * size;
  unsigned char local[4];
  const unsigned char *p = field;
  unsigned char *far = nullptr;
  // Up to four bytes lie in the field itself. Two shorts fit, but the three shorts of an RGB bits
  // entry take 6 bytes, so there the field holds their offset.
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

// Checks the header, collects the tags of the directories, refuses what the row readers cannot
// handle, then places the source at the pixel data and allocates the buffers. What was allocated
// before a failure stays in the members until close().
int tiff_class::open(pixmap_source *src) {
  source = src;
  memset(&info, 0, sizeof info);
  unsigned char h[8];
  if (fetch(0, 8, h) || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
    g_os->errormessage("tiff_class::open: bad header");
    return 1;
  }
  // Must come before the first call of value(), which depends on it.
  big_endian = h[0] == 'M';
  if (value(h + 2, 2) != 42) {
    g_os->errormessage("tiff_class::open: bad header");
    return 1;
  }
  // These values stand for tags that the file leaves out. They are shared by all directories, so a
  // tag in a later directory replaces the value of an earlier one.
  uint32_t width = 0, height = 0, photometric = 2, bits_ok = 1, bits_seen = 8, planar = 1, bits = 8;
  rows_per_strip = 0;
  predictor = 1;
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
      // An entry has 12 bytes: tag at 0, type at 2, count at 4 and the value or its offset at 8.
      // The directory's two-byte entry count comes before the first one.
      if ((result = fetch(dir + 2 + 12 * e, 12, en)) != 0) break;
      uint32_t tag = value(en, 2), type = value(en + 2, 2), count = value(en + 4, 4);
      // A short sits in the first two bytes of the field. Reading all four in an "MM" file would
      // turn 00 64 00 00 into 6553600 instead of 100.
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
          // Only a failed read or allocation stops the directory walk here. An unusable type or
          // count merely clears bits_ok, and the image is refused after the strip checks.
          if (r < 0) {
            result = r;
            break;
          }
          bits_ok = r == 0;
          bits = r == 0 ? b[0] : 0;
          // All samples must have the same depth, 8 or 16. For 8, 8, 16 the loop stops at the
          // third and keeps 16 for the message.
          for (uint32_t i = 0; bits_ok && i < count; ++i)
            if ((b[i] != 8 && b[i] != 16) || b[i] != b[0]) {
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
          // An unknown value is only reported here; whether the image is accepted is decided
          // below, together with the number of samples.
          photometric = value(en + 8, 2);
          if (photometric != 0 && photometric != 1 && photometric != 2 && photometric != 5)
            g_os->errormessage("tiff_class::open: unsupported photometric interpretation %d",
                               static_cast<int>(photometric));
          break;
        case 273:
        case 279: {
          // Offsets and byte counts are read by the same code, which differs only in the list and
          // the counter it fills.
          uint32_t **list = tag == 273 ? &offsets : &bytecounts;
          uint32_t *number = tag == 273 ? &strips : &counts;
          if (count == 0 || count > TIFF_MAX_STRIPS) {
            g_os->errormessage("tiff_class::open: field count != 1 currently unsupported");
            result = 1;
            break;
          }
          // A repeated tag or a further directory replaces the list, so the earlier one is freed
          // first.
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
        case 278:
          rows_per_strip = v;
          break;
        case 317:
          predictor = static_cast<int>(value(en + 8, 2));
          break;
        case 284:
          planar = value(en + 8, 2);
          break;
        default:
          break;
      }
    }
    if (result) break;
    // The offset of the next directory follows the last entry; 0 ends the chain.
    unsigned char next[4];
    if ((result = fetch(dir + 2 + 12 * entries, 4, next)) != 0) break;
    dir = value(next, 4);
  }
  if (result == 0 && (!offsets || !bytecounts || strips != counts)) {
    g_os->errormessage("tiff_class::open: field count != 1 currently unsupported");
    result = 1;
  }
  uint32_t strip_start = 0;
  // 64 bits wide, since the sum of many 32-bit byte counts can exceed 32 bits.
  uint64_t strip_bytes = 0;
  if (result == 0) {
    // stored and PackBits strips that follow each other read as one; LZW and Deflate
    // strips are read one by one, in file order (the source cannot go back)
    strip_start = offsets[0];
    for (uint32_t i = 0; i < strips; ++i) {
      // Strips at 8 and 108 with 100 bytes each pass in both cases. With the second at 120 only
      // LZW and Deflate pass, because strip_read() can skip the gap; at 100 it would overlap the
      // first strip and is refused for all.
      const uint64_t end = i ? static_cast<uint64_t>(offsets[i - 1]) + bytecounts[i - 1] : strip_start;
      if (streamed(compression) ? offsets[i] < end : offsets[i] != strip_start + strip_bytes) {
        g_os->errormessage("tiff_class::open: field count != 1 currently unsupported");
        result = 1;
        break;
      }
      strip_bytes += bytecounts[i];
    }
  }
  // The lists pass to the object before the result is looked at, so that close() frees them after
  // a failure as well.
  strip_offsets = offsets;
  strip_counts = bytecounts;
  strip_count = strips;
  if (result) return result;
  if (!bits_ok) {
    g_os->errormessage("tiff_class::open: %d bits per sample not supported", static_cast<int>(bits_seen));
    return 1;
  }
  if (compression != 0 && compression != 1 && compression != TIFF_PACKBITS && !streamed(compression)) {
    g_os->errormessage("tiff_class::open: compression %d not supported", compression);
    return 1;
  }
  if (predictor != 1 && predictor != 2) {
    g_os->errormessage("tiff_class::open: predictor %d not supported", predictor);
    return 1;
  }
  sample_bytes = bits == 16 ? 2 : 1;
  int rgb = photometric == 2, cmyk = photometric == 5;
  // Three samples must be RGB; four may be RGB plus an extra one or CMYK. The samples of a pixel
  // must lie side by side (planar 1), as the row code steps through them that way.
  if (!((samples == 3 && rgb) || (samples == 4 && (rgb || cmyk))) || planar != 1) {
    g_os->fatal("tiff_class::open: image format not supported");
    return 1;
  }
  if (width == 0 || height == 0 || width > PIXMAP_MAX_WIDTH || height > PIXMAP_MAX_HEIGHT) {
    g_os->errormessage("tiff_class::open: bad image size %d x %d", static_cast<int>(width), static_cast<int>(height));
    return 1;
  }
  // A missing or oversized value means that one strip holds the whole image.
  if (!rows_per_strip || rows_per_strip > height) rows_per_strip = height;
  // For 1000 rows in strips of 64, 16 strips are enough (1024 rows), while 15 cover only 960 and
  // are refused.
  if (streamed(compression) && static_cast<uint64_t>(strips) * rows_per_strip < height) {
    g_os->errormessage("tiff_class::open: %d strips of %d rows for %d rows", static_cast<int>(strips),
                       static_cast<int>(rows_per_strip), static_cast<int>(height));
    return 1;
  }
  if (compression != TIFF_PACKBITS && !streamed(compression) &&
      strip_bytes < static_cast<uint64_t>(width) * samples * sample_bytes * height) {
    // rows would run on into whatever follows the strip
    g_os->errormessage("tiff_class::open: strip shorter than the image");
    return 1;
  }
  // With the pixel data at least partly in the held bytes, data_read() starts there and goes over
  // to the source when they run out.
  data_pos = strip_start;
  if (strip_start >= held_len) {
    // the data lies ahead: nothing held is needed any more
    if (held) g_support->memfree(held);
    held = nullptr;
    uint32_t at = held_len;
    held_len = held_size = 0;
    unsigned char scratch[512];
    // The source can only move forward by reading. With 200 bytes consumed and the strip at 1000,
    // 800 bytes are read and dropped.
    while (at < strip_start) {
      uint32_t n = strip_start - at > sizeof scratch ? sizeof scratch : strip_start - at;
      int got = source->read(scratch, static_cast<int>(n));
      at += got;
      if (got < static_cast<int>(n)) return RES_END_OF_DATA;
    }
    data_pos = 0;  // reads now come from the source itself
  }
  // Counts in file offsets from here on, whether the bytes come from the held part or the source,
  // so that skip_to() can compare it with strip offsets.
  file_pos = strip_start;
  strcpy(info.name, "TIFF");
  info.planes = 1;
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);
  // No resolution tag is read from the directories, so every image reports 100.
  info.xres = info.yres = 100;
  // get_scanline() delivers four bytes per pixel for three samples as well as for four.
  info.bits_per_pixel = 32;
  info.bytes_per_line = 4 * info.width;
  info.cmyk = cmyk;
  info.pcx_flag = 1;
  info.color_palette = 1;
  // Bytes of one row before the reduction to 8 bits: 100 pixels of 16-bit CMYK take 800.
  stored_row = info.width * samples * sample_bytes;
  // Serves the PackBits decoder as its input buffer; its size has no tie to where rows begin in
  // the compressed data.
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
  strip_index = strip_rows_left = strip_left = 0;
  if (streamed(compression)) {
    strip_in = static_cast<unsigned char *>(g_support->newmem(TIFF_STRIP_INPUT, "tiff_class: strip input"));
    if (!strip_in) return RES_NO_MEMORY;
    if (compression == TIFF_LZW) {
      lzw_prefix = static_cast<uint16_t *>(g_support->newmem(4096 * sizeof(uint16_t), "tiff_class: lzw table"));
      // One block holds three tables of 4096 bytes: last byte, first byte and output string. Only
      // lzw_suffix is ever freed; the other two point into it.
      lzw_suffix = static_cast<unsigned char *>(g_support->newmem(3 * 4096, "tiff_class: lzw strings"));
      if (!lzw_prefix || !lzw_suffix) return RES_NO_MEMORY;
      lzw_first = lzw_suffix + 4096;
      lzw_stack = lzw_suffix + 2 * 4096;
      // Codes 0 to 255 stand for themselves. New strings start at 258 and never overwrite them, so
      // this is done once for all strips.
      for (int i = 0; i < 256; ++i) lzw_suffix[i] = lzw_first[i] = static_cast<unsigned char>(i), lzw_prefix[i] = 0;
    } else {
      z_stream *z = static_cast<z_stream *>(g_support->newmem(sizeof(z_stream), "tiff_class: inflate"));
      if (!z) return RES_NO_MEMORY;
      // Zeroed allocator fields make zlib use its own default allocator.
      memset(z, 0, sizeof *z);
      if (inflateInit(z) != Z_OK) {
        // Freed here and not stored in zstream, because close() calls inflateEnd() on whatever
        // zstream holds.
        g_support->memfree(z);
        g_os->errormessage("tiff_class::open: no inflate stream");
        return RES_NO_MEMORY;
      }
      zstream = z;
    }
  }
  return 0;
}

// Moves forward to a file offset by reading and dropping bytes. An offset already passed is an
// error, since the source cannot go back.
int tiff_class::skip_to(uint64_t offset) {
  if (offset < file_pos) return 1;
  unsigned char scratch[512];
  while (file_pos < offset) {
    const uint64_t want = offset - file_pos;
    const int n = want > sizeof scratch ? static_cast<int>(sizeof scratch) : static_cast<int>(want);
    if (data_read(scratch, n) < n) return 1;
  }
  return 0;
}

// The next block of the current strip's compressed bytes; 0 when the strip is used up.
int tiff_class::strip_input() {
  // Never asks for more than the strip has left, so a decoder cannot run into the bytes of the
  // next strip.
  const uint32_t want = strip_left < TIFF_STRIP_INPUT ? strip_left : TIFF_STRIP_INPUT;
  if (!want) return 0;
  const int got = data_read(strip_in, static_cast<int>(want));
  strip_left -= got > 0 ? static_cast<uint32_t>(got) : 0;
  // A block cut short by the end of the file counts as no input, and the row that needed it fails.
  return got < static_cast<int>(want) ? 0 : got;
}

// Delivers exactly count bytes. The code table, the bit buffer and an unfinished string stay in
// the members between calls, because strings and codes pay no heed to row ends.
int tiff_class::lzw_read(unsigned char *out, int count) {
  int done = 0;
  while (done < count) {
    if (lzw_pending) {
      const int n = lzw_pending < count - done ? lzw_pending : count - done;
      // If a 5-byte string meets a row with room for 2, bytes 0 and 1 go out now and the next call
      // goes on at byte 2.
      memcpy(out + done, lzw_stack + (lzw_stack_len - lzw_pending), n);
      lzw_pending -= n;
      done += n;
      continue;
    }
    if (lzw_done) return 1;  // the strip ended before its rows
    while (lzw_bit_count < static_cast<uint32_t>(lzw_width)) {
      if (strip_in_pos >= strip_in_len) {
        strip_in_len = strip_input();
        strip_in_pos = 0;
        if (strip_in_len <= 0) return 1;
      }
      lzw_bits = (lzw_bits << 8) | strip_in[strip_in_pos++];
      lzw_bit_count += 8;
    }
    lzw_bit_count -= lzw_width;
    // Codes are packed with the highest bit first, so the oldest bits are at the top. Masking off
    // the used ones leaves at most 11 bits, and lzw_bits never holds more than 19.
    const int code = static_cast<int>((lzw_bits >> lzw_bit_count) & ((1u << lzw_width) - 1));
    lzw_bits &= (1u << lzw_bit_count) - 1;
    if (code == 257) {  // end of information
      lzw_done = 1;
      continue;
    }
    if (code == 256) {  // clear
      // Moving lzw_next back to 258 is enough to empty the table, as entries above it are
      // rewritten before they are used.
      lzw_next = 258, lzw_width = 9, lzw_old = -1;
      continue;
    }
    if (lzw_old < 0) {
      // After a clear only single bytes are defined. The first code adds no string, since there is
      // no previous one to extend.
      if (code > 255) return 1;
    } else if (code <= lzw_next && lzw_next < 4096) {
      // the new string: the previous one and the first byte of this one (of itself when
      // the code is the one being defined)
      lzw_prefix[lzw_next] = static_cast<uint16_t>(lzw_old);
      // With 65 as the previous code and 258 both next and just read, entry 258 gets prefix 65 and
      // last byte 65, and so decodes to two bytes of 65.
      lzw_suffix[lzw_next] = code < lzw_next ? lzw_first[code] : lzw_first[lzw_old];
      lzw_first[lzw_next] = lzw_first[lzw_old];
      // When code 510 has been defined, lzw_next is 511 and the width goes from 9 to 10 bits. At
      // 4096 the table is full: no strings are added, but codes still decode.
      ++lzw_next;
      // the code grows one code early, as TIFF writers do
      if (lzw_next == (1 << lzw_width) - 1 && lzw_width < 12) ++lzw_width;
    } else if (code >= lzw_next) {
      return 1;
    }
    // The chain of prefixes gives a string from its end, so its length is counted first and the
    // bytes are then stored backwards. Each prefix is smaller than its code, so the walk ends and
    // the string fits into the 4096 bytes of lzw_stack.
    int len = 1;
    for (int c = code; c > 255; c = lzw_prefix[c]) ++len;
    int at = len;
    for (int c = code;; c = lzw_prefix[c]) {
      lzw_stack[--at] = lzw_suffix[c];
      if (c <= 255) break;
    }
    lzw_stack_len = lzw_pending = len;
    lzw_old = code;
  }
  return 0;
}

// One row of an LZW or Deflate image, from the strip it lies in.
int tiff_class::strip_read(unsigned char *out, int count) {
  if (!strip_rows_left) {
    // Skips what the decoder left unread of the previous strip and any gap. Strips are taken
    // strictly in order.
    if (strip_index >= strip_count || skip_to(strip_offsets[strip_index])) return 1;
    strip_left = strip_counts[strip_index];
    const uint32_t first = strip_index * rows_per_strip;
    // The last strip may be shorter: with 1000 rows in strips of 64, strip 15 starts at row 960
    // and has 40.
    strip_rows_left = rows_per_strip < info.height - first ? rows_per_strip : info.height - first;
    ++strip_index;
    strip_in_pos = strip_in_len = 0;
    // Each strip is compressed on its own, so no table, bits or pending string may carry over.
    lzw_next = 258, lzw_width = 9, lzw_old = -1, lzw_pending = 0, lzw_done = 0, lzw_bits = lzw_bit_count = 0;
    if (zstream) {
      z_stream *z = static_cast<z_stream *>(zstream);
      // Starts a new zlib stream with the memory already allocated. Clearing avail_in drops
      // leftover input, so the first bytes come from the new strip.
      inflateReset(z);
      z->avail_in = 0;
    }
  }
  --strip_rows_left;
  if (compression == TIFF_LZW) return lzw_read(out, count);
  z_stream *z = static_cast<z_stream *>(zstream);
  // inflate() stops when the row is full and continues from there for the next row; unread input
  // stays in strip_in.
  z->next_out = out;
  z->avail_out = static_cast<uInt>(count);
  while (z->avail_out) {
    if (!z->avail_in) {
      const int n = strip_input();
      if (n <= 0) return 1;
      z->next_in = strip_in;
      z->avail_in = static_cast<uInt>(n);
    }
    const int r = inflate(z, Z_NO_FLUSH);
    // The end of the stream is fine only if it also completed this row.
    if (r == Z_STREAM_END) return z->avail_out ? 1 : 0;
    // Z_BUF_ERROR with no input left only means that the next block is needed; any other result
    // ends the row.
    if (r != Z_OK && !(r == Z_BUF_ERROR && !z->avail_in)) return 1;
  }
  return 0;
}

// Horizontal differencing: each sample was stored as the difference to the same sample
// of the pixel before.
void tiff_class::undo_predictor(unsigned char *r) {
  const int n = info.width * samples;
  // Runs from left to right in place, as each sample needs its restored neighbour. Sums wrap at
  // 256: 200 followed by a difference of 100 gives 44.
  if (sample_bytes == 1) {
    for (int i = samples; i < n; ++i) r[i] = static_cast<unsigned char>(r[i] + r[i - samples]);
    return;
  }
  // The samples are still in file byte order and must be added as 16-bit numbers, for a carry has
  // to reach the high byte: 00FF plus 0001 is 0100. Hence this runs before the reduction to 8
  // bits.
  const int hi = big_endian ? 0 : 1, lo = 1 - hi;
  for (int i = samples; i < n; ++i) {
    unsigned char *a = r + 2 * i, *b = r + 2 * (i - samples);
    const unsigned v = ((a[hi] << 8) | a[lo]) + ((b[hi] << 8) | b[lo]);
    a[hi] = static_cast<unsigned char>(v >> 8);
    a[lo] = static_cast<unsigned char>(v);
  }
}

// Strip bytes: from the held start of the file first, then from the source.
int tiff_class::data_read(unsigned char *out, int count) {
  int done = 0;
  // Its destructor adds the final value of done to file_pos on return, so the position also stays
  // right after a short read.
  struct count_position {
    uint64_t &pos;
    int &n;
    ~count_position() { pos += static_cast<uint64_t>(n); }
  } counted{file_pos, done};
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
  // A short read is remembered. Its bytes are still used, and only the request after them fails.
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

// PackBits: a control byte of 0 to 127 is followed by that many bytes plus one, and 129 to 255
// repeats the next byte. Input left in readahead is kept for the next row, but a run that crosses
// the end of a row is an error.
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
      // A literal run may go past the end of the buffer, so it is copied in pieces with refills
      // between them.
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
      // 254 means 3 copies of the next byte, 129 means 128.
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

// The row number is ignored: each call delivers the next row, so the caller must ask for them from
// top to bottom. out needs four bytes per pixel.
int tiff_class::get_scanline(int, unsigned char *out) {
  if (compression == TIFF_PACKBITS || streamed(compression)) {
    if (compression == TIFF_PACKBITS ? tiff_uncompress_line(stored_row, row) : strip_read(row, stored_row)) {
      g_os->errormessage("tiff_class::get_scanline: uncompress failed");
      return 1;
    }
  } else if (data_read(row, stored_row) < stored_row) {
    g_os->errormessage("tiff_class::get_scanline: fread failed");
    return 1;
  }
  if (predictor == 2) undo_predictor(row);
  if (sample_bytes == 2) {
    // 16-bit samples to 8 bits, rounded
    const int n = info.width * samples, hi = big_endian ? 0 : 1;
    // Works in place, since byte i is written only after samples up to i have been read. 128
    // becomes 0, 129 becomes 1 and 65535 becomes 255.
    for (int i = 0; i < n; ++i) {
      const unsigned v = (row[2 * i + hi] << 8) | row[2 * i + 1 - hi];
      row[i] = static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
    }
  }
  int w = info.width;
  if (samples == 3) {
    for (int i = 0; i < w; ++i) {
      // Byte 0 of a pixel is the place of the fourth sample; with three samples it is 0.
      out[4 * i] = 0;
      out[4 * i + 1] = row[3 * i];
      out[4 * i + 2] = row[3 * i + 1];
      out[4 * i + 3] = row[3 * i + 2];
    }
  } else {
    for (int i = 0; i < w; ++i) {
      const unsigned char *s = row + 4 * i;
      unsigned char *d = out + 4 * i;
      // The fourth sample, black in CMYK or the extra one in RGB, moves to the front.
      d[0] = s[3];
      d[1] = s[0];
      d[2] = s[1];
      d[3] = s[2];
    }
  }
  return 0;
}

// Accepted images have no palette, so the argument is left untouched.
int tiff_class::get_palette(unsigned char **) { return -999; }

// Pointers are cleared after they are freed, so a second call, such as the destructor's, does
// nothing more.
int tiff_class::close() {
  if (strip_offsets) g_support->memfree(strip_offsets);
  if (strip_counts) g_support->memfree(strip_counts);
  strip_offsets = strip_counts = nullptr;
  strip_count = 0;
  if (strip_in) g_support->memfree(strip_in);
  strip_in = nullptr;
  if (lzw_prefix) g_support->memfree(lzw_prefix);
  if (lzw_suffix) g_support->memfree(lzw_suffix);
  lzw_prefix = nullptr;
  lzw_suffix = lzw_first = lzw_stack = nullptr;
  if (zstream) {
    // inflateEnd() must come before the memory is freed, as it releases what zlib attached to the
    // stream.
    inflateEnd(static_cast<z_stream *>(zstream));
    g_support->memfree(zstream);
    zstream = nullptr;
  }
  if (held) g_support->memfree(held);
  if (readahead) g_support->memfree(readahead);
  if (row) g_support->memfree(row);
  held = readahead = row = nullptr;
  held_len = held_size = 0;
  return 0;
}
