// The profile targets: a patch table separated into the printer's inks and printed as
// direct ink values, with row and column labels, marker bars for a scanning instrument,
// the chart label that names the table and the chart header with the chart code.
#include <cstring>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"

namespace {

// The values index words[] in print_profile_chart, so an entry added or moved here has to move
// there too.
enum { TYPE_STANDARD, TYPE_HQ, TYPE_CD, TYPE_HPZ, TYPE_GREY };

// Rounds up, so a part-filled row or page still counts: 100 patches at 26 per row give (100 + 25)
// / 26 = 4 rows. A divisor of zero or less gives 0.
int ceil_div(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

bool multi_ink_code(int code) {
  static const int codes[] = {13, 14, 15, 19, 20, 21, 23, 24, 27, 31, 32};
  for (int c : codes)
    if (c == code) return true;
  return false;
}

}  // namespace

// Turns the order number into the twelve K levels of the code column that print_profile_large
// prints. Digits are taken from the first 8 characters, at most 6 of them, and fill the number
// from the left: "12-34" becomes 123400. A null order number gives 0.
int32_t cmmtarget::order_code(const char *order_number, int levels[12]) {
  char digits[7] = "000000";
  int n = 0;
  for (int i = 0; i < 8 && order_number && order_number[i] && n < 6; ++i)
    if (order_number[i] >= '0' && order_number[i] <= '9') digits[n++] = order_number[i];
  int32_t number = 0;
  for (int i = 0; i < 6; ++i) number = number * 10 + (digits[i] - '0');
  static const int group_level[4] = {0, 32, 96, 255};
  levels[0] = 96;
  // Each pair of bits picks one of four levels, the lowest pair going to levels[11]. Number 27 is
  // 1, 2, 3 in base 4, so levels[9] = 32, levels[10] = 96 and levels[11] = 255. Six digits stay
  // below 2^20, so levels[1] is always 0, and levels[0] keeps its fixed 96.
  for (int k = 0; k <= 10; ++k) levels[(22 - 2 * k) / 2] = group_level[(number >> (2 * k)) & 3];
  g_os->printlog_text("barcode string=");
  g_os->printlog_text(digits);
  g_os->printlogfile(" number=%d", number);
  return number;
}

// a patch's separated channel values as kind-6 objects; the separated K + C + M into ksum
void cmmtarget::add_separated(int32_t x, int32_t y, int32_t w, int32_t h, const cmmtarget_patch &p, int32_t limit,
                              int32_t seps, int shape, int32_t *ksum) {
  chart_inks inks = {};
  inks.k = p.v[0], inks.c = p.v[1], inks.m = p.v[2], inks.y = p.v[3], inks.lc = p.v[4], inks.lm = p.v[5];
  int32_t v[ACCESS_MAX_CHANNELS];
  separate_patch(&inks, p.v[6], limit, seps, v);
  // Summed after separate_patch, which works on inks in place, so the callers judge lightness by
  // the limited inks and not by the table's values.
  if (ksum) *ksum = inks.k + inks.c + inks.m;
  const channelinfo *info = access->get_channelinfo();
  add_ink_values(x, y, w, h, v, info ? info->numchannels : 0, shape);
}

// Chooses the chart type, ink limit and patch table, opens the first page and hands over to one of
// four layout methods. Those end that page themselves and begin only the further ones.
int cmmtarget::print_profile_chart(chart_options *options) {
  static const char *const words[5] = {"qvprofile", "hqprofile", "cdprofile", "hpzprofile", "greyprofile"};
  int type = TYPE_STANDARD;
  for (int t = 0; t < 5; ++t)
    if (strcmp(current_command, words[t]) == 0) type = t;
  // The paper class wins over the command word, so a chart on this paper gets the CD layout
  // whichever command was given.
  if (options && options->paper_class == 95) {
    g_os->printlogfile("cmmtarget::print_profile_quillverse: paper_class == PAPER_CLASS_CD");
    type = TYPE_CD;
  }
  int rc = access->complete_pageinfo();
  if (rc) return rc;
  const pageinfo &pg = access->page;
  const bool large = (type == TYPE_STANDARD || type == TYPE_HQ || type == TYPE_GREY) && pg.width >= 8000 &&
                     pg.height >= 10000;

  // the first page; the printer's inks are known once it began
  const int32_t limit_option = options ? options->ink_limit : 0;
  access->set_match_override(limit_option);
  rc = begin_chart_page(1, 65);
  if (rc) return rc;
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  const int code = info ? info->curve_format : 0;
  // These ink sets keep the high-quality level even for the standard chart; with other sets the
  // standard chart clears it, in the options as well.
  const bool hq_sets = (n == 5 && (code == 16 || code == 25)) || (n == 6 && code == 26);
  const int32_t mode = options ? options->hq_mode : 0;
  if (type == TYPE_STANDARD && !hq_sets) {
    hq_level = 0;
    separation_flags = 0;
    if (options) options->hq_mode = 0;
  } else {
    // The low two bits are the level, the next two the separation flags: mode 6 gives level 2 and
    // flags 4. A level of 0 is raised to 1 below and written back, so mode 4 becomes 5.
    hq_level = mode & 3;
    separation_flags = mode & 12;
    if (!hq_level) {
      hq_level = 1;
      if (options) options->hq_mode = (mode & ~3) | 1;
    }
  }
  // Without a limit in the options, sets of fewer than four channels get 300 percent and the
  // others 250. The result is stored back, so the options passed on to print_driver_info hold the
  // limit in use.
  int32_t limit = limit_option ? limit_option : (n < 4 ? 300 : 250);
  if (options) options->ink_limit = limit;
  // Starts as the channel count and changes only if print_profile_quillverse knows the ink set.
  // That call also prepares the engine, so it has to come before the first patch is separated.
  int32_t seps = n;
  print_profile_quillverse(limit, &seps);
  rc = alloc();
  // The page is already open here, so a failed allocation has to end it before returning.
  if (rc) {
    end_chart_page();
    return rc;
  }

  // the table
  char label = 0;
  int wide = 0, per_row = 26;
  const bool hq = type == TYPE_HQ || type == TYPE_GREY;
  if (pg.width < 6001 || pg.height < 8001) small_layout = 1;
  if (type == TYPE_CD) {
    label = 'C', per_row = 8;
  } else if (type == TYPE_HPZ) {
    label = 'Z', wide = pg.width >= 24000, per_row = wide ? 39 : 18;
  } else if (hq) {
    label = small_layout ? 'H' : type == TYPE_GREY ? 'I' : 'G';
    per_row = small_layout ? 18 : 30;
  } else {
    // The order of the tests matters: code 13 has a separation count of 8 and takes table '8' by
    // its code, while code 11 counts 4 separations on six channels and takes table '4'.
    label = seps == 3 ? '3' : multi_ink_code(code) ? '8' : seps == 4 ? '4' : '6';
  }
  patch_count = profile_table(label, wide, patches, CMMTARGET_PATCHES);
  // Replaces the 26 or 18 patches per row set above, so it must precede the division into
  // patch_rows.
  if (small_layout && type != TYPE_CD && type != TYPE_HPZ) {
    layout_width = 4150, rows_per_page = 15, per_row = small_patches_per_row;
  }
  const char name[2] = {label, 0};
  if (large) {
    rc = print_profile_large(options, name, limit, seps);
  } else {
    patch_rows = ceil_div(patch_count, per_row);
    if (type == TYPE_CD)
      rc = print_profile_cd(limit, seps);
    else if (type == TYPE_HPZ)
      rc = print_profile_hpz(options, per_row, limit, seps);
    else
      rc = print_profile_pages(options, name, per_row, hq, limit, seps);
  }
  g_support->memfree(patches);
  patches = nullptr;
  return rc;
}

// Prints the table row by row over as many pages as needed. The first page is already open on
// entry, so begin_chart_page is called only from the second page on.
int cmmtarget::print_profile_pages(chart_options *options, const char *label, int32_t per_row, int hq, int32_t limit,
                                   int32_t seps) {
  const int32_t pages = ceil_div(patch_rows, rows_per_page);
  const int32_t x0 = small_layout ? 650 : 950, y0 = 150;
  int32_t pitch = 307, width = 307;
  if (small_layout) width = 252;
  else if (per_row == 30) pitch = width = 297;
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  int rc = 0;
  int32_t next = 0, row_number = 0;
  for (int32_t page = 0; page < pages && !rc; ++page) {
    if (page) {
      rc = begin_chart_page(1, 65);
      if (rc) break;
    }
    set_rotation(0);
    print_driver_info(options, 0);
    set_rotation(1);
    // The last page takes what is left: 40 rows at 15 per page print as 15, 15 and 10.
    const int32_t rows = patch_rows - page * rows_per_page < rows_per_page ? patch_rows - page * rows_per_page
                                                                             : rows_per_page;
    // Rows are placed from the highest y down while next and row_number count up, so the first
    // patches of a page lie farthest from y0.
    for (int32_t r = rows - 1; r >= 0; --r) {
      const int32_t y = y0 + 255 * r;
      ++row_number;
      if (!small_layout) {
        char text[16];
        snprintf(text, sizeof text, "%d", row_number);
        add_text(x0 - 600, y + 100, 150, text, x0 - 600);
      }
      for (int32_t k = 0; k < per_row && next < patch_count; ++k, ++next) {
        const int32_t x = x0 + pitch * k;
        int32_t ksum = 0;
        add_separated(x, y, width, 255, patches[next], limit, seps, CMMT_RECT, &ksum);
        // A light patch at the end of a row hardly stands out from the paper, so a black bar 35
        // wide marks its outer edge. The test on the last patch covers a table that ends in
        // mid-row.
        if (ksum <= 69) {
          if (k == 0) add_object(x - 35, y, 35, 255, CMMT_CMYK, 255, 0, 0, 0);
          if (k == per_row - 1 || next == patch_count - 1) add_object(x + width, y, 35, 255, CMMT_CMYK, 255, 0, 0, 0);
        }
      }
    }
    const int32_t below = y0 + 255 * rows;
    if (n >= 4 && !hq_level) {
      static const int first[6] = {0, 25, 30, 31, 31, 31};
      static const int labels[17] = {0, 10, 20, 30, 40, 50, 0, 32, 45, 55, 63, 71, 77, 84, 89, 95, 100};
      for (int32_t j = 0; j < 17 && j < per_row; ++j) {
        const int32_t x = x0 + 342 * j;
        int k_value, cmy;
        if (j < 6) {
          k_value = 255, cmy = first[j];
        } else {
          k_value = 8;
          // The overprint grows by 10 percent a step but stops at a third of the ink limit: with
          // limit 250 step 14 has 80 percent, and steps 15 and 16 stay at 83, or 211 of 255.
          const int share = limit / 3 < 10 * (j - 6) ? limit / 3 : 10 * (j - 6);
          cmy = share * 255 / 100;
        }
        // K and the three colours start at the same y but differ in height, so one half of each
        // field shows the overprint and the other half the taller part alone.
        add_object(x, below + 10, 342, j < 6 ? 255 : 127, CMMT_INK8_CURVE, 0, 0, k_value, 0);
        for (int c = 1; c <= 3; ++c) add_object(x, below + 10, 342, j < 6 ? 127 : 255, CMMT_INK8_CURVE, 0, c, cmy, 0);
        char text[16];
        snprintf(text, sizeof text, "%d", labels[j]);
        add_text(x, below + 265, 100, text, x);
      }
    }
    if (!small_layout) {
      for (int32_t j = 0; j < per_row; ++j) {
        // Letters start again after Z: in a row of 30 the last four columns are A to D.
        const char letter[2] = {static_cast<char>('A' + j % 26), 0};
        add_text(x0 + 150 + pitch * j, below + 415, 150, letter, x0);
      }
      add_text(x0 - 300, below + 415, 150, label, x0 - 300);
    }
    rc = print_page();
    // The page is ended even if printing failed, and the first error is the one returned.
    const int e = end_chart_page();
    if (!rc) rc = e;
  }
  set_rotation(0);
  (void)hq;
  return rc;
}

int cmmtarget::print_profile_cd(int32_t limit, int32_t seps) {
  set_rotation(0);
  const int32_t x0 = 180, y0 = 320;
  int32_t next = 0;
  for (int32_t r = patch_rows - 1; r >= 0; --r) {
    const int32_t y = y0 + 255 * r;
    for (int32_t k = 0; k < 8 && next < patch_count; ++k, ++next) {
      // Moves the left and right four patches of the middle rows apart to leave the hub of the
      // disc free. In rows 6 to 9 the left group ends at 1228 and the right one starts at 1842 + 4
      // * 307 = 3070.
      int32_t s = 921;
      if (r == 4 || r == 5 || r == 10 || r == 11) s = k < 4 ? 153 : 1688;
      else if (r >= 6 && r <= 9) s = k < 4 ? 0 : 1842;
      const int32_t x = x0 + s + 307 * k;
      int32_t ksum = 0;
      add_separated(x, y, 307, 255, patches[next], limit, seps, CMMT_RECT, &ksum);
      if (ksum <= 69) {
        if (k == 0) add_object(x - 35, y, 35, 255, CMMT_CMYK, 255, 0, 0, 0);
        if (k == 7 || next == patch_count - 1) add_object(x + 307, y, 35, 255, CMMT_CMYK, 255, 0, 0, 0);
      }
    }
  }
  const int rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

int cmmtarget::print_profile_hpz(chart_options *options, int32_t per_row, int32_t limit, int32_t seps) {
  set_rotation(0);
  const int32_t x0 = 118, W = per_row * 551;
  const int32_t rows = patch_rows;
  add_object(118, 0, 512, 335, CMMT_CMYK, 255, 0, 0, 0, CMMT_BARS);
  // Sixteen fields show the combinations of the first four channels, bit c of j switching channel
  // c on: field 5 prints channels 0 and 2, field 0 stays blank.
  const int32_t id_w = (W - 275) / 16;
  for (int j = 0; j < 16; ++j)
    for (int c = 0; c < 4; ++c)
      if (j & (1 << c)) add_object(728 + j * (W - 275) / 16, 0, id_w, 335, CMMT_INK8_CURVE, 0, c, 255, 0);
  add_object(W + 551, 0, 512, 335, CMMT_CMYK, 255, 0, 0, 0, CMMT_BARS);
  print_driver_info(options, rows * 512 + 473);
  add_text(0, rows * 512 + 1497, 100, ".", 0);
  int32_t next = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t y = r * 512;
    // Odd rows start 275 further left, about half the pitch of 551, so the octagons, 650 high on a
    // row pitch of 512, interlock. The bars change sides with the rows.
    const bool even = r % 2 == 0;
    add_object(even ? 118 : 118 + W + 433, y + 492, 512, 335, CMMT_CMYK, 255, 0, 0, 0, CMMT_BARS);
    const int32_t start = x0 + (even ? 610 : 335);
    for (int32_t k = 0; k < per_row && next < patch_count; ++k, ++next)
      add_separated(start + 551 * k, y + 335, 551, 650, patches[next], limit, seps, CMMT_OCTAGON);
  }
  const int rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

// Fills the table column by column, 29 columns to a page, with a column of code fields after the
// last patch column.
int cmmtarget::print_profile_large(chart_options *options, const char *label, int32_t limit, int32_t seps) {
  const int32_t rows = hq_level ? 30 : 26;
  const int32_t columns = ceil_div(patch_count, rows);
  const int32_t pages = ceil_div(columns, 29);
  int levels[12];
  order_code(options ? options->order_number : "", levels);
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  const int u = n >= 10 ? 1 : n >= 7 ? 2 : n >= 5 ? 3 : 4;
  int rc = 0;
  for (int32_t page = 0; page < pages && !rc; ++page) {
    if (page) {
      rc = begin_chart_page(1, 65);
      if (rc) break;
    }
    set_rotation(0);
    print_driver_info(options, 0);
    add_object(500, 1303, 6844, 236, CMMT_CMYK, 255, 0, 0, 0);
    for (int32_t l = 0; l < rows; ++l) {
      // The diamonds share the centre line of their patch row: 2306 + 59 equals 2247 + 118.
      add_object(106, 2306 + 236 * l, 197, 118, CMMT_CMYK, 255, 0, 0, 0, CMMT_DIAMOND);
      add_object(7541, 2306 + 236 * l, 197, 118, CMMT_CMYK, 255, 0, 0, 0, CMMT_DIAMOND);
    }
    const int32_t cols = columns - 29 * page < 29 ? columns - 29 * page : 29;
    for (int32_t j = 0; j < cols; ++j) {
      const int32_t x = 500 + 236 * j;
      for (int32_t l = 0; l < rows; ++l) {
        // Patches run down a column first: page 1, column 0, row 5 with 26 rows is patch 29 * 26 +
        // 5 = 759.
        const int32_t index = (29 * page + j) * rows + l;
        if (index >= patch_count) break;
        int32_t ksum = 0;
        add_separated(x, 2247 + 236 * l, 236, 236, patches[index], limit, seps, CMMT_RECT, &ksum);
        if (ksum < 70 && l == 0) add_object(x, 2212, 236, 35, CMMT_CMYK, 255, 0, 0, 0);
        if (ksum < 70 && l == rows - 1) add_object(x, rows * 236 + 2247, 236, 35, CMMT_CMYK, 255, 0, 0, 0);
      }
      char text[16];
      snprintf(text, sizeof text, "%d", j + 1);
      add_text(570 + 236 * j, rows * 236 + 2282, 80, text, 570 + 236 * j);
    }
    // the code column: K levels in the even rows to 22, channel wedges in the others
    const int32_t cx = 500 + 236 * cols;
    for (int32_t l = 0; l <= 22; l += 2) add_object(cx, 2247 + 236 * l, 236, 236, CMMT_CMYK, levels[l / 2], 0, 0, 0);
    int channel = 0, value = 255, used = 0;
    // The fields the levels leave free are filled from the last row backwards. With 26 rows there
    // are 14, so a four-channel set at four steps each runs out after the second step of channel
    // 3.
    for (int32_t l = rows - 1; l >= 0; --l) {
      if (l <= 22 && l % 2 == 0) continue;
      add_object(cx, 2247 + 236 * l, 236, 236, CMMT_INK8_CURVE, 0, channel, value, 0);
      value /= 2;
      if (++used == u) {
        used = 0, value = 255;
        // Once every channel had its wedge, the fields left over repeat from channel 1, without
        // channel 0.
        if (++channel >= n) channel = n > 1 ? 1 : 0;
      }
    }
    add_text(570 + 236 * cols, rows * 236 + 2282, 150, label, 570 + 236 * cols);
    rc = print_page();
    const int e = end_chart_page();
    if (!rc) rc = e;
  }
  return rc;
}
