// qvjob's printing mode: raster images one per page through one print access, placed by
// the size, position and section options; manual duplex passes, empty back pages, test
// pages through the chart printer, and the raw copy.
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/os/locale.h"
#include "core/os/winprinter.h"
#include "core/raster/ink_statistics.h"
#include "core/raster/pdrive.h"
#include "core/raster/pixmap.h"
#include "core/raster/table.h"
#include "qvjob/qvjob.h"

namespace {

// Prints raster images one per page through a single pdrive access, prints a test chart, or copies
// the input unchanged. print_file opens the access on a spooler, a discarding callback or the
// output stream, then loops over print_page and skip_page until one returns nonzero; -21 means the
// input ended normally. print_page opens an image, fills colour and page settings, begins the
// page, lets calculate_dimensions place the image, then sends blank lines and scaled image lines.
// Flags in the job record make page preparation and document start happen once and tell print_file
// what it has to end. g_qvjob_abort is polled throughout.
struct run_state {
  pdrive *access;
  pixmap_class *reader;
  // Stays null unless a preview was asked for and its file could be opened.
  pixmap_class *preview_reader;
  FILE *preview_file;
  // Allocated by print_page and handed to the access, so it lives until the page has ended. When
  // print_page returns early it is still set, and print_file frees it.
  uint8_t *preview_buffer;
  // Counts pages that were printed from a complete image; its parity helps decide on an empty back
  // page.
  int32_t printed_pages;
};

// Takes the printer data of a simulated print and reports success, so the whole print path runs as
// it would for a real job.
int32_t discard_block(const void *, uint32_t, void *) { return 0; }

// handle is the spooler handle print_file registered together with this callback; a nonzero return
// means the write failed.
int32_t write_spooler(const void *data, uint32_t length, void *handle) {
  return win_write_raw_printer(data, length, static_cast<HANDLE>(handle));
}

// Cuts the value to a signed 16-bit field without clamping it.
int16_t u16(int v) { return static_cast<int16_t>(v); }
// Expects lo not to exceed hi.
int limit(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The job's corrections into the pipeline's colour adjustments.
void fill_color_params(qvjob_args *job, color_params *p, pageinfo *page) {
  // Fills the structure first, so fields not set below still hold a defined value.
  table_class::default_color_params(p);
  if (!job->color_balance) job->balance_y = job->balance_m = job->balance_c = job->balance_k = 0;
  // Replaces the 0 the option parser accepts, and keeps the division below from dividing by zero.
  // The job record itself is changed, so later pages see 180.
  if (job->screen_gamma == 0) job->screen_gamma = 180;
  // A percentage that moves twice as fast upwards: -50 gives 50, 0 gives 100 and 50 gives 200.
  const int contrast = limit(job->contrast < 0 ? job->contrast + 100 : 2 * job->contrast + 100, 20, 500);
  const int b = job->brightness < 0 ? job->brightness + 100 : 2 * job->brightness + 100;
  // Brightness on the same scale, corrected by the screen gamma and rounded: brightness 0 gives
  // 100 at gamma 180 and (18000 + 110) / 220 = 82 at gamma 220.
  const int gamma = limit((b * 180 + job->screen_gamma / 2) / job->screen_gamma, 20, 500);
  // Runs against the option's sign: -50 gives 200, 0 gives 100 and 50 gives 50.
  auto balance = [](int v) { return v <= 0 ? 100 - 2 * v : 100 - v; };
  p->match_on = u16(job->color_correction);
  p->contrast = static_cast<uint16_t>(contrast);
  // Half of what the contrast lies below 100 is added here, so contrast 50 comes with brightness
  // 125.
  p->brightness = static_cast<uint16_t>(contrast < 100 ? 100 + (100 - contrast) / 2 : 100);
  p->gamma = static_cast<uint16_t>(gamma);
  p->extra_saturation = static_cast<uint16_t>(job->saturation + 100);
  p->ink = static_cast<uint16_t>(job->ink_volume + 100);
  p->yellow = static_cast<uint16_t>(balance(job->balance_y));
  p->magenta = static_cast<uint16_t>(balance(job->balance_m));
  p->cyan = static_cast<uint16_t>(balance(job->balance_c));
  p->black = static_cast<uint16_t>(balance(job->balance_k));
  p->enable_yellow = p->enable_magenta = p->enable_cyan = p->enable_black = 1;
  // A reference into p, not a copy; the neutral branch below clears the same memory through p.
  profile_settings &s = p->profile;
  s.gamut = job->saturation;
  s.shadow = job->shadows;
  s.limit_y = job->inklimit_y, s.limit_m = job->inklimit_m, s.limit_c = job->inklimit_c, s.limit_k = job->inklimit_k;
  s.limit_cmy = job->inklimit;
  s.limit_c2 = job->bright_c, s.limit_m2 = job->bright_m;
  s.ucr = job->ucr, s.tac = job->tac;
  s.colorspace = job->colorspace, s.cmykspace = job->cmyk_space;
  s.intent = job->intent;
  s.grey_a = job->grey_tone_a, s.grey_b = job->grey_tone_b;
  s.daylight = job->ref_light;
  s.own_rgb_profile = u16(job->profile);
  g_support->safe_strcpy(s.rgb_profile, job->profile_file, sizeof s.rgb_profile);
  // Discards nearly everything set above. The CMYK space is read out first because both the
  // defaults and the memset overwrite it, and it is the one job value put back.
  if (job->intent == 0) {
    // neutral: no colour adjustment at all
    const int32_t cmyk = s.cmykspace;
    table_class::default_color_params(p);
    p->match_on = 2;
    p->extra_saturation = 100;
    memset(&p->profile, 0, sizeof p->profile);
    p->profile.daylight = 50;
    p->profile.colorspace = 7;
    p->profile.cmykspace = cmyk;
    p->profile.intent = 0;
  }
}

// Shared by print_page and the test page. Colour mode, mirror and flip are left to the callers,
// which treat them differently.
void set_page_settings(qvjob_args *job, pageinfo *page) {
  page->cartridge_id = job->cartridge;
  page->paper_id = job->medium;
  page->quality_id = job->quality;
  page->select_by_resolution = job->res_from_ppd;
  // Both must be positive; the default of -1 leaves the page's own values alone.
  if (job->x_dpi > 0 && job->y_dpi > 0) page->app_dpi_x = job->x_dpi, page->app_dpi_y = job->y_dpi;
  page->feed_id = job->input_feed;
  page->tray_id = job->output_tray;
  page->dithering = job->dithering;
  page->pagesize_id = job->paper_format;
}

// Sends lines without image data. The request block belongs to the access and is reused for every
// send, so it is cleared first; otherwise data and palette of an earlier image line would still be
// in it.
int send_empty(pdrive *access, int32_t width, int32_t dest, int32_t x, int32_t lines) {
  pdrive_request &r = access->request;
  memset(&r, 0, sizeof r);
  r.format = PDRIVE_EMPTY;
  r.width = width;
  r.dest_width = dest;
  r.x_offset = x;
  r.line_count = lines;
  r.pattern_max = 256;
  return access->send_data();
}

// Whitens the parts of a line outside a disc of outer diameter d with a hole of h, both
// measured against the width r.
void disc_mask(uint8_t *line, int bits, int w, int i, int n, double d, double h, double r, const uint8_t *palette,
               int cmyk) {
  // A single line has no position between top and bottom and would divide by n - 1 = 0.
  if (n <= 1 || r <= 0 || w <= 0) return;
  // Distance of line i from the middle of the image, scaled to 1 at the edge and cut there so that
  // the square root stays real. With d equal to r the first and last lines give 1 and the middle
  // gives 0.
  const double e0 = 2.0 * (d / r) * std::fabs(static_cast<double>(i) / (n - 1) - 0.5);
  const double e = e0 < 1 ? e0 : 1;
  // Width of the white strip on either side. With d equal to r, e = 1 gives half the line, so the
  // two strips cover it, and e = 0 gives no strip.
  const int band = static_cast<int>(w * (0.5 - 0.5 * std::sqrt(1 - e * e)));
  const double u = h / r;
  int hole_start = 0, hole_len = 0;
  // Only lines that pass through the hole get a second white stretch. In the middle line, with w =
  // 1000 and h a quarter of r, it is 250 pixels long and starts at 375.
  if (u > e && u > 0.01) {
    const double g = std::sqrt(1 - (e / u) * (e / u));
    hole_len = static_cast<int>(w * u * g);
    hole_start = static_cast<int>(w * (0.5 - 0.5 * u * g));
  }
  auto whiten = [&](int from, int count) {
    if (count <= 0) return;
    // A start left of the line shortens the stretch before the right end is checked, so both
    // limits hold for what is written.
    if (from < 0) count += from, from = 0;
    if (from + count > w) count = w - from;
    if (count <= 0) return;
    if (bits == 1) {
      // Whether white is a one or a zero bit depends on the palette: ones if the second byte of
      // entry 1 is at least that of entry 0, otherwise zeros, as also without a palette.
      const uint8_t white = palette && palette[4 + 1] >= palette[1] ? 0xFF : 0x00;
      memset(line + from / 8, white, static_cast<size_t>(count / 8));
    } else if (bits == 8) {
      memset(line + from, 255, static_cast<size_t>(count));
    } else if (bits == 32 || bits == 64) {
      // Four samples of one or two bytes make up a pixel. The first is cleared; the other three
      // become full for RGB and zero for CMYK, where zero means no ink.
      const int bytes = bits / 8, sample = bytes / 4;
      for (int x = from; x < from + count; ++x) {
        uint8_t *p = line + static_cast<size_t>(x) * bytes;
        memset(p, 0, static_cast<size_t>(sample));
        memset(p + sample, cmyk ? 0 : 0xFF, static_cast<size_t>(3 * sample));
      }
    }
  };
  if (bits == 1) {
    // whole bytes: the right band starts at byte (w - band + 7) / 8
    const int right = ((w - band + 7) / 8) * 8;
    whiten(0, band);
    whiten(right, w - right + 7);
    whiten(hole_start, hole_len);
    return;
  }
  whiten(0, band);
  whiten(w - band, band);
  whiten(hole_start, hole_len);
}

}  // namespace

// Works out which part of the image is printed (cut_*, in image pixels) and where it goes
// (print_*, in printer pixels relative to the printable area). Size and position are settled
// first, clipping against the page follows, and the window shrinks in proportion. Returns 1 when
// nothing would land on the page. print_page does not look at the return value but relies on the
// print height of 0 set in that case.
int calculate_dimensions(qvjob_args *job, const pixmap_info *info, pdrive *access) {
  pageinfo &page = access->page;
  // At least 1, because both are divided by further down.
  const int32_t xdpi = page.dither_dpi_x > 0 ? page.dither_dpi_x : 1, ydpi = page.dither_dpi_y > 0 ? page.dither_dpi_y : 1;
  const int32_t pw_area = page.line_width, ph_area = page.page_height;
  // window
  int32_t left = job->section_left, top = job->section_top;
  // A negative size selects the whole image; a larger one is cut to it in the next lines.
  int32_t ww = job->section_width < 0 ? info->width : job->section_width;
  int32_t wh = job->section_height < 0 ? info->height : job->section_height;
  if (ww > info->width) ww = info->width;
  if (wh > info->height) wh = info->height;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  // The window is moved back into the image, not shrunk: width 1000 with left 900 and 300 columns
  // starts at 700.
  if (left + ww > info->width) left = info->width - ww;
  if (top + wh > info->height) top = info->height - wh;
  // size
  int32_t pw = job->size_width_px ? job->size_width_px
               : job->size_width  ? static_cast<int32_t>(int64_t{job->size_width} * xdpi / 1000)
                                  : pw_area;
  // Pixels come first, then thousandths of an inch, then the whole printable area, as for the
  // width. 4000 at 720 dpi is 2880 pixels. The 64-bit product avoids an overflow for large sizes.
  int32_t ph = job->size_height_px ? job->size_height_px
               : job->size_height  ? static_cast<int32_t>(int64_t{job->size_height} * ydpi / 1000)
                                   : ph_area;
  if (job->keep_aspect && pw > 0 && ph > 0 && ww > 0 && wh > 0) {
    // The target box in thousandths of an inch, which makes width and height comparable when the
    // two resolutions differ.
    const int64_t l = int64_t{pw} * 1000 / xdpi, m = int64_t{ph} * 1000 / ydpi;
    // o to d is the image's proportion on paper: width / xres to height / yres, multiplied out to
    // stay with integers.
    int64_t o = int64_t{ww} * (info->yres > 0 ? info->yres : 1), d = int64_t{wh} * (info->xres > 0 ? info->xres : 1);
    while (o > 32767 || d > 32767) o /= 2, d /= 2;
    // The halving can bring the smaller side of an extremely long image to 0; the box is then left
    // as it is, since the next line divides by both.
    if (o > 0 && d > 0 && l > 0 && m > 0) {
      // r is the width that the box height allows, t the height that the box width allows. For a
      // box of 8000 x 10000 and an image in the proportion 3 to 2, r is 15000 and t is 5333; r
      // exceeds the box, so the height shrinks to 5333.
      const int64_t r = m * o / d, t = l * d / o;
      if (r < l)
        pw = static_cast<int32_t>(pw * r / l);
      else if (t < m)
        ph = static_cast<int32_t>(ph * t / m);
    }
  }
  // position
  int32_t x, y;
  // 0 counts as not given and falls through to the alignment, so a left position of 0 has its
  // effect through the default left alignment.
  if (job->pos_left_px) x = job->pos_left_px;
  else if (job->pos_left) x = static_cast<int32_t>(int64_t{job->pos_left} * xdpi / 1000);
  else x = job->h_align < 0 ? 0 : job->h_align == 0 ? (pw_area - pw) / 2 : pw_area - pw;
  // Same order as for x. An alignment of 2 or more stacks images of equal height: 3 puts the top
  // at twice the printed height.
  if (job->pos_top_px) y = job->pos_top_px;
  else if (job->pos_top) y = static_cast<int32_t>(int64_t{job->pos_top} * ydpi / 1000);
  else if (job->v_align < 0) y = 0;
  else if (job->v_align == 0) y = (ph_area - ph) / 2;
  else if (job->v_align == 1) y = ph_area - ph;
  else y = (job->v_align - 1) * ph;
  // Positions so far count from the printable area; taking off the margin makes them count from
  // the edge of the paper. Which margin is taken depends on how the page is turned.
  if (job->extend_margins) {
    bool used_far = false;
    if (page.mirror == page.flip || access->doc.duplex_adjust) {
      x -= page.x_offset;
    } else {
      // Margins are in thousandths of an inch and the 500 rounds: 125 at 720 dpi gives 90 pixels.
      x -= static_cast<int32_t>((int64_t{xdpi} * page.margin_right + 500) / 1000);
      used_far = true;
    }
    if (!page.flip || access->doc.duplex_adjust) {
      y -= page.y_offset;
    } else {
      y -= static_cast<int32_t>((int64_t{ydpi} * page.margin_bottom + 500) / 1000);
      used_far = true;
    }
    // Once a far margin has been used the flag is set on the document, and a later call that finds
    // it set takes the near offsets instead.
    if (used_far) access->doc.duplex_adjust = 1;
  }
  // clipping
  if (x > pw_area || x + pw < 0 || y > ph_area || y + ph < 0 || pw <= 0 || ph <= 0 || ww <= 0 || wh <= 0) {
    g_os->fatal("calculate_dimensions: image outside of page");
    job->print_left = job->print_top = 0;
    // With a print height of 0, print_page sends no image line; the cut values are filled in all
    // the same because it still sets the reader's window from them.
    job->print_width = 1, job->print_height = 0;
    job->cut_left = left, job->cut_top = top, job->cut_width = ww, job->cut_height = wh;
    return 1;
  }
  // The unclipped size is the scale for everything cut off below, so it must be saved before pw
  // and ph change.
  const int32_t pw0 = pw, ph0 = ph;
  if (x < 0) {
    // The part beyond the left edge is converted to image columns: x = -100 with 1000 pixels
    // printed from 500 columns skips 50 columns, and the line further down leaves 450 of them.
    left += static_cast<int32_t>(int64_t{-x} * ww / pw0);
    pw += x;
    x = 0;
  }
  if (y < 0) {
    top += static_cast<int32_t>(int64_t{-y} * wh / ph0);
    ph += y;
    y = 0;
  }
  if (x + pw > pw_area) pw = pw_area - x;
  if (y + ph > ph_area) ph = ph_area - y;
  // One ratio covers both sides, since pw has by now lost what was cut on the left and on the
  // right.
  if (pw != pw0) ww = static_cast<int32_t>(int64_t{ww} * pw / pw0);
  if (ph != ph0) wh = static_cast<int32_t>(int64_t{wh} * ph / ph0);
  // A very narrow rest can round to nothing; one column or line is kept, and the start is moved
  // back if it then passes the edge.
  if (ww < 1) ww = 1;
  if (wh < 1) wh = 1;
  if (left + ww > info->width) left = info->width - ww;
  if (top + wh > info->height) top = info->height - wh;
  // An image whose lines come bottom first prints on the turned page: its window and
  // its place are the vertical mirror of those worked out above, so it lands where asked.
  if (info->bottom_up) {
    top = info->height - top - wh;
    y = ph_area - y - ph;
  }
  job->cut_left = left, job->cut_top = top, job->cut_width = ww, job->cut_height = wh;
  job->print_left = x, job->print_top = y, job->print_width = pw, job->print_height = ph;
  return 0;
}

namespace {

// Converts a whole preview image to 4 bytes a pixel, a zero byte followed by three colour bytes.
// The buffer must hold width x height x 4 bytes. A missing line ends the loading, and the rows
// after it keep what the buffer held.
void load_preview_image(pixmap_class *reader, uint8_t *buffer, qvjob_args *job) {
  const pixmap_info *info = reader->get_info();
  unsigned char *palette = nullptr;
  reader->get_palette(&palette);
  const int w = info->width, n = info->height;
  for (int i = 0; i < n && !g_qvjob_abort; ++i) {
    const unsigned char *s = reader->get_scanline(0);
    if (!s) break;
    uint8_t *d = buffer + static_cast<size_t>(i) * w * 4;
    for (int x = 0; x < w; ++x, d += 4) {
      if (info->bits_per_pixel == 1) {
        // The leftmost pixel is the highest bit of its byte.
        const int bit = (s[x / 8] >> (7 - x % 8)) & 1;
        // The bit whose palette entry is the brighter one becomes white, so images stored with
        // either polarity show correctly; without a palette every pixel becomes black.
        const bool bright = palette && palette[4 * bit + 1] >= palette[4 * (1 - bit) + 1];
        const uint8_t v = bright ? 255 : 0;
        d[0] = 0, d[1] = d[2] = d[3] = v;
      } else if (info->bits_per_pixel == 8) {
        // The sample itself is used as a grey level; the palette is not consulted.
        d[0] = 0, d[1] = d[2] = d[3] = s[x];
      } else if (info->bits_per_pixel == 32) {
        memcpy(d, s + 4 * x, 4);
      }
    }
    if (job->cd_width && job->cd_outer && n > 1) {
      const double W = job->cd_width, O = job->cd_outer, I = job->cd_inner;
      const double e0 = 2.0 * (W / O) * std::fabs(static_cast<double>(i) / (n - 1) - 0.5);
      // Cut at 1 so that the square root below has no negative argument.
      const double e = e0 < 1 ? e0 : 1;
      const int band = static_cast<int>(w * (1 - (O / W) * std::sqrt(1 - e * e)) / 2);
      uint8_t *row = buffer + static_cast<size_t>(i) * w * 4;
      auto white = [&](int from, int count) {
        // Clips on both sides itself, so the strips may be computed without regard to the edges of
        // the row.
        for (int x = from < 0 ? 0 : from; x < from + count && x < w; ++x) row[4 * x] = 0, row[4 * x + 1] = row[4 * x + 2] = row[4 * x + 3] = 255;
      };
      white(0, band);
      white(w - band, band);
      // True only for rows that cross the hole, and not for a hole of less than a hundredth of the
      // disc.
      if (I > 0 && I / O > e && I / O > 0.01) {
        const double q = e * O / I;
        const double g = std::sqrt(q < 1 ? 1 - q * q : 0);
        white(static_cast<int>(w * (0.5 - 0.5 * (I / W) * g)), static_cast<int>(w * (I / W) * g));
      }
    }
  }
}

// A raster the reader refused or that ends before its last line fails the job; only the
// end of the input after a whole image ends it well.
int image_refused(const qvjob_args *job, int rc) {
  // Distinguishes input without an image from an image that is damaged or of an unknown kind,
  // because the remedy for the user differs.
  if (rc == RES_END_OF_DATA)
    fprintf(stderr, "qvjob: %s: the input holds no image: nothing printed\n", job->input_name);
  else
    fprintf(stderr, "qvjob: %s: an image of it is of no format qvjob reads, or damaged\n", job->input_name);
  // A caller that arrives with 0 still gets an error back.
  return rc ? rc : RES_BAD_DATA;
}

// Expects a copy of the image data that was taken before the reader was closed.
int lines_missing(const qvjob_args *job, const pixmap_info *info) {
  fprintf(stderr, "qvjob: %s: an image ends before the %d lines of %d pixels its header gives\n", job->input_name,
          info->height, info->width);
  return RES_BAD_DATA;
}

int skip_page(qvjob_args *job, run_state *rs, int with_preview) {
  // An image that is still open is read to its end instead of opening the next one, which would
  // skip a page too many.
  if (!job->page_open) {
    const int rc = rs->reader->open();
    if (rc == RES_END_OF_DATA) {
      g_os->printlogfile("skip_page: end of input file");
      return -21;
    }
    if (rc) return image_refused(job, rc);
  }
  const pixmap_info *info = rs->reader->get_info();
  // Copied while the reader is open, as the message may need the height and width after close().
  const pixmap_info shown = *info;
  // The images follow one another in a single stream, so the lines have to be read to arrive at
  // the next image.
  for (int i = 0; i < info->height && !g_qvjob_abort; ++i)
    if (!rs->reader->get_scanline(0)) break;
  rs->reader->close();
  job->page_open = 0;
  if (rs->reader->lines_missing() && !g_qvjob_abort) return lines_missing(job, &shown);
  // Takes one image out of the preview stream as well, so that page and preview stay in step.
  // Trouble with the preview does not fail the job.
  if (with_preview && rs->preview_reader && rs->preview_reader->open() == 0) {
    const pixmap_info *p = rs->preview_reader->get_info();
    for (int i = 0; i < p->height; ++i)
      if (!rs->preview_reader->get_scanline(0)) break;
    rs->preview_reader->close();
  }
  return 0;
}

// Prints the next image of the input as one page. Returns -21 when the input ends, 0 after a
// complete page, and otherwise an error; on an early return the reader may still be open, and
// print_file disposes of it.
int print_page(qvjob_args *job, run_state *rs) {
  pdrive *access = rs->access;
  ++job->page_number;
  int rc = rs->reader->open();
  // The end of the input is normal from the second page on. On the first page it falls through to
  // the error, because the input then held no image.
  if (rc == RES_END_OF_DATA && job->page_number >= 2) {
    g_os->printlogfile("print_page: end of input file");
    return -21;
  }
  if (rc != 0) return image_refused(job, rc);
  job->page_open = 1;
  const pixmap_info *info = rs->reader->get_info();
  if (job->verbose) {
    g_os->printlog_text("Filetype=");
    g_os->printlog_text(info->name);
    g_os->printlog(" bits_per_pixel=%d bytes_per_line=%d", info->bits_per_pixel, info->bytes_per_line);
    g_os->printlogfile("  width=%d height=%d", info->width, info->height);
  }
  unsigned char *palette = nullptr;
  rs->reader->get_palette(&palette);
  pageinfo &page = access->page;
  color_params params;
  fill_color_params(job, &params, &page);
  access->set_color_params(&params);

  int mode = job->color_mode;
  // Leaves the modes 0, 1, 5 and 6 as they are and maps the rest to 2. The parser's mask to 16
  // bits has already removed negative values.
  if (mode == 2 || mode == 3 || mode == 4 || mode > 6) mode = 2;
  page.color_mode = mode;
  // A copy count in the image overrides the one from the command line, and is set before the
  // document begins.
  if (info->copies > 1) {
    access->doc.copies = info->copies;
    g_os->printlogfile("number of copies set by document to %d", info->copies);
  }
  page.page_number = job->page_number;
  set_page_settings(job, &page);
  // Images stored bottom line first are printed turned by half a circle, which toggles both
  // directions; a mirror or flip the user asked for is cancelled or added by the exclusive or.
  // calculate_dimensions makes the matching change to the position.
  page.mirror = job->mirror ^ (info->bottom_up ? 1 : 0);
  page.flip = job->flip ^ (info->bottom_up ? 1 : 0);
  for (int i = 0; i < 20; ++i) page.setting_choices[i] = job->settings[i];
  // Comes after the general choice so that a one-bit image overrides the mode from the command
  // line.
  if (info->bits_per_pixel == 1) page.color_mode = 0;
  g_os->printlog_text(info->cmyk ? "CMYK mode" : "RGB mode");
  g_os->printlogfile(info->sixteen_bit ? " 16bit" : " 8bit");
  access->set_input_mode(info->cmyk ? 1 : 0);
  // Done for the first page only; the flag in the job record outlasts this call.
  if (!job->page_prepared) {
    rc = access->prepare_job_page();
    if (rc) return rc;
    job->page_prepared = 1;
  }
  locale_class texts;
  // Both the file and its section must be found, otherwise the English texts below are used.
  const int have_texts = texts.open(g_os->get_language(), 0) == 0 && texts.find_section("qvjob_strings") == 0;
  if (rs->preview_reader && rs->preview_reader->open() == 0) {
    const pixmap_info *p = rs->preview_reader->get_info();
    // Four bytes a pixel, the layout load_preview_image writes and set_preview_image is told
    // about.
    rs->preview_buffer = static_cast<uint8_t *>(
        g_support->newmem(static_cast<uint32_t>(p->width) * p->height * 4, "::print_page (preview_image)"));
    if (rs->preview_buffer) {
      load_preview_image(rs->preview_reader, rs->preview_buffer, job);
      access->set_preview_image(p->width, p->height, p->width * 4, 2, rs->preview_buffer);
      g_os->printlogfile("print_file: qv_init->preview=%d", job->preview_mode);
      if (job->preview_mode == 2) g_os->printlogfile("print_file: preview with pause - wait for user confirmation");
    }
    rs->preview_reader->close();
  }
  if (!job->document_begun) {
    rc = access->begin_document();
    if (rc) {
      // document_begun stays 0 here, so print_file does not try to end a document that never
      // began.
      g_os->fatal("print_page: begin_document failed");
      return rc;
    }
    job->document_begun = 1;
  }
  rc = access->begin_page();
  if (rc) return rc;
  calculate_dimensions(job, info, access);
  g_os->printlogfile("calculate_dim: print left=%d top=%d width=%d height=%d", job->print_left, job->print_top,
                     job->print_width, job->print_height);
  g_os->printlogfile("calculate_dim: section left=%d top=%d width=%d height=%d", job->cut_left, job->cut_top,
                     job->cut_width, job->cut_height);
  // From here on the reader has the chosen part as its window, and the line loop below counts in
  // lines of that part.
  rs->reader->set_window(job->cut_left, job->cut_top, job->cut_width, job->cut_height);
  if (job->verbose) {
    g_os->printlogfile("Printed section of picture:\n  left=%d top=%d width=%d height=%d ", job->cut_left,
                       job->cut_top, job->cut_width, job->cut_height);
    g_os->printlogfile("Printer: resolution x_dpi=%d y_dpi=%d color_mode=%d", page.dither_dpi_x, page.dither_dpi_y,
                       page.color_mode);
    g_os->printlogfile("Page - printable area in printer pixels:\n  left=%d top=%d width=%d height=%d", page.x_offset,
                       page.y_offset, page.line_width, page.page_height);
    g_os->printlogfile("Print size in printer pixels, relative to printable area:\n  left=%d top=%d width=%d height=%d",
                       job->print_left, job->print_top, job->print_width, job->print_height);
  }
  // The blank lines above the image go out one at a time, so an abort is noticed after each.
  for (int32_t i = 0; i < job->print_top && !g_qvjob_abort; ++i) {
    rc = send_empty(access, job->cut_width, job->print_width, job->print_left, 1);
    if (rc) return rc;
    if (g_qvjob_abort) break;
  }
  int format = 0;
  switch (info->bits_per_pixel) {
    case 1: format = PDRIVE_BITMAP; break;
    case 8: format = PDRIVE_PALETTE; break;
    case 16: format = PDRIVE_GREY16; break;
    case 32: format = PDRIVE_PIXEL32; break;
    case 64: format = PDRIVE_PIXEL64; break;
    // An unknown depth turns off the image loop below, and the page is ended without image lines.
    default: format = -1; break;
  }
  // The usable width is the measure disc_mask divides by, and a single line cannot be masked.
  const bool disc = page.cd_outer && page.width - page.margin_left - page.margin_right != 0 && job->cut_height > 1;
  const char *what = have_texts ? texts.get_text(job->no_print ? "qvjob_simulation" : "qvjob_printing",
                                                 job->no_print ? "print simulation p." : "printing page")
                                : (job->no_print ? "print simulation p." : "printing page");
  char what_copy[LOCALE_TEXT_SIZE];
  // Copied before the second get_text call, so the progress line does not depend on how long the
  // first pointer stays valid.
  g_support->safe_strcpy(what_copy, what, sizeof what_copy);
  const char *done = have_texts ? texts.get_text("qvjob_progress", "complete") : "complete";
  int64_t accumulator = 0;
  for (int32_t i = 0; i < job->cut_height && !g_qvjob_abort && format >= 0 && job->print_height > 0; ++i) {
    unsigned char *line = rs->reader->get_scanline(0);
    if (!line) break;
    if (disc)
      disc_mask(line, info->bits_per_pixel, job->cut_width, i, job->cut_height, page.cd_outer, page.cd_inner,
                page.width - page.margin_left - page.margin_right, palette, info->cmyk);
    // Spreads the image lines over the printed height without rounding drift. With 3 lines for 5
    // printed ones the repeats are 1, 2 and 2; with 4 lines for 2 they are 0, 1, 0 and 1. The
    // repeats of a whole image add up to the print height.
    accumulator += job->print_height;
    int32_t repeat = 0;
    while (accumulator >= job->cut_height) accumulator -= job->cut_height, ++repeat;
    // A line with repeat 0 is dropped when the image shrinks. Otherwise it is sent once with its
    // repeat count, and the access scales the width from width to dest_width.
    if (repeat) {
      pdrive_request &r = access->request;
      memset(&r, 0, sizeof r);
      r.format = format;
      r.width = job->cut_width;
      r.dest_width = job->print_width;
      r.x_offset = job->print_left;
      r.palette = palette;
      r.data = line;
      r.line_count = repeat;
      r.pattern_max = 256;
      rc = access->send_data();
      if (rc) return rc;
    }
    if (i % 128 == 0)
      fprintf(g_qvjob_info, "INFO: %s: %s %d, %d%% %s...\n", "Orvantis", what_copy, job->page_number,
              static_cast<int>((int64_t{i} * 100 + job->cut_height / 2) / job->cut_height), done);
  }
  // the queue "QV0001" keeps the statistics of instance 1, the file the Mosaicor writes
  const int instance = ink_instance_of(job->queue);
  // A job without a queue name is not worth a message; a name that belongs to no instance is.
  if (instance < 0 && job->queue[0])
    g_os->printlog_text((std::string("qvjob: queue '") + job->queue + "' is no printer instance: no ink statistics\n").c_str());
  // The last value is the printed area in thousandths of a square inch: 2880 x 1440 pixels at 720
  // dpi are 4 by 2 inches and give 8000.
  ink_job ink = {instance, job->user_name, job->no_print,
                 int64_t{job->print_width} * 1000 / (page.dither_dpi_x > 0 ? page.dither_dpi_x : 1) * job->print_height /
                     (page.dither_dpi_y > 0 ? page.dither_dpi_y : 1)};
  qvjob::update_ink(access, 0, ink);
  access->end_page();
  // The message about missing lines below is printed after close(), hence the copy.
  const pixmap_info shown = *info;
  rs->reader->close();
  job->page_open = 0;
  // Checked after the page has been ended, so a truncated image still leaves a finished page but
  // does not add to printed_pages.
  if (rs->reader->lines_missing() && !g_qvjob_abort) return lines_missing(job, &shown);
  ++rs->printed_pages;
  // Freed here because the access has finished the page; set to null so that print_file does not
  // free it again.
  if (rs->preview_buffer) g_support->memfree(rs->preview_buffer);
  rs->preview_buffer = nullptr;
  return 0;
}

// Prints a page that stands for a missing back side, so that the sheets of a duplex job stay
// paired. Results of the two sends are logged and nothing more; the result of end_page is what
// counts.
int insert_empty_page(run_state *rs) {
  pdrive *access = rs->access;
  // A page that cannot be begun is left out without failing a job whose own pages are already
  // printed.
  if (access->begin_page() != 0) return 0;
  g_os->printlogfile("::print_page: inserting empty page for duplex job\n");
  // Half the page height is skipped in one request, which puts the small block that follows in the
  // middle of the page.
  int rc = send_empty(access, 1, 1, 0, access->page.page_height / 2);
  g_os->printlogfile("::print_page: send_data skip returned %d\n", rc);
  // The same eight bytes serve as palette, two entries of four bytes, and as data of the
  // two-pixel-wide block.
  static const uint8_t bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  pdrive_request &r = access->request;
  memset(&r, 0, sizeof r);
  r.format = PDRIVE_BITMAP;
  r.width = r.dest_width = 2;
  r.line_count = 2;
  r.x_offset = access->page.line_width / 2;
  r.data = bits;
  r.palette = bits;
  r.pattern_max = 256;
  rc = access->send_data();
  g_os->printlogfile("::print_page: send_data returned %d\n", rc);
  rc = access->end_page();
  g_os->printlogfile("::print_page: end_page returned %d\n", rc);
  return rc;
}

}  // namespace

// Returns 0 or -21 for a job that ended well, otherwise the first error met. Input and output
// belong to the caller and are not closed here.
int print_file(FILE *input, FILE *output, qvjob_args *job) {
  if (job->verbose) {
    char when[64];
    g_os->get_date_string(when);
    g_os->printlog_text("qvjob " QVJOB_VERSION " " QVJOB_DATE " ");
    g_os->printlog_text(when);
    g_os->printlogfile("");
    if (job->ppd) {
      g_os->printlog_text("PPD file: ");
      g_os->printlog_text(job->ppd_file);
      g_os->printlogfile("");
    }
    if (job->ps_header) {
      g_os->printlog_text("header file: ");
      g_os->printlog_text(job->ps_header_file);
      g_os->printlogfile("");
    }
  }
  pdrive *access = new (std::nothrow) pdrive;
  if (!access) {
    g_os->errormessage("print_file: could not allocate classes");
    return RES_NO_MEMORY;
  }
  access->doc.device_data = job->ddd;
  g_support->safe_strcpy(access->doc.job_name, job->title, 64);
  g_support->safe_strcpy(access->doc.user_name, job->user_name, 64);
  if (job->ppd || job->ps_header) {
    FILE *ppd = job->ppd ? fopen(job->ppd_file, "rb") : nullptr;
    FILE *header = job->ps_header ? fopen(job->ps_header_file, "rb") : nullptr;
    // Runs before driver name, copies and duplex settings are taken from the job below, so values
    // it changes in the job record still count.
    interpret_ps(ppd, header, nullptr, job);
    if (ppd) fclose(ppd);
    if (header) fclose(header);
  }
  job->document_begun = job->access_open = 0;
  g_support->safe_strcpy(access->doc.description_name, job->driver[0] ? job->driver : "Epson_StylusColor760",
                         sizeof access->doc.description_name);
  access->doc.copies = job->copies;
  // With a duplex pass the program sorts front and back pages itself, so the printer's own duplex
  // unit is turned off and the mode goes into manual_duplex.
  if (job->duplex_pass) {
    access->doc.manual_duplex = job->duplex_mode;
    access->doc.duplex_id = 0;
  } else {
    access->doc.duplex_id = job->duplex_mode;
    access->doc.manual_duplex = 0;
  }
  access->doc.duplex_adjust = job->duplex_adjust;

  HANDLE spooler = nullptr;
  int rc;
  if (job->to_printer) {
    spooler = win_open_raw_printer(job->printer_name, job->title, nullptr);
    // printer data that has nowhere to go is an error, not a silent discard
    if (!spooler) {
      g_os->errormessage("print_file: cannot open printer");
      g_os->errormessage_text(job->printer_name);
      delete access;
      return RES_NO_FILE;
    }
    rc = access->begin_access_callback(write_spooler, spooler);
  } else if (job->no_print) {
    rc = access->begin_access_callback(discard_block, nullptr);
  } else {
    rc = access->begin_access(output);
  }
  run_state rs = {access, nullptr, nullptr, nullptr, nullptr, 0};
  if (rc) {
    // rc stays set, so both the test page and the page loop are passed over and the cleanup at the
    // end runs directly.
    g_os->fatal("print_file: printer driver not found");
  } else {
    job->access_open = 1;
    access->set_port_device(job->port_device);
  }
  // The test page needs no input image; the chart printer draws into a document begun here.
  if (!rc && job->testpage) {
    rc = access->begin_document();
    if (rc) {
      g_os->fatal("print_file: begin_document failed");
    } else {
      job->document_begun = 1;
      cmmtarget *chart = new (std::nothrow) cmmtarget(access, g_qvjob_info);
      if (!chart) {
        g_os->errormessage("print_file: could not allocate cmmtarget class");
        rc = RES_NO_MEMORY;
      } else {
        pageinfo &page = access->page;
        // Fixed for the chart, whatever colour mode the command line gives.
        page.color_mode = 2;
        set_page_settings(job, &page);
        page.mirror = job->mirror;
        page.flip = job->flip;
        chart_options opt;
        memset(&opt, 0, sizeof opt);
        g_support->safe_strcpy(opt.order_number, job->order_number, sizeof opt.order_number);
        g_support->safe_strcpy(opt.customer_name, job->customer_name, sizeof opt.customer_name);
        g_support->safe_strcpy(opt.customer_email, job->customer_email, sizeof opt.customer_email);
        g_support->safe_strcpy(opt.ink_maker, job->ink_maker, sizeof opt.ink_maker);
        g_support->safe_strcpy(opt.ink_name, job->ink_name, sizeof opt.ink_name);
        g_support->safe_strcpy(opt.paper_maker, job->paper_maker, sizeof opt.paper_maker);
        g_support->safe_strcpy(opt.paper_name, job->paper_name, sizeof opt.paper_name);
        opt.ink_limit = job->chart_inklimit;
        opt.hq_mode = job->chart_hqmode;
        opt.paper_class = job->chart_paperclass;
        rc = chart->print_page(job->testpage_name, &opt);
        delete chart;
      }
    }
  } else if (!rc) {
    if (job->preview) {
      rs.preview_file = fopen(job->preview_file, "rb");
      if (!rs.preview_file) {
        // Not an error for the job, which goes on without a preview.
        g_os->errormessage("print_file: could not open preview file");
      } else if ((rs.preview_reader = new (std::nothrow) pixmap_class) != nullptr) {
        rs.preview_reader->attach_file(rs.preview_file);
      }
    }
    rs.reader = new (std::nothrow) pixmap_class;
    if (!rs.reader) {
      g_os->errormessage("print_file: could not allocate pixmap class");
      rc = RES_NO_MEMORY;
    } else {
      // One reader serves the whole job: each open() continues in the same stream with the image
      // after the last.
      rs.reader->attach_file(input);
      int skipped = 0;
      while (!g_qvjob_abort && rc == 0) {
        // Pass 3 prints a page and skips the next, giving pages 1, 3, 5; passes 4 and 5 skip first
        // and give 2, 4, 6. Other values print every page.
        if (job->duplex_pass == 3) {
          rc = print_page(job, &rs);
          g_os->printlogfile("duplex=3 print_page returned %d\n", rc);
          if (rc) break;
          if (!g_qvjob_abort) {
            g_os->printlogfile("duplex=3 vor skip_page\n");
            rc = skip_page(job, &rs, 1);
            g_os->printlogfile("duplex=3 skip_page returned %d\n", rc);
          }
        } else if (job->duplex_pass == 4 || job->duplex_pass == 5) {
          rc = skip_page(job, &rs, 1);
          g_os->printlogfile("duplex=4 skip_page returned %d\n", rc);
          // Remembers a front page whose back has not been printed yet. With three pages, page 3
          // is skipped, print_page then finds the end of the input, and skipped stays 1, so an
          // empty back is added below.
          skipped = rc == 0;
          if (!g_qvjob_abort && rc == 0) {
            rc = print_page(job, &rs);
            g_os->printlogfile("duplex=4 print_page returned %d\n", rc);
            if (rc != -21) skipped = 0;
          }
        } else {
          rc = print_page(job, &rs);
        }
      }
      // An abort may surface as an arbitrary error from the page functions. The flag itself tells
      // qvjob_main what happened.
      if (g_qvjob_abort) rc = 0;
      // a print that began no page is no job: the end of input before the first page
      if (rc == -21 && !g_qvjob_abort && job->document_begun) {
        const int32_t printed = rs.printed_pages;
        const bool odd_pages = job->pages > 1 && job->pages % 2 == 1;
        const bool missing_back = (job->duplex_pass == 4 || job->duplex_pass == 5) && skipped;
        // Several copies in duplex with an odd number of printed pages would start the next copy
        // on the back of the last sheet.
        const bool copies_duplex = access->doc.copies > 1 && job->duplex_mode && printed % 2 == 1;
        if (odd_pages || missing_back || copies_duplex) {
          const int e = insert_empty_page(&rs);
          // Without an error rc stays -21, which the code below and qvjob_main treat as success.
          if (e) rc = e;
        }
      }
      // The reader merely borrows the input stream, which qvjob_main closes; the preview file, in
      // contrast, was opened here and is closed here.
      rs.reader->detach();
      delete rs.reader;
    }
    if (rs.preview_reader) {
      rs.preview_reader->detach();
      delete rs.preview_reader;
    }
    if (rs.preview_file) fclose(rs.preview_file);
    if (rs.preview_buffer) g_support->memfree(rs.preview_buffer);
  }
  if (job->document_begun) {
    // The document is ended after a failure too. Its error is reported only if nothing went wrong
    // earlier, so the first cause is not hidden.
    const int e = access->end_document();
    if (e && (rc == 0 || rc == -21)) rc = e;
  }
  access->end_info_stream();
  // Same rule as for the document, and skipped when the access was never opened.
  if (job->access_open) {
    const int e = access->end_access();
    if (e && (rc == 0 || rc == -21)) rc = e;
  }
  // the spooler job of a print that failed or was cancelled is dropped, not printed half
  if (spooler && ((rc != 0 && rc != -21) || g_qvjob_abort > 0)) win_abort_raw_printer(spooler);
  else if (spooler && !win_close_raw_printer(spooler) && (rc == 0 || rc == -21)) {
    g_os->errormessage("print_file: the printer job could not be ended");
    // The spooler may refuse the job as late as here, so closing it decides whether the print
    // succeeded.
    rc = RES_WRITE_FAILED;
  }
  delete access;
  return rc;
}

// Sends the input byte for byte to the spooler or the output stream, with no driver involved.
// Neither stream is closed here.
int raw_copy(FILE *input, FILE *output, qvjob_args *job) {
  HANDLE spooler = nullptr;
  if (job->to_printer) {
    spooler = win_open_raw_printer(job->printer_name, job->title, nullptr);
    if (!spooler) {
      g_os->errormessage("raw_copy: cannot open printer");
      g_os->errormessage_text(job->printer_name);
      return RES_NO_FILE;
    }
  }
  int rc = 0;
  char block[4096];
  for (;;) {
    const size_t n = fread(block, 1, sizeof block, input);
    if (n > 0) {
      // The two writers report differently: the spooler function returns nonzero for a failure,
      // fwrite the number of bytes it took.
      const bool failed = spooler ? win_write_raw_printer(block, static_cast<DWORD>(n), spooler) != 0
                                  : fwrite(block, 1, n, output) != n;
      if (failed) {
        g_os->errormessage("raw_copy: write failed");
        rc = RES_WRITE_FAILED;
        break;
      }
    }
    // fread returns less than a full block at the end of the input or on an error, and ferror
    // tells them apart. An input whose length is a multiple of 4096 ends with one more read of 0
    // bytes.
    if (n < sizeof block) {
      if (ferror(input)) {
        g_os->errormessage("raw_copy: read failed");
        rc = RES_END_OF_DATA;
      }
      break;
    }
  }
  // a copy that failed is dropped from the spooler whole: half a job printed is a wrong print
  if (spooler && rc != 0) {
    win_abort_raw_printer(spooler);
  } else if (spooler && !win_close_raw_printer(spooler)) {
    g_os->errormessage("raw_copy: the printer job could not be ended");
    rc = RES_WRITE_FAILED;
  }
  // fwrite may have left data in the stream's buffer, so an error such as a full disk can show up
  // first in this flush.
  if (!spooler && rc == 0 && fflush(output) != 0) {
    g_os->errormessage("raw_copy: write failed");
    rc = RES_WRITE_FAILED;
  }
  return rc;
}
