// Per-page set-up of the colour and ink tables: the colour-match grid copy and its
// missing levels, the colour parameters, the linearisation mode and the curves, and
// the colour engine's grid generation.
#include "core/raster/table.h"

#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// One hook serves all table_class objects. It is null until table_set_profile_generator installs a
// function, and until then generate_profile gives up with RES_NO_MEMORY, so install it before
// set_curves runs on a page that needs matching.
table_profile_generator g_generator = nullptr;

// Brings a count read from a record into 0..max, so a negative count becomes an empty list rather
// than a bad index.
inline int clamp_count(int n, int max) { return n < 0 ? 0 : n > max ? max : n; }

// grid index of level (r, g, b): the grid is stored reversed, index 0 is level 16, 16, 16
inline int level_index(int r, int g, int b) { return 4912 - (289 * r + 17 * g + b); }

// Integer mean with halves rounded up, for sums that are not negative: 5 over 2 gives (5 + 1) / 2
// = 3, and 20 over 8 gives (20 + 4) / 8 = 3.
inline int mean_half_up(int sum, int n) { return (sum + n / 2) / n; }

}  // namespace

void table_set_profile_generator(table_profile_generator generator) { g_generator = generator; }
table_profile_generator table_get_profile_generator() { return g_generator; }

// Percentages start at 100, which leaves a value unchanged where set_curves multiplies by it.
// Fields not named here stay 0 from the memset, among them ucr_override, so the UCR settings of
// the curve record apply by default.
void table_class::default_color_params(color_params *p) {
  memset(p, 0, sizeof *p);
  p->match_on = 1;
  p->brightness = p->contrast = p->gamma = p->ink = 100;
  p->yellow = p->magenta = p->cyan = p->black = 100;
  p->bw_threshold = 50;
  p->weight_red = 30;
  p->weight_green = 59;
  p->weight_blue = 11;
  p->enable_yellow = p->enable_magenta = p->enable_cyan = p->enable_black = 1;
  p->extra_saturation = p->extra_gamma = 100;
  // intent 0 is "no-correction", which turns the table into a linearisation-only one
  p->profile.intent = 1;
}

// The pointers must start out null: alloc_storage reads null as "not allocated yet" and
// free_storage as "nothing to free".
table_class::table_class() {
  memset(&table, 0, sizeof table);
  memset(grid, 0, sizeof grid);
  memset(grey_table, 0, sizeof grey_table);
  memset(lab_preview, 0, sizeof lab_preview);
  curves = nullptr;
  default_color_params(&params);
  disable_switch = 0;
  memset(weight, 0, sizeof weight);
  bw_threshold = 2047;
  userbrightness = nullptr;
  memset(tables, 0, sizeof tables);
  flags = 0;
  kind4 = 0;
  memset(&preview, 0, sizeof preview);
  path = PATH_NONE;
  grid_mode = GRID_NONE;
  cmyk = 0;
  format = 0;
  nchannels = 0;
  grid_nchannels = 0;
  logged_unsupported = 0;
  memset(rgb_axis, 0, sizeof rgb_axis);
  packed_grid = nullptr;
}

table_class::~table_class() { free_storage(); }

// Releases the page's buffers and can be called repeatedly, because each pointer is nulled once
// freed; end_page followed by the destructor is such a case. The curve record is not freed, since
// this class only borrows it.
void table_class::free_storage() {
  auto drop = [](void *&p) {
    if (p) g_support->memfree(p);
    p = nullptr;
  };
  for (int c = 0; c < TABLE_CHANNELS; ++c) {
    drop(reinterpret_cast<void *&>(grid[c]));
    drop(reinterpret_cast<void *&>(grey_table[c]));
    // planes and preview are second pointers to the buffers just freed, so they are cleared but
    // not freed again.
    table.planes[c] = nullptr;
  }
  for (int k = 0; k < 3; ++k) {
    drop(reinterpret_cast<void *&>(lab_preview[k]));
    table.preview[k] = nullptr;
  }
  for (int k = 0; k < 3; ++k) drop(reinterpret_cast<void *&>(weight[k]));
  drop(reinterpret_cast<void *&>(userbrightness));
  for (int k = 0; k < TABLE_POINTERS; ++k) drop(reinterpret_cast<void *&>(tables[k]));
  drop(reinterpret_cast<void *&>(packed_grid));
  path = PATH_NONE;
}

void table_class::end_page() {
  free_storage();
  curves = nullptr;
}

// Fills in only the pointers that are still null, and zeroes each new buffer. On failure it
// returns at once and keeps what it already got; the next free_storage releases that part.
int table_class::alloc_storage() {
  auto get = [](uint32_t bytes, const char *name) -> void * {
    void *p = g_support->newmem(bytes, name);
    if (p) memset(p, 0, bytes);
    return p;
  };
  // Grid planes exist only for the page's own channels, so loops over grid[] must stop at
  // grid_nchannels. The grey, gamma and UCR tables below cover all TABLE_CHANNELS.
  for (int c = 0; c < grid_nchannels; ++c) {
    if (!grid[c] && !(grid[c] = static_cast<uint16_t *>(get(TABLE_GRID_ENTRIES * 2, "table_class::alloc_storage(table.data)"))))
      return RES_NO_MEMORY;
    table.planes[c] = grid[c];
  }
  // grey tables for every channel: the grey path writes all output channels
  for (int c = 0; c < TABLE_CHANNELS; ++c)
    if (!grey_table[c] &&
        !(grey_table[c] = static_cast<uint16_t *>(get(TABLE_CURVE_SIZE * 2, "table_class::alloc_storage(table.grey_table)"))))
      return RES_NO_MEMORY;
  for (int k = 0; k < 3; ++k) {
    if (!lab_preview[k] &&
        !(lab_preview[k] = static_cast<int16_t *>(get(TABLE_GRID_ENTRIES * 2, "table_class::alloc_storage(table.lab_preview)"))))
      return RES_NO_MEMORY;
    table.preview[k] = lab_preview[k];
  }
  for (int c = 0; c < TABLE_CHANNELS; ++c) {
    // One pointer array holds two sets of curves: the gamma table of channel c is at c and its UCR
    // table at 24 + c, so channel 3 uses slots 3 and 27.
    if (!tables[c] && !(tables[c] = static_cast<uint16_t *>(get(TABLE_CURVE_SIZE * 2, "table_class::alloc_storage(gamma_table)"))))
      return RES_NO_MEMORY;
    if (!tables[24 + c] &&
        !(tables[24 + c] = static_cast<uint16_t *>(get(TABLE_CURVE_SIZE * 2, "table_class::alloc_storage(ucr_table)"))))
      return RES_NO_MEMORY;
  }
  static const char *const names[4] = {"table_c::alloc_s(userbrightness_table)", "table_c::alloc_s(weightred_table)",
                                       "table_c::alloc_s(weightgreen_table)", "table_c::alloc_s(weightblue_table)"};
  if (!userbrightness && !(userbrightness = static_cast<uint16_t *>(get(TABLE_CURVE_SIZE * 2, names[0]))))
    return RES_NO_MEMORY;
  for (int k = 0; k < 3; ++k)
    if (!weight[k] && !(weight[k] = static_cast<uint16_t *>(get(TABLE_CURVE_SIZE * 2, names[k + 1]))))
      return RES_NO_MEMORY;
  return RES_OK;
}

// Starts a page and has to come before set_color_params and set_curves, which read and change the
// table copied here. A null header is refused before anything is freed, so the previous page's
// tables survive that case.
int table_class::set_colormatch_table(const matchtable *header, uint32_t page_flags) {
  if (!header) return RES_BAD_DATA;
  // a new page: drop the previous page's tables first
  free_storage();
  table = *header;
  flags = page_flags;
  table.work = 0;
  // The struct copy also brought over the header's plane pointers. They are cleared so that table
  // refers only to storage of this object, which alloc_storage hooks up; the source data is read
  // through header from here on.
  for (int c = 0; c < TABLE_CHANNELS; ++c) table.planes[c] = nullptr;
  for (int k = 0; k < 3; ++k) table.preview[k] = nullptr;
  kind4 = 0;
  logged_unsupported = 0;
  // Checked before allocation because the per-channel arrays have TABLE_CHANNELS slots. The old
  // storage is already gone at this point, so a refused page leaves no tables behind.
  if (table.numchannels > TABLE_CHANNELS) {
    g_os->errormessage("table_class::set_colormatch_table: too many channels (%d)", table.numchannels);
    return RES_BAD_DATA;
  }
  grid_nchannels = table.numchannels;
  if (int rc = alloc_storage()) return rc;

  // No grid is copied for these pages and the planes stay zeroed. A profile chart also turns
  // matching off here; set_color_params repeats that, because it overwrites params with the job's
  // record.
  if (table.kind == 0 || (flags & TABLE_PROFILE_CHART)) {
    table.type = 1;
    if (flags & TABLE_PROFILE_CHART) params.match_on = 0;
    return RES_OK;
  }
  // These kinds also keep a zeroed grid for now. set_curves calls generate_profile for them later,
  // if matching is on and the curves are not of a simple kind.
  if (table.kind >= 2 && table.kind <= 4) return RES_OK;

  // the description's grid: one stored entry per present grid point, red slowest
  int next = 0;
  for (int r = 0; r <= 16; ++r)
    for (int g = 0; g <= 16; ++g)
      for (int b = 0; b <= 16; ++b) {
        // The source is packed: next advances only for points whose three levels are all present,
        // and one level list serves all three axes. With levels 0, 8 and 16 present there are 27
        // entries, and entry 13 is (8, 8, 8), which goes to grid index 4912 - 307 * 8 = 2456.
        if (!header->level_present[r] || !header->level_present[g] || !header->level_present[b]) continue;
        int at = level_index(r, g, b);
        // A channel without a source plane keeps its zeroes.
        for (int c = 0; c < grid_nchannels; ++c)
          if (header->planes[c]) grid[c][at] = header->planes[c][next];
        ++next;
      }
  fill_missing_levels();
  return RES_OK;
}

// Interpolates the absent grid points in place, halving the spacing from 8 to 4 to 2. Levels 0, 8
// and 16 are never filled in, so the header has to supply them. Points that were supplied are left
// untouched.
void table_class::fill_missing_levels() {
  const uint8_t *present = table.level_present;
  auto missing = [present](int r, int g, int b) { return !present[r] || !present[g] || !present[b]; };
  for (int c = 0; c < grid_nchannels; ++c) {
    uint16_t *q = grid[c];
    auto at = [q](int r, int g, int b) -> int { return q[level_index(r, g, b)]; };
    // The coarse-to-fine order matters because each round reads what the one before wrote: (0, 0,
    // 4) is the mean of (0, 0, 0) and (0, 0, 8), and the next round uses it for (0, 0, 2). Within
    // a round, edges, faces and bodies read only coarse points, so they don't depend on each
    // other.
    for (int s = 8; s >= 2; s /= 2) {
      int h = s / 2;
      // edges: two coordinates on the coarse grid, the third halfway
      for (int u = 0; u <= 16; u += s)
        for (int v = 0; v <= 16; v += s)
          for (int w = h; w < 16; w += s) {
            if (missing(u, v, w)) q[level_index(u, v, w)] = static_cast<uint16_t>(mean_half_up(at(u, v, w - h) + at(u, v, w + h), 2));
            if (missing(u, w, v)) q[level_index(u, w, v)] = static_cast<uint16_t>(mean_half_up(at(u, w - h, v) + at(u, w + h, v), 2));
            if (missing(w, u, v)) q[level_index(w, u, v)] = static_cast<uint16_t>(mean_half_up(at(w - h, u, v) + at(w + h, u, v), 2));
          }
      // faces: one coordinate on the coarse grid, two halfway
      for (int u = 0; u <= 16; u += s)
        for (int v = h; v < 16; v += s)
          for (int w = h; w < 16; w += s) {
            // coarse axis red (the slowest): the diagonal rule on the g = b line
            if (missing(u, v, w)) {
              // On the g = b line only the two corners on that line count. With corners 0, 100,
              // 100 and 400 the centre becomes (0 + 400) / 2 = 200, where four corners would give
              // 150. The other two face directions below use all four corners.
              int m = v == w ? mean_half_up(at(u, v - h, w - h) + at(u, v + h, w + h), 2)
                             : mean_half_up(at(u, v - h, w - h) + at(u, v - h, w + h) + at(u, v + h, w - h) + at(u, v + h, w + h), 4);
              q[level_index(u, v, w)] = static_cast<uint16_t>(m);
            }
            if (missing(v, u, w))
              q[level_index(v, u, w)] = static_cast<uint16_t>(
                  mean_half_up(at(v - h, u, w - h) + at(v - h, u, w + h) + at(v + h, u, w - h) + at(v + h, u, w + h), 4));
            if (missing(v, w, u))
              q[level_index(v, w, u)] = static_cast<uint16_t>(
                  mean_half_up(at(v - h, w - h, u) + at(v - h, w + h, u) + at(v + h, w - h, u) + at(v + h, w + h, u), 4));
          }
      // bodies: all three halfway
      for (int r = h; r < 16; r += s)
        for (int g = h; g < 16; g += s)
          for (int b = h; b < 16; b += s) {
            if (!missing(r, g, b)) continue;
            int m;
            if (r == g && g == b) {
              // Points on the grey axis are averaged from their two grey neighbours alone, so the
              // coloured corners of the cell don't shift the neutrals.
              m = mean_half_up(at(r - h, g - h, b - h) + at(r + h, g + h, b + h), 2);
            } else {
              int sum = 0;
              // A step of 2 * h makes each offset take just the values -h and +h, which visits the
              // eight corners of the cell.
              for (int dr = -h; dr <= h; dr += 2 * h)
                for (int dg = -h; dg <= h; dg += 2 * h)
                  for (int db = -h; db <= h; db += 2 * h) sum += at(r + dr, g + dg, b + db);
              m = mean_half_up(sum, 8);
            }
            q[level_index(r, g, b)] = static_cast<uint16_t>(m);
          }
    }
  }
}

// Takes the job's settings and adapts them to the page, so set_colormatch_table must have run:
// kind and flags are read here, and kind and type may change. A null record leaves the current
// settings alone.
void table_class::set_color_params(const color_params *p) {
  if (!p) return;
  params = *p;
  // a profile chart prints without matching whatever the job's record says
  if (table.kind == 0 || table.kind > 4 || (flags & TABLE_PROFILE_CHART)) params.match_on = 0;
  // This comes after the test on kind, so intent 0 does not itself switch matching off. Kind 4
  // then makes set_curves take the channel ranges from the ends of the measured lists.
  if (params.profile.intent == 0) table.kind = 4;
  // Without matching, the override makes set_curves pass 75, 75, 100 and 0 to build_ucr_table in
  // place of the curve record's own UCR values.
  if (!params.match_on) {
    table.type = 1;
    params.ucr_override = 1;
    params.ucr_value = 75;
  }
  if (!params.enable_yellow && !params.enable_magenta && !params.enable_cyan && !params.enable_black) {
    // nothing may be suppressed entirely
    params.enable_yellow = params.enable_magenta = params.enable_cyan = params.enable_black = 1;
    disable_switch = 0;
  } else if (!params.enable_yellow) {
    // The outcome of the three branches is that disable_switch is 1 when some, but not all, of the
    // four inks are off.
    disable_switch = 1;
  } else {
    disable_switch = (!params.enable_magenta || !params.enable_cyan || !params.enable_black) ? 1 : 0;
  }
}

void table_class::reset_color_params() {
  default_color_params(&params);
  disable_switch = 0;
}

int table_class::get_num_channels() const { return curves ? clamp_count(curves->numchannels, TABLE_CHANNELS) : 0; }
int table_class::get_dtf_mode() const { return curves ? curves->dtf_mode : 0; }
int table_class::get_dtf_white_mode() const { return curves ? curves->dtf_white_mode : 0; }

namespace {

// channel formats whose balance index 4 and 5 take the cyan and magenta balance
bool balance_extra(int format) {
  switch (format) {
    case 4: case 9: case 10: case 14: case 15: case 19: case 20: case 21: case 23: case 24: case 27: case 31: case 32:
      return true;
    default:
      return false;
  }
}

// A range with both ends at 0 counts as not supplied.
bool range_zero(const int32_t *r) { return r[0] == 0 && r[1] == 0; }

}  // namespace

// Works out the linearisation mode, builds the tables of each channel, runs the colour engine if
// needed and picks the path. It edits the record in place (saturation, ranges, density lists,
// linmode) and keeps the pointer, so the record must stay alive until end_page or the next
// set_curves.
int table_class::set_curves(channelcurves *cv) {
  if (!cv) return RES_BAD_DATA;
  // userbrightness comes from alloc_storage, so a null here means that set_colormatch_table has
  // not set up a page.
  if (!userbrightness) {
    g_os->errormessage("table_class::set_curves: no colour-match table set");
    return RES_BAD_DATA;
  }
  curves = cv;
  build_user_tables();
  if (cv->numchannels > TABLE_CHANNELS) {
    // the tables hold 12 channels; more cannot be printed
    g_os->errormessage("table_class::set_curves: too many channels");
    // Dropping the pointer makes the getters report 0 instead of describing the refused record.
    curves = nullptr;
    return RES_BAD_DATA;
  }
  const int n = cv->numchannels;
  nchannels = n;
  // bound the lists of the description's record to what they can hold
  for (int c = 0; c < n; ++c) {
    channelcurves_channel &ch = cv->channel[c];
    ch.density.count = static_cast<int16_t>(clamp_count(ch.density.count, ACCESS_CURVE_POINTS));
    ch.lvalues.count = static_cast<int16_t>(clamp_count(ch.lvalues.count, ACCESS_CURVE_POINTS));
    ch.hvalues.count = static_cast<int16_t>(clamp_count(ch.hvalues.count, ACCESS_CURVE_POINTS));
    ch.num_grey = static_cast<uint16_t>(clamp_count(ch.num_grey, ACCESS_GREY_POINTS));
  }

  // direct-to-film channels take the bits of dtf_mask in turn
  int bit = 0;
  for (int c = 0; c < n; ++c)
    if (cv->channel[c].dtf) {
      // Bits are counted over the direct-to-film channels only, not over channel numbers. With
      // such channels at 0, 2 and 3 and a mask of binary 101, channels 0 and 3 keep the mark and
      // channel 2 loses it.
      if (!((cv->dtf_mask >> bit) & 1)) cv->channel[c].dtf = 0;
      ++bit;
    }

  // saturation correction of small ink limits
  if (table.cmm_mode >= 90000 && table.cmm_mode <= 99999) {
    g_os->printlog("Nerovale correcting saturation from %d", cv->saturation);
    // The saturation must be computed before ink_limit is replaced. A limit of 250 leaves it
    // unchanged; a limit of 150 turns 100 into 400 * 100 / 500 = 80.
    cv->saturation = static_cast<uint16_t>((table.ink_limit + 250) * cv->saturation / 500);
    table.ink_limit = 400;
    table.max_ink = 400;
    g_os->printlogfile(" to %d", cv->saturation);
  } else {
    if (table.ink_limit < 150) {
      g_os->printlog("correcting saturation from %d", cv->saturation);
      // The limit is raised to 150 and the saturation lowered to make up for it: a limit of 100
      // turns 100 into 150 * 100 / 200 = 75. At 150 the formula would change nothing, so there is
      // no jump at the threshold.
      cv->saturation = static_cast<uint16_t>((table.ink_limit + 50) * cv->saturation / 200);
      table.ink_limit = 150;
      g_os->printlogfile(" to %d", cv->saturation);
    }
    if (table.max_ink < 150) table.max_ink = 150;
  }

  // which linearisation data are present for every channel
  cv->linpresent = 15;
  // Bits 1, 2, 4 and 8 stand for gamma, lab, density and hybrid data. The AND keeps a bit only if
  // all channels have it, so one channel without lab values rules out lab for the page.
  for (int c = 0; c < n; ++c) cv->linpresent &= cv->channel[c].present;
  if (!(flags & TABLE_PROFILE_CHART)) {
    for (int c = 0; c < n; ++c) {
      channelcurves_channel &ch = cv->channel[c];
      // A channel of colour 11 without a range borrows that of channel 0. For other colours a
      // missing range removes that kind of data for the whole page.
      if (ch.color == 11) {
        const channelcurves_channel &k = cv->channel[0];
        if (range_zero(ch.drange)) memcpy(ch.drange, k.drange, sizeof ch.drange);
        if (range_zero(ch.lrange)) memcpy(ch.lrange, k.lrange, sizeof ch.lrange);
        if (range_zero(ch.hrange)) memcpy(ch.hrange, k.hrange, sizeof ch.hrange);
      } else {
        if (range_zero(ch.drange)) cv->linpresent &= ~4;
        if (range_zero(ch.lrange)) cv->linpresent &= ~2;
        if (range_zero(ch.hrange)) cv->linpresent &= ~8;
      }
    }
  }

  if (table.kind == 4) {
    kind4 = 1;
    cv->dtf_white_mode = 4;
    for (int c = 0; c < n; ++c) {
      channelcurves_channel &ch = cv->channel[c];
      // The first and last points of each list become the range; the count test keeps an empty
      // list from reading index -1. linpresent is already settled, so a range filled in here does
      // not bring back a bit cleared above.
      if (ch.density.count > 0) ch.drange[0] = ch.density.value[0], ch.drange[1] = ch.density.value[ch.density.count - 1];
      if (ch.lvalues.count > 0) ch.lrange[0] = ch.lvalues.value[0], ch.lrange[1] = ch.lvalues.value[ch.lvalues.count - 1];
      if (ch.hvalues.count > 0) ch.hrange[0] = ch.hvalues.value[0], ch.hrange[1] = ch.hvalues.value[ch.hvalues.count - 1];
    }
  }

  const bool grid_kind = table.kind >= 2 && table.kind <= 4;
  const bool simple_curves = cv->kind < 2 || cv->kind == 7;
  // Normal pages prefer lab, then density, then hybrid, and fall back to gamma. The profile chart
  // below overrides this with another order: hybrid, density, lab, gamma.
  if (!grid_kind || simple_curves) {
    g_os->printlogfile("table; linmode=gamma");
    cv->linmode = 1;
  } else if (cv->linpresent & 2) {
    g_os->printlogfile("patches; linmode=lab");
    cv->linmode = 2;
  } else if (cv->linpresent & 4) {
    g_os->printlogfile("patches; linmode=density");
    cv->linmode = 3;
  } else if (cv->linpresent & 8) {
    g_os->printlogfile("patches; linmode=hybrid");
    cv->linmode = 4;
  } else {
    g_os->printlogfile("patches; linmode=gamma");
    cv->linmode = 1;
  }

  // A screen test outranks the chart flags. Mode 0 means no linearisation, and the profile chart
  // is tested last, so it replaces a 0 set by the other two charts.
  if (cv->screen_test) {
    g_os->printlogfile("printing halftone screen...");
    cv->linmode = 0;
  } else {
    if (flags & TABLE_INKVOLUME_CHART) {
      g_os->printlogfile("printing screeninkvolume test page...");
      cv->linmode = 0;
    }
    if (flags & TABLE_DENSITY_CHART) {
      g_os->printlogfile("printing density measurement chart...");
      cv->linmode = 0;
    }
    if (flags & TABLE_PROFILE_CHART) {
      g_os->printlogfile("printing profile...");
      if (cv->linpresent & 8) {
        g_os->printlogfile("linmode=hybrid");
        cv->linmode = 4;
      } else if (cv->linpresent & 4) {
        g_os->printlogfile("linmode=density");
        cv->linmode = 3;
      } else if (cv->linpresent & 2) {
        g_os->printlogfile("linmode=lab");
        cv->linmode = 2;
      } else {
        g_os->printlogfile("linmode=gamma");
        cv->linmode = 1;
      }
    }
  }

  // the chosen mode's data must be there
  static const struct {
    // Mode numbers and presence bits are different codes: density is mode 3 but bit 4, and hybrid
    // is mode 4 but bit 8.
    int mode, bit;
    const char *text;
  } needs[4] = {
      {1, 1, "table::set_curves: linearization mode gamma chosen but gamma values not present"},
      {3, 4, "table::set_curves: linearization mode density chosen but density values not present"},
      {4, 8, "table::set_curves: linearization mode hybrid chosen but hybrid values not present"},
      {2, 2, "table::set_curves: linearization mode lab chosen but lab values not present"},
  };
  // Mode 0 has no row here, so test pages pass without any measured data.
  for (const auto &need : needs)
    if (cv->linmode == need.mode && !(cv->linpresent & need.bit)) {
      g_os->fatal(need.text);
      return RES_BAD_DATA;
    }
  // Lab and hybrid data are rewritten into the density fields, so later code such as
  // generate_profile reads one set of ranges whatever the mode. Lab points are turned round, 950
  // becoming 50, while the range is copied as it is.
  if (cv->linmode == 2) {
    for (int c = 0; c < n; ++c) {
      channelcurves_channel &ch = cv->channel[c];
      memcpy(ch.drange, ch.lrange, sizeof ch.drange);
      ch.density.count = ch.lvalues.count;
      for (int j = 0; j < ch.lvalues.count; ++j) ch.density.value[j] = static_cast<int16_t>(1000 - ch.lvalues.value[j]);
    }
  } else if (cv->linmode == 4) {
    for (int c = 0; c < n; ++c) {
      channelcurves_channel &ch = cv->channel[c];
      ch.drange[0] = hval2dens(ch.hrange[0], ch.color, cv->linclass);
      ch.drange[1] = hval2dens(ch.hrange[1], ch.color, cv->linclass);
      ch.density.count = ch.hvalues.count;
      for (int j = 0; j < ch.hvalues.count; ++j)
        ch.density.value[j] = static_cast<int16_t>(hval2dens(ch.hvalues.value[j], ch.color, cv->linclass));
    }
  }

  // per channel: ink curve, grey table and UCR table
  const bool chart = (flags & TABLE_PROFILE_CHART) != 0;
  for (int c = 0; c < n; ++c) {
    const channelcurves_channel &ch = cv->channel[c];
    // These defaults hold for mode 0, where no gamma scale or ink balance is applied either.
    int g = 100, m = 100;
    if (cv->linmode == 1) {
      g = ch.gamma;
      m = ch.max;
      if (chart || table.profile_datafile_version == 4 ||
          (table.kind == 2 && params.match_on && cv->kind >= 2 && cv->kind <= 6 && cv->grey_mode == 0)) {
        // An explicit gamma scale wins. Otherwise light inks get a third and ordinary inks half,
        // while direct-to-film channels keep their value: a gamma of 180 becomes 60, 90 or 180.
        if (cv->gamma_scale)
          g = g * cv->gamma_scale / 100;
        else if (ch.light_split)
          g = g * 10 / 30;
        else if (!ch.dtf)
          g = g * 10 / 20;
      }
    } else if (cv->linmode >= 2 && cv->linmode <= 4) {
      g = cv->linmode == 4 ? 200 : 100;
      if (!chart && table.kind != 4) cv->linpresent |= 0x10;
      // Simple curves reach modes 2 to 4 only on a profile chart, because elsewhere they were
      // given gamma mode above.
      if (simple_curves) g = cv->linmode == 2 ? 150 : cv->linmode == 3 ? 200 : 300;
    }
    // a saturation scale of 0 means none, like the gamma and curve scales
    const int saturation_scale = cv->saturation_scale ? cv->saturation_scale : 100;
    // Each of the three percentages is applied and rounded in turn, so the order affects the
    // result. With a scale of 100, a channel at 95, a record at 75 and ink at 90, s goes 95, 71,
    // 64.
    int s = (((saturation_scale * ch.saturation + 50) / 100 * cv->saturation + 50) / 100 * params.ink + 50) / 100;
    if (!chart && cv->linmode != 0) {
      // a curve scale of 0 means none
      if (cv->curve_scale) g = g * cv->curve_scale / 100;
      if (cv->kind >= 2 && cv->kind <= 6 && params.match_on) g = g * cv->gamma / 100;
      // In format 2 the first channel is cyan rather than black, so the index is moved up by one
      // to match the balance list.
      int i = cv->channelformat == 2 ? c + 1 : c;
      int balance = 100;
      if (i == 0) balance = params.black;
      else if (i == 1) balance = params.cyan;
      else if (i == 2) balance = params.magenta;
      else if (i == 3) balance = params.yellow;
      else if (i == 4 && balance_extra(cv->channelformat)) balance = params.cyan;
      else if (i == 5 && balance_extra(cv->channelformat)) balance = params.magenta;
      g = g * balance / 100;
    }
    // This stands outside the block above, so it also applies to charts and to mode 0.
    if (cv->channelformat == 7 && c >= 4) {
      g = g * params.extra_gamma / 100;
      s = (s * params.extra_saturation + 50) / 100;
    }
    g_os->printlogfile("table::build_gamma_table: i=%d color=%d gamma=%d max=%d saturation=%d", c, ch.color, g, m, s);
    build_gamma_table(c, g, m, s);
    apply_grey_curve(c);
    // The UCR table is chosen by the override from the colour parameters, which takes the place of
    // all four values of the curve record.
    if (params.ucr_override)
      build_ucr_table(c, params.ucr_value, params.ucr_value, 100, 0);
    else
      build_ucr_table(c, cv->ucr_up, cv->ucr_hold, cv->ucr_down, cv->ucr_add);
  }

  // light inks against their dark partners
  for (int c = 0; c < n; ++c) {
    // This needs a loop of its own: the dark partner may have a higher index than the light ink,
    // and by now all channels have their tables.
    const channelcurves_channel &ch = cv->channel[c];
    if (!ch.light_split) continue;
    // Maps a light colour code to its dark one. If there is no mapping or no channel with that
    // code, dark stays 0 and the first channel is used; if several match, the first wins.
    int want = ch.color == 11 ? 4 : ch.color == 8 ? 5 : ch.color == 9 ? 6 : ch.color == 10 ? 7 : -1;
    int dark = 0;
    for (int j = 0; j < n; ++j)
      if (want >= 0 && cv->channel[j].color == want) {
        dark = j;
        break;
      }
    if (int rc = build_bright_table(c, dark, ch.level, ch.up, ch.hold, ch.down)) {
      g_os->errormessage("table::set_curves: build_bright_table failed");
      return rc;
    }
  }

  int rc = RES_OK;
  if (params.match_on && !simple_curves) {
    if (!grid_kind) {
      rc = generate_profile();
    } else {
      // A curve record with fewer channels narrows the table, and only then does the type follow
      // the channel format.
      if (n < table.numchannels) {
        table.numchannels = static_cast<uint16_t>(n);
        table.type = cv->channelformat;
      }
      table.colour_kind = cv->kind;
      // Gives the generator access to the gamma and UCR tables, which is why generation has to
      // wait until the channel loops are done.
      table.limit_table = tables;
      rc = generate_profile();
      if (rc) g_os->errormessage("table::set_curves: generate profile failed");
    }
  }
  // The path is chosen only after success, so an error leaves path as it was.
  if (rc == RES_OK) rc = choose_path();
  return rc;
}

// Passes the channel ranges and modes to the installed generator through table, whose planes point
// at this object's grid. With matching on, set_curves calls it after the ranges have been brought
// to their final form.
int table_class::generate_profile() {
  if (!g_generator) {
    g_os->errormessage("generate_profile: could not allocate cmm class\n");
    return RES_NO_MEMORY;
  }
  if (curves) {
    for (int j = 0; j < nchannels; ++j) {
      table.channel_max[j] = 1000;
      table.dens_min[j] = static_cast<int16_t>(curves->channel[j].drange[0]);
      table.dens_max[j] = static_cast<int16_t>(curves->channel[j].drange[1]);
    }
    // Hybrid data of class 2 is announced to the generator as density, mode 3; other modes go
    // through unchanged.
    table.lin_mode = curves->linmode == 4 && curves->linclass == 2 ? 3 : curves->linmode;
  }
  table.cmyk_input = (flags & TABLE_INPUT_MASK) == 1 ? 1 : 0;
  params.profile.profile_mode = params.match_on;
  int rc = g_generator(&table, &params.profile);
  // Set even if the generator failed. From here on the page no longer counts as kind 2 to 4, so a
  // further set_curves needs a new set_colormatch_table to be treated as such again.
  table.kind = 1;
  return rc;
}

// Returns a pointer to a member that the next call overwrites. Its lab pointers refer to
// lab_preview and go stale once free_storage has run.
const table_preview *table_class::get_preview_record() {
  const bool is_cmyk = (flags & TABLE_INPUT_MASK) == 1;
  preview.cmyk_input = is_cmyk ? 1 : 0;
  preview.reserved = nullptr;
  preview.grid_size = is_cmyk ? 11 : 17;
  preview.entries = is_cmyk ? TABLE_GRID_ENTRIES : TABLE_RGB_ENTRIES;
  preview.capacity = TABLE_GRID_ENTRIES;
  preview.work = table.work;
  for (int k = 0; k < 3; ++k) preview.lab[k] = lab_preview[k];
  for (int i = 0; i < 256; ++i) {
    // Scales i from 0..255 to 0..4095 and looks it up from the inverted side. Without a brightness
    // table the two inversions cancel: 128 becomes 2056, and the next line brings it back to 128.
    int v = userbrightness ? 4095 - userbrightness[4095 - (i * 4095 + 127) / 255] : 4095 - (4095 - (i * 4095 + 127) / 255);
    int t = (v * 255 + 2047) / 4095;
    // Only an ink setting below 100 lightens the preview, 128 at 50 percent giving 64; higher
    // settings don't show in it.
    if (params.ink < 100) t = t * params.ink / 100;
    preview.tone_curve[i] = static_cast<uint8_t>(t);
  }
  return &preview;
}
