// The chart printer: command words, the display list, fitting a chart to the printable
// area, rendering it line by line into the print access, and the chart header.
#include "core/utility/cmmtarget.h"

#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/raster/pdrive.h"

namespace {

// Counted in raster rows: print_page() reports only on rows whose number is a multiple of this,
// and rows jumped over as blank report nothing.
constexpr int32_t PROGRESS_STEP = 128;

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

// Both words of a pair print the same chart.
const cmmtarget::command_entry cmmtarget::commands[] = {
    {"calib", &cmmtarget::print_calib},
    {"inklimit", &cmmtarget::print_hq_inklimit},
    {"hqinklimit", &cmmtarget::print_hq_inklimit},
    {"rgbinklimit", &cmmtarget::print_rgbinklimit},
    {"linear", &cmmtarget::print_linearization},
    {"prelinear", &cmmtarget::print_linearization},
    {"lintest", &cmmtarget::print_linearization},
    {"prelintest", &cmmtarget::print_linearization},
    {"hplinear9180", &cmmtarget::print_linearization_hp_b9180},
    {"hplintest9180", &cmmtarget::print_linearization_hp_b9180},
    {"hplinear", &cmmtarget::print_linearization_hp_130},
    {"hplintest", &cmmtarget::print_linearization_hp_130},
    {"lingrey", &cmmtarget::print_lingrey},
    {"lingreytest", &cmmtarget::print_lingrey},
    {"qvprofile", &cmmtarget::print_profile_chart},
    {"hqprofile", &cmmtarget::print_profile_chart},
    {"greyprofile", &cmmtarget::print_profile_chart},
    {"cdprofile", &cmmtarget::print_profile_chart},
    {"hpzprofile", &cmmtarget::print_profile_chart},
    {"eval", &cmmtarget::print_evaluation_chart},
    {"hpzeval", &cmmtarget::print_evaluation_chart},
    {"labtest", &cmmtarget::print_lab_test},
    {"info", &cmmtarget::print_info_page},
    {"screeninkvolume", &cmmtarget::print_screen_page},
    {"screenbrightness", &cmmtarget::print_screen_page},
    {"screencalibration", &cmmtarget::print_screen_page},
    {nullptr, nullptr}};

// The list, buffers, screens and patch array start as null, so the destructor can run even if
// alloc() was not called or failed. The access and the progress stream are only borrowed.
cmmtarget::cmmtarget(pdrive *a, FILE *p)
    : layout_width(8000),
      rows_per_page(33),
      small_patches_per_row(18),
      small_layout(0),
      patches(nullptr),
      patch_count(0),
      patch_rows(0),
      hq_level(0),
      separation_flags(0),
      main_screen(nullptr),
      second_screen(nullptr),
      screen_line(nullptr),
      curve_mode(0),
      curve_parameter(-1),
      access(a),
      progress(p),
      list(nullptr),
      raster_width(0),
      raster_height(0),
      scan_buffer(nullptr),
      raw_buffer(nullptr),
      channels(0),
      line_width(0),
      glyph_w(CMMTARGET_GLYPH_W),
      glyph_h(CMMTARGET_GLYPH_H),
      rotation(0),
      cmyk_model(0),
      clock_set(0),
      check_value(0),
      current_command(""),
      reported(0),
      reports_sent(0),
      observer_fn(nullptr),
      observer_user(nullptr) {
  memset(curve, 0, sizeof curve);
  memset(clock, 0, sizeof clock);
  chart_code[0] = profile_code[0] = 0;
  build_font();
}

cmmtarget::~cmmtarget() {
  free_screens();
  clear_list();
  free_buffers();
  if (patches) g_support->memfree(patches);
}

// Can be called again: an existing patch array is kept and only the counts go back to zero.
int cmmtarget::alloc() {
  if (!patches)
    patches = static_cast<cmmtarget_patch *>(
        g_support->newmem(CMMTARGET_PATCHES * sizeof(cmmtarget_patch), "cmmtarget::alloc(patches)"));
  if (!patches) {
    g_os->errormessage("cmmtarget::alloc: out of memory");
    return RES_NO_MEMORY;
  }
  patch_count = 0;
  patch_rows = 0;
  return 0;
}

// Looks the word up without regard to case and runs the chart method paired with it. The null
// entry ends the table, and a null command skips the loop and ends in the same RES_BAD_DATA as an
// unknown word.
int cmmtarget::print_page(const char *command, chart_options *options) {
  reported = 0;
  // hq_mode carries two settings. The low two bits become hq_level, while the next two stay in
  // place as separation_flags: hq_mode 6 gives level 2 and flags 4.
  hq_level = options ? options->hq_mode & 3 : 0;
  separation_flags = options ? options->hq_mode & 12 : 0;
  for (const command_entry *c = commands; command && c->word; ++c)
    if (g_support->stricmp(command, c->word) == 0) {
      // Points at the table's word rather than the caller's string, so it stays valid after the
      // call and has the table's spelling.
      current_command = c->word;
      return (this->*(c->chart))(options);
    }
  g_os->errormessage("cmmtarget::print_page: unknown command:");
  g_os->errormessage_text(command ? command : "");
  return RES_BAD_DATA;
}

// ---- display list --------------------------------------------------------------------

cmmtarget_object *cmmtarget::add_object(int32_t x, int32_t y, int32_t width, int32_t height, int kind, int c0, int c1,
                                        int c2, int c3, int shape) {
  auto *o = static_cast<cmmtarget_object *>(g_support->newmem(sizeof(cmmtarget_object), "cmmtarget::add_object"));
  if (!o) return nullptr;
  memset(o, 0, sizeof *o);
  o->x = x, o->y = y, o->width = width, o->height = height;
  o->kind = static_cast<int16_t>(kind);
  o->c0 = static_cast<uint16_t>(c0), o->c1 = static_cast<uint16_t>(c1);
  o->c2 = static_cast<uint16_t>(c2), o->c3 = static_cast<uint16_t>(c3);
  // The current rotation is stored with the object; its coordinates stay unturned until
  // fit_page().
  o->rotated = static_cast<int16_t>(rotation);
  o->shape = static_cast<int16_t>(shape);
  // New objects go to the head, so rendering visits the latest first. Where two objects write the
  // same buffer, the one added earlier is drawn later and wins.
  o->next = list;
  list = o;
  return o;
}

// Returns the y of the last row written, not of the row below it. A null text returns y unchanged.
// If a glyph can't be allocated it is left out, but its cell still takes up space.
int32_t cmmtarget::add_text(int32_t x, int32_t y, int32_t h, const char *text, int32_t wrap_x) {
  const int32_t w = h * 6 / 10;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p) {
    // The break comes while one spare cell is still left. With h = 100 a cell is 60 wide, so on a
    // layout 8000 wide starting at x = 0, the last glyph starts at 7860 and the next, at 7920,
    // wraps: 132 glyphs to a row.
    if (x + 2 * w >= layout_width) x = wrap_x, y += h;
    cmmtarget_object *o = cmyk_model ? add_object(x, y, w, h, CMMT_CMYK, 255, 0, 0, 0, CMMT_GLYPH)
                                     : add_object(x, y, w, h, CMMT_RGB, 0, 0, 0, 0, CMMT_GLYPH);
    if (o) o->glyph = static_cast<int16_t>(*p);
    x += w;
  }
  return y;
}

// Takes its own copy of the grey pixels, so the caller keeps ownership of its buffer. release()
// frees the copy together with the object. Null is returned for an empty image or when memory runs
// out.
cmmtarget_object *cmmtarget::add_image(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t *grey,
                                       int32_t image_width, int32_t image_height, uint8_t value) {
  if (!grey || image_width <= 0 || image_height <= 0) return nullptr;
  const uint32_t size = static_cast<uint32_t>(image_width) * static_cast<uint32_t>(image_height);
  auto *data = static_cast<uint8_t *>(g_support->newmem(size, "cmmtarget::add_image"));
  if (!data) return nullptr;
  cmmtarget_object *o = add_object(x, y, width, height, cmyk_model ? CMMT_CMYK : CMMT_RGB, 0, 0, 0, 0, CMMT_IMAGE);
  if (!o) {
    // The object doesn't exist yet, so nothing else would free the copy.
    g_support->memfree(data);
    return nullptr;
  }
  memcpy(data, grey, size);
  o->image_data = data;
  o->image_width = image_width;
  o->image_height = image_height;
  o->image_value = value;
  return o;
}

// Doesn't unlink the object; the caller must have saved next and repaired the list itself.
void cmmtarget::release(cmmtarget_object *o) {
  if (o->image_data) g_support->memfree(o->image_data);
  g_support->memfree(o);
}

void cmmtarget::clear_list() {
  while (list) {
    cmmtarget_object *next = list->next;
    release(list);
    list = next;
  }
}

int32_t cmmtarget::count_objects() const {
  int32_t n = 0;
  for (const cmmtarget_object *o = list; o; o = o->next) ++n;
  return n;
}

// Has to come before objects are added: add_text() and add_image() pick RGB or CMYK from
// cmyk_model at the time they are called, and print_page() chooses the blank background from it.
int cmmtarget::begin_chart_page(int cmyk, int32_t input_mode) {
  cmyk_model = cmyk ? 1 : 0;
  access->set_input_mode(input_mode);
  return access->begin_page();
}

int cmmtarget::end_chart_page() {
  // print_page() releases only objects it has passed, so those touching the last row, or left
  // after an error, are freed here.
  clear_list();
  return access->end_page();
}

// ---- fitting and rendering -------------------------------------------------------------

void cmmtarget::fit_page() {
  // Turns rotated objects by a quarter within the layout width. With a layout of 8000, an object
  // at (100, 200) sized 60x100 moves to (7700, 100) and becomes 100x60. The rotated mark stays set
  // because draw_source() still has to turn the pixels. Coordinates are rewritten in place, so a
  // list must be fitted only once.
  for (cmmtarget_object *o = list; o; o = o->next) {
    if (!o->rotated) continue;
    const int32_t x = o->x;
    o->x = layout_width - o->y - o->height;
    o->y = x;
    const int32_t w = o->width;
    o->width = o->height;
    o->height = w;
  }
  // The box is measured from the layout's origin, so empty space left of or above the objects
  // counts towards the size.
  int32_t box_w = 0, box_h = 0;
  for (const cmmtarget_object *o = list; o; o = o->next) {
    box_w = max32(box_w, o->x + o->width);
    box_h = max32(box_h, o->y + o->height);
  }
  const pageinfo &pg = access->page;
  const int32_t printable_w = pg.width - pg.margin_left - pg.margin_right;
  const int32_t printable_h = pg.height - pg.margin_top - pg.margin_bottom;
  // Scales are in thousandths and only ever shrink: 1000 keeps the size, and a box 8000 wide on
  // 6400 printable gives 1250. The axes are scaled separately, so a chart too large in one
  // direction changes its proportions.
  const int32_t sx = printable_w > 0 && box_w > printable_w ? static_cast<int32_t>(int64_t{box_w} * 1000 / printable_w) : 1000;
  const int32_t sy = printable_h > 0 && box_h > printable_h ? static_cast<int32_t>(int64_t{box_h} * 1000 / printable_h) : 1000;
  g_os->printlogfile("scaling x=%d y=%d", sx, sy);
  const int64_t dx = pg.dither_dpi_x, dy = pg.dither_dpi_y;
  raster_width = raster_height = 0;
  for (cmmtarget_object *o = list; o; o = o->next) {
    // Dividing by the scale also turns layout units, thousandths of an inch, into dots. At 600 dpi
    // and scale 1250, x = 4000 becomes 600 * 4000 / 1250 = 1920.
    o->x = static_cast<int32_t>(dx * o->x / sx);
    o->width = static_cast<int32_t>(dx * o->width / sx);
    o->y = static_cast<int32_t>(dy * o->y / sy);
    o->height = static_cast<int32_t>(dy * o->height / sy);
    raster_width = max32(raster_width, o->x + o->width);
    raster_height = max32(raster_height, o->y + o->height);
  }
  g_os->printlogfile("bounding box x=%d y=%d", raster_width, raster_height);
  // Must happen before alloc_buffers(), which takes its line width from the access's page and not
  // from raster_width.
  access->set_raster_size(raster_width, raster_height);
}

// Allocates one line only: four bytes per pixel for colour, one 16-bit value per pixel and channel
// for direct ink, and a screen line if a main screen is loaded. On failure some buffers may
// already exist, so the caller has to call free_buffers().
int cmmtarget::alloc_buffers() {
  free_buffers();
  line_width = access->page.raster_width;
  const channelinfo *info = access->get_channelinfo();
  channels = info ? info->numchannels : 0;
  if (line_width <= 0 || channels <= 0) return RES_BAD_DATA;
  scan_buffer = static_cast<uint8_t *>(
      g_support->newmem(static_cast<uint32_t>(line_width) * 4, "cmmtarget::alloc_buffers(scan_buffer)"));
  raw_buffer = static_cast<uint16_t *>(g_support->newmem(static_cast<uint32_t>(line_width) * channels * 2,
                                                         "cmmtarget::alloc_buffers(raw_buffer)"));
  if (main_screen && !screen_line)
    screen_line = static_cast<uint16_t *>(
        g_support->newmem(static_cast<uint32_t>(line_width) * 2, "cmmtarget::alloc_buffers(halftone_buffer)"));
  if (!scan_buffer || !raw_buffer || (main_screen && !screen_line)) return RES_NO_MEMORY;
  return 0;
}

void cmmtarget::free_buffers() {
  if (scan_buffer) g_support->memfree(scan_buffer);
  if (raw_buffer) g_support->memfree(raw_buffer);
  if (screen_line) g_support->memfree(screen_line);
  // Nulling the pointers lets this run repeatedly, as when print_page() has freed the buffers and
  // the destructor calls it again.
  scan_buffer = nullptr;
  raw_buffer = nullptr;
  screen_line = nullptr;
}

// draw flags of a line
enum { DRAWN_DIRECT = 1, DRAWN_MAX_DROP = 2, DRAWN_CURVES = 4 };

uint16_t cmmtarget::direct_value(int kind, int v) const {
  switch (kind) {
    // every kind on the access's one ink scale; the curve kinds differ only in the flag
    case CMMT_INK8:
    case CMMT_INK8_MAX:
    case CMMT_INK8_CURVE: return static_cast<uint16_t>(v * ACCESS_INK_FULL / 255);
    case CMMT_INK10:
    // These kinds count in tenths of an 8-bit step, so 2550 here equals 255 above and both give
    // full ink. Adding 1275, half the divisor, rounds to nearest; the 8-bit kinds truncate.
    case CMMT_INK10_CURVE: return static_cast<uint16_t>((v * ACCESS_INK_FULL + 1275) / 2550);
    default: return 0;
  }
}

static void note_kind(int kind, int32_t *flags) {
  // Relies on the enum's order: kinds below CMMT_INK8 are colours held in the scan buffer and need
  // no flag. Flags gather over all objects of a line.
  if (kind < CMMT_INK8) return;
  *flags |= DRAWN_DIRECT;
  if (kind == CMMT_INK8_MAX) *flags |= DRAWN_MAX_DROP;
  if (kind == CMMT_INK8_CURVE || kind == CMMT_INK10_CURVE) *flags |= DRAWN_CURVES;
}

void cmmtarget::put_pixel(const cmmtarget_object *o, int32_t x, int32_t *flags) {
  // A clipped pixel returns before note_kind(), so ink outside the line doesn't switch the line to
  // direct ink values.
  if (x < 0 || x >= line_width) return;
  if (o->kind == CMMT_RGB || o->kind == CMMT_CMYK) {
    uint8_t *p = scan_buffer + 4 * x;
    p[0] = o->kind == CMMT_RGB ? 0 : static_cast<uint8_t>(o->c0);
    p[1] = static_cast<uint8_t>(o->c1), p[2] = static_cast<uint8_t>(o->c2), p[3] = static_cast<uint8_t>(o->c3);
    return;
  }
  const uint16_t v = direct_value(o->kind, o->c2);
  uint16_t *r = raw_buffer + static_cast<size_t>(x) * channels;
  // For glyphs, channel 255 means every channel, which prints the text in all inks at once. In
  // other cases a channel the printer lacks is not written.
  if (o->c1 == 255 && o->shape == CMMT_GLYPH) {
    for (int32_t c = 0; c < channels; ++c) r[c] = v;
  } else if (o->c1 < channels) {
    r[o->c1] = v;
  }
  note_kind(o->kind, flags);
}

void cmmtarget::draw_span(const cmmtarget_object *o, int32_t from, int32_t count, int32_t *flags) {
  // Clips the span to the line: from = -10 with count = 50 fills pixels 0 to 39. A span left empty
  // returns without setting flags.
  const int32_t start = max32(from, 0), end = min32(from + count, line_width);
  if (start >= end) return;
  if (o->kind == CMMT_RGB || o->kind == CMMT_CMYK) {
    uint8_t px[4] = {static_cast<uint8_t>(o->kind == CMMT_RGB ? 0 : o->c0), static_cast<uint8_t>(o->c1),
                     static_cast<uint8_t>(o->c2), static_cast<uint8_t>(o->c3)};
    for (int32_t x = start; x < end; ++x) memcpy(scan_buffer + 4 * x, px, 4);
    return;
  }
  if (o->c1 >= channels) return;
  const uint16_t v = direct_value(o->kind, o->c2);
  for (int32_t x = start; x < end; ++x) raw_buffer[static_cast<size_t>(x) * channels + o->c1] = v;
  note_kind(o->kind, flags);
}

// Draws line l of a glyph or image, stretched or shrunk to the object's size by picking source
// pixels without blending.
void cmmtarget::draw_source(const cmmtarget_object *o, int32_t l, int32_t *flags) {
  const uint8_t *src;
  int32_t sw, sh, stride;
  if (o->shape == CMMT_GLYPH) {
    const int code = o->glyph & 0xFF;
    // The font is a single sheet of 16 by 16 cells, so a cell's rows lie 16 glyph widths apart.
    // Code 65 sits in cell row 4, column 1.
    src = font + (code / 16) * glyph_h * (16 * glyph_w) + (code % 16) * glyph_w;
    sw = glyph_w, sh = glyph_h, stride = 16 * glyph_w;
  } else {
    if (!o->image_data) return;
    src = o->image_data;
    sw = o->image_width, sh = o->image_height, stride = o->image_width;
  }
  // A height of zero would divide by zero below.
  if (o->width <= 0 || o->height <= 0) return;
  int32_t counter = o->width;
  int32_t col, row;
  if (!o->rotated) {
    row = static_cast<int32_t>(int64_t{l} * sh / o->height);
    col = 0;
  } else {
    // In a turned object, going down the page moves along the source columns, and going right
    // moves up from the bottom source row. The result is a clockwise quarter turn, matching the
    // move made in fit_page().
    col = static_cast<int32_t>(int64_t{l} * sw / o->height);
    row = sh - 1;
  }
  for (int32_t i = 0; i < o->width; ++i) {
    if (row < 0 || row >= sh || col < 0 || col >= sw) break;
    const uint8_t g = src[row * stride + col];
    const int32_t x = o->x + i;
    if (o->shape == CMMT_IMAGE) {
      if (x >= 0 && x < line_width) {
        uint8_t *p = scan_buffer + 4 * x;
        // An image overwrites its whole cell, light pixels included, with inverted grey in the
        // first byte and image_value in the last. A glyph paints only where the sheet holds 0 and
        // leaves the rest of the background alone.
        p[0] = static_cast<uint8_t>(255 - g), p[1] = 0, p[2] = 0, p[3] = o->image_value;
      }
    } else if (g == 0) {
      put_pixel(o, x, flags);
    }
    // Steps through the source without dividing for each pixel. Three source columns over 6 pixels
    // advance on every second pixel; six columns over 3 pixels run the inner loop twice and skip
    // every other column.
    counter -= o->rotated ? sh : sw;
    while (counter <= 0) {
      counter += o->width;
      if (o->rotated)
        --row;
      else
        ++col;
    }
  }
}

int cmmtarget::draw_object(cmmtarget_object *o, int32_t l, int32_t *flags) {
  const int64_t w = o->width, h = o->height > 0 ? o->height : 1;
  switch (o->shape) {
    case CMMT_GLYPH:
    case CMMT_IMAGE: draw_source(o, l, flags); break;
    case CMMT_OCTAGON: {
      const int64_t k = int64_t{l} * 165 / h;
      int64_t s = w;
      if (k <= 34) s = w * l * 165 / (h * 35);
      else if (k > 130) s = w * (h - l) * 165 / (h * 35);
      if (s > w) s = w;
      draw_span(o, o->x + static_cast<int32_t>((w - s) / 2), static_cast<int32_t>(s), flags);
      break;
    }
    case CMMT_DIAMOND: {
      const int64_t k = int64_t{l} * 100 / h;
      int64_t s = k < 50 ? w * l * 100 / (h * 50) : w * (h - l) * 100 / (h * 50);
      if (s > w) s = w;
      draw_span(o, o->x + static_cast<int32_t>((w - s) / 2), static_cast<int32_t>(s), flags);
      break;
    }
    case CMMT_BARS: {
      const int64_t bar = (w * 14 + 65) / 130;
      const int64_t s = (h * 65 + w * l * 20) / (h * 130);
      const int64_t offsets[4] = {0, s + (w * 29 + 65) / 130, s + (w * 67 + 65) / 130, (w * 116 + 65) / 130};
      for (int64_t off : offsets) draw_span(o, o->x + static_cast<int32_t>(off), static_cast<int32_t>(bar), flags);
      break;
    }
    default: draw_span(o, o->x, o->width, flags); break;
  }
  return 0;
}

// Fits the list, then builds and sends the page row by row from the top. Rendering uses up the
// list, so a chart must be built again before it can be printed again.
int cmmtarget::print_page() {
  fit_page();
  // The observer sees the list after fitting, in dots, and before rows are drawn. Its objects are
  // released as printing goes on, so it must not keep pointers to them.
  if (observer_fn) observer_fn(list, observer_user);
  int rc = alloc_buffers();
  if (rc) {
    free_buffers();
    g_os->errormessage("cmmtarget::print_page: alloc_buffers failed");
    return RES_NO_MEMORY;
  }
  const uint8_t white[4] = {0, 255, 255, 255};
  int32_t y = 0;
  while (y < raster_height) {
    // Blank paper is all zeros in CMYK but 255 in each of the three RGB bytes, so the two models
    // need different fills.
    if (cmyk_model) {
      memset(scan_buffer, 0, static_cast<size_t>(line_width) * 4);
    } else {
      for (int32_t x = 0; x < line_width; ++x) memcpy(scan_buffer + 4 * x, white, 4);
    }
    memset(raw_buffer, 0, static_cast<size_t>(line_width) * channels * 2);
    // next_start collects the nearest object start below this row, or the page end if there is
    // none; the blank jump further down uses it.
    int32_t next_start = raster_height, active = 0, flags = 0;
    cmmtarget_object *prev = nullptr;
    for (cmmtarget_object *o = list; o;) {
      if (o->y > y) {
        next_start = min32(next_start, o->y);
      } else if (o->y + o->height <= y) {
        // This object ends above the current row and no later row can need it. It is unlinked
        // before release, and prev stays where it is because its follower has changed.
        cmmtarget_object *next = o->next;
        if (prev)
          prev->next = next;
        else
          list = next;
        release(o);
        o = next;
        continue;
      } else {
        draw_object(o, y - o->y, &flags);
        ++active;
      }
      prev = o;
      o = o->next;
    }
    // Each raster row is passed on to the screen code once, either drawn or skipped; rows jumped
    // over are reported with the jump below.
    if (main_screen) {
      if (active)
        screen_simulation(y);
      else
        screen_skip(1);
    }
    pdrive_request &r = access->request;
    memset(&r, 0, sizeof r);
    r.data = scan_buffer;
    r.width = r.dest_width = line_width;
    r.line_count = 1;
    r.pattern_max = 256;
    r.format = active ? (cmyk_model ? 12 : PDRIVE_PIXEL32) : PDRIVE_EMPTY;
    // Ink values are attached only if direct ink was drawn on this row. The dither and curve
    // switches also apply to the whole row, so one object of such a kind sets them for everything
    // beside it.
    if (active && (flags & DRAWN_DIRECT)) {
      r.format |= PDRIVE_INK_VALUES;
      r.ink_values = raw_buffer;
    }
    if (active && (flags & DRAWN_MAX_DROP)) r.format |= PDRIVE_DITHER_SWITCH;
    if (active && (flags & DRAWN_CURVES)) r.format |= PDRIVE_INK_CURVES;
    rc = access->send_data();
    if (rc) {
      g_os->errormessage("cmmtarget::print_page: send_data failed");
      free_buffers();
      return rc;
    }
    if (y % PROGRESS_STEP == 0 && progress) {
      // A progress stream that can't be written ends the page with -1. Row 1280 of 5120 reports
      // 25%.
      if (fprintf(progress, "CREATING %d%%\n", static_cast<int>(int64_t{y} * 100 / raster_height)) < 0 ||
          fflush(progress) != 0) {
        free_buffers();
        return -1;
      }
    }
    // The current blank row has already been sent, so only the rest of the gap goes out as one
    // empty request. At y = 100 with the next object at 400, that is 299 rows, and the loop goes
    // on at 400. With no object left, it jumps to the end of the page.
    if (!active && next_start > y + 1 && next_start <= raster_height) {
      memset(&r, 0, sizeof r);
      r.format = PDRIVE_EMPTY;
      r.width = r.dest_width = line_width;
      r.line_count = next_start - y - 1;
      r.pattern_max = 256;
      rc = access->send_data();
      if (rc) {
        g_os->errormessage("cmmtarget::print_page: send_data failed");
        free_buffers();
        return rc;
      }
      if (main_screen) screen_skip(next_start - y - 1);
      y = next_start;
      continue;
    }
    ++y;
  }
  free_buffers();
  // a chart that prints nothing is no chart: its settings left no ink on the page
  if (!access->page_has_ink()) {
    g_os->errormessage("cmmtarget::print_page: the page holds no ink");
    return RES_BAD_DATA;
  }
  return 0;
}

// ---- chart header ------------------------------------------------------------------------

void cmmtarget::set_clock(int day, int month, int year, int hour, int minute) {
  clock_set = 1;
  clock[0] = day, clock[1] = month, clock[2] = year, clock[3] = hour, clock[4] = minute;
}

void cmmtarget::clear_clock() { clock_set = 0; }

void cmmtarget::now(int *day, int *month, int *year, int *hour, int *minute) const {
  if (clock_set) {
    *day = clock[0], *month = clock[1], *year = clock[2], *hour = clock[3], *minute = clock[4];
    return;
  }
  int second;
  g_os->get_date_time(day, month, year, hour, minute, &second);
}

// Adds each digit to an 8-bit value and rotates it left by one for every character, digit or not.
// Other characters therefore count only by their position. "1-2" runs 7+1=8, 16, 32, 32+2=34, 68.
// An empty or null code gives 7.
int cmmtarget::chart_check_value(const char *code) {
  unsigned v = 7;
  for (const char *p = code; p && *p; ++p) {
    if (*p >= '0' && *p <= '9') v = (v + static_cast<unsigned>(*p - '0')) & 0xFF;
    v = ((v << 1) | (v >> 7)) & 0xFF;
  }
  return static_cast<int>(v);
}

// The channels' letters and linearisation ranges of line 2; 1 for an unknown mode.
int cmmtarget::header_ranges(char *line, size_t size) {
  static const char *const mode_names[5] = {"NoLin ", "Gamma ", "Lab ", "Dens ", "Hybrid "};
  static const char *const letters[18] = {"R:", "G:", "B:", "W:", "K:", "C:", "M:", "Y:", "c:",
                                          "m:", nullptr, "k:", "k3:", "k4:", "O:", nullptr, nullptr, "b:"};
  const channelcurves *cv = access->get_colormatch_curves();
  // Without curves the line is left as it is, which isn't an error.
  if (!cv) return 0;
  const int mode = cv->linmode;
  if (mode < 0 || mode > 4) {
    g_os->errormessage("cmmtarget::print_driver_info: unknown linmode %d", mode);
    return 1;
  }
  // Appends to what the line already holds, so the caller must pass a terminated string.
  size_t n = strlen(line);
  n += static_cast<size_t>(orv_format(line + n, size - n, "%s", mode_names[mode]));
  for (int c = 0; c < cv->numchannels && c < ACCESS_MAX_CHANNELS && n < size; ++c) {
    const channelcurves_channel &ch = cv->channel[c];
    if (ch.color < 18 && letters[ch.color]) n += static_cast<size_t>(orv_format(line + n, size - n, "%s", letters[ch.color]));
    // size - n is unsigned and would wrap to a huge length if n had passed size, hence the test
    // after each append.
    if (n >= size) break;
    if (mode == 0)
      n += static_cast<size_t>(orv_format(line + n, size - n, "None"));
    else if (mode == 1)
      n += static_cast<size_t>(orv_format(line + n, size - n, "%d-%d", ch.gamma, ch.max));
    else
      n += static_cast<size_t>(orv_format(line + n, size - n, "%d-%d", ch.drange[0], ch.drange[1]));
    if (n >= size) break;
    // A gamma channel reads like "R:180-400,100 ", with saturation after the comma; the other
    // modes put the maximum there.
    n += static_cast<size_t>(orv_format(line + n, size - n, ",%d ", mode == 1 ? ch.saturation : ch.max));
  }
  return 0;
}

int cmmtarget::print_driver_info(const chart_options *options, int32_t p) {
  const int32_t h = small_layout ? 65 : 100;
  const pageinfo &pg = access->page;
  const docinfo &doc = access->doc;
  int day, month, year, hour, minute;
  now(&day, &month, &year, &hour, &minute);
  char line[1200];
  int n = orv_format(line, sizeof line, "OrvantisWin3.0.7 %02d.%02d.%02d %02d:%02d ", day, month, year, hour, minute);
  if (doc.windows_printer)
    orv_format(line + n, sizeof line - n, "%s", doc.gdi_driver);
  else
    orv_format(line + n, sizeof line - n, "%s %s/%s/%s", doc.description_name, pg.mode_name, pg.mode_description,
               pg.curves_name);
  // Cleared first so that a header printed without options doesn't keep the codes of an earlier
  // chart.
  chart_code[0] = profile_code[0] = 0;
  check_value = 0;
  if (options) {
    // Packs two numbers into one field: mode 2 with limit 300 becomes 2300. They can be told apart
    // only while the limit stays below 1000.
    const int32_t hq = options->hq_mode * 1000 + options->ink_limit;
    orv_format(chart_code, sizeof chart_code, "%d-%d-%d-%d-%d-%19.19s", doc.printer_number, pg.quality_id,
               options->paper_class, pg.cartridge_id, hq, options->order_number);
    // Taken over the whole chart code, including the order number, which is padded or cut to 19
    // characters. The profile code then carries this value in place of the order number.
    check_value = chart_check_value(chart_code);
    n = static_cast<int>(strlen(line));
    orv_format(line + n, sizeof line - n, " %s-%d", chart_code, check_value);
    orv_format(profile_code, sizeof profile_code, "%d-%d-%d-%d-%d-%d", doc.printer_number, pg.quality_id,
               options->paper_class, pg.cartridge_id, hq, check_value);
  }
  int icc = pg.profile_icc_mode == 3 || pg.profile_icc_mode == 4 ? 100 : 150;
  const channelcurves *cv = access->get_colormatch_curves();
  // In gamma mode the figure is scaled by the profile gamma, with 50 standing in for zero: 150
  // becomes 75 at gamma 200 and 300 at the default.
  if (cv && cv->linmode == 1) icc = icc * 100 / (pg.rgb_profile_gamma ? pg.rgb_profile_gamma : 50);
  // Needs profile_code and icc, so it can't move above the lines that fill them.
  if (options) profile_report_server(options, profile_code, doc.description_name, pg.paper_name, icc, pg.match_file);
  add_text(0, p, h, line, 0);

  // Emptied because header_ranges() appends; without this it would continue the first header line.
  line[0] = 0;
  if (options) orv_format(line, sizeof line, "Limit=%d ICC=%d ", options->ink_limit, icc);
  header_ranges(line, sizeof line);
  if (line[0]) add_text(0, p + 100, h, line, 0);

  if (options) {
    orv_format(line, sizeof line, "%s %s, %s Ink:%s/%s Paper:%s/%s", options->order_number, options->customer_email,
               options->customer_name, options->ink_maker, options->ink_name, options->paper_maker,
               options->paper_name);
    add_text(0, p + 200, h, line, 0);
  }
  return 0;
}
