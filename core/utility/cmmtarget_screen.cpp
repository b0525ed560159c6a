// The screen-printing test pages: grey test images and the header screened with the
// page's halftone settings inside the chart printer, printed as the dots of the first
// channel, so that the film shows what the screen will print.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/halftone.h"
#include "core/raster/pdrive.h"
#include "core/raster/pixmap.h"

// Places an 8-bit picture from the dump directory below the data directory on the page; value goes
// to add_image unchanged. A missing or unreadable file, another pixel depth or lack of memory
// returns an error code.
int cmmtarget::print_image(int32_t x, int32_t y, int32_t w, int32_t h, const char *file, int value) {
  char path[OS_PATH_SIZE];
  g_os->get_data_dir(path);
  g_os->append_path(path, "dump");
  g_os->append_path(path, file);
  FILE *f = fopen(path, "rb");
  if (!f) {
    g_os->errormessage("cmmtarget::print_image: could not open file '");
    g_os->errormessage_text(path);
    g_os->errormessage_text("'");
    return RES_NO_FILE;
  }
  pixmap_class reader;
  int rc = 0;
  reader.attach_file(f);
  pixmap_info *info = reader.open() == 0 ? reader.get_info() : nullptr;
  if (!info || info->width <= 0 || info->height <= 0) {
    g_os->errormessage("cmmtarget::print_image: could not open image '");
    g_os->errormessage_text(path);
    g_os->errormessage_text("'");
    rc = RES_NO_FILE;
  } else if (info->bits_per_pixel != 8) {
    // the reader delivers RGB images as 32-bit pixels: the image itself has 24 bits
    const int bits = info->bits_per_pixel == 32 && !info->cmyk ? 24 : info->bits_per_pixel;
    g_os->errormessage("cmmtarget::print_image: image bit per pixel is %d, not 8", bits);
    rc = RES_BAD_DATA;
  } else {
    const uint32_t size = static_cast<uint32_t>(info->width) * static_cast<uint32_t>(info->height);
    auto *buffer = static_cast<uint8_t *>(g_support->newmem(size, "cmmtarget_class: image_buffer"));
    if (!buffer) {
      rc = RES_NO_MEMORY;
    } else {
      // Filled with 255 first, because the loop below stops at the first line the reader can't
      // deliver; the rest of the picture then keeps that value and the page is still printed.
      memset(buffer, 255, size);
      for (int line = 0; line < info->height; ++line) {
        const unsigned char *row = reader.get_scanline();
        if (!row) break;
        memcpy(buffer + static_cast<size_t>(line) * info->width, row, static_cast<size_t>(info->width));
      }
      if (!add_image(x, y, w, h, buffer, info->width, info->height, static_cast<uint8_t>(value))) rc = RES_NO_MEMORY;
      g_support->memfree(buffer);
    }
  }
  // The file was opened here and only lent to the reader, so the reader lets go of it before
  // fclose.
  reader.close();
  reader.detach();
  fclose(f);
  return rc;
}

// Also usable when no screen exists, since deleting null does nothing. A curve_parameter of -1
// matches no percentage in use, so the next page builds its curve afresh.
void cmmtarget::free_screens() {
  delete static_cast<halftone *>(main_screen);
  delete static_cast<halftone *>(second_screen);
  main_screen = second_screen = nullptr;
  curve_mode = 0;
  curve_parameter = -1;
}

// One line of the scan buffer through the screens: the first byte of every pixel is
// screened, and the line then carries the first channel only.
void cmmtarget::screen_simulation(int32_t line) {
  auto *main = static_cast<halftone *>(main_screen);
  auto *second = static_cast<halftone *>(second_screen);
  if (!main || !screen_line) return;
  for (int32_t x = 0; x < line_width; ++x) screen_line[x] = scan_buffer[4 * x];
  const int32_t yres = access->page.dither_dpi_y > 0 ? access->page.dither_dpi_y : 1;
  const int32_t p = static_cast<int32_t>(int64_t{line} * 1000 / yres);
  bool use_second = false;
  if (curve_mode) {
    // The bands of the brightness page are 700 high from 702 on, and each raises c by 10. Within a
    // band, offsets 315 to 628 show the second screen at a fixed 80: p = 1100 gives q = 398, which
    // is such a line.
    const int32_t q = p - 702;
    int32_t c = 70 + 10 * (q / 700);
    if (q > 0 && q % 700 >= 315 && q % 700 <= 628) c = 80, use_second = true;
    // At 100 both powers below are 1 and the curve would change nothing, so it is skipped.
    if (c != 100 && c > 0) {
      // Lines of one stretch share their percentage, so the 256 entries are computed again only
      // when it changes.
      if (c != curve_parameter) {
        for (int i = 0; i < 256; ++i) {
          const double u = i / 255.0;
          // The mean of two power curves, rounded to a byte. 0 and 255 keep their values, and c
          // below 100 lifts the middle: u = 0.5 with c = 80 gives 147.
          const double t = floor((1 - pow(1 - u, 100.0 / c) + pow(u, c / 100.0)) * 127.5 + 0.5);
          curve[i] = static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
        }
        curve_parameter = c;
      }
      for (int32_t x = 0; x < line_width; ++x) screen_line[x] = curve[screen_line[x] & 255];
    }
  } else {
    // From 300 on, each 1470 shows the main screen up to offset 630 and the second after it: p =
    // 1000 has offset 700 and takes the second, p = 2000 has offset 230 and takes the main one.
    use_second = p - 300 > 0 && (p - 300) % 1470 > 630;
  }
  halftone *chosen = use_second && second ? second : main;
  chosen->screen_line(screen_line, screen_line, line_width, 1);
  // The screen not used still moves on one line, so both stay in step with the page and a change
  // between them starts at the right row of the pattern.
  if (chosen == main && second) second->skip_line();
  if (chosen != main) main->skip_line();
  for (int32_t x = 0; x < line_width; ++x) {
    uint8_t *px = scan_buffer + 4 * x;
    const unsigned s = screen_line[x];
    // Read before the bytes are cleared. A non-zero fourth byte is the value a dot prints with;
    // without it the screened value is quartered, so 255 becomes 63.
    const uint8_t w = px[3];
    px[0] = static_cast<uint8_t>(w == 0 ? s / 4 : s ? w : 0);
    px[1] = px[2] = px[3] = 0;
  }
}

// Builds the screens, places the test pictures for the current command, prints the page and
// releases the screens again on every way out.
int cmmtarget::print_screen_page(chart_options *) {
  const bool volume = strcmp(current_command, "screeninkvolume") == 0;
  const bool brightness = strcmp(current_command, "screenbrightness") == 0;
  pageinfo &pg = access->page;
  if (pg.color_mode != 0 && pg.color_mode != 7) pg.color_mode = 7;
  int rc = access->complete_pageinfo();
  if (rc) return rc;
  free_screens();
  auto *main = new (std::nothrow) halftone();
  // Stored in the member before it is set up, so that free_screens also releases it if
  // compute_parameters fails.
  main_screen = main;
  if (!main || main->compute_parameters(static_cast<uint16_t>(pg.dither_dpi_x), static_cast<uint16_t>(pg.dither_dpi_y),
                                        pg.lpi[0], pg.angle[0], pg.dot_shape, 255, 255) != 0) {
    g_os->fatal("cmmtarget::begin_page: halftone->init failed");
    free_screens();
    return RES_NO_MEMORY;
  }
  // The second screen differs from the main one only in its ruling, screen_values[1] in place of
  // lpi[0]. The ink volume page has none, and screen_simulation then stays with the main screen.
  if (!volume) {
    auto *second = new (std::nothrow) halftone();
    second_screen = second;
    if (!second || second->compute_parameters(static_cast<uint16_t>(pg.dither_dpi_x),
                                              static_cast<uint16_t>(pg.dither_dpi_y), pg.screen_values[1], pg.angle[0],
                                              pg.dot_shape, 255, 255) != 0) {
      g_os->fatal("cmmtarget::begin_page: halftone2->init failed");
      free_screens();
      return RES_NO_MEMORY;
    }
  }
  const int32_t ink_value = pg.screen_values[0];
  set_chart_color_params(volume ? 400 : ink_value);
  rc = begin_chart_page(1, 129);
  if (rc) {
    free_screens();
    return rc;
  }
  set_rotation(0);
  print_driver_info(nullptr, 0);
  if (brightness) {
    rc = print_image(0, 300, 7423, 10130, "screen-brightness-test.pcx", 255);
    // Has to follow free_screens, which resets it, and precede print_page.
    curve_mode = 1;
  } else if (!volume) {
    rc = print_image(0, 300, 7530, 8613, "screen-calibration-test.pcx", 255);
  } else {
    static const int v300[14] = {100, 110, 120, 130, 140, 150, 160, 180, 200, 220, 240, 260, 280, 300};
    static const int v400[14] = {100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 360, 400};
    int other[11];
    for (int i = 0; i < 11; ++i) other[i] = 100 + 10 * i;
    const int *volumes = ink_value == 300 ? v300 : ink_value == 400 ? v400 : other;
    const int count = ink_value == 300 || ink_value == 400 ? 14 : 11;
    for (int d = 0; d < count && !rc; ++d) {
      const int f = volumes[d];
      // Blocks fill two columns from left to right, 1500 apart in height: block 3 lands at x =
      // 4000, y = 1800.
      const int32_t x = d % 2 ? 4000 : 0, y = 300 + 1500 * (d / 2);
      // Scales 400 percent to 255 with rounding: 100 percent gives 25700 / 400 = 64.
      const int v = (f * 255 + 200) / 400;
      char text[16];
      snprintf(text, sizeof text, "%d%%", f);
      const int32_t tx = d % 2 ? 4150 : 150;
      // the label: black, printed with the block's value
      for (size_t i = 0; text[i]; ++i) {
        cmmtarget_object *o = add_object(tx + static_cast<int32_t>(i) * 120, y + 10, 120, 200, CMMT_CMYK, 255, 0, 0, v,
                                         CMMT_GLYPH);
        // A character whose object could not be added is left out and the page goes on without it.
        if (o) o->glyph = static_cast<int16_t>(static_cast<unsigned char>(text[i]));
      }
      rc = print_image(x, y, 4000, 1260, "screen-density-test.pcx", v);
    }
  }
  if (!rc) rc = print_page();
  const int e = end_chart_page();
  free_screens();
  return rc ? rc : e;
}

// Moves the screens past lines that don't go through screen_simulation, so their patterns keep
// their place on the page. A screen that doesn't exist is passed over.
void cmmtarget::screen_skip(int32_t lines) {
  for (int32_t i = 0; i < lines; ++i) {
    if (main_screen) static_cast<halftone *>(main_screen)->skip_line();
    if (second_screen) static_cast<halftone *>(second_screen)->skip_line();
  }
}
