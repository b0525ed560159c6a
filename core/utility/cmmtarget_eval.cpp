// The charts printed through the printer's normal colour conversion: the evaluation
// target whose measurement the accuracy report compares with its reference, the Lab
// test grids and the information page of the colour-match data's measured patches.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "core/raster/table.h"

namespace {

struct bar_colour {
  const char *name;
  double L, a, b;
};

// Printed from left to right in this order; the loops and the bar widths below count on 14
// entries.
const bar_colour colour_bar[14] = {
    {"K100", 16.0, 0.0, 0.0},      {"K50", 54.1, 0.0, -1.0},       {"C100", 55.0, -37.0, -50.0},
    {"C50", 66.9, -24.7, -37.1},   {"M100", 48.0, 74.0, -3.0},     {"M50", 60.8, 50.6, -6.7},
    {"Y100", 89.0, -5.0, 93.0},    {"Y50", 90.3, -4.7, 62.6},      {"C+M 100", 24.0, 22.0, -46.0},
    {"C+M 50", 40.9, 17.9, -36.6}, {"M+Y 100", 47.0, 68.0, 48.0},  {"M+Y 50", 58.5, 47.1, 37.9},
    {"C+Y 100", 50.0, -65.0, 27.0}, {"C+Y 50", 62.1, -39.8, 21.0}};

// Eleven greys from L 0 to 100 in tens, two more greys at 93 and 5, then six colours. The
// information page loops over exactly 19.
const double info_patches[19][3] = {{0, 0, 0},    {10, 0, 0},    {20, 0, 0},     {30, 0, 0},   {40, 0, 0},
                                    {50, 0, 0},   {60, 0, 0},    {70, 0, 0},     {80, 0, 0},   {90, 0, 0},
                                    {100, 0, 0},  {93, 0, 0},    {5, 0, 0},      {52, -33, -48}, {48, 72, -5},
                                    {88, -8, 95}, {47, 65, 54},  {46, -66, 32},  {19, 27, -49}};

// Rounds up for positive numbers: 334 patches at 26 a row give 13 rows, at 18 a row 19.
int ceil_div(int a, int b) { return (a + b - 1) / b; }

}  // namespace

// The colour parameters of the charts that print through the colour conversion: the
// D50 working space with gamma 1.8, absolute colorimetric, every adjustment neutral.
void cmmtarget::set_chart_color_params(int ink) {
  color_params p;
  memset(&p, 0, sizeof p);
  p.match_on = 1;
  p.brightness = p.contrast = p.gamma = 100;
  p.ink = static_cast<uint16_t>(ink);
  p.yellow = p.magenta = p.cyan = p.black = 100;
  p.enable_yellow = p.enable_magenta = p.enable_cyan = p.enable_black = 1;
  // The same colour space number as in add_lab_patch. The two must agree, or the patch RGB would
  // be converted from a space it was not computed in.
  p.profile.colorspace = 7;
  p.profile.intent = 5;
  p.profile.daylight = 50;
  p.profile.own_rgb_profile = 0;
  access->set_color_params(&p);
}

// Goes from Lab through XYZ to the RGB of the working space and adds the patch as an RGB object,
// so the printer's colour conversion makes the inks. If the engine cannot be allocated, the patch
// is left out without an error.
void cmmtarget::add_lab_patch(int32_t x, int32_t y, int32_t w, int32_t h, double L, double a, double b, int label,
                              int octagon) {
  // an engine of the patch's own, in the D50 working space with gamma 1.8
  std::unique_ptr<cmm_class> lab(new (std::nothrow) cmm_class());
  if (!lab) return;
  lab->setup_anyrgb(7, CMM_DEFAULT_WHITE, 0);
  double xyz[3], rgb[3];
  cmm_class::lab_to_xyz(L, a, b, xyz);
  lab->xyz_to_rgb(xyz[0], xyz[1], xyz[2], 0, rgb);
  int v[3];
  // Colours outside the working space are clipped channel by channel; fractions are cut off, so
  // 254.9 becomes 254.
  for (int i = 0; i < 3; ++i) v[i] = rgb[i] < 0 ? 0 : rgb[i] > 255 ? 255 : static_cast<int>(rgb[i]);
  add_object(x, y, w, h, CMMT_RGB, 0, v[0], v[1], v[2], octagon ? CMMT_OCTAGON : CMMT_RECT);
  if (label) {
    char text[48];
    snprintf(text, sizeof text, "%d,%d,%d", static_cast<int>(L), static_cast<int>(a), static_cast<int>(b));
    add_text(x, y + h, 50, text, x);
  }
}

// The colour parameters are set before the page begins. The drawing takes its Lab values straight
// from the reference records, while the patch buffer receives their ink percentages and kind and
// lives only until the page is printed.
int cmmtarget::print_evaluation_chart(chart_options *options) {
  const bool hpz = strcmp(current_command, "hpzeval") == 0;
  set_chart_color_params(100);
  int rc = begin_chart_page(0, 0);
  if (rc) return rc;
  rc = alloc();
  // The page is already open here, so a failed allocation has to end it before returning.
  if (rc) {
    end_chart_page();
    return rc;
  }
  int count = 0;
  const evaluation_record *ref = evaluation_target(&count);
  for (int i = 0; i < count; ++i) {
    int16_t *v = patches[i].v;
    v[0] = static_cast<int16_t>(ref[i].c), v[1] = static_cast<int16_t>(ref[i].m);
    v[2] = static_cast<int16_t>(ref[i].y), v[3] = static_cast<int16_t>(ref[i].k);
    v[7] = static_cast<int16_t>(ref[i].kind);
  }
  patch_count = count;
  g_os->printlogfile("Evaluation target: %d patches", count);
  const int per_row = hpz ? 18 : 26;
  const int rows = ceil_div(count, per_row);
  patch_rows = rows;
  if (!hpz) {
    set_rotation(0);
    print_driver_info(options, 0);
    // Only the chart is rotated; the header before it is added with rotation off.
    set_rotation(1);
    const int32_t x0 = 950, y0 = 150;
    for (int r = 0; r < rows; ++r) {
      const int32_t y = y0 + 260 * r;
      char text[16];
      snprintf(text, sizeof text, "%d", r + 1);
      add_text(x0 - 600, y + 100, 150, text, x0 - 600);
      // The last row holds what is left: 334 - 26 * 12 = 22 patches.
      const int in_row = r == rows - 1 ? count - per_row * r : per_row;
      for (int k = 0; k < in_row; ++k) {
        const evaluation_record &e = ref[per_row * r + k];
        const int32_t x = x0 + 324 * k;
        add_lab_patch(x, y, 324, 260, e.L, e.a, e.b, 0, 0);
        // the separator lies over the start of the next patch, which is drawn later
        if (k < in_row - 1) add_lab_patch(x + 324, y, 35, 260, e.L > 50 ? 0 : 100, 0, 0, 0, 0);
        // Separators contrast with the patch to their left, black after L above 50 and white
        // otherwise. The row's outer edges border on paper, so only light patches get a bar there.
        if (e.L > 50 && k == 0) add_object(x - 35, y, 35, 260, CMMT_CMYK, 255, 0, 0, 0);
        if (e.L > 50 && k == in_row - 1) add_object(x + 324, y, 35, 260, CMMT_CMYK, 255, 0, 0, 0);
      }
    }
    for (int j = 0; j < 26; ++j) {
      const char letter[2] = {static_cast<char>('A' + j), 0};
      add_text(x0 + 150 + 324 * j, y0 - 150, 150, letter, x0);
    }
    const int32_t w = 26 * 324 / 14;
    for (int k = 0; k < 14; ++k)
      add_lab_patch(x0 + w * k, y0 + 260 * rows + 260, w, 260, colour_bar[k].L, colour_bar[k].a, colour_bar[k].b, 0, 0);
  } else {
    set_rotation(0);
    add_object(118, 0, 512, 335, CMMT_CMYK, 255, 0, 0, 0, CMMT_BARS);
    // The 14 bars share the width of 18 patches less 275, half a patch: 9643 / 14 gives 688 each.
    const int32_t w = (18 * 551 - 275) / 14;
    for (int k = 0; k < 14; ++k)
      add_lab_patch(728 + k * w, 0, w, 335, colour_bar[k].L, colour_bar[k].a, colour_bar[k].b, 0, 0);
    add_object(18 * 551 + 551, 0, 512, 335, CMMT_CMYK, 255, 0, 0, 0, CMMT_BARS);
    print_driver_info(options, rows * 512 + 473);
    add_text(0, rows * 512 + 1497, 100, ".", 0);
    for (int r = 0; r < rows; ++r) {
      const int32_t y = 512 * r;
      const bool even = r % 2 == 0;
      add_object(even ? 118 : 18 * 551 + 118 + 433, y + 492, 512, 335, CMMT_CMYK, 255, 0, 0, 0, CMMT_BARS);
      // Odd rows start 275 units further left, about half the patch width of 551, and the octagons
      // are 650 high on a row pitch of 512, so neighbouring rows interlock. The bars change sides
      // with the row, left on even rows and right on odd ones.
      const int32_t start = even ? 118 + 610 : 118 + 335;
      const int in_row = r == rows - 1 ? count - per_row * r : per_row;
      for (int k = 0; k < in_row; ++k) {
        const evaluation_record &e = ref[per_row * r + k];
        add_lab_patch(start + 551 * k, y + 335, 551, 650, e.L, e.a, e.b, 0, 1);
      }
    }
  }
  rc = print_page();
  const int e = end_chart_page();
  // The normal layout leaves rotation on, so it is switched off for whatever is printed next.
  set_rotation(0);
  g_support->memfree(patches);
  // Clearing the pointer and the count keeps later code from using or freeing the released buffer
  // again.
  patches = nullptr;
  patch_count = 0;
  return rc ? rc : e;
}

int cmmtarget::print_lab_test(chart_options *) {
  int rc = begin_chart_page(0, 64);
  if (rc) return rc;
  set_rotation(0);
  print_driver_info(nullptr, 0);
  static const int lightness[4] = {20, 40, 60, 80};
  for (int g = 0; g < 4; ++g) {
    // Four grids in two columns and two rows, one per lightness. Within a grid a rises to the
    // right and b downwards, from -30 to 30; patches of 250 on a pitch of 300 leave 50 units for
    // the label.
    const int32_t gx = g % 2 ? 2600 : 100, gy = g / 2 ? 2600 : 300;
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j)
        add_lab_patch(gx + 300 * i, gy + 300 * j, 250, 250, lightness[g], -30 + 10 * i, -30 + 10 * j, 1, 0);
  }
  // y of the row, then a and b: a neutral scale from L 0 to 100 and four scales shifted by 5 along
  // one axis.
  static const int offsets[5][3] = {{4800, 0, 0}, {5200, -5, 0}, {5600, 5, 0}, {6000, 0, -5}, {6400, 0, 5}};
  for (const auto &o : offsets)
    for (int n = 0; n <= 10; ++n) add_lab_patch(100 + 359 * n, o[0], 324, 260, 10 * n, o[1], o[2], 1, 0);
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

int cmmtarget::print_info_page(chart_options *) {
  set_chart_color_params(100);
  int rc = begin_chart_page(0, 0);
  if (rc) return rc;
  set_rotation(0);
  const measured_patches_record *m = access->get_measured_patches();
  // A missing record counts as no patches, and at most 32 are shown: at 245 units each they end at
  // 7870.
  const int count = m ? (m->count < 32 ? m->count : 32) : 0;
  g_os->printlogfile("num_measured=%d", count);
  for (int i = 0; i < count; ++i) {
    const int32_t x = 30 + 245 * i;
    const reference_patch &first = m->measured[i], &second = m->printed[i];
    // The six inks of a patch overprint in one place, the measured set in the upper row and the
    // printed set directly below it.
    for (int c = 0; c < 6; ++c) {
      add_object(x, 3300, 245, 300, CMMT_INK8_CURVE, 0, c, first.ink[c], 0);
      add_object(x, 3600, 245, 300, CMMT_INK8_CURVE, 0, c, second.ink[c], 0);
    }
    char text[48];
    snprintf(text, sizeof text, "%d,%d,%d", first.lab[0], first.lab[1], first.lab[2]);
    add_text(x, 3250, 50, text, x);
  }
  for (int k = 0; k < 19; ++k)
    add_lab_patch(30 + 245 * k, 3900, 245, 300, info_patches[k][0], info_patches[k][1], info_patches[k][2], 1, 0);
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}
