// Line conversion with the pixel cache, the non-white span of each line, scaling to
// the output width and the page's ink sums.
#include "core/raster/color.h"

#include <cstring>

#include "core/os/core.h"

namespace {

// The first component lands in the low bits whatever the byte order of the host. The cast before
// the shift keeps a high component from being shifted into the sign of an int.
inline uint32_t load_key(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t load_key(const uint16_t *p) {
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 16 | static_cast<uint64_t>(p[2]) << 32 |
         static_cast<uint64_t>(p[3]) << 48;
}

// the keys of one pixel width
template <typename K>
struct key_set {
  // The mask is applied to a pixel's key before it is compared with white, black or a cache slot.
  K mask, white, black;
};

template <typename K>
key_set<K> keys_for(int cmyk, int white_channel_mode) {
  const int bits = sizeof(K) * 2;  // bits per component: 8 or 16
  const K one = (static_cast<K>(1) << bits) - 1;
  key_set<K> k;
  // For 8-bit components one is 0xFF. Without cmyk the mask clears the first component, white is
  // 0xFFFFFF00 and black is 0; with cmyk white is 0 and black is 0xFF, the first component full.
  // In white channel mode the first component counts, so it must be 0 for a pixel to pass as white
  // or black.
  k.mask = cmyk || white_channel_mode ? ~static_cast<K>(0) : ~one;
  k.white = cmyk ? 0 : ~one;
  k.black = cmyk ? one : 0;
  return k;
}

// One pixel's channels copied as moves: the sanitizer build checks them in place, where a
// memcpy of a few bytes would be a call into its checked copy for every pixel.
template <int N>
inline void copy_channels(uint16_t *dst, const uint16_t *src) {
  for (int c = 0; c < N; ++c) dst[c] = src[c];
}

}  // namespace

color_class::color_class() {
  x_offset = 0;
  capacity = 0;
  buffer_size = 0;
  color_buffer = scaled_buffer = nullptr;
  table = nullptr;
  channels = 4;
  cache_keys8 = nullptr;
  cache_values8 = nullptr;
  cache_keys16 = nullptr;
  cache_values16 = nullptr;
  slot_stretch = nullptr;
  stretch_id = 1;
  memset(white_values, 0, sizeof white_values);
  memset(black_values, 0, sizeof black_values);
  white_count = black_count = leading_white = white_run = 0;
  memset(&line_info, 0, sizeof line_info);
  pixel_total = 0;
  page_white = page_black = same_as_left = cache_hits = cache_misses = 0;
  memset(dot_sums, 0, sizeof dot_sums);
  memset(overflows, 0, sizeof overflows);
  input_mode = 0;
  white_channel_mode = 0;
  overlay = 0;
  bits_in_byte = nullptr;
}

color_class::~color_class() { free_buffers(); }

// Clearing the pointers lets begin_page, end_page and the destructor call this in any order. The
// table is not among the blocks: the object only borrows it.
void color_class::free_buffers() {
  void *blocks[] = {color_buffer, scaled_buffer, cache_keys8,   cache_values8,
                    cache_keys16, cache_values16, bits_in_byte, slot_stretch};
  for (void *b : blocks)
    if (b) g_support->memfree(b);
  color_buffer = scaled_buffer = nullptr;
  cache_keys8 = nullptr;
  cache_values8 = nullptr;
  cache_keys16 = nullptr;
  cache_values16 = nullptr;
  bits_in_byte = nullptr;
  slot_stretch = nullptr;
}

// Must come before begin_page, which sizes the buffers by channels and converts white and black
// through this table. A null table leaves the earlier mode and channel count in place, and lines
// then come back as empty.
int color_class::set_table(table_class *t) {
  table = t;
  if (!t) return RES_OK;
  input_mode = static_cast<uint8_t>(t->get_flags() & TABLE_INPUT_MASK);
  channels = t->get_num_channels();
  overlay = static_cast<int32_t>(t->get_flags() & TABLE_OVERLAY_MASK);
  white_channel_mode = t->get_dtf_mode() ? 1 : 0;
  // Replaces the overlay taken from the flags, so that finish_line reports the full width and no
  // line passes as all white.
  if (t->get_dtf_white_mode() == 4 || t->is_absolute_intent()) overlay = 0x30000;
  return RES_OK;
}

int color_class::begin_page(uint32_t offset, uint32_t cap) {
  free_buffers();
  x_offset = offset;
  capacity = cap ? cap : 1;
  // At least four values per pixel are reserved even for fewer channels, because downscaling keeps
  // input pixels of up to 8 bytes in scaled_buffer. 5000 pixels with 6 channels take 60000 bytes.
  const uint64_t bytes = static_cast<uint64_t>(capacity) * (channels > 4 ? channels : 4) * 2;
  if (bytes > 0x7FFF0000u) return RES_NO_MEMORY;
  buffer_size = static_cast<int32_t>(bytes);
  color_buffer = static_cast<uint16_t *>(g_support->newmem(static_cast<uint32_t>(bytes), "coloc_c::begin_p(color_buffer)"));
  scaled_buffer = static_cast<uint16_t *>(g_support->newmem(static_cast<uint32_t>(bytes), "coloc_c::begin_p(scaled_buffer)"));
  if (!color_buffer || !scaled_buffer) return RES_NO_MEMORY;
  memset(color_buffer, 0, bytes);
  memset(scaled_buffer, 0, bytes);
  return alloc_cache();
}

int color_class::alloc_cache() {
  pixel_total = 0;
  page_white = page_black = same_as_left = cache_hits = cache_misses = 0;
  memset(dot_sums, 0, sizeof dot_sums);
  memset(overflows, 0, sizeof overflows);
  const uint32_t n = static_cast<uint32_t>(channels > 0 ? channels : 1);
  cache_values8 = static_cast<uint16_t *>(g_support->newmem(COLOR_CACHE_SLOTS * n * 2, "color_c::alloc_c(cachechannels)"));
  cache_keys8 = static_cast<uint32_t *>(g_support->newmem(COLOR_CACHE_SLOTS * 4, "color_c::alloc_c(cacheindex)"));
  cache_values16 = static_cast<uint16_t *>(g_support->newmem(COLOR_CACHE_SLOTS * n * 2, "color_c::alloc_c(cachechannels_16)"));
  cache_keys16 = static_cast<uint64_t *>(g_support->newmem(COLOR_CACHE_SLOTS * 8, "color_c::alloc_c(cacheindex_16)"));
  slot_stretch = static_cast<uint32_t *>(g_support->newmem(COLOR_CACHE_SLOTS * 4, "color_c::alloc_c(cachestretch)"));
  if (!cache_values8 || !cache_keys8 || !cache_values16 || !cache_keys16 || !slot_stretch) return RES_NO_MEMORY;
  // Slots marked 0 and a stretch number starting at 1 mean that no slot looks used at the start of
  // the page.
  memset(slot_stretch, 0, COLOR_CACHE_SLOTS * 4);
  stretch_id = 1;
  memset(cache_values8, 0, COLOR_CACHE_SLOTS * n * 2);
  memset(cache_values16, 0, COLOR_CACHE_SLOTS * n * 2);
  // A zeroed slot would match key 0, but key 0 is white with cmyk input and black otherwise, and
  // convert_pixels handles both before it looks in the cache.
  memset(cache_keys8, 0, COLOR_CACHE_SLOTS * 4);
  memset(cache_keys16, 0, COLOR_CACHE_SLOTS * 8);
  memset(white_values, 0, sizeof white_values);
  memset(black_values, 0, sizeof black_values);
  if (table) {
    // These colours must agree with keys_for. Their 8-bit results also serve lines of 16-bit
    // pixels.
    if (input_mode == 1) {
      table->convert_color8(255, 0, 0, 0, black_values);
      table->convert_color8(0, 0, 0, 0, white_values);
    } else {
      table->convert_color8(0, 0, 0, 0, black_values);
      table->convert_color8(0, 255, 255, 255, white_values);
    }
    // Without an overlay or a white channel, paper white prints no ink whatever the table returns
    // for it.
    if (!overlay && !white_channel_mode) memset(white_values, 0, sizeof white_values);
  }
  return RES_OK;
}

void color_class::add_dots(int c, uint64_t amount) {
  // the sum stays below 2^31; every 2^31 taken off is counted
  uint64_t total = static_cast<uint64_t>(dot_sums[c]) + amount;
  // With 2147483000 in the sum and 1000 added, one overflow is counted and 352 stays. channel_ink
  // puts the two parts together again.
  overflows[c] += static_cast<int32_t>(total >> 31);
  dot_sums[c] = static_cast<int32_t>(total & 0x7FFFFFFFu);
}

// Cache misses are not converted one by one: the pixels of a stretch of the line are
// classified first (white, black, as the left neighbour, cache hit, miss) and the misses
// of the stretch are converted together. A stretch ends before a miss would refill a
// slot that one of its pixels already reads, so every pixel gets what the slot held at
// its turn, as with conversion pixel by pixel.
template <int N, typename P>
uint32_t color_class::convert_pixels(const P *pixels, uint32_t count) {
  using K = decltype(load_key(pixels));
  const key_set<K> keys = keys_for<K>(input_mode == 1, white_channel_mode);
  K *cache_keys;
  uint16_t *cache_values;
  if constexpr (sizeof(K) == 4) {
    cache_keys = cache_keys8;
    cache_values = cache_values8;
  } else {
    cache_keys = cache_keys16;
    cache_values = cache_values16;
  }
  constexpr uint32_t kStretch = 64;
  const uint16_t *result_of[kStretch];
  const P *miss_pixel[kStretch];
  uint16_t *miss_slot[kStretch];
  uint16_t converted[kStretch][TABLE_CHANNELS];
  uint32_t stretch = 0, misses_now = 0;

  uint16_t *dst = color_buffer;
  uint64_t sums[N] = {};
  uint32_t whites = 0, blacks = 0, leading = 0, run = 0;
  int32_t same = 0, hits = 0, misses = 0;
  // Starting at white means the first pixel cannot pass as a repeat: a white one is taken by the
  // white test and another one differs.
  K previous_key = keys.white;
  const uint16_t *previous = white_values;
  int32_t previous_slot = -1;
  // the stretch's misses converted, then its results copied out
  auto flush = [&]() {
    // Results are pointers into the cache, so the missed slots must be filled before the loop
    // below copies from them.
    if (misses_now) {
      if constexpr (sizeof(K) == 4)
        table->convert_color8_run(miss_pixel, misses_now, converted);
      else
        table->convert_color16_run(miss_pixel, misses_now, converted);
      for (uint32_t j = 0; j < misses_now; ++j) copy_channels<N>(miss_slot[j], converted[j]);
    }
    for (uint32_t j = 0; j < stretch; ++j, dst += N) {
      const uint16_t *r = result_of[j];
      // White and black are left out here and added after the line as count times value.
      if (r != white_values && r != black_values)
        for (int c = 0; c < N; ++c) sums[c] += r[c];
      copy_channels<N>(dst, r);
    }
    stretch = misses_now = 0;
    // A new number releases the marks of all slots at once, without clearing slot_stretch.
    ++stretch_id;
  };
  for (uint32_t i = 0; i < count; ++i, pixels += 4) {
    const K key = load_key(pixels) & keys.mask;
    const uint16_t *result;
    int32_t slot_used = -1;
    if (key == keys.white) {
      ++whites;
      // Until the first pixel that is not white, whites count as leading. From then on run is 1
      // plus the whites since the last such pixel, so at the end of the line it gives the trailing
      // whites.
      if (run == 0)
        ++leading;
      else
        ++run;
      result = white_values;
    } else {
      run = 1;
      if (key == keys.black) {
        ++blacks;
        result = black_values;
      } else if (key == previous_key) {
        ++same;
        result = previous;
        slot_used = previous_slot;
      } else {
        const uint32_t slot = static_cast<uint32_t>(key % COLOR_CACHE_SLOTS);
        uint16_t *values = cache_values + slot * N;
        if (cache_keys[slot] == key) {
          ++hits;
        } else {
          ++misses;
          // The slot still holds a result that an earlier pixel of this stretch points to.
          // Flushing copies that result out before the key and values are replaced, and also
          // resets misses_now, which indexes the arrays below.
          if (slot_stretch[slot] == stretch_id) flush();
          // The key is entered before the values exist. A later pixel of the stretch with the same
          // key then counts as a hit and reads the values once flush has filled them.
          cache_keys[slot] = key;
          miss_pixel[misses_now] = pixels;
          miss_slot[misses_now++] = values;
        }
        result = values;
        slot_used = static_cast<int32_t>(slot);
      }
    }
    // A repeat of the left neighbour marks its slot as well: a flush may have come between the two
    // pixels, and the new stretch must know that the slot is in use.
    if (slot_used >= 0) slot_stretch[slot_used] = stretch_id;
    previous_key = key;
    previous = result;
    previous_slot = slot_used;
    result_of[stretch++] = result;
    if (stretch == kStretch) flush();
  }
  // Converts and copies the last, shorter stretch; with nothing pending both loops run zero times.
  flush();
  for (int c = 0; c < N; ++c)
    sums[c] += static_cast<uint64_t>(whites) * white_values[c] + static_cast<uint64_t>(blacks) * black_values[c];
  for (int c = 0; c < N; ++c) add_dots(c, sums[c]);
  white_count = static_cast<int32_t>(whites);
  black_count = static_cast<int32_t>(blacks);
  leading_white = static_cast<int32_t>(leading);
  white_run = static_cast<int32_t>(run);
  same_as_left += same;
  cache_hits += hits;
  cache_misses += misses;
  return count;
}

uint32_t color_class::convert_any(const void *pixels, uint32_t count, int wide) {
  white_count = black_count = leading_white = white_run = 0;
  // Without a table or buffers the line is reported as all white with an empty span, and its
  // pixels do not enter the page total.
  if (!table || !color_buffer || channels <= 0 || !pixels) {
    memset(&line_info, 0, sizeof line_info);
    line_info.all_white = line_info.white_or_black = 1;
    return 0;
  }
  if (count > capacity) {
    if (channels == 4 || wide) g_os->errormessage("color_class::convert_line: line too long");
    count = capacity;
  }
#define ORV_COLOR_CASE(n)                                                                     \
  case n:                                                                                     \
    if (wide)                                                                                 \
      convert_pixels<n>(static_cast<const uint16_t *>(pixels), count);                       \
    else                                                                                      \
      convert_pixels<n>(static_cast<const uint8_t *>(pixels), count);                        \
    break;
  // Turns the channel count into a template argument, so that the per-channel loops have a fixed
  // length.
  switch (channels) {
    ORV_COLOR_CASE(1)
    ORV_COLOR_CASE(2)
    ORV_COLOR_CASE(3)
    ORV_COLOR_CASE(4)
    ORV_COLOR_CASE(5)
    ORV_COLOR_CASE(6)
    ORV_COLOR_CASE(7)
    ORV_COLOR_CASE(8)
    ORV_COLOR_CASE(9)
    ORV_COLOR_CASE(10)
    ORV_COLOR_CASE(11)
    ORV_COLOR_CASE(12)
    default:
      break;
  }
#undef ORV_COLOR_CASE
  finish_line(count);
  return count;
}

void color_class::finish_line(uint32_t count) {
  pixel_total += count;
  page_white += white_count;
  page_black += black_count;
  // An all-white line has a run of 0, and setting it to 1 makes the length below 0. For 10 pixels
  // with 3 white at each end, leading is 3 and the run is 4, so the span starts at 3 and is 10 - 3
  // - 4 + 1 = 4 long.
  if (white_run == 0) white_run = 1;
  line_info.span_length = static_cast<uint32_t>(static_cast<int64_t>(count) - leading_white - white_run + 1);
  line_info.span_start = line_info.span_length ? static_cast<uint32_t>(leading_white) : 0;
  line_info.all_white = static_cast<int32_t>(count) == white_count ? 1 : 0;
  line_info.white_or_black = static_cast<int32_t>(count) == white_count + black_count ? 1 : 0;
  if (overlay) {
    line_info.white_or_black = 0;
    if (overlay == 0x20000 || overlay == 0x30000) {
      line_info.span_start = 0;
      line_info.span_length = count;
    }
    if (overlay == 0x30000) line_info.all_white = 0;
  }
}

// The result is the object's own buffer, which the next conversion overwrites.
uint16_t *color_class::convert_line(const void *pixels, uint32_t count, int wide) {
  convert_any(pixels, count, wide);
  return color_buffer;
}

uint16_t *color_class::convert_line_scaled(const void *pixels, uint32_t count, uint32_t width, const int16_t *repeat,
                                           int wide) {
  if (!repeat || count == width) return convert_line(pixels, count, wide);
  if (count < width) {
    const uint32_t done = convert_any(pixels, count, wide);
    scale_up_line(done, width, repeat);
    if (done) {
      const uint64_t start = line_info.span_start, length = line_info.span_length;
      // The start is rounded down and the end up, so the scaled span cannot lose an edge pixel.
      // Going from 1000 to 1500 pixels, a span at 101 of length 10 starts at 151 and ends before
      // 167, which makes 16.
      const uint64_t s2 = static_cast<uint64_t>(width) * start / done;
      line_info.span_start = static_cast<uint32_t>(s2);
      line_info.span_length = static_cast<uint32_t>((static_cast<uint64_t>(width) * (start + length) + done - 1) / done - s2);
    }
    return scaled_buffer;
  }
  // downscaling: keep the pixels whose entry is not negative, then convert them
  const uint32_t pixel_bytes = wide ? 8 : 4;
  const uint32_t room = static_cast<uint32_t>(buffer_size) / pixel_bytes;
  const uint8_t *src = static_cast<const uint8_t *>(pixels);
  // scaled_buffer serves as scratch for the kept input pixels here, and the converted line goes to
  // color_buffer. That is why this path returns the other buffer than upscaling does. Ink is
  // counted for the kept pixels alone.
  uint8_t *dst = reinterpret_cast<uint8_t *>(scaled_buffer);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count && kept < room; ++i)
    if (repeat[i] >= 0) memcpy(dst + static_cast<size_t>(kept++) * pixel_bytes, src + static_cast<size_t>(i) * pixel_bytes, pixel_bytes);
  if (kept != width) g_os->errormessage("color_class::convert_line_scaled: wrong scaling (case downscaling)");
  convert_any(scaled_buffer, kept < width ? kept : width, wide);
  return color_buffer;
}

void color_class::scale_up_line(uint32_t count, uint32_t width, const int16_t *repeat) {
  if (!scaled_buffer || !color_buffer || channels <= 0) return;
  const uint32_t n = static_cast<uint32_t>(channels);
  const uint32_t limit = width < capacity ? width : capacity;
  uint32_t produced = 0;
  const uint16_t *src = color_buffer;
  uint16_t *dst = scaled_buffer;
  // a copy of a known size is a few moves, not a call
  auto repeat_pixels = [&](auto copy) {
    // An entry r writes its pixel r + 1 times and a negative entry drops it: entries 1, 0, 1 turn
    // three pixels into five. The limit stops the writing at the end of the buffer even if the
    // entries ask for more.
    for (uint32_t i = 0; i < count; ++i, src += n) {
      for (int r = repeat[i]; r >= 0 && produced < limit; --r, ++produced, dst += n) copy(dst, src);
    }
  };
  if (n == 6) repeat_pixels(copy_channels<6>);
  else if (n == 4) repeat_pixels(copy_channels<4>);
  else if (n == 3) repeat_pixels(copy_channels<3>);
  else repeat_pixels([n](uint16_t *d, const uint16_t *s) { memcpy(d, s, size_t{n} * 2); });
  if (produced != width)
    g_os->errormessage(n == 4 ? "color_class::scale_up_line: wrong scaling (4 channels)"
                              : "color_class::scale_up_line: wrong scaling (any channels)");
}

// Scales what the last conversion left in color_buffer, so convert_line has to come first. The
// line info keeps describing the unscaled line.
uint16_t *color_class::scale_line(uint32_t count, uint32_t width, const int16_t *repeat) {
  if (repeat) scale_up_line(count < capacity ? count : capacity, width, repeat);
  return scaled_buffer;
}

void color_class::count_bitmap_dots(const uint8_t *line, uint32_t count) {
  if (!bits_in_byte) {
    bits_in_byte = static_cast<uint8_t *>(g_support->newmem(256, "color: bits_in_byte table"));
    if (!bits_in_byte) return;
    for (int i = 0; i < 256; ++i) bits_in_byte[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
  }
  // Blank lines, passed as null, still count as pixels and so lower the coverage.
  pixel_total += count;
  if (!line) return;
  uint64_t dots = 0;
  for (uint32_t i = 0; i < count / 8; ++i) dots += bits_in_byte[line[i]];
  // A dot counts as full ink, 32767, on channel 0.
  add_dots(0, dots * 32767);
}

int color_class::channel_ink(int c) const {
  if (pixel_total < 1000) return 0;
  // The shift by 15 turns ink into full dots, and an overflow of 2^31 is worth 65536 of them. Two
  // million pixels with one million full dots give 15 overflows and a rest of 16929 dots, 999969
  // in all; divided by 2000 that is 499 per mille. Below 1000 pixels the divisor would be 0, hence
  // the early return.
  const int64_t value = ((static_cast<int64_t>(dot_sums[c]) >> 15) + static_cast<int64_t>(overflows[c]) * 65536) / (pixel_total / 1000);
  return static_cast<int>(value);
}

void color_class::get_ink_usage(ink_usage_record *record) const {
  if (!record) return;
  // Channels beyond the page's count read as 0. The record's last two fields are left as they
  // were.
  memset(record->channel, 0, sizeof record->channel);
  record->pixel_total = pixel_total;
  for (int c = 0; c < channels && c < ACCESS_MAX_CHANNELS; ++c) record->channel[c] = channel_ink(c);
}

void color_class::end_page() {
  if (pixel_total >= 1000) {
    int total = 0;
    for (int c = 0; c < channels && c < ACCESS_MAX_CHANNELS; ++c) {
      const int v = channel_ink(c);
      g_os->printlogfile("Color %d sum: %d", c, v);
      total += v;
    }
    g_os->printlogfile("total sum: %d", total);
  }
  // The sums and the pixel total are not cleared here, so get_ink_usage still works until the next
  // begin_page.
  free_buffers();
}
