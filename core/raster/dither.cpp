/*
 * Turns lines of 16-bit ink values into the drop codes of a printer, by error diffusion or by an
 * ordered pattern, and packs them into bits or bit planes. Channel info and method have to be set
 * before begin_page, which sizes the buffers and builds the level tables from them. dither_line
 * then averages colours where the resolutions ask for it, dithers, packs and returns a pass that
 * points into the page's buffers, so it holds until the next line. Error lines, walk directions
 * and the noise generator carry over from line to line. One-bit input takes a separate road
 * through dither_bitmap_line with prebuilt pattern rows.
 */
#include "core/raster/dither.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <climits>

#include "core/os/core.h"

namespace {

// Black is treated apart from the other inks: it keeps its own span and walk direction and is not
// averaged. Cyan with magenta in the next channel can be walked as a pair.
const int kBlack = 4, kCyan = 5, kMagenta = 6;

// Fine (dispersed), coarse (clustered) and the bitmap road's 8 x 8 patterns.
const uint8_t kBitmapPattern[8][8] = {
    {87, 222, 121, 247, 96, 230, 129, 251}, {154, 20, 188, 54, 163, 29, 197, 62},
    {104, 239, 71, 205, 112, 243, 79, 213}, {171, 37, 137, 4, 179, 45, 146, 12},
    {100, 234, 133, 251, 91, 226, 125, 247}, {167, 33, 201, 66, 158, 25, 193, 58},
    {117, 243, 83, 217, 108, 239, 75, 209}, {183, 50, 150, 16, 175, 41, 142, 8},
};

// A table entry packs four bytes: code lowest, then value, noise amplitude and weight. Code 2,
// value 63, amplitude 10 and weight 0 make 0x000A3F02. Values run to 127 and are multiplied by 257
// to reach the scale of the input.
inline uint8_t entry_code(uint32_t e) { return static_cast<uint8_t>(e); }
inline uint32_t entry_value(uint32_t e) { return (e >> 8) & 0xFF; }
inline uint32_t entry_amplitude(uint32_t e) { return (e >> 16) & 0xFF; }
inline uint32_t entry_weight(uint32_t e) { return e >> 24; }
inline uint32_t make_entry(uint32_t code, uint32_t value, uint32_t amplitude, uint32_t weight) {
  return (code & 0xFF) | ((value & 0xFF) << 8) | ((amplitude & 0xFF) << 16) | ((weight & 0xFF) << 24);
}

// The level-table index of a positive value x: 256 + (x - 1) / 256, arithmetic shift.
inline int32_t level_index(int32_t x) {
  // Wanted values 1 to 256 give index 256 and 257 gives 257. The clamp keeps a value pushed far up
  // or down by its error inside the table.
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
  // Clearing the pointer is what allows free_page to run again on a page that is already free or
  // only half built.
  p = nullptr;
}

}  // namespace

// The null pointers let free_page run before a first page exists. A held_lane of -1 means that the
// channel's errors are in error_line and not in the shared cells.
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
  memset(codes_line, 0, sizeof codes_line);
  memset(steps, 0, sizeof steps);
  group_errors = nullptr;
  memset(held_lane, -1, sizeof held_lane);
  group_codes = nullptr;
  pair_terms = nullptr;
  memset(interpolation, 0, sizeof interpolation);
}

dither_class::~dither_class() { free_page(); }

// Works on a copy and has to come before begin_page. A z above 1 takes the smallest drops away
// while level 0 stays.
int dither_class::set_channelinfo(const channelinfo *ci, int32_t z) {
  info = *ci;
  if (info.numchannels > ACCESS_MAX_CHANNELS) info.numchannels = ACCESS_MAX_CHANNELS;
  channels = info.numchannels;
  if (z > 1) {
    g_os->printlogfile("dither_class::set_channelinfo: min ink drop size = %d", z);
    for (uint32_t c = 0; c < channels; ++c) {
      channelinfo_entry &e = info.channel[c];
      int32_t n = e.level_count;
      // At least two levels remain. With four levels and z = 2, k is 1, levels 2 and 3 move down
      // and 0, 2, 3 are left. With z = 5, k is limited to 2 and just 0 and 3 are left. A channel
      // with two levels has k = 0 and is skipped.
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
  // Set for an exact factor of two and nothing else: 300 against 600 sets it, 200 against 600 does
  // not. The colours are then averaged in pairs of columns or lines.
  halve_x = method.input_xres * 2 == method.dither_xres;
  halve_y = method.input_yres * 2 == method.dither_yres;
  return 0;
}

int dither_class::effective_bits(int c) const {
  const channelinfo_entry &e = info.channel[c];
  // A depth of 0 counts as 1. One bit in two planes gives 2, since the planes together carry the
  // code.
  int b = e.bits ? e.bits : 1;
  return std::max<int>(b, e.planes);
}

void dither_class::free_page() {
  // The shared cells go away below, so no channel may still be marked as living in them.
  memset(held_lane, -1, sizeof held_lane);
  for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) {
    if (error_line[c]) {
      // error_line points four cells into its block, so the start has to be restored before
      // freeing.
      int16_t *block = error_line[c] - 4;
      g_support->memfree(block);
      error_line[c] = nullptr;
    }
    drop(level_table[c]);
    drop(largest_drop[c]);
    drop(base_rest[c]);
    drop(next_level[c]);
    drop(expand[c]);
    drop(codes_line[c]);
    for (int p = 0; p < ACCESS_MAX_PLANES; ++p) drop(output[c][p]);
  }
  for (auto &t : temp_plane) drop(t);
  drop(group_errors);
  drop(group_codes);
  drop(pair_terms);
  for (auto &b : interpolation) drop(b);
  drop(pattern);
  pattern_capacity = 0;
  for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) {
    // The pass handed to the caller must not keep pointers to buffers that are gone.
    line.channel[c].data = nullptr;
    line.channel[c].length = 0;
    for (int p = 0; p < ACCESS_MAX_PLANES; ++p) {
      line.channel[c].plane_data[p] = nullptr;
      line.channel[c].plane_length[p] = 0;
    }
  }
}

void dither_class::end_page() { free_page(); }

// A failed allocation returns RES_NO_MEMORY with the other buffers still held; the next free_page,
// from begin_page, end_page or the destructor, releases them.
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
    // Four spare cells on either side. A walk writes the cell behind its current pixel, so it
    // touches index -1 or cap when the span reaches the edge of the line, and the block moves of
    // interleave_errors cover the whole margin.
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
    // Whole bytes for eight pixels times the depth, plus 8 spare: 5000 pixels of 2 bits take 625 *
    // 2 + 8 = 1258 bytes. With planes each buffer holds one bit per pixel.
    uint32_t bytes = ((cap + 7) / 8) * static_cast<uint32_t>(planes > 1 ? 1 : std::max<int>(e.bits, 1)) + 8;
    for (int p = 0; p < planes; ++p)
      output[c][p] = take<uint8_t>(bytes, planes > 1 ? "dither_c::alloc_d(dither_channels_planes)"
                                                     : "dither_c::alloc_d(dither_channels)");
    expand[c] = take<uint32_t>(256, "dither_c::begin_p(fastdither_expand)");
    codes_line[c] = take<uint8_t>(cap + 1 + 8, "dither_c::begin_p(codes_line)");
    ok = error_line[c] && level_table[c] && largest_drop[c] && base_rest[c] && next_level[c] && expand[c] &&
         codes_line[c];
    for (int p = 0; p < planes; ++p) ok = ok && output[c][p];
    (void)bits;
  }
  if (ok && (halve_x || halve_y)) {
    interpolation[0] = take<uint16_t>(std::max<uint32_t>(channels, 1) * cap, "dither_c::begin_p(interpolation_buffer)");
    ok = interpolation[0] != nullptr;
    // Averaging line pairs needs a second buffer, because the first line of a pair has to wait for
    // its partner.
    if (ok && halve_y) {
      interpolation[1] =
          take<uint16_t>(std::max<uint32_t>(channels, 1) * cap, "dither_c::begin_p(interpolation_buffer2)");
      ok = interpolation[1] != nullptr;
    }
  }
  if (ok) {
    // up to eight lanes: four channels and the joint walk's two
    group_errors = take<int16_t>(8 * (cap + 8), "dither_c::begin_p(group_errors)");
    // Eight bytes per pixel: the six-lane walk stores one code byte for each of its eight lanes.
    group_codes = take<uint32_t>(2 * (cap + 8), "dither_c::begin_p(group_codes)");
    pair_terms = take<int32_t>(cap + 8, "dither_c::begin_p(pair_terms)");
    ok = group_errors && group_codes && pair_terms;
  }
  static const char *temp_names[3] = {"dither_c::begin_p(temp_plane)", "dither_c::begin_p(temp_plane_2)",
                                      "dither_c::begin_p(temp_plane_3)"};
  for (int i = 0; i < 3 && ok; ++i) {
    temp_plane[i] = take<uint8_t>(cap + 1 + 8, temp_names[i]);
    ok = temp_plane[i] != nullptr;
  }
  if (!ok) return RES_NO_MEMORY;
  for (uint32_t c = 0; c < channels; ++c) {
    // Set once per page. The lines of the page reuse the same output buffers and change just the
    // lengths.
    line.channel[c].data = output[c][0];
    for (int p = 0; p < ACCESS_MAX_PLANES; ++p) line.channel[c].plane_data[p] = info.channel[c].planes > 1 ? output[c][p] : nullptr;
  }
  // Every page starts in the same direction with empty earlier spans. The noise generator is not
  // reset here and simply runs on.
  first_line = 1;
  black_parity = colour_parity = 0;
  bitmap_row = 0;
  line_parity = 0;
  previous_black = previous_colour = pair_span = span{0, 0};
  for (uint32_t c = 0; c < channels; ++c) {
    // The order matters: find_level_steps reads the level tables, and build_fast_expand reads the
    // ordered tables.
    build_level_tables(static_cast<int>(c));
    find_level_steps(level_table[c], &steps[c][0]);
    find_level_steps(largest_drop[c], &steps[c][1]);
    build_ordered_tables(static_cast<int>(c));
    build_fast_expand(static_cast<int>(c));
  }
  return 0;
}

// The index is 256 plus a 256th of the ink value, and below 256 stands level 0. For levels at 0,
// 33, 66 and 100 percent the ends are 0, 41, 83 and 127, so the codes change at 256, 297 and 339.
// The walks read an entry twice: for the noise amplitude and weight by the input value, for code
// and printed value by the wanted value.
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
    // The loop includes index b, which the next level then overwrites as its first entry. That is
    // how index 256, the lowest one that prints, comes to hold the first drop and not level 0.
    for (int32_t j = d; j <= b && j < DITHER_TABLE_SIZE; ++j) {
      int32_t amp = a, weight = 0, g = j - d;
      if (end > prev_end && b > d) {
        if (prev_end == 0) {
          // Towards the first drop the noise grows and the joint walk's weight falls. With an end
          // of 41, index 256 has amplitude 1 and weight 255, index 297 - 256 = 41 steps later
          // would have 42 and 0.
          amp = (g * end) / w + 1;
          weight = 255 * (w - g) / w;
        } else {
          // Between two later drops the amplitude moves in a straight line from where the last one
          // ended to the distance between the two levels.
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
      // Over the top level the noise falls to 0, so a full tone is not disturbed. If the top is
      // also the first drop, as on an on/off channel, the start amplitude is 0 and this gives a
      // hump: at k = 63 of w = 127 it is 63 * 64 / 127 = 31.
      amp = (a + k) * (w - k) / w;
      if (prev_end == 0) weight = 255 * (w - k) / w;
    }
    table[j] = make_entry(e.level_numbers[n - 1], static_cast<uint32_t>(top_end), static_cast<uint32_t>(amp),
                          static_cast<uint32_t>(weight));
  }
  // Used instead of the level table when only the largest drop may print: whatever wants ink gets
  // the top level at value 127.
  for (int32_t j = 0; j < DITHER_TABLE_SIZE; ++j)
    largest_drop[c][j] = j < 256 ? make_entry(e.level_numbers[0], 0, 0, 0) : make_entry(e.level_numbers[n - 1], 127, 0, 0);
}

void dither_class::find_level_steps(const uint32_t *table, dither_level_steps *st) {
  memset(st, 0, sizeof *st);
  int levels = 0;
  uint32_t last = 0;
  // Indexes below 256 belong to wanted values under 1, which print nothing, so the search starts
  // at 256.
  for (int32_t j = 256; j < DITHER_TABLE_SIZE; ++j) {
    const uint32_t cv = table[j] & 0xFFFF;  // code and value
    if (levels && cv == last) continue;
    // usable stays 0 from the memset, and error_diffusion then takes the walk that loads from the
    // tables.
    if (levels == 4) return;  // more steps than the walk computes
    if (levels) st->bound[levels - 1] = j;
    st->code[levels] = entry_code(table[j]);
    st->value[levels] = static_cast<uint8_t>(entry_value(table[j]));
    last = cv;
    ++levels;
  }
  // Missing bounds become unreachable. Three steps at 256, 297 and 339 give the bounds 297, 339
  // and INT32_MAX.
  for (int b = levels - 1; b < 3; ++b) st->bound[b] = INT32_MAX;
  st->usable = 1;
}

void dither_class::build_ordered_tables(int c) {
  const channelinfo_entry &e = info.channel[c];
  // A code of b bits can tell 2^b levels apart, and the table handles at most 256 of them.
  const int slots = std::min(1 << std::min(effective_bits(c), 8), 256);
  const int top = std::max<int>(std::min<int>(e.level_count, slots), 2) - 1;
  // values above the top slot's end print the top level
  for (int k = 0; k < DITHER_TABLE_SIZE; ++k) {
    base_rest[c][k] = static_cast<uint32_t>(e.level_numbers[top]) << 16;
    next_level[c][k] = e.level_numbers[top];
  }
  int32_t prev = -1;
  for (int t = 0; t <= slots - 2; ++t) {
    // Level percentages are spread over indexes 0 to 2047, which are input values divided by 16.
    int32_t end = static_cast<int32_t>(e.level_values[t + 1]) * 2047 / 100;
    int32_t g = end - prev;
    if (g == 0) g = 1;
    for (int32_t k = prev + 1; k <= end && k < DITHER_TABLE_SIZE; ++k) {
      // The high half holds the lower level's code, the low half how far the value lies towards
      // the next level, from 0 to 32767. On an on/off channel index 1024 gives 32767 * 1024 / 2048
      // = 16383, so about half of the thresholds print.
      base_rest[c][k] = (static_cast<uint32_t>(e.level_numbers[t]) << 16) +
                        static_cast<uint32_t>(32767 * (k - prev - 1) / g);
      next_level[c][k] = e.level_numbers[t + 1];
    }
    // A level that is not above the one before fills no entries and does not move the start back.
    if (end > prev) prev = end;
  }
}

// Prepares the bitmap road: bitmap_rows holds the codes of eight pixels for each pattern row at
// the channel's ink limit, and expand widens eight bitmap bits to masks. dither_bitmap_line just
// combines the two.
void dither_class::build_fast_expand(int c) {
  const channelinfo_entry &e = info.channel[c];
  int32_t x = std::min<int32_t>(e.max_ink, 100) * 2047 / 100;
  uint32_t br = base_rest[c][x];
  uint32_t base = br >> 16, next = next_level[c][x];
  // Scales the fraction to the pattern's 0 to 255. With an ink limit of 100 percent on an on/off
  // channel f is 254, above the largest pattern value of 251, so every dot prints. With 50 percent
  // f is 127 and about half of them do.
  int32_t f = static_cast<int32_t>(br & 0xFFFF) * 255 / 32767;
  int b = e.bits ? e.bits : 1;
  // Channels of 8 or 16 bits cannot put eight codes in a word, so they get one bit per pixel that
  // says whether the next level is meant.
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
        // The top bit of a code goes first, so pixel 0 with code 2 in two bits sets the highest
        // bit of the first byte.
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
      // A set bit becomes as many ones as a code has bits: with two bits per pixel 0xA0 becomes
      // the bytes 0xCC, 0x00. Combined with a pattern row this keeps the codes of inked pixels and
      // clears the others.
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
  // A width of 0 is refused because ordered_dither takes positions modulo the width.
  if (width == 0) {
    g_os->printlogfile("dither_class::set_regular_dither_info: width of 0 set");
    return RES_BAD_DATA;
  }
  // A wider row than the buffer holds replaces it. If that fails the pattern is null, and
  // ordered_dither falls back to one middle threshold.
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
  // Half a step lifts the thresholds off 0. With m = 255 the base is 63, so row value 128 becomes
  // 16384 + 63 = 16447 and 255 becomes 32702, still below full ink at 32767.
  int32_t base = m == 256 ? 0 : 32767 / (2 * (m + 1));
  for (int i = 0; i < width; ++i)
    pattern[i] = static_cast<uint16_t>(base + ((m + 1) / 2 + static_cast<int64_t>(row[i]) * 32767) / (m + 1));
  return 0;
}

int dither_class::set_regular_dither_info16(const uint16_t *row, uint16_t width, int16_t offset, int32_t m) {
  if (int rc = prepare_pattern(width, offset)) return rc;
  // The same scaling for 16-bit rows; here the half step applies for every m.
  int32_t base = 32767 / (2 * m + 2);
  for (int i = 0; i < width; ++i)
    pattern[i] = static_cast<uint16_t>(base + ((m + 1) / 2 + static_cast<int64_t>(row[i]) * 32767) / (m + 1));
  return 0;
}

// Read by error diffusion when it picks the table for codes and printed values. Noise and weights
// still come from the level table, and the ordered road does not look at it.
void dither_class::set_max_drop_only(int32_t on) { max_drop_only = on ? 1 : 0; }

// Stands in for dither_line on a blank line. Empty earlier spans make the next line seed its whole
// span afresh, and the parity still moves on so that line pairs stay in step. Lengths of 0 tell
// the caller that there is no data.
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
  // Pairs start at even columns. A span of 4 at column 5 covers columns 5 to 8, so ro is 2 and rn
  // is 3: pairs 4-5, 6-7 and 8-9. The columns outside the span count as 0, since dither_line
  // cleared the buffer.
  uint32_t ro = offset / 2, rn = (n + (offset & 1) + 1) / 2;
  for (uint32_t c = 0; c < channels; ++c) {
    if (info.channel[c].ink == kBlack) continue;
    // Averaging in place works because k rises and pair k lies at 2k and 2k + 1, which no earlier
    // step has written. Beyond the line's capacity the partner counts as white.
    for (uint32_t k = ro; k < ro + rn; ++k) {
      uint32_t a = buf[(2 * k) * channels + c];
      uint32_t b = 2 * k + 1 < capacity ? buf[(2 * k + 1) * channels + c] : 0;
      buf[k * channels + c] = static_cast<uint16_t>((a + b + 1) / 2);
    }
  }
  colour_span = span{ro, rn};
}

// The values are indexed from the start of the line, pixel x at x * channels, and the offset
// merely selects the span. A span that passes the capacity is cut and logged.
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
    // The first line of a pair prints black and stores its values. The colours wait for the second
    // line.
    if (line_parity == 0) {
      memset(interpolation[1], 0, line_values * sizeof(uint16_t));
      memcpy(interpolation[1] + static_cast<size_t>(offset) * channels, values + static_cast<size_t>(offset) * channels,
             static_cast<size_t>(n) * channels * sizeof(uint16_t));
      pair_span = span{offset, n};
      skip_colours = 1;
    } else {
      // The first line of this pair did not come through here, for example after skip_line, so an
      // empty line takes its place and the colours get half their ink.
      if (first_line) {
        memset(interpolation[1], 0, line_values * sizeof(uint16_t));
        pair_span = span{offset, 0};
      }
      uint16_t *buf = interpolation[0];
      memset(buf, 0, line_values * sizeof(uint16_t));
      memcpy(buf + static_cast<size_t>(offset) * channels, values + static_cast<size_t>(offset) * channels,
             static_cast<size_t>(n) * channels * sizeof(uint16_t));
      // The joined span covers both lines: 10 to 19 and 15 to 29 give 10 to 29. The buffers were
      // cleared, so pixels that one line lacks count as white, and black gets no ink from the
      // widening.
      uint32_t lo = offset, hi = offset + n;
      if (pair_span.count) {
        lo = std::min(lo, pair_span.offset);
        hi = std::max(hi, pair_span.offset + pair_span.count);
      }
      for (uint32_t x = lo; x < hi; ++x)
        for (uint32_t c = 0; c < channels; ++c) {
          if (info.channel[c].ink == kBlack) continue;
          size_t at = static_cast<size_t>(x) * channels + c;
          // Rounds half up. Black is skipped above and keeps the values of its own line.
          buf[at] = static_cast<uint16_t>((static_cast<uint32_t>(buf[at]) + interpolation[1][at] + 1) / 2);
        }
      input = buf;
      x_offset = lo;
      count = hi - lo;
      colour_span = span{lo, hi - lo};
      if (halve_x) interpolate_columns(buf, lo, hi - lo);
    }
  } else if (halve_x && interpolation[0]) {
    // The averaging writes in place, and the caller's line is read-only, so it works on a copy.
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
  // The next line compares its span with these to find the cells that need seeding. The colours'
  // span is kept when they sat this line out.
  previous_black = span{x_offset, count};
  if (!skip_colours) previous_colour = colour_span;
  return &line;
}

uint32_t dither_class::noise(uint32_t amplitude) {
  // A linear generator modulo 2^32, of which bits 16 to 23 are used, so an amplitude of 42 gives
  // noise from 0 to 10710. The other walks repeat these two constants, and noise_skip jumps along
  // the same sequence; a change has to be made in all of them.
  noise_state = noise_state * 214013u + 2531011u;
  return amplitude * ((noise_state >> 16) & 255);
}

// Cells that the previous line did not cover hold no current error, so they get a start value
// instead.
void dither_class::seed_error_margins(int c, span now, span before) {
  // The base follows the first drop: 33 percent gives 540. On top comes 16 times n, which climbs
  // to 14 and falls back to 0, so neighbouring cells differ. The start of n depends on the
  // channel, which keeps the channels from sharing one pattern start.
  const int32_t s = static_cast<int32_t>(info.channel[c].level_values[1]) * 16383 / 1000;
  int32_t n = (2 * c) % 13 + 1, dir = 1;
  auto seed = [&](uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) {
      error_cell(c, static_cast<int32_t>(x)) = static_cast<int16_t>(s + 16 * n);
      if (dir > 0 && n >= 14) dir = -1;
      else if (dir < 0 && n <= 0) dir = 1;
      n += dir;
    }
  };
  uint32_t a = now.offset, b = now.offset + now.count;
  uint32_t pa = before.offset, pb = before.offset + before.count;
  // Without overlap the whole span is seeded. Otherwise just the overhang is: after columns 100 to
  // 199, a line from 90 to 209 seeds 90 to 99 and 200 to 209, and n runs on from one side to the
  // other.
  if (before.count == 0 || pb <= a || pa >= b) {
    seed(a, b);
  } else {
    if (a < pa) seed(a, pa);
    if (b > pb) seed(pb, b);
  }
}

// The channel takes plain intensities, so nothing is dithered. The shift by 7 maps 0 to 32767 onto
// 0 to 255, and doubling maps it onto 0 to 65534. Pixels before the span are written as 0, and the
// length is in bytes.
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

// One channel's error chain: its input, error line, tables, codes and state.
struct dither_chain {
  // Already points at the channel's first value; the walk's stride is the number of channels.
  const uint16_t *in;
  int16_t *e;
  // lt gives the noise by input value, table the code and printed value by wanted value. They are
  // the same table unless only the largest drop may print.
  const uint32_t *lt, *table;
  uint8_t *codes;
  // The smallest drop on the input scale and its half, the limit below which an error counts as
  // small.
  int32_t m, half;
  // The generator before the walk's first number, and after the walk the state it stopped at.
  uint32_t r;
};

// The joint cyan/magenta walk's state.
struct pair_chain {
  const uint16_t *in;  // the cyan values; magenta follows each
  // Error lines of cyan and magenta. The walk reads the cell of its pixel and writes the one
  // behind it.
  int16_t *ec, *em;
  const uint32_t *ltc, *ltm, *tc, *tm;
  uint8_t *codes_c, *codes_m;
  int32_t mc, mm;
  uint32_t r;
  // What is still under way per ink: g goes to the next pixel, h and l collect the shares for the
  // cells below.
  int32_t gc, hc, lc, gm, hm, lm;
  // the levels as steps (stepped set): a level's value is found from compares, not loads
  int32_t stepped;
  int32_t thr_c[3], thr_m[3];  // the value to be wanted above each bound
  int32_t dc[4], dm[4];        // the first level's value * 257, then each step's rise
  uint8_t code_c[4], code_m[4];
};

namespace {

// The noise generator n steps on: x -> 214013 x + 2531011, composed by squaring.
uint32_t noise_skip(uint32_t r, uint32_t n) {
  // One step is x -> a x + c. Doing it twice gives a * a and c * (a + 1), so each round of the
  // loop doubles the jump, and A and C gather the jumps whose bit is set in n. For n = 5 these are
  // 1 and 4 steps. n = 0 returns r unchanged.
  uint32_t a = 214013u, c = 2531011u, A = 1, C = 0;
  while (n) {
    if (n & 1) {
      A *= a;
      C = C * a + c;
    }
    // c has to be updated first, as it needs the old a.
    c *= a + 1;
    a *= a;
    n >>= 1;
  }
  return A * r + C;
}

// The thresholds of a table's steps for the compares: level index j (the index of a
// wanted value w >= 1: 256 + (w - 1) / 256) is at or above bound b exactly when w is
// above (b - 256) * 256; a missing bound is never passed.
int32_t step_threshold(int32_t bound) { return bound == INT32_MAX ? 1 << 30 : (bound - 256) * 256; }

void step_form(const dither_level_steps &st, int32_t *threshold, int32_t *rise, uint8_t *code) {
  for (int b = 0; b < 3; ++b) threshold[b] = step_threshold(st.bound[b]);
  rise[0] = st.value[0] * 257;
  // Adding up the rises of the passed bounds gives the printed value: values 41, 83 and 127 give
  // 10537, 10794 and 11308, together 127 * 257 = 32639. An absent level makes a negative rise, but
  // its bound is not passed, so it is not added.
  for (int lv = 1; lv < 4; ++lv) rise[lv] = (st.value[lv] - st.value[lv - 1]) * 257;
  for (int lv = 0; lv < 4; ++lv) code[lv] = st.code[lv];
}

// K channels walked side by side over one span in one direction: the chains do not
// depend on each other, so the processor overlaps them. Each step is the walk of one
// channel alone, written without data-dependent branches: whether a pixel prints is as
// good as random, and a mispredicted branch per pixel would cost more than the rest of
// the work.
template <int K>
void diffuse_chains(dither_chain *chains, uint32_t offset, uint32_t count, int reverse, size_t stride) {
  // Local copies of the chains' state. Of these just the generator is written back at the end;
  // errors and codes go straight to their lines.
  const uint16_t *in[K];
  int16_t *e[K];
  const uint32_t *lt[K], *table[K];
  uint8_t *codes[K];
  int32_t m[K], half[K], g[K], h[K], l[K];
  uint32_t r[K];
  for (int k = 0; k < K; ++k) {
    in[k] = chains[k].in, e[k] = chains[k].e, lt[k] = chains[k].lt, table[k] = chains[k].table;
    codes[k] = chains[k].codes, m[k] = chains[k].m, half[k] = chains[k].half, r[k] = chains[k].r;
    g[k] = h[k] = l[k] = 0;
  }
  const int32_t step = reverse ? -1 : 1;
  // Going backwards starts at the last pixel. step then also turns round which cell is behind and
  // which pixel is ahead.
  int32_t x = reverse ? static_cast<int32_t>(offset + count) - 1 : static_cast<int32_t>(offset);
  for (uint32_t i = 0; i < count; ++i, x += step) {
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      // masks rather than conditions, so that the compiler keeps the step free of branches
      const int32_t v = in[k][static_cast<size_t>(x) * stride];
      const uint32_t inked_mask = 0u - static_cast<uint32_t>(v > 0);
      const uint32_t next_r = r[k] * 214013u + 2531011u;
      // The generator moves on for inked pixels and stands still for white ones. error_diffusion
      // relies on this when it counts inked pixels to find the next channel's start.
      r[k] ^= (r[k] ^ next_r) & inked_mask;
      const int32_t nz = static_cast<int32_t>(
          (entry_amplitude(lt[k][256 + (v >> 8)]) * ((next_r >> 16) & 255)) & inked_mask);
      // An error is printed ink less wanted ink, so it is subtracted: too much ink here means less
      // in what follows. The sum is narrowed to 16 bits, and the vector walks do the same.
      const int32_t xv = v - static_cast<int16_t>(e[k][x] + g[k]);
      const int32_t want = xv - nz;
      // A wanted value below 1 reads the entry of 1 and is masked out after, so the load stays in
      // range without a branch.
      const uint32_t entry = table[k][level_index(want > 1 ? want : 1)];
      const uint32_t print_mask = 0u - static_cast<uint32_t>(want >= 1);
      codes[k][x] = static_cast<uint8_t>(entry_code(entry) & print_mask);
      // With nothing printed the error is minus the whole value. Example: input 10000, noise 4000,
      // no earlier error. 6000 is wanted, index 279 prints value 41, that is 10537, and t is 537.
      const int32_t t = static_cast<int32_t>((entry_value(entry) * 257) & print_mask) - xv;
      int32_t over = m[k] - t;
      over &= ~(over >> 31);
      // Picks t itself for small errors and the rest up to the smallest drop otherwise, cut at 0,
      // as SPREAD_ERROR does with its condition.
      const int32_t small_mask = -static_cast<int32_t>(t <= half[k]);
      int32_t B = over ^ ((t ^ over) & small_mask);
      B >>= 2;
      // The cell behind is complete now: 3/16 from this pixel, and in h the share from straight
      // above it and the one from the pixel before that. For t = 537 with a smallest drop of 10813
      // the parts are 101 behind, 369 ahead, 34 below and 33 ahead-below, which add up to 537 with
      // nothing lost to rounding.
      e[k][x - step] = static_cast<int16_t>((t >> 2) - (t >> 4) + h[k]);
      g[k] = B + (t >> 1) - (t >> 4);
      h[k] = t - (t >> 1) - (t >> 2) + (t >> 4) - B + l[k];
      l[k] = t >> 4;
    }
  }
  for (int k = 0; k < K; ++k) chains[k].r = r[k];
}

// The joint walk's limit of the weights where cyan and magenta differ much: p less the
// excess of 255 |vc - vm| / min(vc, vm) over 510, at least 0 (0 where either is
// white). The quotient is taken in double precision: below 2^53 its rounding never
// reaches the next whole number (the true quotient lies at least 1 / 32767 from it), so
// it truncates to the integer quotient, and the divider is not held for a 32-bit divide.
inline int32_t limit_weight(int32_t p, int32_t vc, int32_t vm, int32_t both) {
  // Up to a ratio of 3 the weight is untouched: 3000 against 1000 gives 510 and no excess. At 4 to
  // 1 the excess is 255, which cancels even the largest weight. The lower limit of 1 keeps the
  // division defined where an ink is white, and the mask then makes the result 0.
  const int32_t lo = std::max(std::min(vc, vm), 1);
  int32_t excess = static_cast<int32_t>(static_cast<double>(std::abs(vc - vm) * 255) / lo) - 510;
  excess &= ~(excess >> 31);
  p -= excess & both;
  return p & ~(p >> 31) & both;
}

// One step of the joint cyan/magenta walk, with masks rather than branches: which of
// the two inks prints is as good as random.

__attribute__((always_inline)) inline void pair_step(pair_chain &q, int32_t x, int32_t step, size_t stride) {
  const size_t at = static_cast<size_t>(x) * stride;
  const int32_t vc = q.in[at], vm = q.in[at + 1];
  const int32_t inked_c = -static_cast<int32_t>(vc > 0), inked_m = -static_cast<int32_t>(vm > 0);
  // cyan draws its noise before magenta
  const uint32_t enc = q.ltc[256 + (vc >> 8)], enm = q.ltm[256 + (vm >> 8)];
  // XOR with the masked difference takes the next state where there is ink and keeps the old one
  // elsewhere.
  uint32_t r = q.r;
  r ^= (r ^ (r * 214013u + 2531011u)) & static_cast<uint32_t>(inked_c);
  const int32_t nc = static_cast<int32_t>(entry_amplitude(enc) * ((r >> 16) & 255)) & inked_c;
  const int32_t wc = static_cast<int32_t>(entry_weight(enc)) & inked_c;
  r ^= (r ^ (r * 214013u + 2531011u)) & static_cast<uint32_t>(inked_m);
  const int32_t nm = static_cast<int32_t>(entry_amplitude(enm) * ((r >> 16) & 255)) & inked_m;
  const int32_t wm = static_cast<int32_t>(entry_weight(enm)) & inked_m;
  q.r = r;
  const int32_t xc = vc - static_cast<int16_t>(q.ec[x] + q.gc);
  const int32_t xm = vm - static_cast<int16_t>(q.em[x] + q.gm);
  // o is the balance of both inks together. A weight of 255 adds just 127 to it, so a dot of one
  // ink can use up the room of the other; a weight of 0 adds 32512 and leaves the two inks nearly
  // independent.
  int32_t o = xc + xm - nc - nm;
  o += 32512 - 127 * limit_weight(std::min(wc, wm), vc, vm, inked_c & inked_m);
  const int32_t want_c = xc - nc, want_m = xm - nm;
  const uint32_t en_c = q.tc[level_index(want_c > 1 ? want_c : 1)];
  const uint32_t en_m = q.tm[level_index(want_m > 1 ? want_m : 1)];
  const int32_t print_c = -static_cast<int32_t>(o > 0 && want_c >= 1);
  const int32_t printed_c = static_cast<int32_t>(entry_value(en_c)) * 257;
  const int32_t tcv = ((printed_c - xc) & print_c) | (-xc & ~print_c);
  // After a cyan dot o is what magenta wants, less the error cyan has just made, plus the
  // constant. Example: both inputs 2000, no noise or earlier error. The weight is 211, o is 4000 +
  // 5715 = 9715, cyan prints 10537, o falls to -822 and magenta stays white here.
  o -= (printed_c - nc) & print_c;
  // (o stays what it was where cyan does not print, so o > 0 holds the first test too)
  const int32_t print_m = -static_cast<int32_t>(want_m >= 1 && o > 0);
  const int32_t tmv = ((static_cast<int32_t>(entry_value(en_m)) * 257 - xm) & print_m) | (-xm & ~print_m);
  q.codes_c[x] = static_cast<uint8_t>(entry_code(en_c) & print_c);
  q.codes_m[x] = static_cast<uint8_t>(entry_code(en_m) & print_m);
  SPREAD_ERROR(tcv, q.mc, q.ec[x - step], q.gc, q.hc, q.lc);
  SPREAD_ERROR(tmv, q.mm, q.em[x - step], q.gm, q.hm, q.lm);
}

#if defined(__x86_64__) || defined(__i386__)
#define ORV_DITHER_AVX2 1

int g_vector_walks = 1;

// The processor is asked once. The switch is read at each call, so it takes effect from the next
// line on.
bool have_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes && g_vector_walks;
}

// The values of four lanes' channels at pixel offset xs and their noise; each lane's
// generator steps where its channel has ink. The amplitudes come by scalar loads: a
// gather costs more on some processors.
struct lane_values {
  __m128i v, nz;
};
// Four channels at one pixel. The values must not exceed 32767, because their high byte indexes
// 128 amplitudes.
__attribute__((target("avx2"), always_inline)) inline lane_values four_lane_noise(const uint16_t *const *in, size_t xs,
                                                                                 const uint8_t (*lane_amp)[128],
                                                                                 __m128i &r) {
  const uint32_t v0 = in[0][xs], v1 = in[1][xs], v2 = in[2][xs], v3 = in[3][xs];
  const __m128i v = _mm_setr_epi32(static_cast<int32_t>(v0), static_cast<int32_t>(v1), static_cast<int32_t>(v2),
                                   static_cast<int32_t>(v3));
  const __m128i inked = _mm_cmpgt_epi32(v, _mm_setzero_si128());
  const __m128i next_r = _mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(214013)), _mm_set1_epi32(2531011));
  r = _mm_blendv_epi8(r, next_r, inked);
  const __m128i amp = _mm_setr_epi32(lane_amp[0][v0 >> 8], lane_amp[1][v1 >> 8], lane_amp[2][v2 >> 8], lane_amp[3][v3 >> 8]);
  // Amplitude and random byte are both below 256, so the 16-bit multiply-add gives their plain
  // product in a 32-bit lane.
  return {v, _mm_and_si128(_mm_madd_epi16(amp, _mm_and_si128(_mm_srli_epi32(next_r, 16), _mm_set1_epi32(255))), inked)};
}

// Four chains of diffuse_chains<4> in the four lanes of a vector, the level computed
// from the tables' steps instead of loaded. The error lines and the codes of the four
// channels are interleaved (errors: cell x of lane k at 4 (x + 4) + k).
__attribute__((target("avx2"))) void diffuse_four_avx2(dither_chain *chains, const dither_level_steps *const *st,
                                                       const uint32_t *amplitudes, uint32_t offset, uint32_t count,
                                                       int reverse, size_t stride, int16_t *errors, uint32_t *codes,
                                                       pair_chain *pair) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i m = _mm_setr_epi32(chains[0].m, chains[1].m, chains[2].m, chains[3].m);
  const __m128i half = _mm_setr_epi32(chains[0].half, chains[1].half, chains[2].half, chains[3].half);
  // per lane: the thresholds of the three bounds, the first level's value and the rises
  alignas(16) int32_t threshold[3][4], rise[4][4];
  alignas(16) uint8_t code_bytes[16];
  for (int k = 0; k < 4; ++k) {
    int32_t t[3], d[4];
    step_form(*st[k], t, d, code_bytes + 4 * k);
    for (int b = 0; b < 3; ++b) threshold[b][k] = t[b];
    for (int lv = 0; lv < 4; ++lv) rise[lv][k] = d[lv];
  }
  __m128i bound[3], step_rise[4];
  for (int b = 0; b < 3; ++b) bound[b] = _mm_load_si128(reinterpret_cast<const __m128i *>(threshold[b]));
  for (int lv = 0; lv < 4; ++lv) step_rise[lv] = _mm_load_si128(reinterpret_cast<const __m128i *>(rise[lv]));
  // Level codes of the four channels, four bytes for each. A byte shuffle picks from them in place
  // of a table load.
  const __m128i code_table = _mm_load_si128(reinterpret_cast<const __m128i *>(code_bytes));
  // byte k * 4 + level of the tables into the low byte of lane k, zero into the others
  const __m128i lane_index = _mm_setr_epi32(static_cast<int32_t>(0x80808000u), static_cast<int32_t>(0x80808004u),
                                            static_cast<int32_t>(0x80808008u), static_cast<int32_t>(0x8080800Cu));
  uint8_t lane_amp[4][128];
  // The amplitudes as bytes. The caller passes the upper part of the level tables, so index 0 here
  // is level index 256.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 128; ++j) lane_amp[k][j] = static_cast<uint8_t>(entry_amplitude(amplitudes[256 * k + j]));
  const __m128i low_halves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i low_bytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m128i r = _mm_setr_epi32(static_cast<int32_t>(chains[0].r), static_cast<int32_t>(chains[1].r),
                             static_cast<int32_t>(chains[2].r), static_cast<int32_t>(chains[3].r));
  __m128i g = zero, h = zero, l = zero;
  const uint16_t *in[4] = {chains[0].in, chains[1].in, chains[2].in, chains[3].in};
  const int32_t step = reverse ? -1 : 1;
  int32_t x = reverse ? static_cast<int32_t>(offset + count) - 1 : static_cast<int32_t>(offset);
  for (uint32_t i = 0; i < count; ++i, x += step) {
    const lane_values lanes = four_lane_noise(in, static_cast<size_t>(x) * stride, lane_amp, r);
    const __m128i v = lanes.v, nz = lanes.nz;
    // with s the error sum, the value x = v - s and the wanted value v - nz - s: the
    // compares take s against what is known before the error arrives
    const __m128i vn = _mm_sub_epi32(v, nz);
    // Comparing value less noise less bound with the error sum is the same as comparing the wanted
    // value with the bound, but the error, which depends on the previous pixel, enters at the last
    // moment.
    const __m128i u0 = _mm_sub_epi32(vn, bound[0]), u1 = _mm_sub_epi32(vn, bound[1]), u2 = _mm_sub_epi32(vn, bound[2]);
    const __m128i cell = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(errors + 4 * (x + 4))));
    // Shifting up and back down by 16 repeats the 16-bit narrowing of the scalar walk.
    const __m128i sum = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(cell, g), 16), 16);
    const __m128i prints = _mm_cmpgt_epi32(vn, sum);
    const __m128i c0 = _mm_cmpgt_epi32(u0, sum), c1 = _mm_cmpgt_epi32(u1, sum), c2 = _mm_cmpgt_epi32(u2, sum);
    // A bound cannot be passed unless the wanted value is positive, so the first level needs its
    // own mask and the other rises do not.
    const __m128i printed =
        _mm_add_epi32(_mm_add_epi32(_mm_and_si128(prints, step_rise[0]), _mm_and_si128(c0, step_rise[1])),
                      _mm_add_epi32(_mm_and_si128(c1, step_rise[2]), _mm_and_si128(c2, step_rise[3])));
    // t = printed - x
    const __m128i t = _mm_add_epi32(_mm_sub_epi32(printed, v), sum);
    // A passed compare is -1, so subtracting the three counts the bounds passed and gives a level
    // from 0 to 3.
    const __m128i level = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(zero, c0), c1), c2);
    const __m128i code = _mm_and_si128(_mm_shuffle_epi8(code_table, _mm_add_epi32(level, lane_index)), prints);
    const __m128i over = _mm_max_epi32(_mm_sub_epi32(m, t), zero);
    const __m128i B = _mm_srai_epi32(_mm_blendv_epi8(t, over, _mm_cmpgt_epi32(t, half)), 2);
    const __m128i t1 = _mm_srai_epi32(t, 1), t2 = _mm_srai_epi32(t, 2), t4 = _mm_srai_epi32(t, 4);
    const __m128i behind = _mm_add_epi32(_mm_sub_epi32(t2, t4), h);
    // Writes the four cells behind at once. The 4 added to the index keeps it from going negative
    // at the left margin.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(errors + 4 * (x - step + 4)), _mm_shuffle_epi8(behind, low_halves));
    g = _mm_sub_epi32(_mm_add_epi32(B, t1), t4);
    h = _mm_add_epi32(_mm_sub_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(t, t1), t2), t4), B), l);
    l = t4;
    // Four code bytes per pixel, lane 0 lowest, which diffuse_four takes apart again.
    codes[x] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(code, low_bytes)));
    // the joint walk of the same span in the same loop: its chain overlaps the lanes'
    if (pair) pair_step(*pair, x, step, stride);
  }
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(out), r);
  for (int k = 0; k < 4; ++k) chains[k].r = out[k];
}
// diffuse_four_avx2 with the joint cyan/magenta walk in lanes 4 (cyan) and 5 (magenta) of
// the same eight-lane vector (lanes 6 and 7 stay white): the joint walk's levels are
// found by compares as the lanes' are, its weight limit for the span before the walk,
// and only its noise, drawn from one generator, stays scalar. Where cyan prints is decided by o = K - sc - sm (s the
// error sums, K what does not wait for them), where magenta prints by o less what cyan
// printed. Errors interleaved eight a cell (cell x of lane k at 8 (x + 4) + k), codes
// eight bytes a pixel.
__attribute__((target("avx2"))) void diffuse_six_avx2(dither_chain *chains, const dither_level_steps *const *st,
                                                      const uint32_t *amplitudes, uint32_t offset, uint32_t count,
                                                      int reverse, size_t stride, int16_t *errors, uint8_t *codes,
                                                      pair_chain &q, int32_t *terms) {
  const __m256i zero = _mm256_setzero_si256();
  alignas(32) int32_t threshold[3][8], rise[4][8], m_lanes[8], half_lanes[8];
  alignas(32) uint8_t code_bytes[32];
  memset(threshold, 0, sizeof threshold), memset(rise, 0, sizeof rise), memset(code_bytes, 0, sizeof code_bytes);
  for (int k = 0; k < 8; ++k) {
    // Defaults for lanes 6 and 7: no bound is passed and nothing rises. With white input and zero
    // errors these lanes stay 0 through the walk.
    int32_t t[3] = {1 << 30, 1 << 30, 1 << 30}, d[4] = {0, 0, 0, 0};
    uint8_t *code = code_bytes + (k < 4 ? 4 * k : 16 + 4 * (k - 4));
    if (k < 4) step_form(*st[k], t, d, code);
    if (k == 4) memcpy(t, q.thr_c, sizeof t), memcpy(d, q.dc, sizeof d), memcpy(code, q.code_c, 4);
    if (k == 5) memcpy(t, q.thr_m, sizeof t), memcpy(d, q.dm, sizeof d), memcpy(code, q.code_m, 4);
    for (int b = 0; b < 3; ++b) threshold[b][k] = t[b];
    for (int lv = 0; lv < 4; ++lv) rise[lv][k] = d[lv];
    // Lanes 4 and 5 take the smallest drops of cyan and magenta from the pair, and their halves
    // below as SPREAD_ERROR forms them.
    m_lanes[k] = k < 4 ? chains[k].m : k == 4 ? q.mc : k == 5 ? q.mm : 0;
    half_lanes[k] = k < 4 ? chains[k].half : k == 4 ? q.mc / 2 : k == 5 ? q.mm / 2 : 0;
  }
  __m256i bound[3], step_rise[4];
  for (int b = 0; b < 3; ++b) bound[b] = _mm256_load_si256(reinterpret_cast<const __m256i *>(threshold[b]));
  for (int lv = 0; lv < 4; ++lv) step_rise[lv] = _mm256_load_si256(reinterpret_cast<const __m256i *>(rise[lv]));
  const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i *>(m_lanes));
  const __m256i half = _mm256_load_si256(reinterpret_cast<const __m256i *>(half_lanes));
  const __m256i code_table = _mm256_load_si256(reinterpret_cast<const __m256i *>(code_bytes));
  const __m256i lane_index =
      _mm256_setr_epi32(static_cast<int32_t>(0x80808000u), static_cast<int32_t>(0x80808004u), static_cast<int32_t>(0x80808008u),
                        static_cast<int32_t>(0x8080800Cu), static_cast<int32_t>(0x80808000u), static_cast<int32_t>(0x80808004u),
                        static_cast<int32_t>(0x80808008u), static_cast<int32_t>(0x8080800Cu));
  // the low halves (errors) and low bytes (codes) of each half's lanes to its low end
  const __m256i low_halves = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9,
                                              12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // lanes 0-3 print as their values ask; lane 4 where o > 0, lane 5 where o less cyan's > 0
  const __m256i single_lanes = _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
  uint8_t lane_amp[4][128], amp_c[128], amp_m[128];
  int32_t weight_c[128], weight_m[128];
  // 128 entries suffice because an input value is at most 32767.
  for (int j = 0; j < 128; ++j) {
    for (int k = 0; k < 4; ++k) lane_amp[k][j] = static_cast<uint8_t>(entry_amplitude(amplitudes[256 * k + j]));
    amp_c[j] = static_cast<uint8_t>(entry_amplitude(q.ltc[256 + j])), amp_m[j] = static_cast<uint8_t>(entry_amplitude(q.ltm[256 + j]));
    weight_c[j] = static_cast<int32_t>(entry_weight(q.ltc[256 + j])), weight_m[j] = static_cast<int32_t>(entry_weight(q.ltm[256 + j]));
  }
  const uint16_t *pin = q.in;
  // first, four pixels at a time, the part of o that needs neither the noise nor the
  // errors: vc + vm + 32512 - 127 p, p the weight limit (limit_weight)
  {
    const __m128i one = _mm_set1_epi32(1), zero4 = _mm_setzero_si128();
    uint32_t k = 0;
    // Worked out before the walk because it depends on the input alone. The terms are stored by
    // pixel position, so the walk can read them in either direction.
    for (; k + 4 <= count; k += 4) {
      const size_t at = static_cast<size_t>(offset + k) * stride;
      const int32_t c0 = pin[at], c1 = pin[at + stride], c2 = pin[at + 2 * stride], c3 = pin[at + 3 * stride];
      const int32_t m0 = pin[at + 1], m1 = pin[at + stride + 1], m2 = pin[at + 2 * stride + 1], m3 = pin[at + 3 * stride + 1];
      const __m128i vc = _mm_setr_epi32(c0, c1, c2, c3), vm = _mm_setr_epi32(m0, m1, m2, m3);
      const __m128i wc = _mm_setr_epi32(weight_c[c0 >> 8], weight_c[c1 >> 8], weight_c[c2 >> 8], weight_c[c3 >> 8]);
      const __m128i wm = _mm_setr_epi32(weight_m[m0 >> 8], weight_m[m1 >> 8], weight_m[m2 >> 8], weight_m[m3 >> 8]);
      const __m128i both = _mm_and_si128(_mm_cmpgt_epi32(vc, zero4), _mm_cmpgt_epi32(vm, zero4));
      const __m128i lo = _mm_max_epi32(_mm_min_epi32(vc, vm), one);
      const __m128i a = _mm_mullo_epi32(_mm_abs_epi32(_mm_sub_epi32(vc, vm)), _mm_set1_epi32(255));
      // The same double precision quotient as in limit_weight, truncated. Both have to stay alike,
      // since the last one to three pixels go through the scalar form.
      const __m128i quotient = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(a), _mm256_cvtepi32_pd(lo)));
      const __m128i excess = _mm_max_epi32(_mm_sub_epi32(quotient, _mm_set1_epi32(510)), zero4);
      const __m128i p = _mm_and_si128(_mm_max_epi32(_mm_sub_epi32(_mm_min_epi32(wc, wm), _mm_and_si128(excess, both)), zero4), both);
      const __m128i term = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(vc, vm), _mm_set1_epi32(32512)), _mm_mullo_epi32(p, _mm_set1_epi32(127)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(terms + offset + k), term);
    }
    for (; k < count; ++k) {
      const size_t at = static_cast<size_t>(offset + k) * stride;
      const int32_t vc = pin[at], vm = pin[at + 1];
      const int32_t both = -static_cast<int32_t>(vc > 0 && vm > 0);
      terms[offset + k] = vc + vm + 32512 - 127 * limit_weight(std::min(weight_c[vc >> 8], weight_m[vm >> 8]), vc, vm, both);
    }
  }
  __m128i r = _mm_setr_epi32(static_cast<int32_t>(chains[0].r), static_cast<int32_t>(chains[1].r),
                             static_cast<int32_t>(chains[2].r), static_cast<int32_t>(chains[3].r));
  uint32_t pr = q.r;
  // The error terms start at zero for every line, in all eight lanes.
  __m256i g = zero, h = zero, l = zero;
  const uint16_t *in[4] = {chains[0].in, chains[1].in, chains[2].in, chains[3].in};
  const int32_t step = reverse ? -1 : 1;
  int32_t x = reverse ? static_cast<int32_t>(offset + count) - 1 : static_cast<int32_t>(offset);
  for (uint32_t i = 0; i < count; ++i, x += step) {
    const size_t xs = static_cast<size_t>(x) * stride;
    const lane_values lanes = four_lane_noise(in, xs, lane_amp, r);
    const __m128i v4 = lanes.v, nz4 = lanes.nz;
    const int32_t vc = pin[xs], vm = pin[xs + 1];
    // the joint walk's noise, cyan before magenta
    const int32_t inked_c = -static_cast<int32_t>(vc > 0), inked_m = -static_cast<int32_t>(vm > 0);
    pr ^= (pr ^ (pr * 214013u + 2531011u)) & static_cast<uint32_t>(inked_c);
    const int32_t nc = static_cast<int32_t>(amp_c[vc >> 8] * ((pr >> 16) & 255)) & inked_c;
    pr ^= (pr ^ (pr * 214013u + 2531011u)) & static_cast<uint32_t>(inked_m);
    const int32_t nm = static_cast<int32_t>(amp_m[vm >> 8] * ((pr >> 16) & 255)) & inked_m;
    // What o needs besides the error sums; the noise is drawn here, so this is as early as it can
    // be complete.
    const int32_t K = terms[x] - nc - nm;
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(v4), _mm_setr_epi32(vc, vm, 0, 0), 1);
    const __m256i nz = _mm256_inserti128_si256(_mm256_castsi128_si256(nz4), _mm_setr_epi32(nc, nm, 0, 0), 1);
    const __m256i kv = _mm256_set1_epi32(K);
    const __m256i vn = _mm256_sub_epi32(v, nz);
    const __m256i u0 = _mm256_sub_epi32(vn, bound[0]), u1 = _mm256_sub_epi32(vn, bound[1]), u2 = _mm256_sub_epi32(vn, bound[2]);
    const __m256i cell =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(errors + 8 * (x + 4))));
    const __m256i sum = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_add_epi32(cell, g), 16), 16);
    const __m256i wants = _mm256_cmpgt_epi32(vn, sum);
    const __m256i c0 = _mm256_cmpgt_epi32(u0, sum), c1 = _mm256_cmpgt_epi32(u1, sum), c2 = _mm256_cmpgt_epi32(u2, sum);
    const __m256i raw = _mm256_add_epi32(_mm256_add_epi32(step_rise[0], _mm256_and_si256(c0, step_rise[1])),
                                         _mm256_add_epi32(_mm256_and_si256(c1, step_rise[2]), _mm256_and_si256(c2, step_rise[3])));
    // o in lanes 4 and 5: K less the sum of the two error sums
    const __m256i o = _mm256_sub_epi32(kv, _mm256_add_epi32(sum, _mm256_shuffle_epi32(sum, 0xB1)));
    const __m256i print_c = _mm256_and_si256(_mm256_cmpgt_epi32(o, zero), wants);
    // lane 4's (printed - noise) where cyan prints, moved to lane 5
    const __m256i spent = _mm256_shuffle_epi32(_mm256_and_si256(_mm256_sub_epi32(raw, nz), print_c), 0xA0);
    const __m256i ok_m = _mm256_cmpgt_epi32(_mm256_sub_epi32(o, spent), zero);
    // Bit 5 of the blend mask takes magenta's test into lane 5. wants applies last, so no lane
    // prints without a positive wanted value.
    const __m256i prints = _mm256_and_si256(_mm256_or_si256(_mm256_blend_epi32(print_c, ok_m, 0x20), single_lanes), wants);
    const __m256i printed = _mm256_and_si256(raw, prints);
    // t = printed - x
    const __m256i t = _mm256_add_epi32(_mm256_sub_epi32(printed, v), sum);
    const __m256i level = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(zero, c0), c1), c2);
    const __m256i code = _mm256_and_si256(_mm256_shuffle_epi8(code_table, _mm256_add_epi32(level, lane_index)), prints);
    const __m256i over = _mm256_max_epi32(_mm256_sub_epi32(m, t), zero);
    const __m256i B = _mm256_srai_epi32(_mm256_blendv_epi8(t, over, _mm256_cmpgt_epi32(t, half)), 2);
    const __m256i t1 = _mm256_srai_epi32(t, 1), t2 = _mm256_srai_epi32(t, 2), t4 = _mm256_srai_epi32(t, 4);
    const __m256i behind = _mm256_add_epi32(_mm256_sub_epi32(t2, t4), h);
    // The shuffle works within each 128-bit half and leaves four cells at its low end. The permute
    // moves the upper four next to them, so that one 16-byte store writes the eight cells.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(behind, low_halves), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(errors + 8 * (x - step + 4)), _mm256_castsi256_si128(packed));
    g = _mm256_sub_epi32(_mm256_add_epi32(B, t1), t4);
    h = _mm256_add_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(t, t1), t2), t4), B), l);
    l = t4;
    const __m256i code_bytes8 = _mm256_shuffle_epi8(code, low_bytes);
    const uint64_t lo = static_cast<uint32_t>(_mm256_cvtsi256_si32(code_bytes8));
    const uint64_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(code_bytes8, 1)));
    // Lanes 0 to 3 fill the low four bytes and 4 to 7 the high four, in the order split_codes
    // expects.
    const uint64_t word = lo | hi << 32;
    memcpy(codes + 8 * static_cast<size_t>(x), &word, 8);
  }
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(out), r);
  for (int k = 0; k < 4; ++k) chains[k].r = out[k];
  q.r = pr;
}
#endif

// The eight 16-bit values of eight vectors transposed: vector k gets value k of each.
__attribute__((target("avx2"))) inline void transpose_8x16(__m128i *a) {
  __m128i t[8], u[8];
  // Three rounds of interleaving, by 16, 32 and 64 bits, bring the values of one position
  // together. The transposition is its own inverse, so interleave_errors uses it both ways.
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    t[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = _mm_unpacklo_epi32(t[4 * i], t[4 * i + 2]);
    u[4 * i + 1] = _mm_unpackhi_epi32(t[4 * i], t[4 * i + 2]);
    u[4 * i + 2] = _mm_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = _mm_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi64(u[i], u[i + 4]);
    a[2 * i + 1] = _mm_unpackhi_epi64(u[i], u[i + 4]);
  }
}

// Six error lines into the eight-lane cells of [from, to] (cell x at 8 (x + 4), lanes 6
// and 7 zero), or back.
__attribute__((target("avx2"))) void interleave_errors(int16_t *const *e, int16_t *cells, int32_t from, int32_t to,
                                                       bool in) {
  int32_t x = from;
  // Takes eight cells at a time while eight are left; the range includes to, hence the + 1. The
  // rest goes cell by cell below.
  for (; x + 8 <= to + 1; x += 8) {
    __m128i a[8];
    if (in) {
      for (int k = 0; k < 6; ++k) a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(e[k] + x));
      a[6] = a[7] = _mm_setzero_si128();
      transpose_8x16(a);
      for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + 8 * (x + i + 4)), a[i]);
    } else {
      for (int i = 0; i < 8; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + 8 * (x + i + 4)));
      transpose_8x16(a);
      for (int k = 0; k < 6; ++k) _mm_storeu_si128(reinterpret_cast<__m128i *>(e[k] + x), a[k]);
    }
  }
  for (; x <= to; ++x) {
    int16_t *cell = cells + 8 * (x + 4);
    for (int k = 0; k < 6; ++k) {
      if (in) cell[k] = e[k][x];
      else e[k][x] = cell[k];
    }
    if (in) cell[6] = cell[7] = 0;
  }
}

// The eight code bytes of each pixel of [from, to) into six code lines.
__attribute__((target("avx2"))) void split_codes(const uint8_t *codes8, uint8_t *const *codes, uint32_t from,
                                                 uint32_t to) {
  uint32_t x = from;
  for (; x + 8 <= to; x += 8) {
    __m128i a[8];
    // The eight code bytes of eight pixels are transposed like the errors. The last two rows
    // belong to the empty lanes and are not built.
    for (int i = 0; i < 8; ++i) a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(codes8 + 8 * static_cast<size_t>(x + i)));
    const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i w0 = _mm_unpacklo_epi32(u0, u2), w1 = _mm_unpackhi_epi32(u0, u2), w2 = _mm_unpacklo_epi32(u1, u3);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(codes[0] + x), w0);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(codes[1] + x), _mm_unpackhi_epi64(w0, w0));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(codes[2] + x), w1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(codes[3] + x), _mm_unpackhi_epi64(w1, w1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(codes[4] + x), w2);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(codes[5] + x), _mm_unpackhi_epi64(w2, w2));
  }
  for (; x < to; ++x)
    for (int k = 0; k < 6; ++k) codes[k][x] = codes8[8 * static_cast<size_t>(x) + k];
}

// the pixels of a span that draw noise: those with ink
uint32_t inked(const uint16_t *in, size_t stride, uint32_t offset, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t x = offset; x < offset + count; ++x) n += in[static_cast<size_t>(x) * stride] != 0;
  return n;
}

// The inked pixels of every channel of an interleaved line over one span: eight pixels
// of `channels` values are `channels` vectors of eight values, whose lanes always hold
// the same channels.
void inked_all(const uint16_t *line, uint32_t channels, uint32_t offset, uint32_t count, uint32_t *out) {
  for (uint32_t c = 0; c < channels; ++c) out[c] = 0;
  uint32_t x = offset;
#ifdef __SSE2__
  if (channels <= ACCESS_MAX_CHANNELS) {
    __m128i acc[ACCESS_MAX_CHANNELS];
    for (uint32_t v = 0; v < channels; ++v) acc[v] = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    // Empties the counters into the channel totals. Value number v * 8 + j of a block belongs to
    // channel (v * 8 + j) modulo channels: with 6 channels, lane 0 of vector 1 is value 8 and so
    // channel 2.
    auto fold = [&]() {
      for (uint32_t v = 0; v < channels; ++v) {
        alignas(16) uint16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc[v]);
        for (uint32_t j = 0; j < 8; ++j) out[(v * 8 + j) % channels] += lanes[j];
        acc[v] = _mm_setzero_si128();
      }
    };
    uint32_t blocks = 0;
    for (; x + 8 <= offset + count; x += 8) {
      const __m128i *p = reinterpret_cast<const __m128i *>(line + static_cast<size_t>(x) * channels);
      // A compare with zero, inverted, is -1 for an inked value, and subtracting it adds 1 to the
      // lane's counter.
      for (uint32_t v = 0; v < channels; ++v)
        acc[v] = _mm_sub_epi16(acc[v], _mm_xor_si128(_mm_cmpeq_epi16(_mm_loadu_si128(p + v), zero), _mm_set1_epi16(-1)));
      // A lane grows by at most 1 per block, so 32768 blocks stay within 16 bits.
      if (++blocks == 32768) fold(), blocks = 0;
    }
    fold();
  }
#endif
  for (; x < offset + count; ++x)
    for (uint32_t c = 0; c < channels; ++c) out[c] += line[static_cast<size_t>(x) * channels + c] != 0;
}

}  // namespace

// The error lines back out of the six-lane walk's cells, before a walk that reads them.
void dither_class::release_cells() {
#ifdef ORV_DITHER_AVX2
  int16_t *e6[6] = {};
  bool any = false;
  for (uint32_t c = 0; c < channels; ++c)
    if (held_lane[c] >= 0) e6[held_lane[c]] = error_line[c], any = true;
  // The cells hold the current errors and error_line is out of date until this copy. The margins
  // go along, because a walk may have written there.
  if (any) interleave_errors(e6, group_errors, -4, static_cast<int32_t>(capacity) + 3, false);
#endif
  // From here on every channel's errors are in error_line again.
  memset(held_lane, -1, sizeof held_lane);
}

#ifdef ORV_DITHER_AVX2
// Moves the errors of four channels into interleaved cells, runs the vector walk and takes errors
// and codes apart again. A pair walked along goes into the same vector if its levels are known as
// steps, or pixel by pixel beside it if not.
void dither_class::diffuse_four(dither_chain *group, const dither_level_steps *const *st, span s, int reverse,
                                pair_chain *pair) {
  // One cell more on each side of the span, for the cell written behind the first pixel in either
  // direction.
  const int32_t from = static_cast<int32_t>(s.offset) - 1, to = static_cast<int32_t>(s.offset + s.count);
  int16_t *e[4];
  alignas(16) uint32_t amplitudes[4 * 256];
  for (int k = 0; k < 4; ++k) {
    e[k] = group[k].e;
    memcpy(amplitudes + 256 * k, group[k].lt + 256, 256 * sizeof(uint32_t));
  }
  if (pair && pair->stepped) {
    // the joint walk in lanes 4 and 5 of the same vector; the cells keep the six error
    // lines from one line to the next while the same channels walk there, so that they
    // are not moved in and out of the lanes at every line
    int16_t *e6[6] = {e[0], e[1], e[2], e[3], pair->ec, pair->em};
    uint8_t *codes8 = reinterpret_cast<uint8_t *>(group_codes);
    uint8_t *codes[6] = {group[0].codes, group[1].codes, group[2].codes, group[3].codes, pair->codes_c, pair->codes_m};
    int lane_of[6] = {};
    bool held = true;
    for (int k = 0; k < 6; ++k) {
      // The lanes are traced back to channels by their error lines. The cells can be kept only if
      // all six channels sit in the same lanes as on the line before.
      for (uint32_t c = 0; c < channels; ++c)
        if (error_line[c] == e6[k]) lane_of[k] = static_cast<int>(c);
      held = held && held_lane[lane_of[k]] == k;
    }
    if (!held) {
      // Write back first: the cells may hold errors of another set of channels, which loading the
      // new ones would destroy.
      release_cells();
      interleave_errors(e6, group_errors, -4, static_cast<int32_t>(capacity) + 3, true);
      for (int k = 0; k < 6; ++k) held_lane[lane_of[k]] = static_cast<int8_t>(k);
    }
    diffuse_six_avx2(group, st, amplitudes, s.offset, s.count, reverse, channels, group_errors, codes8, *pair,
                     pair_terms);
    split_codes(codes8, codes, s.offset, s.offset + s.count);
    return;
  }
  // This path uses the cells in another layout, and a pair beside it reads its own error lines, so
  // held errors must be back in place.
  release_cells();
  for (int32_t x = from; x <= to; ++x)
    for (int k = 0; k < 4; ++k) group_errors[4 * (x + 4) + k] = e[k][x];
  diffuse_four_avx2(group, st, amplitudes, s.offset, s.count, reverse, channels, group_errors, group_codes, pair);
  for (int32_t x = from; x <= to; ++x)
    for (int k = 0; k < 4; ++k) e[k][x] = group_errors[4 * (x + 4) + k];
  uint8_t *codes[4] = {group[0].codes, group[1].codes, group[2].codes, group[3].codes};
  for (uint32_t x = s.offset; x < s.offset + s.count; ++x) {
    const uint32_t w = group_codes[x];
    codes[0][x] = static_cast<uint8_t>(w), codes[1][x] = static_cast<uint8_t>(w >> 8);
    codes[2][x] = static_cast<uint8_t>(w >> 16), codes[3][x] = static_cast<uint8_t>(w >> 24);
  }
}
#endif

// The same arithmetic as pair_step, for a pair that found no group of four to go along with. It
// draws from noise_state itself, so the caller sets that to the pair's start value.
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
    // The balance of both inks. Cyan goes first and takes its dot out of o, and magenta prints if
    // something is left.
    int32_t o = xc + xm - nc - nm;
    int32_t p = std::min(wc, wm);
    if (vc > 0 && vm > 0) {
      int32_t lo = std::min(vc, vm);
      int32_t excess = std::abs(vc - vm) * 255 / lo - 510;
      if (excess > 0) p -= excess;
    }
    if (p < 0 || vc == 0 || vm == 0) p = 0;
    o += 32512 - 127 * p;
    // The errors for the case that nothing prints. They are replaced below for an ink that does.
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

// Turns one code byte per pixel into the printer's format. The first pixel goes to the highest
// bits of a byte, and the space before the offset is written as 0.
void dither_class::pack_levels(int c, const uint8_t *codes, uint32_t n, uint32_t offset) {
  const channelinfo_entry &e = info.channel[c];
  z_pass_channel &out = line.channel[c];
  if (e.planes > 1) {
    uint32_t len = (offset + n + 7) / 8;
    for (int p = 0; p < e.planes && p < ACCESS_MAX_PLANES; ++p) {
      uint8_t *o = output[c][p];
      memset(o, 0, len);
      // Bit p of a code goes to plane p: code 2 sets the pixel in plane 1 and not in plane 0. The
      // lengths are then given per plane and the common one is 0.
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
  // Clears the line before the partial bytes at the ends are combined with OR.
  memset(o, 0, len);
  switch (b) {
    case 1: {
      uint32_t x = offset;
      const uint32_t end = offset + n;
      for (; x < end && (x & 7); ++x)
        if (codes[x]) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      // From a byte boundary on, whole bytes are stored. Any code other than 0 counts as a dot.
      for (; x + 8 <= end; x += 8) {
        uint32_t byte = 0;
        for (uint32_t k = 0; k < 8; ++k) byte |= static_cast<uint32_t>(codes[x + k] != 0) << (7 - k);
        o[x >> 3] = static_cast<uint8_t>(byte);
      }
      for (; x < end; ++x)
        if (codes[x]) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    }
    case 2: {
      // whole bytes of four codes between the partial bytes at the ends
      uint32_t x = offset;
      const uint32_t end = offset + n;
      for (; x < end && (x & 3); ++x) o[x >> 2] |= static_cast<uint8_t>((codes[x] & 3) << (6 - 2 * (x & 3)));
#ifdef __SSE2__
      // 64 codes into 16 bytes: the four codes of a 32-bit lane into its low byte
      for (; x + 64 <= end; x += 64) {
        __m128i packed[4];
        for (int k = 0; k < 4; ++k) {
          // The first code of a lane sits in its low byte and moves up to bits 6 and 7, the others
          // move down to bits 4, 2 and 0. Codes 1, 2, 3, 0 become 0x6C, the same as in the scalar
          // loops.
          const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + x + 16 * k));
          packed[k] = _mm_or_si128(
              _mm_or_si128(_mm_and_si128(_mm_slli_epi32(w, 6), _mm_set1_epi32(0xC0)),
                           _mm_and_si128(_mm_srli_epi32(w, 4), _mm_set1_epi32(0x30))),
              _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 14), _mm_set1_epi32(0x0C)),
                           _mm_and_si128(_mm_srli_epi32(w, 24), _mm_set1_epi32(0x03))));
        }
        // Each lane is at most 255, so neither of the saturating packs changes a value, and both
        // keep the order.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(packed[0], packed[1]), _mm_packs_epi32(packed[2], packed[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + (x >> 2)), bytes);
      }
#endif
      for (; x + 4 <= end; x += 4)
        o[x >> 2] = static_cast<uint8_t>((codes[x] & 3) << 6 | (codes[x + 1] & 3) << 4 | (codes[x + 2] & 3) << 2 |
                                         (codes[x + 3] & 3));
      for (; x < end; ++x) o[x >> 2] |= static_cast<uint8_t>((codes[x] & 3) << (6 - 2 * (x & 3)));
      break;
    }
    // Two pixels share a byte, the even one in the high half.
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

// The channels draw on one noise generator in channel order (each inked pixel of a
// channel takes a number). Each channel's first number is found by stepping the
// generator over the inked pixels of the channels before it, so that the channels of
// one span and direction can be walked side by side with the numbers they would have
// drawn one after the other.
void dither_class::error_diffusion() {
  // Black covers the span of the line, the colours their own, which is shorter after columns were
  // averaged.
  const span full{x_offset, count};
  for (uint32_t c = 0; c < channels; ++c) {
    bool black = info.channel[c].ink == kBlack;
    if (!black && skip_colours) continue;
    // Done before any walk, as the walks take their errors from these cells.
    seed_error_margins(static_cast<int>(c), black ? full : colour_span, black ? previous_black : previous_colour);
  }
  const bool joint = method.error_diffusion && channels > 2;
  // One piece of work: a single channel or a cyan and magenta pair, with its span, direction and
  // place in the noise sequence.
  struct unit {
    uint32_t c;
    bool pair;
    span s;
    int reverse;
    int32_t min_drop, min_drop_m;
    uint32_t r;  // the noise generator at the unit's start
  };
  unit units[ACCESS_MAX_CHANNELS];
  uint32_t n_units = 0;
  uint32_t r = noise_state;
  // the inked pixels of each channel: over the whole span at once where the colours
  // share the black's span
  uint32_t inked_full[ACCESS_MAX_CHANNELS];
  // With a shared span one pass over the line counts the inked pixels of all channels; otherwise
  // each channel is counted over its own span.
  const bool one_span = colour_span.offset == full.offset && colour_span.count == full.count;
  if (one_span) inked_all(input, channels, full.offset, full.count, inked_full);
  auto inked_in = [&](uint32_t c, span s) { return one_span ? inked_full[c] : inked(input + c, channels, s.offset, s.count); };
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
    // Plain intensities need no noise, so the generator does not move and no unit is made.
    if ((e.bits == 8 || e.bits == 16) && e.level_count == 2) {
      direct_values(static_cast<int>(c), s);
      continue;
    }
    auto min_drop = [&](int ch) {
      int32_t m = static_cast<int32_t>(info.channel[ch].level_values[1]) * 32767 / 100;
      // Where the lines lie at least twice as close as the columns, a quarter of the drop is used,
      // so fewer errors count as small.
      if (method.dither_yres >= 2 * method.dither_xres) m /= 4;
      return m;
    };
    auto first_cell = [&](int ch) {
      int32_t x = reverse ? static_cast<int32_t>(s.offset + s.count) - 1 : static_cast<int32_t>(s.offset);
      // The first pixel of the walk starts with a fixed error in place of the carried one, 2162
      // for a first drop of 33 percent.
      if (s.count) error_cell(ch, x) = static_cast<int16_t>(info.channel[ch].level_values[1] * 65534 / 1000);
    };
    unit &u = units[n_units++];
    u.c = c, u.s = s, u.reverse = reverse, u.r = r;
    u.min_drop = min_drop(static_cast<int>(c));
    // Magenta must be the very next channel and not of 8 or 16 bits, since the walk reads its
    // value right after cyan's.
    if (e.ink == kCyan && joint && c + 1 < channels && info.channel[c + 1].ink == kMagenta &&
        !(info.channel[c + 1].bits == 8 || info.channel[c + 1].bits == 16)) {
      first_cell(static_cast<int>(c));
      first_cell(static_cast<int>(c + 1));
      u.pair = true;
      u.min_drop_m = min_drop(static_cast<int>(c + 1));
      // The pair draws in turn, but in total it takes one number per inked pixel of either ink, so
      // the next channel's start is still the sum of the two counts.
      r = noise_skip(r, inked_in(c, s) + inked_in(c + 1, s));
      ++c;
      continue;
    }
    first_cell(static_cast<int>(c));
    u.pair = false;
    r = noise_skip(r, inked_in(c, s));
  }
  // single channels of the same span and direction, up to four side by side
  bool done[ACCESS_MAX_CHANNELS] = {};
  uint32_t pair_unit = 0;
  for (uint32_t a = 0; a < n_units; ++a) {
    if (units[a].pair || done[a]) continue;
    dither_chain group[4] = {};
    uint32_t members[4];
    int k = 0;
    // Collects up to four units that match the first one. A fifth one starts a new group in a
    // later round.
    for (uint32_t b = a; b < n_units && k < 4; ++b) {
      const unit &u = units[b];
      if (u.pair || done[b] || u.s.offset != units[a].s.offset || u.s.count != units[a].s.count ||
          u.reverse != units[a].reverse)
        continue;
      done[b] = true;
      members[k] = b;
      // The chain gets its own start in the noise sequence, so the grouping does not change which
      // numbers a channel draws.
      group[k++] = dither_chain{input + u.c,          error_line[u.c], level_table[u.c],
                         max_drop_only ? largest_drop[u.c] : level_table[u.c],
                         codes_line[u.c],      u.min_drop,      u.min_drop / 2, u.r};
    }
    const span s = units[a].s;
    switch (k) {
      // The scalar walks read error_line, so errors held in the cells are written back first.
      case 1: release_cells(), diffuse_chains<1>(group, s.offset, s.count, units[a].reverse, channels); break;
      case 2: release_cells(), diffuse_chains<2>(group, s.offset, s.count, units[a].reverse, channels); break;
      case 3: release_cells(), diffuse_chains<3>(group, s.offset, s.count, units[a].reverse, channels); break;
      default: {
#ifdef ORV_DITHER_AVX2
        const dither_level_steps *st[4];
        // The vector walk needs the processor's support and, for each of the four channels, levels
        // that fit into four steps.
        bool steps_usable = have_avx2();
        for (int j = 0; j < 4; ++j) {
          st[j] = &steps[units[members[j]].c][max_drop_only ? 1 : 0];
          steps_usable = steps_usable && st[j]->usable;
        }
        if (steps_usable) {
          // the joint walk of the same span and direction goes along in the same loop
          pair_chain pc = {};
          pair_chain *pair = nullptr;
          for (uint32_t b = 0; b < n_units && !pair; ++b) {
            const unit &u = units[b];
            // The pair can go along only over the same pixels in the same direction. It is marked
            // done so that the last loop leaves it out.
            if (!u.pair || done[b] || u.s.offset != s.offset || u.s.count != s.count || u.reverse != units[a].reverse)
              continue;
            const uint32_t c = u.c;
            pc.in = input + c;
            pc.ec = error_line[c], pc.em = error_line[c + 1];
            pc.ltc = level_table[c], pc.ltm = level_table[c + 1];
            pc.tc = max_drop_only ? largest_drop[c] : level_table[c];
            pc.tm = max_drop_only ? largest_drop[c + 1] : level_table[c + 1];
            pc.codes_c = codes_line[c], pc.codes_m = codes_line[c + 1];
            pc.mc = u.min_drop, pc.mm = u.min_drop_m;
            pc.r = u.r;
            const dither_level_steps &sc = steps[c][max_drop_only ? 1 : 0], &sm = steps[c + 1][max_drop_only ? 1 : 0];
            // Both inks need usable steps to enter lanes 4 and 5; otherwise pair_step loads their
            // levels from the tables.
            pc.stepped = sc.usable && sm.usable;
            if (pc.stepped) {
              step_form(sc, pc.thr_c, pc.dc, pc.code_c);
              step_form(sm, pc.thr_m, pc.dm, pc.code_m);
            }
            pair = &pc;
            done[b] = true;
            pair_unit = b;
          }
          diffuse_four(group, st, s, units[a].reverse, pair);
          if (pair) {
            const unit &u = units[pair_unit];
            pack_levels(static_cast<int>(u.c), codes_line[u.c], u.s.count, u.s.offset);
            pack_levels(static_cast<int>(u.c + 1), codes_line[u.c + 1], u.s.count, u.s.offset);
          }
          break;
        }
#endif
        // Four channels without the vector walk. A pair has not been taken along here and is left
        // to the loop at the end.
        release_cells();
        diffuse_chains<4>(group, s.offset, s.count, units[a].reverse, channels);
        break;
      }
    }
    for (int j = 0; j < k; ++j) {
      const unit &u = units[members[j]];
      pack_levels(static_cast<int>(u.c), codes_line[u.c], u.s.count, u.s.offset);
    }
  }
  // Pairs that did not go along with a group are walked here one at a time.
  for (uint32_t a = 0; a < n_units; ++a) {
    const unit &u = units[a];
    if (!u.pair || done[a]) continue;
    // noise() draws from the member, so it is set to where this pair's numbers begin.
    noise_state = u.r;
    release_cells();
    diffuse_channel_pair(static_cast<int>(u.c), u.s, u.reverse, u.min_drop, u.min_drop_m, codes_line[u.c],
                         codes_line[u.c + 1]);
    pack_levels(static_cast<int>(u.c), codes_line[u.c], u.s.count, u.s.offset);
    pack_levels(static_cast<int>(u.c + 1), codes_line[u.c + 1], u.s.count, u.s.offset);
  }
  // The state after the numbers of all channels, whatever order the walks ran in. This also
  // replaces what the pairs left behind.
  noise_state = r;
  // The next line runs the other way. The colours turn only after a line on which they were
  // walked, so averaged line pairs alternate too.
  black_parity ^= 1;
  if (!skip_colours) colour_parity ^= 1;
}

// Decides each pixel by itself against a repeating row of thresholds, without errors or noise. The
// row has to be supplied through set_regular_dither_info or its 16-bit form.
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
      // The remainder is negative when the offset lies left of the line's start, and adding the
      // width brings it back into the row.
      int32_t pos = (static_cast<int32_t>(x) + pattern_offset) % pattern_width;
      if (pos < 0) pos += pattern_width;
      int32_t t = pattern[pos];
      // Channel 0 uses the reversed thresholds, so its dots fill in from the opposite end of the
      // pattern.
      return c == 0 ? 32767 - t : t;
    };
    if (e.bits <= 1 && e.planes < 2) {
      uint32_t len = (s.count + s.offset + 7) / 8;
      uint8_t *o = output[c][0];
      // One bit per pixel skips the level tables and compares the value directly. The compare is
      // strict, so a value of 0 does not print even at threshold 0.
      memset(o, 0, len);
      for (uint32_t x = s.offset; x < s.offset + s.count; ++x)
        if (threshold(x) < in[static_cast<size_t>(x) * channels]) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      out.length = len;
      continue;
    }
    uint8_t *codes = temp_plane[0];
    for (uint32_t x = s.offset; x < s.offset + s.count; ++x) {
      uint32_t v = in[static_cast<size_t>(x) * channels];
      // With levels at 0, 33, 66 and 100 percent a value of 8000 has index 500, and the fraction
      // is 32767 * 500 / 676 = 24235. About 74 percent of the thresholds lie below it and print
      // the first drop, the others print level 0.
      uint32_t k = std::min<uint32_t>(v / 16, DITHER_TABLE_SIZE - 1);
      uint32_t br = base_rest[c][k];
      codes[x] = threshold(x) < static_cast<int32_t>(br & 0xFFFF) ? next_level[c][k] : static_cast<uint8_t>(br >> 16);
    }
    pack_levels(static_cast<int>(c), codes, s.count, s.offset);
  }
}

// Prints one row of a one-bit image by laying the channel's pattern row over it. The error lines
// and the noise are not touched. With invert set, clear bits are the inked ones.
z_pass *dither_class::dither_bitmap_line(const uint8_t *bitmap, uint32_t n, uint32_t a, int32_t invert) {
  const uint8_t inv = invert ? 0xFF : 0;
  for (uint32_t c = 0; c < channels; ++c) {
    // Channels that are passed over below keep a length of 0, so the caller gets no data for them.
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
      // The bits before the bitmap must come out blank after the inversion, so they are set when
      // it is on and cleared when it is off.
      if (inv) t[i >> 3] |= static_cast<uint8_t>(0x80 >> i);
      else t[i >> 3] &= static_cast<uint8_t>(~(0x80 >> i));
    }
    src = t;
    bits_n = n + h;
  }
  const uint32_t whole = bits_n / 8, rest = bits_n % 8;
  // Keeps the bits of the last, partial byte: 3 pixels left over give 0xE0. With none left over
  // the mask is not used.
  const uint8_t last_mask = static_cast<uint8_t>(0xFF << (8 - rest));
  for (uint32_t c = 0; c < channels; ++c) {
    const channelinfo_entry &e = info.channel[c];
    z_pass_channel &out = line.channel[c];
    if (!(e.max_ink || e.bits == 8 || e.bits == 16)) continue;
    // If black leads the channels and the resolutions differ, the bitmap is printed in black
    // alone.
    if (c > 0 && black_first && other_res) break;
    const uint32_t bits = e.bits ? e.bits : 1;
    // An eighth of the offset times the depth, in bytes; the remainder h is already in the moved
    // bitmap.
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
        // The mask keeps the pattern's codes where the bitmap has ink. Eight pixels of 2 bits fill
        // two bytes, in memory order from the low byte of the word.
        uint32_t word = g & expand[c][byte];
        w[2 * i] = static_cast<uint8_t>(word);
        w[2 * i + 1] = static_cast<uint8_t>(word >> 8);
      }
    } else if (bits == 4) {
      for (uint32_t i = 0; i < whole + (rest ? 1 : 0); ++i) {
        uint8_t byte = static_cast<uint8_t>(src[i] ^ inv);
        if (i == whole) byte &= last_mask;
        uint32_t word = g & expand[c][byte];
        // Eight pixels of 4 bits take the whole word, four bytes.
        for (int k = 0; k < 4; ++k) w[4 * i + k] = static_cast<uint8_t>(word >> (8 * k));
      }
      out.length = skip + (bits * bits_n + 7) / 8;
    } else if (bits == 8) {
      memset(w, 0, bits_n);
      uint32_t xmax = std::min<uint32_t>(e.max_ink, 100) * 2047 / 100;
      uint8_t base = static_cast<uint8_t>(base_rest[c][xmax] >> 16), next = next_level[c][xmax];
      for (uint32_t i = 0; i < bits_n; ++i) {
        if (!ink(i)) continue;
        // Two levels mean plain intensity: the ink limit in percent is scaled to 255 and rounded,
        // so 100 gives 5110 / 20 = 255. With more levels the pattern bit chooses between the two
        // codes around the limit.
        if (e.level_count == 2) w[i] = static_cast<uint8_t>((e.max_ink * 51 + 10) / 20);
        else w[i] = (g & (0x80 >> (i & 7))) ? next : base;
      }
    } else if (bits == 16) {
      // The limit is scaled to 65535 here, as 13107 / 20 is 655.35 per percent. Channels with more
      // than two levels get zeros.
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
        // The second plane's pattern lies in the second byte of the row word, where
        // build_fast_expand put it.
        if (p1) p1[skip + i] = static_cast<uint8_t>((g >> 8) & byte);
      }
      if (p1) {
        out.plane_length[0] = out.plane_length[1] = out.length;
      }
    } else {
      memset(w, 0, (bits * bits_n + 7) / 8);
    }
  }
  // The eight pattern rows follow each other from line to line and begin again after the eighth.
  bitmap_row = (bitmap_row + 1) & 7;
  // A dither_line that comes next finds no stored first line for its pair. The parity moves on as
  // for any other line.
  first_line = 1;
  line_parity ^= 1;
  return &line;
}

// A switch for the whole process, read when a group of four channels is about to be walked. In
// builds for other processors it has no effect.
void dither_allow_vector_walks(int on) {
#ifdef ORV_DITHER_AVX2
  g_vector_walks = on ? 1 : 0;
#else
  (void)on;
#endif
}
