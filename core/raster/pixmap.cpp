// pixmap_class: the reader front end, and the push-back source it reads from.
#include "core/raster/pixmap.h"

#include <cstring>

#include "core/os/core.h"

// Reads images from a file or a callback through one byte source that can take bytes back.
// pixmap_class::open reads 16 bytes, picks a reader by its signature, pushes the bytes back and
// lets the reader parse from the start. Lines then pass from the reader into a line buffer, from
// which get_scanline returns the part inside the window. The count of consumed lines links
// set_window, get_scanline and close. A source must be attached before open, and it has to outlive
// the reader, which keeps reading from it until close.
pixmap_source::pixmap_source()
    : callback(nullptr), user(nullptr), is_callback(0), end_flag(0), file(nullptr), pushback(nullptr),
      pushback_pos(0), pushback_count(0), pushback_size(0) {}

pixmap_source::~pixmap_source() {
  // Only the push-back buffer belongs to the source; a FILE handed to set_file is not closed here.
  if (pushback) g_support->memfree(pushback);
}

void pixmap_source::set_file(FILE *f) {
  file = f;
  is_callback = 0;
}

void pixmap_source::set_callback(pixmap_read_callback cb, void *u) {
  callback = cb;
  user = u;
  is_callback = 1;
}

int pixmap_source::at_end() {
  // Pushed-back bytes count as unread data even when the file or callback behind them has ended.
  if (pushback_count > 0) return 0;
  if (is_callback) return end_flag;
  // feof turns true only after a read has run into the end, so a file read exactly to its last
  // byte is not yet at its end here.
  return !file || feof(file);
}

int pixmap_source::read(void *destination, int count) {
  unsigned char *out = static_cast<unsigned char *>(destination);
  if (count <= 0) return 0;
  int done = 0;
  // Pushed-back bytes go out first, and the file or callback supplies only the remainder. With 4
  // pending and 10 wanted, 4 are copied and 6 are then requested.
  if (pushback_count > 0) {
    int n = pushback_count < count ? pushback_count : count;
    memcpy(out, pushback + pushback_pos, n);
    pushback_pos += n;
    pushback_count -= n;
    if (pushback_count == 0) pushback_pos = 0;
    done = n;
  }
  if (done == count) return done;
  if (!is_callback) {
    if (!file) return done;
    return done + static_cast<int>(fread(out + done, 1, count - done, file));
  }
  // Only a negative return ends the data, and for good. A return of 0 or a short count makes the
  // loop ask again for what is still lacking.
  while (done < count && !end_flag) {
    int n = callback(out + done, count - done, user);
    if (n < 0) {
      end_flag = 1;
      break;
    }
    if (n > count - done) n = count - done;  // a callback never hands out more than asked
    done += n;
  }
  return done;
}

// Drops the newline and reads an overlong line to its end while storing only what fits: with size
// 4, "abcdef" leaves "abc" and returns 3. The buffer is terminated and filled even when -1 reports
// that the source is at its end after this line.
int pixmap_source::read_line(char *buffer, int size) {
  int stored = 0;
  for (;;) {
    unsigned char c;
    if (read(&c, 1) != 1) break;
    if (c == '\n') break;
    if (stored < size - 1) buffer[stored++] = static_cast<char>(c);
  }
  if (size > 0) buffer[stored] = 0;
  return at_end() ? -1 : stored;
}

// Puts bytes in front of whatever is still pending, so the next read returns them first: 16 bytes
// pushed onto 4 pending ones make a buffer of 20. If allocation fails, the earlier push-back is
// untouched.
int pixmap_source::filerewind(const unsigned char *bytes, int count) {
  if (count <= 0) return 0;
  int64_t total = static_cast<int64_t>(pushback_count) + count;
  if (total > 0x7FFFFFFF) return -1;
  unsigned char *fresh =
      static_cast<unsigned char *>(g_support->newmem(static_cast<uint32_t>(total), "internal_pixmap::filerewind: rewind_buffer"));
  if (!fresh) {
    g_os->errormessage("internal_picmap::filerewind: out of mem");
    return -1;
  }
  memcpy(fresh, bytes, count);
  if (pushback_count > 0) memcpy(fresh + count, pushback + pushback_pos, pushback_count);
  // Freed only after the pending bytes have been copied out of it.
  if (pushback) g_support->memfree(pushback);
  pushback = fresh;
  pushback_pos = 0;
  pushback_count = static_cast<int>(total);
  pushback_size = static_cast<int>(total);
  return 0;
}

// The base methods report success without producing data, and info starts zeroed; the format
// readers supply the real behaviour.
internal_pixmap_class::internal_pixmap_class() : source(nullptr) { memset(&info, 0, sizeof info); }
internal_pixmap_class::~internal_pixmap_class() {}
int internal_pixmap_class::open(pixmap_source *) { return 0; }
int internal_pixmap_class::close() { return 0; }
pixmap_info *internal_pixmap_class::get_info() { return &info; }
int internal_pixmap_class::get_scanline(int, unsigned char *) { return 0; }
int internal_pixmap_class::get_palette(unsigned char **) { return 0; }

// Copies count bits, highest bit first, so that bit src_bit of the source becomes the top bit of
// dst. For src_bit 3 and count 10, the first byte is src[0] << 3 joined with src[1] >> 5, and the
// second is src[1] << 3.
void pixmap_copy_bits(unsigned char *dst, const unsigned char *src, int src_bit, int count) {
  if (count <= 0) return;
  src += src_bit >> 3;
  int shift = src_bit & 7;
  int bytes = (count + 7) >> 3;
  if (shift == 0) {
    memcpy(dst, src, bytes);
  } else {
    // the last source byte is read only when bits of it are needed
    int src_bytes = (shift + count + 7) >> 3;
    for (int i = 0; i < bytes; ++i) {
      unsigned v = static_cast<unsigned>(src[i]) << shift;
      if (i + 1 < src_bytes) v |= src[i + 1] >> (8 - shift);
      dst[i] = static_cast<unsigned char>(v);
    }
  }
  // Clears the unused low bits of the last byte: for count 10, two bits remain and the mask is
  // 0xC0.
  if (count & 7) dst[bytes - 1] &= static_cast<unsigned char>(0xFF00 >> (count & 7));
}

pixmap_class::pixmap_class()
    : source(nullptr), reader(nullptr), info(nullptr), window_x(0), window_y(0), window_width(0), window_height(0),
      consumed(0), line_buffer(nullptr), shift_buffer(nullptr), missing(false) {}

pixmap_class::~pixmap_class() {
  // close must come first, since it may still read the remaining lines through the source that
  // detach deletes.
  close();
  detach();
}

int pixmap_class::attach_file(FILE *file) {
  detach();
  source = new pixmap_source();
  source->set_file(file);
  return 0;
}

int pixmap_class::attach_callback(pixmap_read_callback callback, void *user) {
  detach();
  source = new pixmap_source();
  source->set_callback(callback, user);
  return 0;
}

void pixmap_class::detach() {
  delete source;
  source = nullptr;
}

static uint32_t u32le(const unsigned char *p) {
  // The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
  // not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int pixmap_class::open() {
  if (!source) return RES_END_OF_DATA;
  // Closing an image that is still open reads its remaining lines, which moves the source past
  // them before the next header is read.
  if (reader) close();
  missing = false;
  unsigned char head[16];
  if (source->at_end() || source->read(head, 16) < 16) {
    g_os->printlogfile("pixmap_class::open: end of file reached");
    return RES_END_OF_DATA;
  }
  internal_pixmap_class *r = nullptr;
  if (head[0] == 0x0A && head[1] <= 5)
    r = new pcx_class();
  else if (head[0] == 'B' && head[1] == 'M')
    r = new bmp_class();
  else if (head[0] == 'P' && head[1] >= '1' && head[1] <= '7')
    r = new pbm_class();
  else if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))
    r = new tiff_class();
  if (!r) {
    g_os->errormessage("pixmap_class::open: unknown file format %lx %lx %lx %lx", static_cast<int>(u32le(head)),
                       static_cast<int>(u32le(head + 4)), static_cast<int>(u32le(head + 8)),
                       static_cast<int>(u32le(head + 12)));
    return 1;
  }
  // The reader expects to parse its own header, so the 16 bytes go back. This works for a callback
  // too, where seeking is impossible.
  if (source->filerewind(head, 16) != 0) {
    g_os->errormessage("pixmap_class::open: fseek failed - can't rewind");
    delete r;
    return 1;
  }
  int result = r->open(source);
  if (result != 0) {
    delete r;  // frees what the reader allocated; a failed image is not closed
    return result;
  }
  pixmap_info *inf = r->get_info();
  // the readers bound width, bits and line length, so these sizes cannot wrap
  int64_t size = ((static_cast<int64_t>(inf->bits_per_pixel) * inf->width + 7) / 8 + 3) & ~int64_t(3);
  if (size < inf->bytes_per_line) size = (static_cast<int64_t>(inf->bytes_per_line) + 3) & ~int64_t(3);
  if (size < 4) size = 4;
  if (size > PIXMAP_MAX_LINE + 8) {
    delete r;
    return 1;
  }
  line_buffer = static_cast<unsigned char *>(g_support->newmem(static_cast<uint32_t>(size), "pixmap::open: pixmap_buffer"));
  shift_buffer =
      static_cast<unsigned char *>(g_support->newmem(static_cast<uint32_t>(size + 1), "pixmap::open: bitshift_buffer"));
  if (!line_buffer || !shift_buffer) {
    if (line_buffer) g_support->memfree(line_buffer);
    if (shift_buffer) g_support->memfree(shift_buffer);
    line_buffer = shift_buffer = nullptr;
    delete r;
    return RES_NO_MEMORY;
  }
  // Set only once everything has succeeded; a non-null reader therefore means that info and both
  // buffers are valid, which the other methods rely on.
  reader = r;
  info = inf;
  window_x = 0;
  window_y = 0;
  window_width = inf->width;
  window_height = inf->height;
  consumed = 0;
  return 0;
}

pixmap_info *pixmap_class::get_info() { return reader ? info : nullptr; }

int pixmap_class::set_window(int x, int y, int width, int height) {
  // The window is fixed once a line has been read, because lines cannot be read again.
  if (!reader || consumed > 0) return 1;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x > info->width) x = info->width;
  if (y > info->height) y = info->height;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // Compared with the space left rather than by adding x and width, which could overflow. For an
  // image 100 wide, x = 90 and width = 50 give 10. A negative x moves to 0 without shortening the
  // width.
  if (width > info->width - x) width = info->width - x;
  if (height > info->height - y) height = info->height - y;
  window_x = x;
  window_y = y;
  window_width = width;
  window_height = height;
  return 0;
}

// Returns the next window line, or null after the last one or a failed read. The pointer leads
// into a buffer owned here, which the next call overwrites.
unsigned char *pixmap_class::get_scanline(int unused) {
  if (!reader || missing) return nullptr;
  // Lines above the window still have to be read and dropped, as the reader delivers them in
  // sequence.
  while (consumed < window_y) {
    // A failure is remembered, so later calls return null without touching the reader until
    // another image is opened.
    if (reader->get_scanline(unused, line_buffer) != 0) return missing = true, nullptr;
    ++consumed;
  }
  if (consumed >= window_y + window_height) return nullptr;
  if (reader->get_scanline(unused, line_buffer) != 0) return missing = true, nullptr;
  ++consumed;
  if (info->bits_per_pixel == 1) {
    // A 1-bit window may start inside a byte, so its bits are moved to a byte boundary in the
    // second buffer.
    pixmap_copy_bits(shift_buffer, line_buffer, window_x, window_width);
    return shift_buffer;
  }
  // For 24 bits per pixel and window_x 10, the line starts 30 bytes in.
  return line_buffer + static_cast<int64_t>(window_x) * info->bits_per_pixel / 8;
}

int pixmap_class::get_palette(unsigned char **palette) {
  if (!reader) return -999;
  return reader->get_palette(palette);
}

void pixmap_class::close() {
  if (!reader) return;
  // Reads the lines nobody asked for, including those below the window, so that a following image
  // in the same source can be opened. A failed read ends this.
  while (consumed < info->height && !missing) {
    if (reader->get_scanline(0, line_buffer) != 0) missing = true;
    ++consumed;
  }
  reader->close();
  delete reader;
  reader = nullptr;
  // The info came from the reader just deleted, so pointers obtained through get_info are invalid
  // from here on.
  info = nullptr;
  g_support->memfree(line_buffer);
  g_support->memfree(shift_buffer);
  line_buffer = shift_buffer = nullptr;
}
