// Canon raster line path: one ring of encoded lines per head channel (so that colours
// whose nozzles sit lower on the head go out later), line packing, and the output in
// line mode (ESC ( A per line) or band mode (ESC ( F per band and channel).
#include <cstring>

#include "core/drivers/canon_class.h"
#include "core/os/core.h"
#include "core/os/results.h"

namespace {

// Limits from above only, so a negative value would pass unchanged; the callers mask their pixels
// first, which keeps the input at zero or more.
int32_t clamp(int32_t v, int32_t most) { return v > most ? most : v; }

}  // namespace

// Packing tables. Type 3: 4 bits, 6 levels, three pixels a byte; type 2: 2 bits, 3 levels,
// five pixels a byte; type 1 (and the BJC8200): 4 bits, 5 levels, three pixels a byte.
// Every index is filled (values out of range are limited), so that stray pixel values
// cannot reach an unset entry.
void canon_class::build_packing_table(int32_t type, uint8_t *table) {
  // The table must hold CANON_PACK_TABLE + 1 bytes. Type 2 then fills only indexes 0 to 1023 and
  // leaves the rest zero.
  memset(table, 0, CANON_PACK_TABLE + 1);
  if (type == 2) {
    for (int32_t i = 0; i < 1024; ++i) {
      int32_t v = 0;
      // Reads the five pixels as base 3 digits, the first in the top two bits. Pixels 1, 2, 0, 0,
      // 1 make index 385 and give 81 + 54 + 0 + 0 + 1 = 136. A stray 3 counts as 2, so the result
      // never exceeds 242.
      for (int32_t k = 4; k >= 0; --k) v = v * 3 + clamp((i >> (2 * k)) & 3, 2);
      table[i] = static_cast<uint8_t>(v);
    }
    return;
  }
  for (int32_t i = 0; i <= CANON_PACK_TABLE; ++i) {
    // The index has one nibble per pixel, the first pixel highest, as pack_three builds it. Bit 3
    // of each nibble is ignored, so indexes that differ only there get the same byte.
    int32_t p0 = (i >> 8) & 7, p1 = (i >> 4) & 7, p2 = i & 7;
    if (type == 3) {
      p0 = clamp(p0, 5), p1 = clamp(p1, 5), p2 = clamp(p2, 5);
      // The top three bits say which pixels are 3 or more; the low five hold the remainders modulo
      // 3 as base 3 digits, at most 26. Pixels 4, 1, 5 give 0xA0 for the flags plus 9 + 3 + 2 =
      // 14, so 0xAE.
      table[i] = static_cast<uint8_t>(((p0 >= 3) << 7) | ((p1 >= 3) << 6) | ((p2 >= 3) << 5) |
                                      (9 * (p0 % 3) + 3 * (p1 % 3) + p2 % 3));
    } else {
      // p1 needs no limit, because 4 to 7 all fail the test below and act as 4. The three forms
      // use separate ranges: up to 0x9C, 0xC0 to 0xDC, and 0xA0 to 0xA4. Pixels 1, 2, 3 give 0x33,
      // pixels 2, 4, 1 give 0xD1 and pixels 4, 4, 2 give 0xA2.
      p0 = clamp(p0, 4), p2 = clamp(p2, 4);
      if (p1 < 4) table[i] = static_cast<uint8_t>(p0 * 32 + p1 * 8 + p2);
      else if (p0 < 4) table[i] = static_cast<uint8_t>(0xC0 + p0 * 8 + p2);
      else table[i] = static_cast<uint8_t>(0xA0 + p2);
    }
  }
}

// Finds the colour's position in canon_line_order, takes the letter at that position, then lets
// the first matching model or mode replace it. The order of the tests matters: a model named early
// never reaches the subsplit or ip6220_mode rules.
uint8_t canon_class::head_letter(int32_t head, uint8_t colour) const {
  int32_t pos = -1;
  for (int32_t i = 0; i < 16; ++i)
    if (canon_line_order[i] == colour) {
      pos = i;
      break;
    }
  // A colour that is not in the order table has no letter; '?' stands in for it and no model rule
  // is applied.
  if (pos < 0) return '?';
  // A light ink takes the letter four positions further on, wrapping at 16: position 14 becomes 2.
  if (colour < CANON_COLOURS && canon.light[colour]) pos = (pos + 4) % 16;
  const uint8_t l = static_cast<uint8_t>(canon_line_letters[pos]);
  // Looks up the original letter once, so replacements do not chain. With "KkH" to 'k', 'H', 'L',
  // a 'K' becomes 'k' and is not carried on to 'H'. A letter not listed stays as it is. n must not
  // exceed the length of either list.
  auto swap = [&](const char *from, const uint8_t *to, int32_t n) -> int32_t {
    for (int32_t i = 0; i < n; ++i)
      if (l == static_cast<uint8_t>(from[i])) return to[i];
    return l;
  };
  if (is_model("Pro10")) {
    static const uint8_t to[] = {'P', 'Q'};
    // Only heads after the first get 'K' here; on head 0 the letter 'k' goes through the swap
    // below, which leaves it alone.
    if (canon.paper_black == 1 && l == 'k' && head > 0) return 'K';
    return static_cast<uint8_t>(swap("WX", to, 2));
  }
  if (is_model("Pro100")) {
    static const uint8_t to[] = {'k', 'H', 'L'};
    return static_cast<uint8_t>(swap("KkH", to, 3));
  }
  if (is_model("Pro1")) {
    if (canon.paper_black == 1) {
      static const uint8_t to[] = {'D', 'L', 'P', 'k', 'K'};
      return static_cast<uint8_t>(swap("kDWKB", to, 5));
    }
    static const uint8_t to[] = {'D', 'L', 'P', 'k'};
    return static_cast<uint8_t>(swap("kDWB", to, 4));
  }
  if (canon.subsplit == 2) {
    static const uint8_t to[] = {0xA3, 0xAD};
    return static_cast<uint8_t>(swap("BW", to, 2));
  }
  if (canon.subsplit == 10) {
    static const uint8_t to[] = {'#', '-'};
    return static_cast<uint8_t>(swap("BW", to, 2));
  }
  if (is_model("MP170") || is_model("MX300") || is_model("G3000") || is_model("G6000")) {
    static const uint8_t to[] = {0xC3, 0xCD, 0xD9};
    return static_cast<uint8_t>(swap("cmy", to, 3));
  }
  if (is_model("TS8100")) {
    static const uint8_t to[] = {'B'};
    return static_cast<uint8_t>(swap("H", to, 1));
  }
  if (canon.ip6220_mode == 2) {
    static const uint8_t to[] = {0xC3, 0xCD, 0xD9, 0xEB, 0xE3, 0xED};
    return static_cast<uint8_t>(swap("CMYkcm", to, 6));
  }
  return l;
}

int32_t canon_class::alloc_compress(int32_t length) {
  // All channels share this one buffer. That works because head_addline encodes the packed bytes
  // into the channel's own ring before the next channel is packed.
  pack_buffer = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(length), "canon_c::alloc_compress(buffer)"));
  pack_table = static_cast<uint8_t *>(g_support->newmem(CANON_PACK_TABLE + 1, "canon_c::alloc_compress(table)"));
  if (!pack_buffer || !pack_table) return RES_NO_MEMORY;
  // One table serves all channels, so a job has a single packing type; bjc8200 forces type 1
  // whatever canon.packing says.
  build_packing_table(canon.bjc8200 ? 1 : canon.packing, pack_table);
  return RES_OK;
}

// Builds the ring of each head channel, then the shared packing buffer and the split planes. It
// needs num_heads, the inks in channels, the resolution and the delay settings to be final, since
// slot counts and letters are fixed here.
int32_t canon_class::alloc_head_buffers() {
  canon.active_heads = 0;
  canon.max_delay = 0;
  // Bits are rounded up to whole bytes, in 64 bits so that a wide line cannot overflow before the
  // limit is checked. Zero bits per pixel counts as one.
  const uint64_t raw = (static_cast<uint64_t>(canon.bits_per_pixel ? canon.bits_per_pixel : 1) * canon.line_width + 7) / 8;
  if (raw > 0x3FFFFFFF) {
    g_os->errormessage("canon::alloc_head_buffers: line too long");
    return RES_BAD_DATA;
  }
  canon.line_buffer_size = static_cast<int32_t>(compress_buffer_size(static_cast<uint32_t>(raw)));
  for (int32_t i = 0; i < canon.num_heads; ++i) {
    canon_head_buffer *h = static_cast<canon_head_buffer *>(g_support->newmem(sizeof(canon_head_buffer), "canon_c::alloc_h(head)"));
    if (!h) {
      g_os->errormessage("canon::alloc_head_buffers: no memory");
      return RES_NO_MEMORY;
    }
    // The record is cleared before it is stored in heads, so after a later allocation failure the
    // pointers not yet set are null.
    memset(h, 0, sizeof *h);
    heads[i] = h;
    h->colour = channels.channel[i].ink;
    if (h->colour != CANON_NONE) ++canon.active_heads;
    h->letter = head_letter(i, h->colour);
    int32_t delay = 0;
    if (canon.delay_flag && h->colour != CANON_NONE && h->colour < CANON_COLOURS && canon.delay_base) {
      // Converts the nozzle offset from delay_base units to printer lines, rounding down: an
      // offset of 25 at y_res 600 and delay_base 1200 gives 12 lines. The product is taken in 64
      // bits before dividing.
      delay = static_cast<int32_t>(static_cast<int64_t>(canon.delay[h->colour]) * canon.y_res / canon.delay_base);
      if (delay > CANON_MAX_DELAY) {
        g_os->errormessage("canon::alloc_head_buffers: wrong color i=%d color=%d delay=%d MAX_DELAY=%d", i, h->colour,
                           delay, CANON_MAX_DELAY);
        return RES_BAD_DATA;
      }
    }
    if (delay > canon.max_delay) canon.max_delay = static_cast<int16_t>(delay);
    // The write slot starts the full delay ahead of the read slot. With a delay of 2 there are 3
    // slots: the first line goes into slot 2 while slot 0 is read, and comes out on the third
    // feed. With no delay the single slot is written and read in the same call.
    h->slots = static_cast<int16_t>(delay + 1);
    h->write_slot = static_cast<int16_t>(delay);
    h->read_slot = 0;
    h->line = static_cast<uint8_t **>(g_support->newmem(sizeof(uint8_t *) * h->slots, "canon_c::alloc_h(headbuffer)"));
    h->length = static_cast<int32_t *>(g_support->newmem(sizeof(int32_t) * h->slots, "canon_c::alloc_h(headbuffer)"));
    if (!h->line || !h->length) {
      g_os->errormessage("canon::alloc_head_buffers: no memory");
      return RES_NO_MEMORY;
    }
    memset(h->line, 0, sizeof(uint8_t *) * h->slots);
    memset(h->length, 0, sizeof(int32_t) * h->slots);
    for (int32_t s = 0; s < h->slots; ++s) {
      h->line[s] = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(canon.line_buffer_size), "canon_c::alloc_h(headbuffer)"));
      if (!h->line[s]) {
        g_os->errormessage("canon::alloc_head_buffers: no memory");
        return RES_NO_MEMORY;
      }
    }
  }
  if (canon.bjc8200 || canon.packing) {
    if (alloc_compress(canon.line_buffer_size) != RES_OK) {
      g_os->errormessage("canon::alloc_head_buffers: no memory");
      return RES_NO_MEMORY;
    }
  }
  // Planes 0 and 1 take the first split of a colour, planes 2 and 3 the second split into two
  // lighter inks. driver_print_line cuts its input so that a plane never needs more than
  // line_buffer_size bytes.
  if (canon.split_colours) {
    static const char *const names[4] = {"canon_c::alloc_h(split0)", "canon_c::alloc_h(split1)", "canon_c::alloc_h(split2)",
                                         "canon_c::alloc_h(split3)"};
    for (int32_t i = 0; i < 4; ++i) {
      split_plane[i] = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(canon.line_buffer_size), names[i]));
      if (!split_plane[i]) {
        g_os->errormessage("canon::alloc_head_buffers: no memory");
        return RES_NO_MEMORY;
      }
    }
  }
  return RES_OK;
}

// Three 4-bit pixels a byte through the table, from the first nibble of the line on.
uint32_t canon_class::pack_three(const uint8_t *data, uint32_t length, uint8_t *out) const {
  const uint32_t nibbles = length * 2;
  uint32_t n = 0;
  for (uint32_t i = 0; i < nibbles; i += 3) {
    uint32_t p[3];
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t q = i + k;
      // Pixels past the end count as 0, so a short last group still gives a byte: 4 bytes hold 8
      // pixels and pack into 3. Bytes 0x12 0x30 start with index 0x123.
      p[k] = q < nibbles ? ((q & 1) ? data[q / 2] & 0x0F : data[q / 2] >> 4) & 7 : 0;
    }
    out[n++] = pack_table[p[0] * 256 + p[1] * 16 + p[2]];
  }
  return n;
}

// Five 2-bit pixels a byte through the table, most significant bits first.
uint32_t canon_class::pack_five(const uint8_t *data, uint32_t length, uint8_t *out) const {
  const uint32_t bits = length * 8;
  uint32_t n = 0;
  for (uint32_t b = 0; b < bits; b += 10) {
    uint32_t index = 0;
    for (uint32_t k = 0; k < 10; ++k) {
      uint32_t q = b + k;
      // Bits past the end read as 0. Four bytes hold 16 pixels and pack into 4 bytes, the last
      // with one real pixel and four blank ones.
      uint32_t bit = q < bits ? (data[q / 8] >> (7 - q % 8)) & 1 : 0;
      index = index * 2 + bit;
    }
    out[n++] = pack_table[index];
  }
  return n;
}

// Strips, packs and run-length encodes one line into the channel's write slot, then moves that
// slot on. Null or blank data stores length 0 but still takes a slot, which keeps the delay right.
// Call it once per channel and printed line; a second call would push the channel a line out of
// step. An unknown channel is ignored.
int32_t canon_class::head_addline(int32_t hi, const uint8_t *data, uint32_t length) {
  if (hi < 0 || hi >= canon.num_heads) return RES_OK;
  canon_head_buffer *h = heads[hi];
  if (!h) return RES_OK;
  added_mask |= 1u << hi;
  uint32_t n = data ? strip_trailing_zeros(length, data) : 0;
  const uint32_t raw_limit = (static_cast<uint32_t>(canon.bits_per_pixel ? canon.bits_per_pixel : 1) * canon.line_width + 7) / 8;
  if (n > raw_limit) n = raw_limit;  // never more than one printer line
  uint32_t encoded = 0;
  if (n > 0) {
    const uint8_t *src = data;
    uint32_t sn = n;
    // Black on a light black head is packed by the settings of the light ink, not by those of
    // CANON_K.
    const int32_t e = (h->colour == CANON_K && canon.light[CANON_K]) ? static_cast<int32_t>(CANON_LK) : h->colour;
    if (canon.bjc8200 && pack_table) {
      sn = pack_three(data, n, pack_buffer);
      src = pack_buffer;
    } else if (e < CANON_COLOURS && canon.compression[e] && pack_table) {
      // The packer must fit the pixel format: 2 bits with 3 levels goes five to a byte, 4 bits
      // with 5 or 6 levels three to a byte. For other combinations the message is logged and the
      // line is encoded unpacked.
      if (canon.bits[e] == 2 && canon.levels[e] == 3) {
        sn = pack_five(data, n, pack_buffer);
        src = pack_buffer;
      } else if (canon.bits[e] == 4 && (canon.levels[e] == 5 || canon.levels[e] == 6)) {
        sn = pack_three(data, n, pack_buffer);
        src = pack_buffer;
      } else {
        g_os->errormessage("canon::head_addline: unknown compression");
      }
    }
    encoded = byterun1compress(sn, src, h->line[h->write_slot]);
    if (static_cast<int32_t>(encoded) > canon.line_buffer_size) {
      g_os->errormessage("canon::head_addline: data too long");
      return RES_BAD_DATA;
    }
    // ESC ( A carries the length + 1 in 16 bits
    if (!canon.band_mode && encoded + 1 > 0xFFFF) {
      g_os->errormessage("canon::head_addline: line too long for its command (%d bytes)", static_cast<int>(encoded));
      return RES_BAD_DATA;
    }
  }
  h->length[h->write_slot] = static_cast<int32_t>(encoded);
  h->write_slot = static_cast<int16_t>((h->write_slot + 1) % h->slots);
  return RES_OK;
}

// Feeds of up to `most` lines or bands each, big-endian, never wrapped.
int32_t canon_class::write_feed(int32_t lines, int32_t most) {
  while (lines > 0) {
    int32_t k = lines < most ? lines : most;
    // The parameter count 2 is low byte first, unlike the feed value. With most at 0xFFFF, 70000
    // goes out as 65535 and then 4465; zero or a negative count writes nothing.
    put_byte(0x1B), put_byte(0x28), put_byte(0x65), put16le(2), put16(static_cast<uint32_t>(k));
    lines -= k;
  }
  return RES_OK;
}

int32_t canon_class::head_feed_line(int32_t hi, int32_t slot) {
  canon_head_buffer *h = heads[hi];
  const int32_t n = h->length[slot];
  // head_pos holds the lines passed since the last output. The first channel printed on a line
  // sends the feed and clears it, so the other channels land on the same line.
  if (canon.head_pos > 0) {
    write_feed(canon.head_pos, 0x7FFF);
    canon.head_pos = 0;
  }
  // The length counts the colour letter as well as the data, hence n + 1.
  put_byte(0x1B), put_byte(0x28), put_byte(0x41), put16le(static_cast<uint32_t>(n + 1)), put_byte(h->letter);
  int32_t r = write_buffer(0);
  if (r != RES_OK) return r;
  if ((r = write_pass(0, h->line[slot], static_cast<uint32_t>(n))) != RES_OK) return r;
  put_byte(0x0D);
  if ((r = write_buffer(0)) != RES_OK) return r;
  h->length[slot] = 0;
  return RES_OK;
}

// Sends what is due at the read slots, then moves all rings and head_pos on by one line. It must
// follow exactly one write per channel, which keeps the distance between write and read slot equal
// to the delay. If nothing is due, only the counters move.
int32_t canon_class::head_feed() {
  int32_t r = RES_OK;
  int64_t sum = 0;
  for (int32_t i = 0; i < canon.num_heads; ++i)
    if (heads[i]) sum += heads[i]->length[heads[i]->read_slot];
  if (canon.band_mode) {
    const int32_t b = canon.band_height;
    static const char *const prefix_models[] = {"MG7700", "TS8000", "TS8100", "TR8500", "MB5400", "G6000", nullptr};
    const int32_t prefix = is_one_of(prefix_models);
    const int32_t long_form = is_model("Pro100") || is_model("Pro10") || is_model("Pro1");
    if (sum > 0) {
      // Turns the count into the row where the due line falls, measured from the current band.
      // With b = 8 and head_pos = 100 this gives 93: 11 whole bands are fed and 5 rows remain, so
      // the due line is row 5 of the band.
      canon.head_pos = canon.head_pos - b + 1;
      if (canon.head_pos < 0) g_os->printlogfile("canon::head_feed: negative head pos=%d", canon.head_pos);
      const int32_t k = canon.head_pos / b;
      if (k > 0) {
        write_feed(k, 0xFFFF);
        canon.head_pos -= k * b;
      }
      // The double modulo keeps the row between 0 and b - 1 even if head_pos is negative: -3 with
      // b = 8 gives 5.
      const int32_t o = ((canon.head_pos % b) + b) % b;
      for (int32_t i = 0; i < canon.num_heads; ++i) {
        canon_head_buffer *h = heads[i];
        if (!h || h->colour == CANON_NONE) continue;
        uint64_t total = 0;
        for (int32_t j = 0; j < b; ++j) {
          // Must match the bytes written below: an end byte for each row, a leading zero on the
          // prefix models, and the encoded data from row o on. A mismatch would make the command
          // length wrong.
          total += 1 + (prefix ? 1 : 0);
          if (j >= o) total += static_cast<uint32_t>(h->length[(h->read_slot + j - o) % h->slots]);
        }
        if (long_form) {
          put_byte(0x1B), put_byte(0x28), put_byte(0x4E);
          // The long form has a 32-bit length, low byte first, which also counts the 0x46 that
          // follows it.
          const uint64_t v = total + 1;
          for (int s = 0; s < 4; ++s) put_byte(static_cast<uint8_t>(v >> (8 * s)));
          put_byte(0x46);
        } else {
          if (total > 0xFFFF) {
            // the band length field has 16 bits: a band that does not fit is refused
            g_os->errormessage("canon::head_feed: band of %d bytes does not fit its command", static_cast<int>(total));
            reset_command_buffer();
            return RES_BAD_DATA;
          }
          put_byte(0x1B), put_byte(0x28), put_byte(0x46), put16le(static_cast<uint32_t>(total));
        }
        if ((r = write_buffer(0)) != RES_OK) return r;
        for (int32_t j = 0; j < b; ++j) {
          static const uint8_t zero = 0, end = 0x80;
          if (prefix && (r = write_pass(0, &zero, 1)) != RES_OK) return r;
          if (j >= o) {
            // Rows from o on take the due line and then the lines waiting behind it in the ring,
            // so one band carries up to b - o lines of a channel.
            const int32_t s = (h->read_slot + j - o) % h->slots;
            if (h->length[s] && (r = write_pass(0, h->line[s], static_cast<uint32_t>(h->length[s]))) != RES_OK) return r;
            // Marks the line as sent; otherwise later feeds, whose read slot reaches it, would
            // print it again.
            h->length[s] = 0;
          }
          if ((r = write_pass(0, &end, 1)) != RES_OK) return r;
        }
      }
      // Cancels the increment at the end, so head_pos keeps row o and the sent band counts as
      // passed. In the example it stays 5; two lines later it is 7, which works out as row 0 of
      // the next band.
      canon.head_pos -= 1;
    }
  } else {
    // Channels go out in the fixed ink order, not in channel order; channels that share a colour
    // follow one another.
    for (uint8_t colour : canon_line_order) {
      for (int32_t i = 0; i < canon.num_heads; ++i) {
        canon_head_buffer *h = heads[i];
        if (!h || h->colour != colour || h->length[h->read_slot] == 0) continue;
        if ((r = head_feed_line(i, h->read_slot)) != RES_OK) return r;
      }
    }
  }
  for (int32_t i = 0; i < canon.num_heads; ++i) {
    canon_head_buffer *h = heads[i];
    if (!h) continue;
    h->length[h->read_slot] = 0;
    h->read_slot = static_cast<int16_t>((h->read_slot + 1) % h->slots);
  }
  canon.head_pos += 1;
  return RES_OK;
}

// Sends one raster line through the rings: light inks are merged if needed, colours are split into
// their sub-channels, the remaining channels get an empty line, and head_feed prints what is due.
// Soft weave takes its own path and bypasses the rings.
int32_t canon_class::driver_print_line() {
  if (canon.soft_weave) return weave_line(1);
  if (!line) return RES_BAD_DATA;
  z_pass *z = line;
  const int32_t nch = z->numchannels < ACCESS_MAX_CHANNELS ? z->numchannels : ACCESS_MAX_CHANNELS;
  if (canon.bjc7000_photo) {
    static const uint8_t pairs[4][2] = {{CANON_LK, CANON_K}, {CANON_LC, CANON_C}, {CANON_LM, CANON_M}, {CANON_LY, CANON_Y}};
    for (const auto &p : pairs) {
      int32_t light = -1, dark = -1;
      for (int32_t c = 0; c < nch && c < channels.numchannels; ++c) {
        if (channels.channel[c].ink == p[0]) light = c;
        if (channels.channel[c].ink == p[1]) dark = c;
      }
      if (light < 0 || dark < 0 || !z->channel[light].data || !z->channel[dark].data) continue;
      const uint32_t n = z->channel[light].length < z->channel[dark].length ? z->channel[light].length : z->channel[dark].length;
      // Merges the light ink into the dark one in place, over the shorter of the two lengths. This
      // changes the caller's line data, and must come before the channels are encoded below.
      for (uint32_t k = 0; k < n; ++k) z->channel[dark].data[k] |= z->channel[light].data[k];
    }
  }
  int32_t handled = canon.num_heads;
  // With splitting or an extra black, the heads beyond the input channels have no data of their
  // own; they are filled as sub-channels or by the last loop.
  if (canon.split_colours || canon.extra_black) handled = channels.numchannels;
  if (handled > nch) handled = nch;
  if (handled > canon.num_heads) handled = canon.num_heads;
  int32_t r;
  added_mask = 0;
  for (int32_t i = 0; i < handled; ++i) {
    const z_pass_channel &zc = z->channel[i];
    const int32_t c = channels.channel[i].ink;
    const int32_t f = c < CANON_COLOURS ? canon.split_factor[c] : 0;
    if (f == 0 || !zc.data) {
      if ((r = head_addline(i, zc.data, zc.length)) != RES_OK) return r;
      continue;
    }
    uint32_t n = zc.length;
    const uint32_t half = (n + 1) / 2;
    // Two input bytes give one byte per plane, so the input is cut at twice the plane size. This
    // also bounds pn for planes 2 and 3.
    if (half > static_cast<uint32_t>(canon.line_buffer_size)) n = static_cast<uint32_t>(canon.line_buffer_size) * 2;
    uint8_t *planes[2] = {split_plane[0], split_plane[1]};
    memset(split_plane[0], 0, static_cast<size_t>(canon.line_buffer_size));
    memset(split_plane[1], 0, static_cast<size_t>(canon.line_buffer_size));
    g_support->chunky2planar(2, f, static_cast<int>(n), zc.data, planes);
    // Plane 1 stays on the colour's own channel; plane 0 goes to its sub-channel, or is split
    // further when subsplit_flag is set.
    if ((r = head_addline(i, split_plane[1], (n + 1) / 2)) != RES_OK) return r;
    if (!canon.subsplit_flag[c]) {
      if ((r = head_addline(canon.sub_channel[c], split_plane[0], (n + 1) / 2)) != RES_OK) return r;
      continue;
    }
    // the odd pixels split again: levels 1 and 2 alternate between two lighter inks
    uint8_t *a = split_plane[2], *b = split_plane[3];
    const uint32_t pn = (n + 1) / 2;
    memset(a, 0, pn);
    memset(b, 0, pn);
    // The alternation starts afresh for each line and colour. Pixels 1, 2, 3, 0, 1 give b = 1, a =
    // 3, both = 3, nothing, b = 1; values 3 and 0 do not flip the turn.
    int32_t to_b = 1;
    for (uint32_t px = 0; px < pn * 4; ++px) {
      const uint32_t shift = 6 - 2 * (px % 4);
      const uint32_t v = (split_plane[0][px / 4] >> shift) & 3;
      if (v == 0) continue;
      if (v == 3) {
        a[px / 4] |= static_cast<uint8_t>(3 << shift);
        b[px / 4] |= static_cast<uint8_t>(3 << shift);
        continue;
      }
      // Level 2 is written as 3, the same full value that both planes get for level 3.
      const uint32_t out = v == 1 ? 1 : 3;
      (to_b ? b : a)[px / 4] |= static_cast<uint8_t>(out << shift);
      to_b = !to_b;
    }
    if ((r = head_addline(canon.sub_channel[c], a, pn)) != RES_OK) return r;
    if ((r = head_addline(canon.brighter_channel[c], b, pn)) != RES_OK) return r;
  }
  // channels that got nothing this line (sub-channels of an empty colour) stay in step
  for (int32_t i = 0; i < canon.num_heads; ++i)
    if (heads[i] && !(added_mask & (1u << i)) && (r = head_addline(i, nullptr, 0)) != RES_OK) return r;
  return head_feed();
}

// Puts an empty line into each ring and still calls head_feed, because lines stored earlier for
// delayed channels may be due now.
int32_t canon_class::driver_print_empty_line() {
  if (canon.soft_weave) return weave_line(0);
  for (int32_t i = 0; i < canon.num_heads; ++i) {
    canon_head_buffer *h = heads[i];
    if (!h) continue;
    h->length[h->write_slot] = 0;
    h->write_slot = static_cast<int16_t>((h->write_slot + 1) % h->slots);
  }
  return head_feed();
}
