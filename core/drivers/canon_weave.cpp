// Canon soft weave of the S200, i320, ip1500 and ip2200: the driver decides which raster
// line each nozzle prints in which head pass. Lines are stored in a ring; every line may
// release one pass (a black-only pass or a four-colour pass), which goes out as lines
// with colour letters (S200) or as column sweeps in ESC ( z commands (i320 family).
#include <climits>
#include <cstring>
#include <initializer_list>

#include "core/drivers/canon_class.h"
#include "core/os/core.h"
#include "core/os/results.h"

namespace {

// Index h means the same head in all per-head tables of the weave. Index 0 must stay black: the
// black-only pass, o0 and the loops that start at h = 1 depend on it.
const uint8_t weave_heads[CANON_HEADS] = {CANON_K, CANON_Y, CANON_M, CANON_C};

// Offsets and the window count nozzle rows, not raster lines: nozzle k of head h stands on line H
// + step * (k + offset[h]). n0 and o0 belong to the black-only pass, nc and offset to the
// four-colour pass. The window must cover the furthest row of both, which here is o0 + n0, as in
// 96 + 64 = 160 for the S200.
struct weave_geometry {
  uint16_t n0, o0, nc, offset[CANON_HEADS], window;
};

const weave_geometry s200_geometry = {64, 96, 24, {96, 0, 32, 64}, 160};
const weave_geometry i320_geometry = {320, 0, 128, {176, 16, 16, 16}, 320};
const weave_geometry ip2200_geometry = {320, 80, 192, {192, 0, 0, 0}, 400};
const weave_geometry borderless_geometry = {96, 0, 96, {0, 0, 0, 0}, 96};

// Rounds towards minus infinity, where plain division would round a negative value towards zero:
// floor_to(-5, 16) is -16, not 0.
int32_t floor_to(int32_t v, int32_t unit) {
  int32_t q = v / unit;
  if (v % unit && v < 0) --q;
  return q * unit;
}

}  // namespace

// Also clears up after an init_weaving that stopped half way, because the weave is zeroed before
// its members are allocated. The ring lines, nozzle lines and any_dot lines all point into block,
// so they have no free of their own; only the pointer arrays in nozzle[h] do.
void canon_class::free_weaving() {
  if (weave) {
    if (weave->block) g_support->memfree(weave->block);
    if (weave->ring) g_support->memfree(weave->ring);
    for (uint8_t **&n : weave->nozzle) {
      if (n) g_support->memfree(n);
      n = nullptr;
    }
    g_support->memfree(weave);
    weave = nullptr;
  }
  if (sw.columns) g_support->memfree(sw.columns);
  if (sw.output) g_support->memfree(sw.output);
  sw.columns = sw.output = nullptr;
}

int32_t canon_class::init_weaving() {
  free_weaving();
  const int32_t s200 = is_model("S200");
  // Must follow free_weaving, which still needs the columns and output pointers that this wipes.
  memset(&sw, 0, sizeof sw);
  // The ip1500 and ip2200 set both family flags, so code that tells the families apart has to test
  // ip1500_family first.
  sw.i320_family = is_model("i320") || is_model("ip1500") || is_model("ip2200");
  sw.ip1500_family = is_model("ip1500") || is_model("ip2200");
  sw.ip2200 = is_model("ip2200");
  if (!s200 && !sw.i320_family) return RES_BAD_DATA;
  if (canon.bits_per_pixel > 1) {
    // the nozzle strips carry one bit a dot: deeper data would print as noise
    g_os->errormessage("canon::init_weaving: %d bits per pixel, the soft weave prints 1", canon.bits_per_pixel);
    return RES_BAD_DATA;
  }
  weave_geometry g = s200 ? s200_geometry : sw.ip2200 ? ip2200_geometry : i320_geometry;
  // Borderless puts all four heads on the same 96 rows with no offset, for the black-only pass as
  // well.
  if (sw.ip1500_family && canon.borderless) g = borderless_geometry;
  // r is the distance in raster lines between neighbouring nozzles, and m / q turns raster lines
  // into feed units. In the i320 family the listed resolutions come to 1200 units: 300 * 4, 600 *
  // 2, 1800 * 2 / 3, 6000 / 5. On the S200 they come to 720, for example 1440 / 2.
  int32_t r = 1, m = 1, q = 1;
  const int32_t y = canon.y_res;
  if (sw.i320_family) {
    switch (y) {
      case 300: m = 4; break;
      case 600: m = 2; break;
      case 1200: r = 2; break;
      case 1800: r = 3, m = 2, q = 3; break;
      case 2400: r = 4, q = 2, sw.high_res = 1; break;
      case 3600:
        r = 6, q = 3, sw.high_res = 1;
        if (channels.numchannels > 1 && channels.channel[1].pass_mode == 2) {
          // Mode 2 leaves the drop size open until each pass, where head_print_ip1500 takes it
          // from the pass parity; mode 1 means small drops in all passes with colour.
          sw.drop_mode = 2;
          g_os->printlogfile("canon::init_weaving: ip1500large & small drops");
        }
        break;
      case 4800: r = 8, q = 4, sw.drop_mode = 1, sw.high_res = 1; break;
      case 6000: r = 10, q = 5, sw.drop_mode = 1, sw.high_res = 1; break;
      default: break;
    }
    // Has to be read before the next line replaces x_res.
    sw.dpi300 = canon.x_res == 300;
    canon.x_res = canon.y_res = 600;
  } else {
    if (y == 720) r = 2;
    else if (y == 1440) r = 4, q = 2;
    else m = 2;
    canon.x_res = canon.y_res = 720;
  }
  sw.feed_div = q, sw.feed_mul = m;
  // head_pos trails the line counter by this many lines. It takes as many further weave_line(0)
  // calls after the last data line until the head position has passed that line.
  sw.flush_count = g.window * r;
  canon.z_zero = static_cast<uint8_t>(is_model("i320") || is_model("ip1500"));

  canon_weave *w = static_cast<canon_weave *>(g_support->newmem(sizeof(canon_weave), "canon_c::init_weaving(weave)"));
  if (!w) return RES_NO_MEMORY;
  memset(w, 0, sizeof *w);
  // Attached before the remaining allocations, so that free_weaving can find them if one fails.
  weave = w;
  w->n0 = g.n0, w->o0 = g.o0, w->nc = g.nc, w->window = g.window;
  memcpy(w->offset, g.offset, sizeof w->offset);
  w->step = r;
  w->width = static_cast<int32_t>(canon.line_width);
  // Rounded up to whole bytes: 2401 dots at one bit need 301. The product is taken in 64 bits so
  // that a wide line cannot overflow it.
  w->head_bytes = static_cast<int32_t>((static_cast<int64_t>(canon.bits_per_pixel ? canon.bits_per_pixel : 1) * w->width + 7) / 8);
  // Twice the head's lag. A line has to stay until the last head has gone over it, which is window
  // * r lines after it arrived.
  w->ring_size = 2 * g.window * r;
  w->nozzle_count = g.n0;
  // Must match the carving of block below: for each head the ring lines, the nozzle lines and two
  // any_dot lines. The S200 at y_res 720 has a ring of 640 and 64 nozzles, so (640 + 64 + 2) * 4 =
  // 2824 lines.
  const uint64_t lines = static_cast<uint64_t>(w->ring_size + w->nozzle_count + 2) * CANON_HEADS;
  const uint64_t bytes = lines * static_cast<uint64_t>(w->head_bytes ? w->head_bytes : 1);
  if (bytes > 0x7FFFFFFF) return RES_NO_MEMORY;
  w->block = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(bytes), "canon_c::init_weaving(lines)"));
  w->ring = static_cast<canon_weave_entry *>(
      g_support->newmem(sizeof(canon_weave_entry) * static_cast<uint32_t>(w->ring_size), "canon_c::init_weaving(ring)"));
  if (!w->block || !w->ring) return RES_NO_MEMORY;
  memset(w->block, 0, static_cast<size_t>(bytes));
  memset(w->ring, 0, sizeof(canon_weave_entry) * static_cast<size_t>(w->ring_size));
  uint8_t *p = w->block;
  for (int32_t i = 0; i < w->ring_size; ++i)
    for (int32_t h = 0; h < CANON_HEADS; ++h, p += w->head_bytes) w->ring[i].data[h] = p;
  for (int32_t h = 0; h < CANON_HEADS; ++h) {
    w->nozzle[h] = static_cast<uint8_t **>(g_support->newmem(sizeof(uint8_t *) * w->nozzle_count, "canon_c::init_weaving(nozzles)"));
    if (!w->nozzle[h]) return RES_NO_MEMORY;
    for (int32_t k = 0; k < w->nozzle_count; ++k, p += w->head_bytes) w->nozzle[h][k] = p;
    for (int32_t parity = 0; parity < 2; ++parity, p += w->head_bytes) w->any_dot[h][parity] = p;
  }
  w->head_pos = w->prev_pos = w->prev_pos2 = -(g.window * r);
  g_os->printlogfile("initial head_pos=%d num_scan_buffers=%d num_nozzle_buffers=%d", w->head_pos, w->ring_size, g.n0);
  if (sw.i320_family) {
    // Holds one strip, which takes at most 16 bytes per nozzle. For the i320 with 320 nozzles that
    // is 256 columns of 20 bytes = 5120; for the ip1500 family it is eight 16-dot words of two
    // bytes for each nozzle.
    sw.columns_size = 16u * g.window * static_cast<uint32_t>(r);
    // Room for the worst case of eight strips, four heads by two parities, plus a closing byte for
    // each; encode_sweep_block checks its writes against it.
    sw.output_size = compress_buffer_size(sw.columns_size) * 8 + 8;
    sw.columns = static_cast<uint8_t *>(g_support->newmem(sw.columns_size, "canon_c::alloc_h(i320r)"));
    sw.output = static_cast<uint8_t *>(g_support->newmem(sw.output_size, "canon_c::alloc_h(i320o)"));
    if (!sw.columns || !sw.output) return RES_NO_MEMORY;
  }
  sw.last_fed = -(g.window * r);
  return RES_OK;
}

// Copies one raster line into the next free ring slot. A set empty flag makes it a blank line, and
// data and length are not looked at. Slots are given back only by weave_get_head, so each stored
// line needs one call of that to keep the ring from filling up.
int32_t canon_class::weave_send_line(const uint8_t *const *data, const uint32_t *length, int32_t empty) {
  canon_weave *w = weave;
  if (w->stored >= w->ring_size) {
    g_os->errormessage("weave::send_line: cyclic buffer overflow");
    return RES_BAD_DATA;
  }
  canon_weave_entry &e = w->ring[w->write_index];
  int32_t all_empty = 1;
  for (int32_t h = 0; h < CANON_HEADS; ++h) {
    uint32_t n = empty ? 0 : length[h];
    if (n > static_cast<uint32_t>(w->head_bytes)) n = static_cast<uint32_t>(w->head_bytes);
    // Slots are reused, so the whole line is cleared first; a shorter line would otherwise end in
    // dots of an old one.
    memset(e.data[h], 0, static_cast<size_t>(w->head_bytes));
    if (n) memcpy(e.data[h], data[h], n);
    // the bits past the line's width are no dots: a sweep would print them in the margin
    const int64_t used = static_cast<int64_t>(canon.bits_per_pixel ? canon.bits_per_pixel : 1) * w->width;
    // Only a line that reaches the last byte can have such bits. With 2404 dots, used & 7 is 4 and
    // the mask is 0xF0, which keeps the four leading dots.
    if (n == static_cast<uint32_t>(w->head_bytes) && (used & 7))
      e.data[h][n - 1] &= static_cast<uint8_t>(0xFF << (8 - (used & 7)));
    // empty records how the line came in and stays as it is. has_data means still to be printed,
    // and weave_get_head clears it once a pass has taken the line or the head is past it.
    e.empty[h] = n == 0;
    e.has_data[h] = n != 0;
    if (n) all_empty = 0;
  }
  e.all_empty = all_empty;
  // Numbers must run on without gaps, because weave_stored works out the slot from the difference
  // of two numbers.
  e.number = sw.line_counter;
  e.parity = parity;
  e.in_use = 1;
  w->write_index = (w->write_index + 1) % w->ring_size;
  ++w->stored;
  return RES_OK;
}

// Runs one raster line through the weave: store it, move the head by one line, and send the pass
// if one came free. With with_data = 0 it feeds a blank line, which still moves the head and so
// brings out passes that are waiting.
int32_t canon_class::weave_line(int32_t with_data) {
  if (!weave) return RES_BAD_DATA;
  const uint8_t *data[CANON_HEADS] = {};
  uint32_t length[CANON_HEADS] = {};
  if (with_data && line) {
    const int32_t nch = line->numchannels < ACCESS_MAX_CHANNELS ? line->numchannels : ACCESS_MAX_CHANNELS;
    for (int32_t h = 0; h < CANON_HEADS; ++h) {
      for (int32_t c = 0; c < nch && c < channels.numchannels; ++c) {
        // The first channel with this head's ink and with data supplies the line; further channels
        // of the same ink are not merged in.
        if (channels.channel[c].ink != weave_heads[h] || !line->channel[c].data) continue;
        uint32_t n = line->channel[c].length;
        if (n > static_cast<uint32_t>(weave->head_bytes)) n = static_cast<uint32_t>(weave->head_bytes);
        data[h] = line->channel[c].data;
        // A length of 0 marks the head as empty for this line, so blank lines never start a pass.
        length[h] = strip_trailing_zeros(n, data[h]);
        break;
      }
    }
  }
  int32_t r = weave_send_line(data, length, !with_data);
  if (r != RES_OK) return r;
  // Counts up after the line is stored under the old number, and in step with head_pos, which
  // moves by one in weave_get_head.
  ++sw.line_counter;
  int32_t has_pass = 0;
  if ((r = weave_get_head(&has_pass)) != RES_OK) return r;
  return has_pass ? send_pass() : RES_OK;
}

// 1 and *e when line y is stored, 0 when not, -999 when the ring is inconsistent
int32_t canon_class::weave_stored(int32_t y, int32_t, canon_weave_entry **e) {
  canon_weave *w = weave;
  *e = nullptr;
  // Lines above the page, already released or not yet arrived are no error: they give 0, and the
  // nozzle on them stays blank.
  if (w->stored == 0) return 0;
  const int32_t b = w->ring[w->read_index].number;
  if (y < b || y >= b + w->stored) return 0;
  canon_weave_entry *x = &w->ring[(w->read_index + y - b) % w->ring_size];
  if (x->number != y) {
    g_os->errormessage("weave::get_head:: incorrect y offset");
    return RES_BAD_DATA;
  }
  *e = x;
  return 1;
}

// Empties the nozzle lines of the pass before: only those that were filled.
void canon_class::clear_nozzles() {
  canon_weave *w = weave;
  for (int32_t h = 0; h < CANON_HEADS; ++h) {
    // dirty[h] is the highest filled nozzle plus one, so blank nozzles in between are cleared as
    // well. Nozzles above it are still zero, which the senders need because they read all of
    // pass.nozzles.
    for (int32_t k = 0; k < w->dirty[h]; ++k) memset(w->nozzle[h][k], 0, static_cast<size_t>(w->head_bytes));
    w->dirty[h] = 0;
  }
}

// Decides whether the head at line H prints. A black-only pass is tried first, then a four-colour
// pass, so a call yields at most one. Chosen lines are copied to the nozzle buffers and marked as
// printed; after that, finished ring slots are released and the head moves on by one line.
int32_t canon_class::weave_get_head(int32_t *has_pass) {
  canon_weave *w = weave;
  *has_pass = 0;
  const int32_t r = w->step, H = w->head_pos;
  // Gives the entry only if head h still has unprinted dots on line y. Blank, printed and absent
  // lines all give nullptr; a broken ring is noted in bad, so that the loops can run on and the
  // error is returned once at the end.
  auto holds = [&](int32_t y, int32_t h, int32_t *bad) -> canon_weave_entry * {
    canon_weave_entry *e = nullptr;
    int32_t s = weave_stored(y, h, &e);
    if (s < 0) *bad = 1;
    return s > 0 && e->has_data[h] && !e->empty[h] ? e : nullptr;
  };
  int32_t bad = 0;
  // Limits the nozzles used by the distance d to the previous pass, so that interleaved passes
  // share the rows. With r = 2, C = 24 and d = 30, C becomes 24 - 6 / 2 = 21. With d = 1, N = 24
  // and a previous pass of 24, t is 12 and 12 nozzles remain. With r = 1 neither case applies.
  // Lines left out keep has_data and wait for a later pass.
  auto reduce = [&](int32_t C, int32_t N) {
    const int32_t d = H - w->prev_pos;
    if (r + C - 1 < d && r * (C - 1) + 1 >= d) {
      C = C - (d - C) / r;
    } else if (d == 1) {
      const int32_t t = (N + r / 2) / r;
      if (t < C && t < w->prev_filled) C = (C < w->prev_filled ? C : w->prev_filled) - t;
    }
    return C;
  };
  // To be called after reduce, which needs the position and count of the pass before.
  auto shift = [&](int32_t C) {
    w->prev_pos2 = w->prev_pos;
    w->prev_filled2 = w->prev_filled;
    w->prev_pos = H;
    w->prev_filled = C;
  };
  int32_t done = 0;
  // black-only pass
  if (holds(H + r * w->o0, 0, &bad)) {
    int32_t C = w->n0;
    for (int32_t h = 1; h < CANON_HEADS; ++h) {
      for (int32_t k = 0; k < C; ++k) {
        // Nozzle k prints black line H + r * (k + o0). The line tested is the one that head h
        // would cover in the colour pass whose black nozzle k stands on that same black line.
        // Colour pending there ends the black-only pass at k, leaving this black to go with its
        // colour; at k = 0 there is no black-only pass at all.
        if (holds(H + r * (k + w->offset[h] + w->o0 - w->offset[0]), h, &bad)) {
          C = k;
          break;
        }
      }
    }
    if (C > 0) {
      w->pass.line = H, w->pass.width = w->width, w->pass.black_only = 1, w->pass.nozzles = w->n0;
      C = reduce(C, w->n0);
      clear_nozzles();
      for (int32_t k = 0; k < w->n0 && k < C; ++k) {
        canon_weave_entry *e = holds(H + r * (k + w->o0), 0, &bad);
        if (e) {
          memcpy(w->nozzle[0][k], e->data[0], static_cast<size_t>(w->head_bytes));
          // Keeps a later pass from printing the line a second time.
          e->has_data[0] = 0;
          w->dirty[0] = k + 1;
        }
      }
      shift(C);
      *has_pass = done = 1;
    }
  }
  if (!done) {
    // start asks whether the first nozzle of some head stands on unprinted dots, colour whether a
    // colour head has anything in its whole range. Black without colour is left alone here: o0 is
    // never greater than offset[0], so the head still comes to it with a black-only pass.
    int32_t start = 0, colour = 0;
    for (int32_t h = 0; h < CANON_HEADS; ++h)
      if (holds(H + r * w->offset[h], h, &bad)) start = 1;
    for (int32_t h = 1; h < CANON_HEADS && start && !colour; ++h)
      for (int32_t k = 0; k < w->nc && !colour; ++k)
        if (holds(H + r * (k + w->offset[h]), h, &bad)) colour = 1;
    if (start && colour) {
      w->pass.line = H, w->pass.width = w->width, w->pass.black_only = 0, w->pass.nozzles = w->nc;
      const int32_t C = reduce(w->nc, w->nc);
      int32_t parity_value = w->pass.parity;
      clear_nozzles();
      for (int32_t h = 0; h < CANON_HEADS; ++h) {
        for (int32_t k = 0; k < C && k < w->nc; ++k) {
          canon_weave_entry *e = holds(H + r * (k + w->offset[h]), h, &bad);
          if (!e) continue;
          memcpy(w->nozzle[h][k], e->data[h], static_cast<size_t>(w->head_bytes));
          e->has_data[h] = 0;
          // The last line copied decides the parity of the whole pass. A black-only pass leaves
          // the former value in place.
          parity_value = e->parity;
          w->dirty[h] = k + 1;
        }
      }
      w->pass.parity = parity_value;
      shift(C);
      *has_pass = 1;
    }
  }
  if (bad) return RES_BAD_DATA;
  // release what the heads have passed
  if (w->stored) {
    canon_weave_entry &oldest = w->ring[w->read_index];
    const int32_t b = oldest.number;
    // Rows only move down the page, so once the first nozzle of a head is on or past a line, no
    // later pass can print it. Without this a leftover flag would hold up the ring for good.
    if (H + r * w->o0 >= b) oldest.has_data[0] = 0;
    for (int32_t h = 1; h < CANON_HEADS; ++h)
      if (H + r * w->offset[h] >= b) oldest.has_data[h] = 0;
    // Stops at the first line still waiting, even if later ones are finished, since the stored
    // lines must stay consecutive.
    while (w->stored) {
      canon_weave_entry &e = w->ring[w->read_index];
      int32_t pending = 0;
      for (int32_t h = 0; h < CANON_HEADS; ++h)
        if (e.has_data[h] && !e.empty[h]) pending = 1;
      if (pending) break;
      e.in_use = 0;
      w->read_index = (w->read_index + 1) % w->ring_size;
      --w->stored;
    }
  }
  // Moves on whether or not a pass was released, as the line counter does.
  w->head_pos = H + 1;
  return RES_OK;
}

// Turns the way since the last feed into feed units. Only what was really fed is added to
// last_fed, so the rest of the division carries over: with m = 2 and q = 3, ten lines give v = 6,
// last_fed grows by 9 and one line stays for the next feed.
int32_t canon_class::weave_feed_value(int32_t pass_line) {
  const int32_t v = sw.feed_mul * (pass_line - sw.last_fed) / sw.feed_div;
  sw.last_fed += sw.feed_div * v / sw.feed_mul;
  return v;
}

// The column scans ask whether any nozzle of a head has a dot in a column: one line per
// head and nozzle parity holds the answer for the whole pass.
void canon_class::gather_pass_dots() {
  // Nozzles are split by parity because horizontal_offset can differ between odd and even ones.
  // This must run after the nozzle buffers are filled and before the first column_has of the pass.
  canon_weave *w = weave;
  for (int32_t h = 0; h < CANON_HEADS; ++h) {
    for (int32_t parity = 0; parity < 2; ++parity) {
      uint8_t *o = w->any_dot[h][parity];
      memset(o, 0, static_cast<size_t>(w->head_bytes));
      for (int32_t k = parity; k < w->pass.nozzles; k += 2) {
        const uint8_t *d = w->nozzle[h][k];
        for (int32_t i = 0; i < w->head_bytes; ++i) o[i] |= d[i];
      }
    }
  }
}

// The order of the tests matters, because ip1500 family models have i320_family set too. The S200
// path prints row by row and needs no column summary.
int32_t canon_class::send_pass() {
  if (sw.i320_family) gather_pass_dots();
  if (sw.ip1500_family) return head_print_ip1500();
  if (sw.i320_family) return head_feed_i320();
  return head_print_s200();
}

// Prints a pass as rows: one feed to the pass line, the direction, then for each nozzle row one
// compressed line per head with its colour letter. Each row after the first is preceded by a feed
// of 1. A black-only pass sends head 0 alone, under 'K' instead of 'D'.
int32_t canon_class::head_print_s200() {
  canon_weave *w = weave;
  const int32_t v = weave_feed_value(w->pass.line);
  put_byte(0x1B), put_byte(0x28), put_byte(0x65), put16le(4), put16(0), put16(static_cast<uint32_t>(v));
  const int32_t black_only = w->pass.black_only;
  // c_third of 1 forces one direction for colour passes, 2 and above for black-only passes as
  // well.
  if ((black_only && canon.c_third >= 2) || (!black_only && canon.c_third >= 1)) sw.direction = 0;
  put_byte(0x1B), put_byte(0x28), put_byte(0x72), put16le(3), put_byte(0x63), put_byte(sw.direction ? 0x81 : 0x01), put_byte(0);
  int32_t r = write_buffer(0);
  if (r != RES_OK) return r;
  static const uint8_t colour_letters[CANON_HEADS] = {'D', 'Y', 'M', 'C'};
  const int32_t heads_sent = black_only ? 1 : CANON_HEADS;
  for (int32_t k = 0; k < w->pass.nozzles; ++k) {
    if (k) put_byte(0x1B), put_byte(0x28), put_byte(0x65), put16le(2), put16(1);
    for (int32_t h = 0; h < heads_sent; ++h) {
      const uint8_t *d = w->nozzle[h][k];
      const uint32_t n = strip_trailing_zeros(static_cast<uint32_t>(w->head_bytes), d);
      // the S200 has no sweep buffer: compress through the command buffer's room
      uint32_t need = compress_buffer_size(n);
      if (need + 8 > command_size - command_length()) {
        if ((r = write_buffer(0)) != RES_OK) return r;
        // Growing may replace the buffer, so dest is taken only after this.
        if (need + 8 > command_size && alloc_command_buffer(need + 64) != RES_OK) return RES_NO_MEMORY;
      }
      // The data is compressed straight to its final place, 6 bytes ahead, before the header is
      // written. The header must therefore be exactly 6 bytes: three command bytes, two of length
      // and the letter. write_position then skips the data, and with the closing 0x0D the need + 8
      // above is enough.
      uint8_t *dest = command_buffer + command_length() + 6;
      const uint32_t m = n ? byterun1compress(n, d, dest) : 0;
      // The length field has 16 bits and counts the colour letter too.
      if (m + 1 > 0xFFFF) {
        g_os->errormessage("canon::head_print_s200: line too long for its command");
        reset_command_buffer();
        return RES_BAD_DATA;
      }
      put_byte(0x1B), put_byte(0x28), put_byte(0x41), put16le(m + 1), put_byte(black_only ? 'K' : colour_letters[h]);
      write_position += m;
      put_byte(0x0D);
    }
  }
  sw.direction = !sw.direction;
  return write_buffer(0);
}

// n is the number of data bytes plus 5. The length sent covers the two bytes of z_head, the
// optional zero, class, letter and data: three data bytes give n = 8 and a length of 7, or 8 with
// z_zero.
void canon_class::esc_z(uint32_t n, uint8_t klass, uint8_t letter) {
  const uint32_t f = canon.z_zero ? 1 : 0;
  put_byte(0x1B), put_byte(0x28), put_byte(0x7A), put16le(n - 1 + f);
  put16le(static_cast<uint16_t>(canon.z_head));
  if (f) put_byte(0);
  put_byte(klass), put_byte(letter);
}

// an ESC ( z command with its data bytes in the command buffer
void canon_class::esc_z_data(uint8_t klass, uint8_t letter, const uint8_t *data, uint32_t n) {
  esc_z(n + 5, klass, letter);
  if (n) buffers(data, n);
}

// Sends the page set-up as a run of ESC ( z commands. It relies on the flags that init_weaving
// derived, so it has to come after that.
int32_t canon_class::softweave_page_header() {
  // 0x012C is 300 and 0x0258 is 600; the 'd' command takes the low byte first.
  const uint8_t res_hi = sw.dpi300 ? 0x01 : 0x02, res_lo = sw.dpi300 ? 0x2C : 0x58;
  esc_z_data(0, 'H', nullptr, 0);
  const uint8_t a[] = {0x01};
  esc_z_data(1, 'a', a, 1);
  const uint8_t d[] = {0xB0, 0x04, res_lo, res_hi};
  esc_z_data(1, 'd', d, 4);
  const uint8_t gv[] = {0x00};
  esc_z_data(1, 'g', gv, 1);
  uint8_t h[7] = {0x00, 0x00, static_cast<uint8_t>(canon.borderless ? 0x80 : 0x00), 0, 0, 0, 0};
  if (sw.dpi300) h[3] = 0, h[4] = 0, h[5] = 0;
  else if (sw.high_res) h[3] = 3, h[4] = 1, h[5] = 1;
  else h[3] = 1, h[4] = 3, h[5] = 1;
  h[6] = static_cast<uint8_t>(sw.ip2200 && sw.drop_mode ? 1 : 0);
  // The seventh byte, with the drop flag, goes to the ip1500 family only.
  esc_z_data(1, 'h', h, sw.ip1500_family ? 7 : 6);
  const uint8_t b[] = {static_cast<uint8_t>(is_model("ip1500") ? 0 : 1)};
  esc_z_data(1, 'b', b, 1);
  const uint8_t rr[2] = {static_cast<uint8_t>(sw.ip1500_family ? 0x80 : 0x00), static_cast<uint8_t>(sw.ip1500_family ? 0x00 : 0x01)};
  esc_z_data(1, 'r', rr, 2);
  esc_z_data(1, 'f', gv, 1);
  if (!sw.ip1500_family) {
    const uint8_t av = sw.dpi300 ? 0 : 1, bv = sw.dpi300 ? 1 : 0;
    // The first bytes are the same ids that head_feed_i320 uses in its 'p' commands.
    const uint8_t j[8][3] = {{0x10, 1, 0}, {0x20, 1, 0}, {0x13, 0, 0}, {0x23, av, av},
                             {0x12, 1, 1}, {0x22, 0, 0}, {0x11, av, av}, {0x21, bv, bv}};
    for (const auto &jj : j) esc_z_data(1, 'j', jj, 3);
  }
  if (sw.ip1500_family) {
    // The top margin is scaled by 1200 / 1000 and sent low byte first. A margin_top of 100 on an
    // ip1500 with borders gives 120 + 114 = 234.
    int32_t v = page.margin_top * 1200 / 1000 + (sw.ip2200 ? 66 : 114);
    if (canon.borderless) v += sw.ip2200 ? 567 : 227;
    const uint8_t m[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0};
    esc_z_data(2, 'm', m, 3);
  } else {
    const uint8_t m[3] = {0, 1, 1};
    esc_z_data(2, 'm', m, 3);
  }
  return write_buffer(0);
}

int32_t canon_class::softweave_trailer() {
  if (sw.i320_family) {
    esc_z_data(0, 'N', nullptr, 0);
  } else {
    // The same feed command as in head_print_s200, with four zero bytes as its operand.
    static const uint8_t e[9] = {0x1B, 0x28, 0x65, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    buffers(e, sizeof e);
  }
  return write_buffer(0);
}

// Gives what must be added to a sweep column to get the dot that this nozzle prints there. On the
// i320 an even yellow nozzle at column 0 takes dot 247, or 123 at 300 dpi, where the halving drops
// the fraction. Only the parity of nozzle counts, so column_has can pass 0 or 1.
int32_t canon_class::horizontal_offset(int32_t head, int32_t nozzle) const {
  int32_t v = 0;
  const int32_t odd = nozzle & 1;
  if (sw.ip2200) {
    static const int32_t o[CANON_HEADS] = {0, -816, -848, -880};
    v = o[head];
  } else if (sw.ip1500_family) {
    static const int32_t o[CANON_HEADS] = {0, 208, 240, 272};
    v = o[head];
  } else {
    static const int32_t even[CANON_HEADS] = {8, 247, 279, 214}, odd_o[CANON_HEADS] = {0, 241, 274, 209};
    v = odd ? odd_o[head] : even[head];
  }
  if (sw.dpi300) v /= 2;
  return v;
}

int32_t canon_class::nozzle_dot(int32_t head, int32_t nozzle, int32_t x) const {
  // Sweeps run past both edges of the line, and the head offsets shift them further; everything
  // outside is blank.
  if (x < 0 || x >= weave->width || nozzle < 0 || nozzle >= weave->pass.nozzles) return 0;
  const uint8_t *d = weave->nozzle[head][nozzle];
  // The leftmost dot is the top bit: x = 10 is bit 5 of byte 1.
  return (d[x >> 3] >> (7 - (x & 7))) & 1;
}

// a column holds data of a head when any nozzle has a dot there after the head's offset
int32_t canon_class::column_has(int32_t x, int32_t head) const {
  for (int32_t parity = 0; parity < 2 && parity < weave->pass.nozzles; ++parity) {
    const int32_t c = x + horizontal_offset(head, parity);
    if (c >= 0 && c < weave->width && (weave->any_dot[head][parity][c >> 3] >> (7 - (c & 7)) & 1)) return 1;
  }
  return 0;
}

// Strips of a sweep block into sw.output; *n = bytes written.
int32_t canon_class::encode_sweep_block(int32_t x, int32_t width, int32_t d, int32_t h1, int32_t h2, uint32_t *n) {
  const int32_t count = weave->pass.nozzles;
  uint32_t out = 0;
  auto put = [&](uint8_t b) -> int32_t {
    if (out >= sw.output_size) return RES_BAD_DATA;
    sw.output[out++] = b;
    return RES_OK;
  };
  auto compress_columns = [&](uint32_t used) -> int32_t {
    // Tested for the worst case beforehand, as the compressor is not told how much room there is.
    if (out + compress_buffer_size(used) > sw.output_size) return RES_BAD_DATA;
    out += byterun1compress(used, sw.columns, sw.output + out);
    return RES_OK;
  };
  // the parity of a nozzle as the head counts it (the ip1500 family swaps it)
  auto strip_parity = [&](int32_t head, int32_t p) {
    if (!sw.ip1500_family) return p;
    if (sw.ip2200) return head == 0 ? 1 - p : p;
    if (head > 0 && sw.small_drop) return p;
    return 1 - p;
  };
  // The ip1500 family takes 16 neighbouring dots of one nozzle as a word, nozzle after nozzle; the
  // i320 takes single columns with one bit per nozzle of the given parity.
  const int32_t step = sw.ip1500_family ? 16 : 1;
  auto head_strips = [&](int32_t h, int32_t p) -> int32_t {
    uint32_t used = 0;
    for (int32_t c = 0; c < width; c += step) {
      const int32_t col = d ? x - c : x + c;
      if (!sw.ip1500_family) {
        const uint32_t bytes = static_cast<uint32_t>((count / 2 + 7) / 8);
        if (used + bytes > sw.columns_size) return RES_BAD_DATA;
        memset(sw.columns + used, 0, bytes);
        int32_t bit = 0;
        for (int32_t k = p; k < count; k += 2, ++bit)
          if (nozzle_dot(h, k, col + horizontal_offset(h, k))) sw.columns[used + bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
        used += bytes;
      } else {
        // A negative p asks for all nozzles in one strip instead of every second one.
        const int32_t sp = p < 0 ? -1 : strip_parity(h, p);
        for (int32_t k = sp < 0 ? 0 : sp; k < count; k += sp < 0 ? 1 : 2) {
          if (used + 2 > sw.columns_size) return RES_BAD_DATA;
          uint32_t v = 0;
          const int32_t base = col + horizontal_offset(h, k);
          for (int32_t i = 0; i < 16; ++i) {
            // Either way the leftmost dot ends up in the top bit; only the order of the words
            // follows the direction. With base = 100 a forward word covers dots 100 to 115, a
            // reverse word 85 to 100 with dot 100 in bit 0.
            if (!d) v = (v << 1) | static_cast<uint32_t>(nozzle_dot(h, k, base + i));
            else v |= static_cast<uint32_t>(nozzle_dot(h, k, base - i)) << i;
          }
          sw.columns[used++] = static_cast<uint8_t>(v >> 8);
          sw.columns[used++] = static_cast<uint8_t>(v);
        }
      }
    }
    return compress_columns(used);
  };
  int32_t r;
  const int32_t ip1500 = sw.ip1500_family && !sw.ip2200;
  auto two_parities = [&](int32_t h) -> int32_t {
    // The odd strip goes before the even one, and each strip is closed by 0x80.
    for (int32_t p = 1; p >= 0; --p) {
      if ((r = head_strips(h, p)) != RES_OK) return r;
      if (ip1500 && ((r = put(0xE2)) != RES_OK || (r = put(0x00)) != RES_OK)) return r;
      if ((r = put(0x80)) != RES_OK) return r;
    }
    return RES_OK;
  };
  if (sw.ip2200) {
    // The ip2200 gets its colour heads in rising order, one strip each with all nozzles, and black
    // last in two parity strips. The other models get the heads from h2 down to h1.
    for (int32_t h = h1 > 0 ? h1 : 1; h <= h2; ++h) {
      if ((r = head_strips(h, -1)) != RES_OK || (r = put(0x80)) != RES_OK) return r;
    }
    if (h1 == 0 && (r = two_parities(0)) != RES_OK) return r;
  } else {
    for (int32_t h = h2; h >= h1; --h)
      if ((r = two_parities(h)) != RES_OK) return r;
  }
  *n = out;
  return RES_OK;
}

// Feeds, then prints the pass in up to two sweeps: black alone, then the three colour heads. The
// column scan before that finds how far each sweep must reach.
int32_t canon_class::head_feed_i320() {
  canon_weave *w = weave;
  const int32_t v = weave_feed_value(w->pass.line);
  const uint8_t feed[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 1};
  esc_z_data(2, 'n', feed, 3);
  int32_t r = write_buffer(0);
  if (r != RES_OK) return r;
  // The origin for the sweep positions sent to the printer. It lies left of column 0 because
  // positive head offsets move the first dots of a line to negative columns, as far as -279.
  int32_t s = -(10 * canon.size_value2 + 406);
  if (sw.dpi300) s /= 2;
  const int32_t none = INT32_MIN;
  int32_t kh = none, kl = none, ah = none, al = none;
  for (int32_t x = s; x < w->width + 300; ++x) {
    if (column_has(x, 0)) {
      if (kh == none) kh = x;
      kl = x;
    }
    if (!w->pass.black_only)
      for (int32_t h = 0; h < CANON_HEADS; ++h)
        if (column_has(x, h)) {
          if (ah == none) ah = x;
          al = x;
          break;
        }
  }
  if (!w->pass.black_only && ah == none) {
    g_os->errormessage("canon::head_feed_i320: empty sweep");
    return RES_BAD_DATA;
  }
  auto sweep = [&](int32_t h, int32_t l, int32_t h1, int32_t h2, const uint8_t mode[4], const uint8_t pv[][3], int32_t np) -> int32_t {
    // Blocks of 256 columns, rounded up: l - h = 256 means 257 columns and gives 2.
    const int32_t blocks = (l - h + 256) / 256;
    uint8_t o[9];
    // In reverse the sweep begins at its right end, so start and end change places.
    const int32_t a = sw.direction ? l - s + 7 : h - s, b = sw.direction ? h - s + 7 : l - s;
    o[0] = static_cast<uint8_t>(a), o[1] = static_cast<uint8_t>(a >> 8), o[2] = static_cast<uint8_t>(b), o[3] = static_cast<uint8_t>(b >> 8);
    memcpy(o + 4, mode, 4);
    o[8] = static_cast<uint8_t>(blocks);
    esc_z_data(1, 'o', o, 9);
    for (int32_t i = 0; i < np; ++i) esc_z_data(1, 'p', pv[i], 3);
    // The block data goes out through write_pass and not the command buffer, so the buffered
    // commands have to be flushed ahead of it.
    int32_t rr = write_buffer(0);
    if (rr != RES_OK) return rr;
    for (int32_t i = 0; i < blocks; ++i) {
      uint32_t n = 0;
      const int32_t x = sw.direction ? l - 256 * i : h + 256 * i;
      if ((rr = encode_sweep_block(x, 256, sw.direction, h1, h2, &n)) != RES_OK) return rr;
      if (n + 5 - 1 + 1 > 0xFFFF) {
        g_os->errormessage("canon::head_feed_i320: sweep block does not fit its command");
        return RES_BAD_DATA;
      }
      esc_z(n + 5, 2, 's');
      if ((rr = write_buffer(0)) != RES_OK) return rr;
      if ((rr = write_pass(0, sw.output, n)) != RES_OK) return rr;
    }
    // Turns after each sweep, so black and colour of one pass run opposite ways unless c_third
    // resets the direction.
    sw.direction = !sw.direction;
    return RES_OK;
  };
  const int32_t m1 = canon.c_third;
  if (kh != none) {
    if (m1 > 1) sw.direction = 0;
    const uint8_t mode[4] = {static_cast<uint8_t>(sw.dpi300 ? 0 : 1), 0, static_cast<uint8_t>(w->pass.black_only ? 1 : 2), 0};
    const uint8_t xy0 = w->pass.black_only ? 0x00 : 0x0B, xy1 = w->pass.black_only ? 0x0A : 0x04;
    const uint8_t pv[2][3] = {{0x10, xy0, xy1}, {0x20, xy0, xy1}};
    if ((r = sweep(kh, kl, 0, 0, mode, pv, 2)) != RES_OK) return r;
  }
  if (w->pass.black_only) return RES_OK;
  if (m1 > 2) sw.direction = 0;
  // A feed of zero separates the two sweeps; it is needed only if the black one was sent.
  if (kh != none) {
    const uint8_t nf[3] = {0, 0, 1};
    esc_z_data(2, 'n', nf, 3);
  }
  const uint8_t mode[4] = {static_cast<uint8_t>(sw.dpi300 ? 0 : 1), 1, 0, static_cast<uint8_t>(sw.dpi300 ? 1 : 2)};
  const uint8_t pv[6][3] = {{0x13, 0, 4}, {0x23, 0, 4}, {0x12, 0, 4}, {0x22, 0, 4}, {0x11, 0, 4}, {0x21, 0, 4}};
  return sweep(ah, al, 1, CANON_HEADS - 1, mode, pv, 6);
}

// Like head_feed_i320, but with even feeds, 16-dot words and a drop size for each pass. The ip1500
// prints black and colour in one sweep, the ip2200 in two.
int32_t canon_class::head_print_ip1500() {
  canon_weave *w = weave;
  int32_t r;
  const int32_t g = sw.feed_mul * (w->pass.line - sw.last_fed) / sw.feed_div;
  if (g > 1) {
    // An odd unit is not fed but stays in last_fed for a later pass: with m = q = 1, g = 7 feeds 6
    // and leaves one line. That is why weave_feed_value is not used here.
    const int32_t even = g & ~1;
    const uint8_t feed[3] = {static_cast<uint8_t>(even), static_cast<uint8_t>(even >> 8), 0};
    esc_z_data(2, 'n', feed, 3);
    sw.last_fed += sw.feed_div * even / sw.feed_mul;
  }
  // Must be set before the strips are encoded, since their parity on the ip1500 depends on it.
  sw.small_drop = sw.drop_mode == 1 || (sw.drop_mode == 2 && w->pass.parity != 0);
  int32_t s = -(sw.ip2200 ? 0 : 272) - page.min_margin_left * 600 / 1000 - 114;
  if (canon.borderless) s += 46;
  if (sw.dpi300) s /= 2;
  const int32_t none = INT32_MIN;
  int32_t black = 0, klast = none, first = none, last = none;
  // The scan runs far past the right edge because the ip2200's negative offsets move dots up to
  // 880 columns to the right.
  for (int32_t x = s; x < w->width + 1000; ++x) {
    if (column_has(x, 0)) black = 1, klast = x;
    if (!w->pass.black_only)
      for (int32_t h = 0; h < CANON_HEADS; ++h)
        if (column_has(x, h)) {
          if (first == none) first = x;
          last = x;
          break;
        }
  }
  if (!w->pass.black_only && first == none) {
    g_os->errormessage("canon::head_feed_i320: empty sweep");
    return RES_BAD_DATA;
  }
  if (w->pass.black_only) sw.small_drop = 0;
  // A colour pass can turn out to hold dots of the black head alone, so the colour heads are
  // checked on their own.
  int32_t colour = 0;
  if (!w->pass.black_only)
    for (int32_t x = first; x <= last && !colour; ++x)
      for (int32_t h = 1; h < CANON_HEADS; ++h)
        if (column_has(x, h)) colour = 1;
  auto one_sweep = [&](int32_t from_head, int32_t to_head, int32_t colour_byte, int32_t drop, int32_t lastc, int32_t f,
                       const uint8_t pv[][3], int32_t np) -> int32_t {
    // Both ends are put on the 16-dot grid that starts at s, with a margin outside, so the sweep
    // is made of whole words. With s = -446, f = 0 and lastc = 1000, a is -46 and e is 1025, which
    // is 1072 = 67 * 16 columns.
    const int32_t e = s + floor_to(lastc - s, 16) + 31;
    const int32_t a = s + floor_to(f - s, 16) - 32;
    const int32_t D = (e - a + 128) / 128;
    int32_t c0, c1;
    if (!sw.direction) c0 = a - s, c1 = e - s + 24;
    else if (sw.dpi300) c0 = e - s + 20, c1 = a - s - 4;
    else c0 = e - s + 40, c1 = a - s + 16;
    const uint8_t hr = sw.high_res ? 4 : 2;
    const uint8_t o[10] = {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), static_cast<uint8_t>(c1),
                           static_cast<uint8_t>(c1 >> 8), static_cast<uint8_t>(sw.dpi300 ? 0 : 1), static_cast<uint8_t>(colour_byte),
                           hr, hr, static_cast<uint8_t>(D), static_cast<uint8_t>(drop)};
    esc_z_data(1, 'o', o, 10);
    for (int32_t i = 0; i < np; ++i) esc_z_data(1, 'p', pv[i], 3);
    int32_t rr = write_buffer(0);
    if (rr != RES_OK) return rr;
    for (int32_t k = 0; k < D; ++k) {
      const int32_t x = sw.direction ? e - 128 * k : a + 128 * k;
      // The last block takes what is left, from 1 to 128 columns. In the example above D is 9 and
      // the last width 48, and 8 * 128 + 48 = 1072.
      const int32_t width = k == D - 1 ? e - 128 * D - a + 129 : 128;
      uint32_t n = 0;
      if ((rr = encode_sweep_block(x, width > 0 ? width : 0, sw.direction, from_head, to_head, &n)) != RES_OK) return rr;
      if (n + 5 > 0xFFFF) {
        g_os->errormessage("canon::head_print_ip1500: sweep block does not fit its command");
        return RES_BAD_DATA;
      }
      esc_z(n + 5, 2, 's');
      if ((rr = write_buffer(0)) != RES_OK) return rr;
      if ((rr = write_pass(0, sw.output, n)) != RES_OK) return rr;
    }
    sw.direction = !sw.direction;
    return RES_OK;
  };
  if (sw.small_drop && black && colour) {
    g_os->errormessage("canon::head_print_ip1500: can't print small color drops & black ink in one pass");
    return RES_OK;
  }
  const int32_t f = w->pass.black_only ? 0 : first;
  if (!sw.ip2200) {
    uint8_t pv[8][3];
    int32_t np = 0;
    const uint8_t bl = canon.borderless;
    // Six colour entries and two for black are the most that can come together, which fills pv
    // exactly.
    if (colour)
      for (uint8_t id : {0x12, 0x22, 0x13, 0x23, 0x11, 0x21}) pv[np][0] = id, pv[np][1] = bl ? 2 : 0, pv[np][2] = bl ? 3 : 4, ++np;
    if (black)
      for (uint8_t id : {0x10, 0x20}) {
        pv[np][0] = id;
        pv[np][1] = bl ? 3 : w->pass.black_only ? 0x00 : 0x0B;
        pv[np][2] = bl ? 3 : w->pass.black_only ? 0x0A : 0x04;
        ++np;
      }
    const int32_t lastc = w->pass.black_only ? klast : last;
    return one_sweep(black ? 0 : 1, colour ? CANON_HEADS - 1 : 0, !w->pass.black_only, sw.small_drop, lastc, f, pv, np);
  }
  if (colour) {
    uint8_t pv[3][3];
    // Small drops use the ids 0x21 to 0x23 in place of 0x11 to 0x13.
    const uint8_t base = sw.small_drop ? 0x21 : 0x11;
    for (int32_t i = 0; i < 3; ++i) pv[i][0] = static_cast<uint8_t>(base + i), pv[i][1] = 0, pv[i][2] = canon.borderless ? 6 : 0x0C;
    if ((r = one_sweep(1, CANON_HEADS - 1, 1, sw.small_drop, last, f, pv, 3)) != RES_OK) return r;
  }
  if (black) {
    const uint8_t bl = canon.borderless;
    uint8_t pv[2][3];
    for (int32_t i = 0; i < 2; ++i) {
      pv[i][0] = static_cast<uint8_t>(i ? 0x20 : 0x10);
      pv[i][1] = bl ? 0 : w->pass.black_only ? 0 : 7;
      pv[i][2] = bl ? 3 : w->pass.black_only ? 0x0A : 6;
    }
    // Black is sent with a drop byte of 0. In a colour pass it starts at the same column as the
    // colour sweep, even if the first black dot lies further right.
    if ((r = one_sweep(0, 0, 0, 0, klast, w->pass.black_only ? 0 : first, pv, 2)) != RES_OK) return r;
  }
  return RES_OK;
}
