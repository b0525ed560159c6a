#include "core/raster/dither.h"

#include <algorithm>
#include <cstring>

#include "core/os/core.h"

namespace {

const int kBlack = 4, kCyan = 5, kMagenta = 6;

// Fine (dispersed), coarse (clustered) and the bitmap road's 8 x 8 patterns.
const uint8_t kBitmapPattern[8][8] = {
    {87, 222, 121, 247, 96, 230, 129, 251}, {154, 20, 188, 54, 163, 29, 197, 62},
    {104, 239, 71, 205, 112, 243, 79, 213}, {171, 37, 137, 4, 179, 45, 146, 12},
    {100, 234, 133, 251, 91, 226, 125, 247}, {167, 33, 201, 66, 158, 25, 193, 58},
    {117, 243, 83, 217, 108, 239, 75, 209}, {183, 50, 150, 16, 175, 41, 142, 8},
};

inline uint8_t entry_code(uint32_t e) { return static_cast<uint8_t>(e); }
inline uint32_t entry_value(uint32_t e) { return (e >> 8) & 0xFF; }
inline uint32_t entry_amplitude(uint32_t e) { return (e >> 16) & 0xFF; }
inline uint32_t entry_weight(uint32_t e) { return e >> 24; }
inline uint32_t make_entry(uint32_t code, uint32_t value, uint32_t amplitude, uint32_t weight) {
  return (code & 0xFF) | ((value & 0xFF) << 8) | ((amplitude & 0xFF) << 16) | ((weight & 0xFF) << 24);
}

// The level-table index of a positive value x: 256 + (x - 1) / 256, arithmetic shift.
inline int32_t level_index(int32_t x) {
  int32_t j = 256 + ((x - 1) >> 8);
  return j < 0 ? 0 : j > DITHER_TABLE_SIZE - 1 ? DITHER_TABLE_SIZE - 1 : j;
}

template <typename T>
T *take(uint32_t count, const char *name) {
  return static_cast<T *>(g_support->newmem(static_cast<uint32_t>(count * sizeof(T)), name));
}

template <typename T>
void drop(T *&p) {
  if (p) g_support->memfree(p);
  p = nullptr;
}

}  // namespace

dither_class::dither_class()
    : input(nullptr),
      count(0),
      x_offset(0),
      pattern(nullptr),
      pattern_offset(0),
      pattern_width(0),
      pattern_capacity(0),
      bitmap_row(0),
      page_x_offset(0),
      capacity(0),
      buffer_size(0),
      channels(0),
      max_drop_only(0),
      black_parity(0),
      colour_parity(0),
      halve_x(0),
      halve_y(0),
      line_parity(0),
      colour_span{0, 0},
      previous_black{0, 0},
      previous_colour{0, 0},
      pair_span{0, 0},
      first_line(1),
      skip_colours(0),
      noise_state(0) {
  memset(&line, 0, sizeof line);
  memset(bitmap_rows, 0, sizeof bitmap_rows);
  memset(expand, 0, sizeof expand);
  memset(&info, 0, sizeof info);
  memset(&method, 0, sizeof method);
  memset(base_rest, 0, sizeof base_rest);
  memset(next_level, 0, sizeof next_level);
  memset(error_line, 0, sizeof error_line);
  memset(level_table, 0, sizeof level_table);
  memset(largest_drop, 0, sizeof largest_drop);
  memset(output, 0, sizeof output);
  memset(temp_plane, 0, sizeof temp_plane);
  memset(interpolation, 0, sizeof interpolation);
}

dither_class::~dither_class() { free_page(); }

int dither_class::set_channelinfo(const channelinfo *ci, int32_t z) {
  info = *ci;
  if (info.numchannels > ACCESS_MAX_CHANNELS) info.numchannels = ACCESS_MAX_CHANNELS;
  channels = info.numchannels;
  if (z > 1) {
    g_os->printlogfile("dither_class::set_channelinfo: min ink drop size = %d", z);
    for (uint32_t c = 0; c < channels; ++c) {
      channelinfo_entry &e = info.channel[c];
      int32_t n = e.level_count;
      int32_t k = std::min(z - 1, n - 2);
      if (k <= 0) continue;
      g_os->printlogfile("adjusting channel %d from %d to %d levels", static_cast<int>(c), n, n - k);
      for (int32_t t = k + 1; t < n; ++t) {
        e.level_values[t - k] = e.level_values[t];
        e.level_numbers[t - k] = e.level_numbers[t];
      }
      e.level_count = static_cast<uint8_t>(n - k);
    }
  }
  line.numchannels = static_cast<uint16_t>(channels);
  for (uint32_t c = 0; c < channels; ++c) line.channel[c].info = info.channel[c];
  return 0;
}

int dither_class::set_dithermethod(const dither_method *m) {
  method = *m;
  halve_x = method.input_xres * 2 == method.dither_xres;
  halve_y = method.input_yres * 2 == method.dither_yres;
  return 0;
}

int dither_class::effective_bits(int c) const {
  const channelinfo_entry &e = info.channel[c];
  int b = e.bits ? e.bits : 1;
  return std::max<int>(b, e.planes);
}

void dither_class::free_page() {
  for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) {
    if (error_line[c]) {
      int16_t *block = error_line[c] - 4;
      g_support->memfree(block);
      error_line[c] = nullptr;
    }
    drop(level_table[c]);
    drop(largest_drop[c]);
    drop(base_rest[c]);
    drop(next_level[c]);
    drop(expand[c]);
    for (int p = 0; p < ACCESS_MAX_PLANES; ++p) drop(output[c][p]);
  }
  for (auto &t : temp_plane) drop(t);
  for (auto &b : interpolation) drop(b);
  drop(pattern);
  pattern_capacity = 0;
  for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) {
    line.channel[c].data = nullptr;
    line.channel[c].length = 0;
    for (int p = 0; p < ACCESS_MAX_PLANES; ++p) {
      line.channel[c].plane_data[p] = nullptr;
      line.channel[c].plane_length[p] = 0;
    }
  }
}

void dither_class::end_page() { free_page(); }

int dither_class::begin_page(uint32_t xoff, uint32_t cap) {
  free_page();
  page_x_offset = xoff;
  capacity = cap;
  buffer_size = 2 * cap + 16;
  bool ok = true;
  for (uint32_t c = 0; c < channels && ok; ++c) {
    channelinfo_entry &e = info.channel[c];
    if (e.bits <= 1 && e.planes <= 1) {
      // an on/off channel prints 0 and 100 percent
      e.level_count = 2;
      e.level_values[0] = 0;
      e.level_values[1] = 100;
      e.level_numbers[0] = 0;
      e.level_numbers[1] = 1;
      line.channel[c].info = e;
    }
    int16_t *err = take<int16_t>(cap + 8, "dither_c::begin_p(dither_buffer)");
    if (err) {
      memset(err, 0, (cap + 8) * sizeof(int16_t));
      error_line[c] = err + 4;
    }
    level_table[c] = take<uint32_t>(DITHER_TABLE_SIZE, "dither_c::begin_p(levelnum_table)");
    largest_drop[c] = take<uint32_t>(DITHER_TABLE_SIZE, "dither_c::begin_p(levelnum_table)");
    base_rest[c] = take<uint32_t>(DITHER_TABLE_SIZE, "dither_c::begin_p(baselevelrest_table)");
    next_level[c] = take<uint8_t>(DITHER_TABLE_SIZE, "dither_c::begin_p(nextlevel_table)");
    int bits = effective_bits(static_cast<int>(c));
    int planes = e.planes > 1 ? e.planes : 1;
    uint32_t bytes = ((cap + 7) / 8) * static_cast<uint32_t>(planes > 1 ? 1 : std::max<int>(e.bits, 1)) + 8;
    for (int p = 0; p < planes; ++p)
      output[c][p] = take<uint8_t>(bytes, planes > 1 ? "dither_c::alloc_d(dither_channels_planes)"
                                                     : "dither_c::alloc_d(dither_channels)");
    expand[c] = take<uint32_t>(256, "dither_c::begin_p(fastdither_expand)");
    ok = error_line[c] && level_table[c] && largest_drop[c] && base_rest[c] && next_level[c] && expand[c];
    for (int p = 0; p < planes; ++p) ok = ok && output[c][p];
    (void)bits;
  }
  if (ok && (halve_x || halve_y)) {
    interpolation[0] = take<uint16_t>(std::max<uint32_t>(channels, 1) * cap, "dither_c::begin_p(interpolation_buffer)");
    ok = interpolation[0] != nullptr;
    if (ok && halve_y) {
      interpolation[1] =
          take<uint16_t>(std::max<uint32_t>(channels, 1) * cap, "dither_c::begin_p(interpolation_buffer2)");
      ok = interpolation[1] != nullptr;
    }
  }
  static const char *temp_names[3] = {"dither_c::begin_p(temp_plane)", "dither_c::begin_p(temp_plane_2)",
                                      "dither_c::begin_p(temp_plane_3)"};
  for (int i = 0; i < 3 && ok; ++i) {
    temp_plane[i] = take<uint8_t>(cap + 1 + 8, temp_names[i]);
    ok = temp_plane[i] != nullptr;
  }
  if (!ok) return RES_NO_MEMORY;
  for (uint32_t c = 0; c < channels; ++c) {
    line.channel[c].data = output[c][0];
    for (int p = 0; p < ACCESS_MAX_PLANES; ++p) line.channel[c].plane_data[p] = info.channel[c].planes > 1 ? output[c][p] : nullptr;
  }
  first_line = 1;
  black_parity = colour_parity = 0;
  bitmap_row = 0;
  line_parity = 0;
  previous_black = previous_colour = pair_span = span{0, 0};
  for (uint32_t c = 0; c < channels; ++c) {
    build_level_tables(static_cast<int>(c));
    build_ordered_tables(static_cast<int>(c));
    build_fast_expand(static_cast<int>(c));
  }
  return 0;
}

void dither_class::build_level_tables(int c) {
  const channelinfo_entry &e = info.channel[c];
  uint32_t *table = level_table[c];
  const int n = std::max<int>(e.level_count, 2);
  auto end_of = [&](int t) { return static_cast<int32_t>(e.level_values[t]) * 127 / 100; };
  int32_t prev_end = 0, d = 0, a = 0;
  for (int t = 0; t <= n - 2; ++t) {
    int32_t end = end_of(t);
    int32_t b = end + 256, w = b - d;
    int32_t last = a;
    for (int32_t j = d; j <= b && j < DITHER_TABLE_SIZE; ++j) {
      int32_t amp = a, weight = 0, g = j - d;
      if (end > prev_end && b > d) {
        if (prev_end == 0) {
          amp = (g * end) / w + 1;
          weight = 255 * (w - g) / w;
        } else {
          amp = (a * (w - g) + g * (end - prev_end)) / w;
          weight = 0;
        }
      }
      table[j] = make_entry(e.level_numbers[t], static_cast<uint32_t>(end), static_cast<uint32_t>(amp),
                            static_cast<uint32_t>(weight));
      last = amp;
    }
    prev_end = end;
    d = b;
    a = last;
  }
  int32_t top_end = end_of(n - 1);
  int32_t w = top_end + 256 - d;
  for (int32_t j = d; j < DITHER_TABLE_SIZE; ++j) {
    int32_t k = j - d, amp = 0, weight = 0;
    if (j < top_end + 256 && w > 0) {
      amp = (a + k) * (w - k) / w;
      if (prev_end == 0) weight = 255 * (w - k) / w;
    }
    table[j] = make_entry(e.level_numbers[n - 1], static_cast<uint32_t>(top_end), static_cast<uint32_t>(amp),
                          static_cast<uint32_t>(weight));
  }
  for (int32_t j = 0; j < DITHER_TABLE_SIZE; ++j)
    largest_drop[c][j] = j < 256 ? make_entry(e.level_numbers[0], 0, 0, 0) : make_entry(e.level_numbers[n - 1], 127, 0, 0);
}

void dither_class::build_ordered_tables(int c) {
  const channelinfo_entry &e = info.channel[c];
  const int slots = std::min(1 << std::min(effective_bits(c), 8), 256);
  const int top = std::max<int>(std::min<int>(e.level_count, slots), 2) - 1;
  // values above the top slot's end print the top level
  for (int k = 0; k < DITHER_TABLE_SIZE; ++k) {
    base_rest[c][k] = static_cast<uint32_t>(e.level_numbers[top]) << 16;
    next_level[c][k] = e.level_numbers[top];
  }
  int32_t prev = -1;
  for (int t = 0; t <= slots - 2; ++t) {
    int32_t end = static_cast<int32_t>(e.level_values[t + 1]) * 2047 / 100;
    int32_t g = end - prev;
    if (g == 0) g = 1;
    for (int32_t k = prev + 1; k <= end && k < DITHER_TABLE_SIZE; ++k) {
      base_rest[c][k] = (static_cast<uint32_t>(e.level_numbers[t]) << 16) +
                        static_cast<uint32_t>(32767 * (k - prev - 1) / g);
      next_level[c][k] = e.level_numbers[t + 1];
    }
    if (end > prev) prev = end;
  }
}

void dither_class::build_fast_expand(int c) {
  const channelinfo_entry &e = info.channel[c];
  int32_t x = std::min<int32_t>(e.max_ink, 100) * 2047 / 100;
  uint32_t br = base_rest[c][x];
  uint32_t base = br >> 16, next = next_level[c][x];
  int32_t f = static_cast<int32_t>(br & 0xFFFF) * 255 / 32767;
  int b = e.bits ? e.bits : 1;
  int m = (b == 8 || b == 16) ? 1 : std::max<int>(b, e.planes);
  for (int r = 0; r < 8; ++r) {
    uint32_t word = 0;
    if (e.planes == 2 && m == 2) {
      // plane 0 (low code bits) in the low byte, plane 1 in the high byte
      uint32_t lo = 0, hi = 0;
      for (int p = 0; p < 8; ++p) {
        uint32_t code = kBitmapPattern[r][p] < f ? next : base;
        lo |= (code & 1) << (7 - p);
        hi |= ((code >> 1) & 1) << (7 - p);
      }
      word = lo | (hi << 8);
    } else {
      // memory order: pixel 0 in the top bits of the first byte
      uint8_t bytes[4] = {0, 0, 0, 0};
      for (int p = 0; p < 8; ++p) {
        uint32_t code = (b == 8 || b == 16) ? (kBitmapPattern[r][p] < f ? 1u : 0u)
                                            : (kBitmapPattern[r][p] < f ? next : base);
        if (m == 1) code = code ? 1 : 0;
        int bit = p * m;
        for (int k = 0; k < m; ++k)
          if (code & (1u << (m - 1 - k))) bytes[(bit + k) / 8] |= static_cast<uint8_t>(0x80 >> ((bit + k) % 8));
      }
      word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }
    bitmap_rows[c][r] = word;
  }
  int me = (b == 8 || b == 16) ? 1 : std::max<int>(b, 1);
  for (int v = 0; v < 256; ++v) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (int p = 0; p < 8; ++p) {
      if (!(v & (0x80 >> p))) continue;
      for (int k = 0; k < me; ++k) {
        int bit = p * me + k;
        bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
    expand[c][v] = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                   (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  }
}

// The pattern buffer is taken on the first row of a page; all rows of a page have the
// same width.
int dither_class::prepare_pattern(uint16_t width, int16_t offset) {
  if (width == 0) {
    g_os->printlogfile("dither_class::set_regular_dither_info: width of 0 set");
    return RES_BAD_DATA;
  }
  if (!pattern || pattern_capacity < width) {
    drop(pattern);
    pattern = take<uint16_t>(width, "dither::set_regular_dither_info(pattern)");
    if (!pattern) {
      pattern_capacity = 0;
      g_os->printlogfile("dither_class::set_regular_dither_info: out of memory");
      return RES_NO_MEMORY;
    }
    pattern_capacity = width;
  }
  pattern_width = width;
  pattern_offset = offset;
  return 0;
}

int dither_class::set_regular_dither_info(const uint8_t *row, uint16_t width, int16_t offset, int32_t m) {
  if (int rc = prepare_pattern(width, offset)) return rc;
  int32_t base = m == 256 ? 0 : 32767 / (2 * (m + 1));
  for (int i = 0; i < width; ++i)
    pattern[i] = static_cast<uint16_t>(base + ((m + 1) / 2 + static_cast<int64_t>(row[i]) * 32767) / (m + 1));
  return 0;
}

int dither_class::set_regular_dither_info16(const uint16_t *row, uint16_t width, int16_t offset, int32_t m) {
  if (int rc = prepare_pattern(width, offset)) return rc;
  int32_t base = 32767 / (2 * m + 2);
  for (int i = 0; i < width; ++i)
    pattern[i] = static_cast<uint16_t>(base + ((m + 1) / 2 + static_cast<int64_t>(row[i]) * 32767) / (m + 1));
  return 0;
}

void dither_class::set_max_drop_only(int32_t on) { max_drop_only = on ? 1 : 0; }

void dither_class::skip_line() {
  first_line = 1;
  previous_black = previous_colour = span{0, 0};
  line_parity ^= 1;
  for (uint32_t c = 0; c < channels; ++c) {
    line.channel[c].length = 0;
    for (auto &l : line.channel[c].plane_length) l = 0;
  }
}

void dither_class::interpolate_columns(uint16_t *buf, uint32_t offset, uint32_t n) {
  uint32_t ro = offset / 2, rn = (n + (offset & 1) + 1) / 2;
  for (uint32_t c = 0; c < channels; ++c) {
    if (info.channel[c].ink == kBlack) continue;
    for (uint32_t k = ro; k < ro + rn; ++k) {
      uint32_t a = buf[(2 * k) * channels + c];
      uint32_t b = 2 * k + 1 < capacity ? buf[(2 * k + 1) * channels + c] : 0;
      buf[k * channels + c] = static_cast<uint16_t>((a + b + 1) / 2);
    }
  }
  colour_span = span{ro, rn};
}

z_pass *dither_class::dither_line(const uint16_t *values, uint32_t n, uint32_t offset) {
  input = values;
  if (offset > capacity) offset = capacity;
  if (n + offset > capacity) {
    g_os->printlogfile("dither_class::dither_line: line too long");
    n = capacity - offset;
  }
  count = n;
  x_offset = offset;
  colour_span = span{offset, n};
  skip_colours = 0;
  const size_t line_values = static_cast<size_t>(channels) * capacity;
  if (halve_y && interpolation[0] && interpolation[1]) {
    if (line_parity == 0) {
      memset(interpolation[1], 0, line_values * sizeof(uint16_t));
      memcpy(interpolation[1] + static_cast<size_t>(offset) * channels, values + static_cast<size_t>(offset) * channels,
             static_cast<size_t>(n) * channels * sizeof(uint16_t));
      pair_span = span{offset, n};
      skip_colours = 1;
    } else {
      if (first_line) {
        memset(interpolation[1], 0, line_values * sizeof(uint16_t));
        pair_span = span{offset, 0};
      }
      uint16_t *buf = interpolation[0];
      memset(buf, 0, line_values * sizeof(uint16_t));
      memcpy(buf + static_cast<size_t>(offset) * channels, values + static_cast<size_t>(offset) * channels,
             static_cast<size_t>(n) * channels * sizeof(uint16_t));
      uint32_t lo = offset, hi = offset + n;
      if (pair_span.count) {
        lo = std::min(lo, pair_span.offset);
        hi = std::max(hi, pair_span.offset + pair_span.count);
      }
      for (uint32_t x = lo; x < hi; ++x)
        for (uint32_t c = 0; c < channels; ++c) {
          if (info.channel[c].ink == kBlack) continue;
          size_t at = static_cast<size_t>(x) * channels + c;
          buf[at] = static_cast<uint16_t>((static_cast<uint32_t>(buf[at]) + interpolation[1][at] + 1) / 2);
        }
      input = buf;
      x_offset = lo;
      count = hi - lo;
      colour_span = span{lo, hi - lo};
      if (halve_x) interpolate_columns(buf, lo, hi - lo);
    }
  } else if (halve_x && interpolation[0]) {
    uint16_t *buf = interpolation[0];
    memset(buf, 0, line_values * sizeof(uint16_t));
    memcpy(buf + static_cast<size_t>(offset) * channels, values + static_cast<size_t>(offset) * channels,
           static_cast<size_t>(n) * channels * sizeof(uint16_t));
    input = buf;
    interpolate_columns(buf, offset, n);
  }
  if (method.ordered) ordered_dither();
  else error_diffusion();
  first_line = 0;
  line_parity ^= 1;
  previous_black = span{x_offset, count};
  if (!skip_colours) previous_colour = colour_span;
  return &line;
}

uint32_t dither_class::noise(uint32_t amplitude) {
  noise_state = noise_state * 214013u + 2531011u;
  return amplitude * ((noise_state >> 16) & 255);
}

void dither_class::seed_error_margins(int c, span now, span before) {
  const int32_t s = static_cast<int32_t>(info.channel[c].level_values[1]) * 16383 / 1000;
  int32_t n = (2 * c) % 13 + 1, dir = 1;
  auto seed = [&](uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) {
      error_line[c][x] = static_cast<int16_t>(s + 16 * n);
      if (dir > 0 && n >= 14) dir = -1;
      else if (dir < 0 && n <= 0) dir = 1;
      n += dir;
    }
  };
  uint32_t a = now.offset, b = now.offset + now.count;
  uint32_t pa = before.offset, pb = before.offset + before.count;
  if (before.count == 0 || pb <= a || pa >= b) {
    seed(a, b);
  } else {
    if (a < pa) seed(a, pa);
    if (b > pb) seed(pb, b);
  }
}

void dither_class::direct_values(int c, span s) {
  const channelinfo_entry &e = info.channel[c];
  z_pass_channel &out = line.channel[c];
  if (e.bits == 8) {
    uint8_t *o = output[c][0];
    memset(o, 0, s.offset);
    for (uint32_t x = 0; x < s.count; ++x)
      o[s.offset + x] = static_cast<uint8_t>(input[static_cast<size_t>(s.offset + x) * channels + c] >> 7);
    out.length = s.offset + s.count;
  } else {
    uint16_t *o = reinterpret_cast<uint16_t *>(output[c][0]);
    memset(o, 0, s.offset * sizeof(uint16_t));
    for (uint32_t x = 0; x < s.count; ++x)
      o[s.offset + x] = static_cast<uint16_t>(input[static_cast<size_t>(s.offset + x) * channels + c] * 2);
    out.length = 2 * (s.offset + s.count);
  }
}

// Spreads an error t: 7/16 ahead, 3/16 behind-below, 5/16 below, 1/16 ahead-below;
// small errors (up to half the smallest drop) push 11/16 ahead.
#define SPREAD_ERROR(t, m, cell_behind, g, h, l)              \
  do {                                                        \
    int32_t B_ = (t) <= (m) / 2 ? (t) : std::max((m) - (t), 0); \
    B_ >>= 2;                                                 \
    cell_behind = static_cast<int16_t>(((t) >> 2) - ((t) >> 4) + (h)); \
    int32_t l_old_ = (l);                                     \
    (g) = B_ + ((t) >> 1) - ((t) >> 4);                       \
    (h) = (t) - ((t) >> 1) - ((t) >> 2) + ((t) >> 4) - B_ + l_old_; \
    (l) = (t) >> 4;                                           \
  } while (0)

void dither_class::diffuse_channel(int c, span s, int reverse, const uint32_t *table, int32_t m, uint8_t *codes) {
  int16_t *e = error_line[c];
  const uint32_t *lt = level_table[c];
  const uint16_t *in = input + c;
  const size_t stride = channels;
  int32_t g = 0, h = 0, l = 0;
  uint32_t r = noise_state;
  const int32_t step = reverse ? -1 : 1;
  const int32_t half = m / 2;
  int32_t x = reverse ? static_cast<int32_t>(s.offset + s.count) - 1 : static_cast<int32_t>(s.offset);
  // The walk is written without data-dependent branches: whether a pixel prints is
  // as good as random, and a mispredicted branch per pixel would cost more than the
  // rest of the work.
  for (uint32_t i = 0; i < s.count; ++i, x += step) {
    const int32_t v = in[static_cast<size_t>(x) * stride];
    const uint32_t next_r = r * 214013u + 2531011u;
    r = v > 0 ? next_r : r;
    const int32_t nz = v > 0 ? static_cast<int32_t>(entry_amplitude(lt[256 + (v >> 8)]) * ((next_r >> 16) & 255)) : 0;
    const int32_t xv = v - static_cast<int16_t>(e[x] + g);
    const int32_t want = xv - nz;
    const uint32_t entry = table[level_index(want > 1 ? want : 1)];
    const bool prints = want >= 1;
    codes[x] = prints ? entry_code(entry) : 0;
    const int32_t t = (prints ? static_cast<int32_t>(entry_value(entry)) * 257 : 0) - xv;
    int32_t B = t <= half ? t : (m - t > 0 ? m - t : 0);
    B >>= 2;
    e[x - step] = static_cast<int16_t>((t >> 2) - (t >> 4) + h);
    g = B + (t >> 1) - (t >> 4);
    h = t - (t >> 1) - (t >> 2) + (t >> 4) - B + l;
    l = t >> 4;
  }
  noise_state = r;
}

void dither_class::diffuse_channel_pair(int c, span s, int reverse, int32_t mc, int32_t mm, uint8_t *codes_c,
                                        uint8_t *codes_m) {
  const int cm = c + 1;
  int16_t *ec = error_line[c], *em = error_line[cm];
  const uint32_t *ltc = level_table[c], *ltm = level_table[cm];
  const uint32_t *tc_table = max_drop_only ? largest_drop[c] : level_table[c];
  const uint32_t *tm_table = max_drop_only ? largest_drop[cm] : level_table[cm];
  int32_t gc = 0, hc = 0, lc = 0, gm = 0, hm = 0, lm = 0;
  const int32_t step = reverse ? -1 : 1;
  int32_t x = reverse ? static_cast<int32_t>(s.offset + s.count) - 1 : static_cast<int32_t>(s.offset);
  for (uint32_t i = 0; i < s.count; ++i, x += step) {
    const size_t at = static_cast<size_t>(x) * channels;
    int32_t vc = input[at + c], vm = input[at + cm];
    int32_t nc = 0, nm = 0, wc = 0, wm = 0;
    if (vc > 0) {
      uint32_t en = ltc[256 + (vc >> 8)];
      nc = static_cast<int32_t>(noise(entry_amplitude(en)));
      wc = static_cast<int32_t>(entry_weight(en));
    }
    if (vm > 0) {
      uint32_t en = ltm[256 + (vm >> 8)];
      nm = static_cast<int32_t>(noise(entry_amplitude(en)));
      wm = static_cast<int32_t>(entry_weight(en));
    }
    int32_t xc = vc - static_cast<int16_t>(ec[x] + gc);
    int32_t xm = vm - static_cast<int16_t>(em[x] + gm);
    int32_t o = xc + xm - nc - nm;
    int32_t p = std::min(wc, wm);
    if (vc > 0 && vm > 0) {
      int32_t lo = std::min(vc, vm);
      int32_t excess = std::abs(vc - vm) * 255 / lo - 510;
      if (excess > 0) p -= excess;
    }
    if (p < 0 || vc == 0 || vm == 0) p = 0;
    o += 32512 - 127 * p;
    int32_t tcv = -xc, tmv = -xm;
    codes_c[x] = 0;
    codes_m[x] = 0;
    if (o > 0) {
      if (xc - nc >= 1) {
        uint32_t en = tc_table[level_index(xc - nc)];
        codes_c[x] = entry_code(en);
        int32_t printed = static_cast<int32_t>(entry_value(en)) * 257;
        tcv = printed - xc;
        o -= printed - nc;
      }
      if (xm - nm >= 1 && o > 0) {
        uint32_t en = tm_table[level_index(xm - nm)];
        codes_m[x] = entry_code(en);
        tmv = static_cast<int32_t>(entry_value(en)) * 257 - xm;
      }
    }
    SPREAD_ERROR(tcv, mc, ec[x - step], gc, hc, lc);
    SPREAD_ERROR(tmv, mm, em[x - step], gm, hm, lm);
  }
}

void dither_class::pack_levels(int c, const uint8_t *codes, uint32_t n, uint32_t offset) {
  const channelinfo_entry &e = info.channel[c];
  z_pass_channel &out = line.channel[c];
  if (e.planes > 1) {
    uint32_t len = (offset + n + 7) / 8;
    for (int p = 0; p < e.planes && p < ACCESS_MAX_PLANES; ++p) {
      uint8_t *o = output[c][p];
      memset(o, 0, len);
      for (uint32_t x = offset; x < offset + n; ++x)
        if ((codes[x] >> p) & 1) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      out.plane_length[p] = len;
    }
    out.length = 0;
    return;
  }
  const uint32_t b = e.bits ? e.bits : 1;
  uint32_t len = ((n + offset) * b + 7) / 8;
  uint8_t *o = output[c][0];
  memset(o, 0, len);
  switch (b) {
    case 1:
      for (uint32_t x = offset; x < offset + n; ++x)
        if (codes[x]) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case 2:
      for (uint32_t x = offset; x < offset + n; ++x)
        o[x >> 2] |= static_cast<uint8_t>((codes[x] & 3) << (6 - 2 * (x & 3)));
      break;
    case 4:
      for (uint32_t x = offset; x < offset + n; ++x)
        o[x >> 1] |= static_cast<uint8_t>((codes[x] & 15) << (4 - 4 * (x & 1)));
      break;
    case 8:
      memcpy(o + offset, codes + offset, n);
      break;
    default:
      for (uint32_t x = offset; x < offset + n; ++x)
        for (uint32_t k = 0; k < b && k < 8; ++k) {
          uint32_t bit = x * b + k;
          if ((codes[x] >> (b - 1 - k)) & 1) o[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
        }
      break;
  }
  out.length = len;
}

void dither_class::error_diffusion() {
  const span full{x_offset, count};
  for (uint32_t c = 0; c < channels; ++c) {
    bool black = info.channel[c].ink == kBlack;
    if (!black && skip_colours) continue;
    seed_error_margins(static_cast<int>(c), black ? full : colour_span, black ? previous_black : previous_colour);
  }
  const bool joint = method.error_diffusion && channels > 2;
  for (uint32_t c = 0; c < channels; ++c) {
    const channelinfo_entry &e = info.channel[c];
    z_pass_channel &out = line.channel[c];
    bool black = e.ink == kBlack;
    if (!black && skip_colours) {
      out.length = 0;
      for (auto &l : out.plane_length) l = 0;
      continue;
    }
    span s = black ? full : colour_span;
    int reverse = black ? black_parity : colour_parity;
    if ((e.bits == 8 || e.bits == 16) && e.level_count == 2) {
      direct_values(static_cast<int>(c), s);
      continue;
    }
    auto min_drop = [&](int ch) {
      int32_t m = static_cast<int32_t>(info.channel[ch].level_values[1]) * 32767 / 100;
      if (method.dither_yres >= 2 * method.dither_xres) m /= 4;
      return m;
    };
    auto first_cell = [&](int ch) {
      int32_t x = reverse ? static_cast<int32_t>(s.offset + s.count) - 1 : static_cast<int32_t>(s.offset);
      if (s.count) error_line[ch][x] = static_cast<int16_t>(info.channel[ch].level_values[1] * 65534 / 1000);
    };
    uint8_t *codes = temp_plane[0];
    if (e.ink == kCyan && joint && c + 1 < channels && info.channel[c + 1].ink == kMagenta &&
        !(info.channel[c + 1].bits == 8 || info.channel[c + 1].bits == 16)) {
      first_cell(static_cast<int>(c));
      first_cell(static_cast<int>(c + 1));
      diffuse_channel_pair(static_cast<int>(c), s, reverse, min_drop(static_cast<int>(c)),
                           min_drop(static_cast<int>(c + 1)), temp_plane[0], temp_plane[1]);
      pack_levels(static_cast<int>(c), temp_plane[0], s.count, s.offset);
      pack_levels(static_cast<int>(c + 1), temp_plane[1], s.count, s.offset);
      ++c;
      continue;
    }
    first_cell(static_cast<int>(c));
    const uint32_t *table = max_drop_only ? largest_drop[c] : level_table[c];
    diffuse_channel(static_cast<int>(c), s, reverse, table, min_drop(static_cast<int>(c)), codes);
    pack_levels(static_cast<int>(c), codes, s.count, s.offset);
  }
  black_parity ^= 1;
  if (!skip_colours) colour_parity ^= 1;
}

void dither_class::ordered_dither() {
  const span full{x_offset, count};
  for (uint32_t c = 0; c < channels; ++c) {
    const channelinfo_entry &e = info.channel[c];
    z_pass_channel &out = line.channel[c];
    bool black = e.ink == kBlack;
    if (!black && skip_colours) {
      out.length = 0;
      for (auto &l : out.plane_length) l = 0;
      continue;
    }
    span s = black ? full : colour_span;
    if ((e.bits == 8 || e.bits == 16) && e.level_count == 2) {
      direct_values(static_cast<int>(c), s);
      continue;
    }
    const uint16_t *in = input + c;
    auto threshold = [&](uint32_t x) -> int32_t {
      if (!pattern || !pattern_width) return 16384;
      int32_t pos = (static_cast<int32_t>(x) + pattern_offset) % pattern_width;
      if (pos < 0) pos += pattern_width;
      int32_t t = pattern[pos];
      return c == 0 ? 32767 - t : t;
    };
    if (e.bits <= 1 && e.planes < 2) {
      uint32_t len = (s.count + s.offset + 7) / 8;
      uint8_t *o = output[c][0];
      memset(o, 0, len);
      for (uint32_t x = s.offset; x < s.offset + s.count; ++x)
        if (threshold(x) < in[static_cast<size_t>(x) * channels]) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      out.length = len;
      continue;
    }
    uint8_t *codes = temp_plane[0];
    for (uint32_t x = s.offset; x < s.offset + s.count; ++x) {
      uint32_t v = in[static_cast<size_t>(x) * channels];
      uint32_t k = std::min<uint32_t>(v / 16, DITHER_TABLE_SIZE - 1);
      uint32_t br = base_rest[c][k];
      codes[x] = threshold(x) < static_cast<int32_t>(br & 0xFFFF) ? next_level[c][k] : static_cast<uint8_t>(br >> 16);
    }
    pack_levels(static_cast<int>(c), codes, s.count, s.offset);
  }
}

z_pass *dither_class::dither_bitmap_line(const uint8_t *bitmap, uint32_t n, uint32_t a, int32_t invert) {
  const uint8_t inv = invert ? 0xFF : 0;
  for (uint32_t c = 0; c < channels; ++c) {
    line.channel[c].length = 0;
    for (auto &l : line.channel[c].plane_length) l = 0;
  }
  if (a > capacity) a = capacity;
  if (n + a > capacity) {
    g_os->printlogfile("dither_class::dither_bitmap_line: line too long");
    n = capacity - a;
  }
  const bool black_first = channels > 0 && info.channel[0].ink == kBlack && info.channel[0].max_ink != 0;
  const bool other_res = method.input_xres != method.dither_xres || method.input_yres != method.dither_yres;
  // the bitmap, moved so that its bits sit at their places within the output bytes
  const uint32_t h = a % 8;
  const uint8_t *src = bitmap;
  uint32_t bits_n = n;
  if (h) {
    uint8_t *t = temp_plane[2];
    uint32_t bytes = (n + h + 7) / 8;
    memset(t, 0, bytes);
    for (uint32_t i = 0; i < n; ++i)
      if (bitmap[i >> 3] & (0x80 >> (i & 7))) t[(i + h) >> 3] |= static_cast<uint8_t>(0x80 >> ((i + h) & 7));
    for (uint32_t i = 0; i < h; ++i) {
      if (inv) t[i >> 3] |= static_cast<uint8_t>(0x80 >> i);
      else t[i >> 3] &= static_cast<uint8_t>(~(0x80 >> i));
    }
    src = t;
    bits_n = n + h;
  }
  const uint32_t whole = bits_n / 8, rest = bits_n % 8;
  const uint8_t last_mask = static_cast<uint8_t>(0xFF << (8 - rest));
  for (uint32_t c = 0; c < channels; ++c) {
    const channelinfo_entry &e = info.channel[c];
    z_pass_channel &out = line.channel[c];
    if (!(e.max_ink || e.bits == 8 || e.bits == 16)) continue;
    if (c > 0 && black_first && other_res) break;
    const uint32_t bits = e.bits ? e.bits : 1;
    const uint32_t skip = bits * (a / 8);
    uint8_t *o = output[c][0];
    memset(o, 0, skip);
    out.length = skip + (bits * bits_n + 7) / 8;
    const uint32_t g = bitmap_rows[c][bitmap_row];
    uint8_t *w = o + skip;
    auto ink = [&](uint32_t i) { return ((src[i >> 3] ^ inv) & (0x80 >> (i & 7))) != 0; };
    if (bits == 2) {
      for (uint32_t i = 0; i < whole + (rest ? 1 : 0); ++i) {
        uint8_t byte = static_cast<uint8_t>(src[i] ^ inv);
        if (i == whole) byte &= last_mask;
        uint32_t word = g & expand[c][byte];
        w[2 * i] = static_cast<uint8_t>(word);
        w[2 * i + 1] = static_cast<uint8_t>(word >> 8);
      }
    } else if (bits == 4) {
      for (uint32_t i = 0; i < whole + (rest ? 1 : 0); ++i) {
        uint8_t byte = static_cast<uint8_t>(src[i] ^ inv);
        if (i == whole) byte &= last_mask;
        uint32_t word = g & expand[c][byte];
        for (int k = 0; k < 4; ++k) w[4 * i + k] = static_cast<uint8_t>(word >> (8 * k));
      }
      out.length = skip + (bits * bits_n + 7) / 8;
    } else if (bits == 8) {
      memset(w, 0, bits_n);
      uint32_t xmax = std::min<uint32_t>(e.max_ink, 100) * 2047 / 100;
      uint8_t base = static_cast<uint8_t>(base_rest[c][xmax] >> 16), next = next_level[c][xmax];
      for (uint32_t i = 0; i < bits_n; ++i) {
        if (!ink(i)) continue;
        if (e.level_count == 2) w[i] = static_cast<uint8_t>((e.max_ink * 51 + 10) / 20);
        else w[i] = (g & (0x80 >> (i & 7))) ? next : base;
      }
    } else if (bits == 16) {
      uint16_t *w16 = reinterpret_cast<uint16_t *>(w);
      for (uint32_t i = 0; i < bits_n; ++i)
        w16[i] = (ink(i) && e.level_count == 2) ? static_cast<uint16_t>((e.max_ink * 13107 + 10) / 20) : 0;
    } else if (bits == 1 && e.planes <= 2) {
      uint8_t *p1 = e.planes == 2 ? output[c][1] : nullptr;
      if (p1) memset(p1, 0, skip);
      for (uint32_t i = 0; i < whole + (rest ? 1 : 0); ++i) {
        uint8_t byte = static_cast<uint8_t>(src[i] ^ inv);
        if (i == whole) byte &= last_mask;
        w[i] = static_cast<uint8_t>(g & byte);
        if (p1) p1[skip + i] = static_cast<uint8_t>((g >> 8) & byte);
      }
      if (p1) {
        out.plane_length[0] = out.plane_length[1] = out.length;
      }
    } else {
      memset(w, 0, (bits * bits_n + 7) / 8);
    }
  }
  bitmap_row = (bitmap_row + 1) & 7;
  first_line = 1;
  line_parity ^= 1;
  return &line;
}
