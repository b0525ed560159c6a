// The raster line intake of the print access: one source line (or a run of empty
// lines) per call, brought into one pixel form, stretched, mirrored, converted,
// optionally overridden by given ink values, screened or dithered, passed through the
// direct-to-film choke window, spooled and handed to the driver.
#include <cmath>
#include <cstring>

#include "core/os/core.h"
#include "core/os/pdriver_scale.h"
#include "core/raster/pdrive.h"

namespace {

// Takes the line described by request, works out how many output lines it yields and sends it down
// one of three roads: empty, bitmap or colour. The colour road converts the line once and calls
// line_output for each output line, which prints it as empty, as a bitmap, or through the screens
// and the ditherer. With the choke on, lines first pass choke_push, which returns them some lines
// late, until cleanup_choke empties the window. Earlier lines may still be at work in other
// threads, so finish_dithering or finish_line must come before the ditherer, the screens, the
// spool or the driver is touched.
const uint8_t kFinePattern[8][8] = {
    {20, 32, 24, 40, 22, 34, 26, 42}, {52, 0, 56, 8, 54, 2, 58, 10},  {28, 44, 16, 36, 30, 46, 18, 38},
    {60, 12, 48, 4, 62, 14, 50, 6},   {23, 35, 27, 43, 21, 33, 25, 41}, {55, 3, 59, 11, 53, 1, 57, 9},
    {31, 47, 19, 39, 29, 45, 17, 37}, {63, 15, 51, 7, 61, 13, 49, 5},
};
const uint8_t kCoarsePattern[8][8] = {
    {24, 22, 20, 18, 38, 40, 42, 44}, {26, 4, 2, 16, 36, 58, 60, 46},  {28, 6, 0, 14, 34, 56, 62, 48},
    {30, 8, 10, 12, 32, 54, 52, 50},  {39, 41, 43, 45, 25, 23, 21, 19}, {37, 59, 61, 47, 27, 5, 3, 17},
    {35, 57, 63, 49, 29, 7, 1, 15},   {33, 55, 53, 51, 31, 9, 11, 13},
};

}  // namespace

// Allows 8 bytes a dot, the largest pixel form. The buffer only grows, and growing loses its
// content, so this must come before pixels are written. After a failure line_buffer is null and
// send_data refuses further lines.
int pdrive::ensure_line_buffer(int32_t dots) {
  if (dots <= line_buffer_dots && line_buffer) return 0;
  if (line_buffer) g_support->memfree(line_buffer);
  line_buffer = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(dots) * 8, "pdrive::send_data: temp_buffer"));
  if (!line_buffer) {
    line_buffer_dots = 0;
    g_os->fatal("pdrive::send_data: no memory for temp_buffer size=%d", dots * 8);
    return RES_NO_MEMORY;
  }
  line_buffer_dots = dots;
  return 0;
}

// Builds the table anew only when one of the widths changes. It goes back through release, not
// memfree.
int pdrive::ensure_scale_array(int32_t source, int32_t destination) {
  if (scale_array && source == scale_source && destination == scale_destination) return 0;
  if (scale_array) g_support->release(scale_array);
  scale_array = g_support->build_scale_array(source, destination);
  if (!scale_array) {
    scale_source = scale_destination = -1;
    return RES_NO_MEMORY;
  }
  scale_source = source;
  scale_destination = destination;
  return 0;
}

int pdrive::send_data() {
  if (!page_open || !dither || !colour || !driver || !line_buffer) return RES_BAD_DATA;
  const int32_t code = request.format & 0xFF;
  if (request.width < 0) request.width = 0;
  if (request.dest_width < 0) request.dest_width = 0;
  // Rounds to the nearest dot: a width of 5 at 3/2 gives (15 + 1) / 2 = 8.
  request.dest_width = static_cast<int32_t>(
      (static_cast<int64_t>(request.dest_width) * x_numerator + x_denominator / 2) / x_denominator);
  int32_t lines = 0;
  // Each source line adds y_step, and each output line takes y_denominator away. With step 3 and
  // denominator 2, starting at 0, the first line yields 2 output lines and leaves -1, the second
  // yields 1 and leaves 0. The remainder carries over to the next call, so a line may also yield
  // none.
  for (int32_t i = 0; i < request.line_count; ++i) {
    y_accumulator += y_step;
    while (y_accumulator > 0) {
      y_accumulator -= y_denominator;
      ++lines;
    }
  }
  lines_sent += lines;
  // Takes the wider of the two widths, because the bitmap road also keeps destination bits in this
  // buffer.
  int rc = ensure_line_buffer(request.dest_width > request.width ? request.dest_width : request.width);
  if (rc) return rc;
  int32_t x = x_dot_offset + request.x_offset;
  if (x < 0) return RES_BAD_DATA;
  // A line that would pass the right edge is narrowed to end there. A start exactly on the edge
  // leaves width 0, for which the roads below print empty lines; a start beyond it is an error.
  if (static_cast<int64_t>(x) + request.dest_width > page.line_width) {
    if (x > page.line_width) return RES_BAD_DATA;
    request.dest_width = page.line_width - x;
  }
  if (code == 9 || code > 17) {
    g_os->fatal("pdrive_class::send_data: unknown command");
    return RES_BAD_DATA;
  }
  if (code == PDRIVE_EMPTY) return send_empty(lines);
  if (code == PDRIVE_BITMAP) return send_bitmap(x, lines);
  return send_colour(x, lines, code);
}

// Runs in the caller's thread or, with line stages, in the printing thread. The spool gets the
// line first, even when output_on is off, and a spool failure keeps it from the driver.
int pdrive::print_dithered(z_pass *z) {
  if (!z) return RES_BAD_DATA;
  if (spooling) {
    int rc = tumble_put_line(z);
    if (rc) return rc;
  }
  if (!output_on) return 0;
  timers[PDRIVE_TIMER_PRINT].start();
  int rc = driver->print_line(z);
  timers[PDRIVE_TIMER_PRINT].stop();
  return rc;
}

// Waits for both stages, because everything used below may be busy with an earlier line, and
// returns that line's failure instead of printing. Screens, ditherer, spool and driver all get the
// empty line, so that none falls a row behind the others.
int pdrive::print_empty() {
  int rc = finish_line();
  if (rc) return rc;
  for (auto *s : screens)
    if (s) s->skip_line();
  dither->skip_line();
  if (spooling) {
    int rc = tumble_put_empty_line();
    if (rc) return rc;
  }
  return output_on ? driver->print_empty_line() : 0;
}

int pdrive::send_empty(int32_t lines) {
  for (int32_t i = 0; i < lines; ++i) {
    int rc = print_empty();
    if (rc) {
      g_os->fatal("pdrive::send_data: printer->print_empty_line failed");
      return rc;
    }
  }
  // Counts calls, not output lines, so a call that yields no line counts too.
  ++counters[PDRIVE_COUNT_SKIP];
  return 0;
}

// A pattern given with the request wins, then the 256-row matrix, then one of the 8-row tables.
// The row moves on before it is used and wraps from 7 to 0 in the small tables; a request's own
// pattern leaves it alone. This changes the ditherer, so no line may be in dithering.
void pdrive::next_pattern_row() {
  if (request.dither_pattern && request.pattern_length) {
    dither->set_regular_dither_info(request.dither_pattern, request.pattern_length,
                                    static_cast<int16_t>(request.pattern_value), request.pattern_max);
  } else if (page.dithering == 3 && stochastic_matrix) {
    dither_row = (dither_row + 1) % 256;
    dither->set_regular_dither_info16(stochastic_matrix + dither_row * 256, 256, 0, 0x7fff);
  } else {
    dither_row = (dither_row + 1) % 8;
    dither->set_regular_dither_info(page.dithering == 2 ? kCoarsePattern[dither_row] : kFinePattern[dither_row], 8, 0,
                                    63);
  }
}

int pdrive::send_bitmap(int32_t x, int32_t lines) {
  if (int rc = finish_line()) return rc;
  const uint8_t *pal = request.palette;
  // Palette entries have 4 bytes, and the second byte of entries 0 and 1 decides which bit value
  // is lighter. Without a palette a 1 bit is dark.
  const int32_t light_one = pal && pal[1] < pal[5];  // a 1 bit is light
  const uint8_t *src = static_cast<const uint8_t *>(request.data);
  int32_t d = request.dest_width;
  if (!src || request.width <= 0 || d <= 0) return send_empty(lines);
  if (page.halftone) {
    // screens need ink values: expand the bits into pixels
    uint8_t *p = line_buffer;
    int any_black = 0;
    for (int32_t i = 0; i < request.width; ++i, p += 4) {
      // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 5.
      int bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
      int light = light_one ? bit : !bit;
      uint8_t v = light ? 255 : 0;
      any_black |= !light;
      p[0] = 0;
      p[1] = p[2] = p[3] = v;
    }
    // Without a dark dot there is nothing to screen, and the line goes on as a bitmap.
    if (any_black) return send_colour(x, lines, PDRIVE_PIXEL32 | 0x100);
  }
  const uint32_t bytes = static_cast<uint32_t>(d + 7) / 8;
  uint8_t *bits = bitmap_buffer;
  // Either way the bits end up in bitmap_buffer, so that mirroring in place leaves the caller's
  // data alone.
  if (d != request.width) {
    if (ensure_scale_array(request.width, d)) return RES_NO_MEMORY;
    pdriver_class::scale_bitmap(src, request.width, bits, d, scale_array);
  } else {
    memcpy(bits, src, bytes);
  }
  int32_t at = x, dots = d;
  if (mirror) {
    for (uint32_t i = 0; i < bytes / 2; ++i) {
      uint8_t t = bits[i];
      bits[i] = bits[bytes - 1 - i];
      bits[bytes - 1 - i] = t;
    }
    for (uint32_t i = 0; i < bytes; ++i) bits[i] = bit_reverse[bits[i]];
    // Reversing whole bytes moves the padding bits to the front. For d = 13 there are 2 bytes, so
    // m = -3 and f = 16; with duplex_adjust 1, copy_bits then takes the bits from 3 on and 13 dots
    // remain.
    int32_t m = d - 8 * static_cast<int32_t>(bytes);
    const int32_t f = m < 0 ? static_cast<int32_t>(bytes) * 8 : d;
    if (doc.duplex_adjust != 1) m += page.line_width - margin_diff_x - request.x_offset - f;
    // A negative position puts the front of the bits before dot 0, so that part is cut off. The
    // line buffer can serve as scratch here, since this road no longer needs its pixels.
    if (m < 0 && -m < f) {
      memcpy(line_buffer, bits, bytes);
      memset(bits, 0, bytes);
      g_support->copy_bits(line_buffer, static_cast<uint32_t>(-m), bits, 0, static_cast<uint32_t>(f + m));
      at = 0;
      dots = f + m;
    } else if (m < 0) {
      at = 0;
      dots = 0;
    } else {
      at = m;
      dots = f + m > page.line_width ? page.line_width - m : f;
    }
    if (dots < 0) dots = 0;
  }
  for (int32_t i = 0; i < lines; ++i) {
    // The row is shared with next_pattern_row, so bitmap and colour lines continue one count.
    dither_row = (dither_row + 1) % 8;
    dither->set_regular_dither_info(kFinePattern[dither_row], 8, 0, 63);
    timers[PDRIVE_TIMER_DITHER].start();
    z_pass *z = dither->dither_bitmap_line(bits, static_cast<uint32_t>(dots), static_cast<uint32_t>(at), light_one);
    timers[PDRIVE_TIMER_DITHER].stop();
    colour->count_bitmap_dots(bits, static_cast<uint32_t>(dots));
    if (!page_ink)
      for (int32_t k = 0; k < (at + dots + 7) / 8 && !page_ink; ++k) page_ink = bits[k] != 0;
    int rc = print_dithered(z);
    if (rc) {
      g_os->fatal("pdrive::send_data: printer->print_line failed");
      return rc;
    }
  }
  ++counters[PDRIVE_COUNT_BITMAP];
  return 0;
}

// Brings the source line into 4-byte (or 8-byte) pixels in the line buffer.
int pdrive::expand_pixels(int32_t code, int32_t count, int) {
  // RGB and grey sources become 0, red, green, blue, in bytes or in 16-bit values.
  const uint8_t *s = static_cast<const uint8_t *>(request.data);
  uint8_t *d = line_buffer;
  if (!s) return RES_BAD_DATA;
  switch (code) {
    case PDRIVE_RGB:
      for (int32_t i = 0; i < count; ++i, s += 3, d += 4) d[0] = 0, d[1] = s[0], d[2] = s[1], d[3] = s[2];
      break;
    case PDRIVE_BGR:
      for (int32_t i = 0; i < count; ++i, s += 3, d += 4) d[0] = 0, d[1] = s[2], d[2] = s[1], d[3] = s[0];
      break;
    case PDRIVE_PALETTE:
      if (!request.palette) return RES_BAD_DATA;
      // Entries are copied as they stand, so they must already have the 4-byte pixel form, and the
      // palette must cover each index in the data.
      for (int32_t i = 0; i < count; ++i, d += 4) memcpy(d, request.palette + 4 * s[i], 4);
      break;
    case PDRIVE_GREY:
      for (int32_t i = 0; i < count; ++i, d += 4) d[0] = 0, d[1] = d[2] = d[3] = s[i];
      break;
    case PDRIVE_GREY16: {
      uint16_t *o = reinterpret_cast<uint16_t *>(d);
      for (int32_t i = 0; i < count; ++i, o += 4) {
        uint16_t g;
        // memcpy reads the value at any alignment of the source.
        memcpy(&g, s + 2 * i, 2);
        o[0] = 0, o[1] = o[2] = o[3] = g;
      }
      break;
    }
    case PDRIVE_RGB48: {
      uint16_t *o = reinterpret_cast<uint16_t *>(d);
      for (int32_t i = 0; i < count; ++i, o += 4) {
        o[0] = 0;
        memcpy(o + 1, s + 6 * i, 6);
      }
      break;
    }
    case 15:
    case 16:
    case 17:
      memmove(d, s, static_cast<size_t>(count) * 8);
      break;
    default:  // 1, 6, 11, 12: 4-byte pixels as they are
      memmove(d, s, static_cast<size_t>(count) * 4);
      break;
  }
  return 0;
}

int pdrive::send_colour(int32_t x, int32_t lines, int32_t code) {
  const int from_bitmap = code & 0x100;  // the bitmap road's pixels are in the line buffer already
  code &= 0xFF;
  const int sixteen = code >= 13 && code <= 17;
  const size_t px = sixteen ? 8 : 4;
  const size_t ch = static_cast<size_t>(numchannels);
  int32_t width = request.width, dest = request.dest_width;
  // These two codes reuse the inks of an earlier call, so request.data is not read and nothing is
  // mirrored again.
  const int no_data = code == PDRIVE_REPEAT || code == PDRIVE_RESCALE;
  if (!no_data && !from_bitmap) {
    int rc = expand_pixels(code, width, 0);
    if (rc) return rc;
    if (code == PDRIVE_PALETTE || code == PDRIVE_GREY || code == PDRIVE_GREY16) ++counters[PDRIVE_COUNT_8BIT];
  }
  if (mirror && !no_data) {
    if (doc.duplex_adjust == 1) {
      x = 0;
    } else {
      // A mirrored line is placed from the other edge: line_width 5000, no margin difference,
      // x_offset 1000 and dest 3000 give span 4000 and x = 1000.
      const int32_t span = page.line_width - margin_diff_x - request.x_offset;
      const int32_t shift = span - dest;
      if (shift < 0) {
        x = 0;
        if (span <= 0 || dest <= 0) return send_empty(lines);
        // The source pixels that would land before dot 0 are the last ones, as they come first
        // once mirrored. Of 1000 pixels for 4500 dots with span 4000, the first 889 are kept.
        width = static_cast<int32_t>((static_cast<int64_t>(width) * span + dest - 1) / dest);
        if (width > request.width) width = request.width;
        dest = span;
      } else {
        x = shift;
      }
    }
    // Mirroring comes before the conversion, so the converter's line info already fits the
    // mirrored line.
    for (int32_t i = 0, j = width - 1; i < j; ++i, --j) {
      uint8_t t[8];
      memcpy(t, line_buffer + i * px, px);
      memcpy(line_buffer + i * px, line_buffer + j * px, px);
      memcpy(line_buffer + j * px, t, px);
    }
  }
  if (dest <= 0) return send_empty(lines);

  // conversion
  timers[PDRIVE_TIMER_COLOR].start();
  const uint16_t *values = nullptr;
  pdrive_line_info info;
  if (code == PDRIVE_REPEAT) {
    values = last_converted;
    info = last_info;
  } else if (code == PDRIVE_SCALED || code == PDRIVE_RESCALE) {
    const uint16_t *source = nullptr;
    int32_t n = 0;
    if (code == PDRIVE_SCALED) {
      // Converts at source width and keeps the result, so that PDRIVE_RESCALE can lay out the same
      // inks by another table without converting again.
      source = colour->convert_line(line_buffer, static_cast<uint32_t>(width), sixteen);
      n = width > line_dots ? line_dots : width;
      last_source = source;
      last_source_count = n;
    } else {
      source = last_source;
      n = last_source_count;
    }
    if (!source || !request.scale_table || n <= 0) {
      timers[PDRIVE_TIMER_COLOR].stop();
      return send_empty(lines);
    }
    if (spare_dots < dest) {
      if (spare_buffer) g_support->memfree(spare_buffer);
      spare_buffer = static_cast<uint16_t *>(
          g_support->newmem(static_cast<uint32_t>(dest * ch * 2), "pdrive::send_data(scaled_buffer)"));
      spare_dots = spare_buffer ? dest : 0;
      if (!spare_buffer) return RES_NO_MEMORY;
    }
    for (int32_t i = 0; i < dest; ++i) {
      // The table names the source pixel for each dot: 0, 0, 1, 1, 2 doubles the first two pixels.
      // Indexes past the end take the last pixel; entries must not be negative.
      int32_t s = request.scale_table[i];
      if (s >= n) s = n - 1;
      memcpy(spare_buffer + i * ch, source + s * ch, ch * 2);
    }
    values = spare_buffer;
    // The converter's info counts source pixels, not dots, so the whole width is taken as ink.
    info.all_white = 0;
    info.white_or_black = 0;
    info.start = 0;
    info.length = static_cast<uint32_t>(dest);
  } else if (width == dest) {
    values = colour->convert_line(line_buffer, static_cast<uint32_t>(width), sixteen);
    if (values) info = *colour->get_line_info();
    last_source = values;
    last_source_count = width > line_dots ? line_dots : width;
  } else {
    if (ensure_scale_array(width, dest)) {
      timers[PDRIVE_TIMER_COLOR].stop();
      return RES_NO_MEMORY;
    }
    values = colour->convert_line_scaled(line_buffer, static_cast<uint32_t>(width), static_cast<uint32_t>(dest),
                                         scale_array, sixteen);
    if (values) info = *colour->get_line_info();
  }
  timers[PDRIVE_TIMER_COLOR].stop();
  // A null result prints as empty lines instead of failing the call.
  if (!values) return send_empty(lines);
  // Kept before given ink values are put in; those go into a copy unless the line already lies in
  // spare_buffer.
  if (code != PDRIVE_REPEAT) {
    last_converted = values;
    last_info = info;
  }
  if (info.start + info.length > static_cast<uint32_t>(dest))
    info.length = info.start > static_cast<uint32_t>(dest) ? 0 : static_cast<uint32_t>(dest) - info.start;
  if (input_mode) info.white_or_black = 0;

  if (request.format & PDRIVE_INK_VALUES && request.ink_values) {
    // The converter's own buffer must stay unchanged, because last_source and last_converted may
    // point to it.
    if (values != spare_buffer) {
      if (spare_dots < dest) {
        if (spare_buffer) g_support->memfree(spare_buffer);
        spare_buffer = static_cast<uint16_t *>(
            g_support->newmem(static_cast<uint32_t>(dest * ch * 2), "pdrive::send_data(scaled_buffer)"));
        spare_dots = spare_buffer ? dest : 0;
        if (!spare_buffer) return RES_NO_MEMORY;
      }
      memcpy(spare_buffer, values, static_cast<size_t>(dest) * ch * 2);
      values = spare_buffer;
    }
    // Given values can put ink on dots the converter found white, so its range and shortcuts no
    // longer hold.
    info.all_white = 0;
    info.white_or_black = 0;
    info.start = 0;
    info.length = static_cast<uint32_t>(dest);
    const int curves_on = request.format & PDRIVE_INK_CURVES;
    // The values are interleaved, so i % ch is the channel. A zero means no override, and the
    // converted ink stays.
    for (size_t i = 0; i < static_cast<size_t>(dest) * ch; ++i) {
      uint16_t v = request.ink_values[i];
      if (!v) continue;
      if (curves_on) {
        const uint16_t *curve = colour->get_ink_curve(static_cast<int>(i % ch));
        uint32_t k = v >> ACCESS_INK_CURVE_SHIFT;
        v = curve[k > 4095 ? 4095 : k];
      }
      spare_buffer[i] = v;
    }
  }
  // the conversion is done: the ditherer's last line, on its stage, is waited for
  if (int rc = finish_dithering()) {
    g_os->fatal("pdrive::send_data: printer->print_line failed");
    return rc;
  }
  // Set only after the wait, since the change would otherwise reach a line still being dithered.
  dither->set_max_drop_only(request.format & PDRIVE_DITHER_SWITCH ? 1 : 0);

  // The bits stand at page dots, not at line positions: with first = 10 the first one is 0x20 in
  // byte 1. That is why line_output passes this bitmap on from dot 0. Ink in either of the first
  // two channels sets the bit.
  if (info.white_or_black && !info.all_white) {
    const uint32_t first = static_cast<uint32_t>(x) + info.start;
    const uint32_t total = first + info.length;
    memset(bitmap_buffer, 0, (total + 7) / 8);
    const int second = numchannels > 1;
    for (uint32_t i = 0; i < info.length; ++i) {
      const uint16_t *v = values + (info.start + i) * ch;
      if (v[0] || (second && v[1])) bitmap_buffer[(first + i) >> 3] |= static_cast<uint8_t>(0x80 >> ((first + i) & 7));
    }
  }

  // once the page has ink no line is looked at again
  if (!page_ink && !info.all_white)
    for (size_t i = info.start * static_cast<size_t>(ch), end = (info.start + info.length) * static_cast<size_t>(ch);
         i < end; ++i)
      if (values[i]) {
        page_ink = 1;
        break;
      }
  for (int32_t i = 0; i < lines; ++i) {
    int rc;
    if (!choke_on) {
      rc = line_output(values, &info, x);
    } else {
      int white = 0;
      const uint16_t *out = choke_push(values, info.start + info.length, &white);
      rc = 0;
      if (out) {
        // A line from the window covers the whole width and has no bitmap built for it, so
        // white_or_black is 0.
        pdrive_line_info o = {white, 0, 0, static_cast<uint32_t>(line_dots)};
        rc = line_output(out, &o, 0);
      }
    }
    if (rc) {
      g_os->fatal("pdrive::send_data: printer->print_line failed");
      return rc;
    }
  }
  ++counters[PDRIVE_COUNT_OTHERS];
  return 0;
}

// The pattern row moves on for white lines too, so that they do not shift the pattern for the
// lines after them. White must be tested before the bitmap case: an all-white line can have both
// flags set, and no bitmap was built for it.
int pdrive::line_output(const uint16_t *values, const pdrive_line_info *info, int32_t x) {
  if (int rc = finish_dithering()) return rc;
  next_pattern_row();
  if (info->all_white || !info->length) {
    ++counters[PDRIVE_COUNT_WHITE];
    return print_empty();
  }
  const size_t ch = static_cast<size_t>(numchannels);
  const uint32_t first = static_cast<uint32_t>(x) + info->start;
  // Screens need ink values, so this shortcut is open only without halftone. The line is printed
  // in the caller's thread, hence the wait for both stages.
  if (info->white_or_black && page.paper_id == 0 && !page.halftone) {
    if (int rc = finish_line()) return rc;
    timers[PDRIVE_TIMER_DITHER].start();
    z_pass *z = dither->dither_bitmap_line(bitmap_buffer, first + info->length, 0, 0);
    timers[PDRIVE_TIMER_DITHER].stop();
    ++counters[PDRIVE_COUNT_BW];
    return print_dithered(z);
  }
  const uint16_t *src = values + info->start * ch;
  if (page.halftone == 1) {
    timers[PDRIVE_TIMER_HALFTONE].start();
    // A screen starts at its own channel and steps over the others by ch. Its output starts at 0
    // in halftone_buffer; the page position comes in with the copy into ink_line.
    for (size_t c = 0; c < ch; ++c)
      if (screens[c]) screens[c]->screen_line(src + c, halftone_buffer + c, static_cast<int32_t>(info->length), static_cast<int32_t>(ch));
    timers[PDRIVE_TIMER_HALFTONE].stop();
    src = halftone_buffer;
  } else if (page.halftone == 2) {
    for (size_t c = 0; c < ch; ++c) {
      if (screens[c]) screens[c]->skip_line();
      // With a curve top of 32767 the limit is 16383: 16384 becomes 32767, and 16383 becomes 0.
      const uint16_t top = colour->get_ink_curve(static_cast<int>(c))[4095];
      for (uint32_t i = 0; i < info->length; ++i) {
        uint16_t v = src[i * ch + c];
        halftone_buffer[i * ch + c] = v > top / 2 ? top : 0;
      }
    }
    src = halftone_buffer;
  }
  // The copy frees the converter's buffer for the next line while a dithering thread may still
  // read this one.
  memcpy(ink_line + first * ch, src, info->length * ch * 2);
  return dither_and_print(info->length, first);
}

// Builds a zeroed window of 2 * ry + 1 rows with rx spare pixels on each side, so that samples
// around an edge dot stay inside it. Radii round up: 2.3 becomes 3, while 2.0 stays 2. With rx 3,
// ry 2 and 1000 dots the window is 1006 by 5.
int pdrive::init_choke() {
  drop_choke();
  const int32_t w = line_dots;
  const int32_t rx = static_cast<int32_t>(choke_rx + 0.99), ry = static_cast<int32_t>(choke_ry + 0.99);
  choke_w = w + 2 * rx;
  choke_rows = 2 * ry + 1;
  const size_t ch = static_cast<size_t>(numchannels);
  choke_window = static_cast<uint16_t *>(g_support->newmem(
      static_cast<uint32_t>(static_cast<size_t>(choke_w) * choke_rows * ch * 2), "pdrive:init_choke(choke_bitmap_buffer)"));
  choke_target = static_cast<uint16_t *>(
      g_support->newmem(static_cast<uint32_t>(static_cast<size_t>(w) * ch * 2), "pdrive:init_choke(choke_target_buffer)"));
  if (!choke_window || !choke_target) {
    drop_choke();
    g_os->fatal("pdrive_class::init_choke: can't allocate buffers");
    return RES_NO_MEMORY;
  }
  memset(choke_window, 0, static_cast<size_t>(choke_w) * choke_rows * ch * 2);
  // Takes 32 points around an ellipse. Rows count from the oldest row of the window, with ry as
  // the centre; columns are relative to the dot. Truncation keeps both within the radii.
  for (int i = 0; i < 32; ++i) {
    const double a = 2 * 3.14159 * i / 32;
    choke_sample_row[i] = ry + static_cast<int32_t>(sin(a) * ry);
    choke_offsets[i] = static_cast<int32_t>(cos(a) * rx);
  }
  choke_filled = 0;
  choke_index = 0;
  choke_limits_taken = 0;
  return 0;
}

void pdrive::drop_choke() {
  if (choke_window) g_support->memfree(choke_window);
  if (choke_target) g_support->memfree(choke_target);
  choke_window = choke_target = nullptr;
}

// One line into the window (count pixels from dot 0); the line that leaves it, or null.
const uint16_t *pdrive::choke_push(const uint16_t *values, uint32_t count, int *white) {
  const size_t ch = static_cast<size_t>(numchannels);
  const int32_t w = line_dots;
  const int32_t rx = (choke_w - w) / 2, ry = (choke_rows - 1) / 2;
  // The rows form a ring, and choke_index marks the oldest, which the new line replaces. Without
  // values the row stays zero, which is a white line.
  uint16_t *row = choke_window + static_cast<size_t>(choke_index) * choke_w * ch;
  memset(row, 0, static_cast<size_t>(choke_w) * ch * 2);
  if (values && count) {
    if (count > static_cast<uint32_t>(w)) count = static_cast<uint32_t>(w);
    memcpy(row + static_cast<size_t>(rx) * ch, values, count * ch * 2);
  }
  // The count stops at ry + 1, so the first ry pushes return null. With ry = 2 the third push
  // returns the first line, and the rows still zero from init_choke stand for white above the
  // page.
  if (choke_filled <= ry) ++choke_filled;
  choke_index = (choke_index + 1) % choke_rows;
  if (choke_filled <= ry) return nullptr;
  // After the step choke_index is the oldest row again, so the centre lies ry rows further on.
  const int32_t centre = (ry + choke_index) % choke_rows;
  const uint16_t *centre_row = choke_window + static_cast<size_t>(centre) * choke_w * ch + static_cast<size_t>(rx) * ch;
  memcpy(choke_target, centre_row, static_cast<size_t>(w) * ch * 2);
  if (!choke_limits_taken) {
    // Taken once after each init_choke; when growing, dots at or above this amount are left alone.
    colour->convert_color8(0, 255, 0, 0, choke_limit);
    choke_limits_taken = 1;
  }
  const uint16_t *sample_rows[32];
  for (int i = 0; i < 32; ++i) {
    const int32_t r = (choke_sample_row[i] + choke_index) % choke_rows;
    sample_rows[i] = choke_window + (static_cast<size_t>(r) * choke_w + rx + choke_offsets[i]) * ch;
  }
  // A positive dtf_choke grows the ink: a dot takes the largest of its 32 samples. Otherwise the
  // ink shrinks: a dot is cleared as soon as one sample is empty, which also clears ink near the
  // sides, where the margins are zero.
  const int grow = page.dtf_choke > 0;
  // Reads the window and writes choke_target, so that a changed dot does not affect its
  // neighbours. Channels without dtf_channel keep the copy of the centre row.
  for (size_t c = 0; c < ch; ++c) {
    if (!dither_info->channel[c].dtf_channel) continue;
    for (int32_t d = 0; d < w; ++d) {
      uint16_t v = centre_row[d * ch + c];
      if (!grow) {
        if (!v) continue;
        for (int i = 0; i < 32; ++i)
          if (!sample_rows[i][d * ch + c]) {
            v = 0;
            break;
          }
      } else {
        if (v >= choke_limit[c]) continue;
        for (int i = 0; i < 32; ++i) {
          const uint16_t s = sample_rows[i][d * ch + c];
          if (s > v) v = s;
        }
      }
      choke_target[d * ch + c] = v;
    }
  }
  // Shrinking can leave a line without ink, and the flag lets line_output print it as an empty
  // one.
  int all_zero = 1;
  for (size_t i = 0; i < static_cast<size_t>(w) * ch && all_zero; ++i)
    if (choke_target[i]) all_zero = 0;
  *white = all_zero;
  return choke_target;
}

// Pushes ry white rows so that the last lines leave the window; after a page of fewer than ry
// lines, the first pushes return null. The buffers are dropped after a failure too. An output line
// may still be in dithering then, but line_output has copied its inks to ink_line.
int pdrive::cleanup_choke() {
  int rc = 0;
  if (choke_window) {
    const int32_t ry = (choke_rows - 1) / 2;
    for (int32_t i = 0; i < ry; ++i) {
      int white = 0;
      const uint16_t *out = choke_push(nullptr, 0, &white);
      if (!out) continue;
      pdrive_line_info o = {white, 0, 0, static_cast<uint32_t>(line_dots)};
      rc = line_output(out, &o, 0);
      if (rc) {
        g_os->fatal("pdrive::cleanup_choke: send_data_24bit_internal failed");
        break;
      }
    }
  }
  drop_choke();
  choke_on = 0;
  return rc;
}
