// The printer data the engine reads (measured patches, the CMYK measurement of a
// CMYK space, the printer's ICC profile) and the profile grid it writes back.
#include <cstdio>
#include <cstring>

#include "core/colour/cmm.h"
#include "core/colour/cmm_icc.h"
#include "core/os/core.h"

// Brings printer measurements and CMYK colour data into the engine's tables and copies the
// finished grid back to the caller. read_patches fills the patch tables and the indices of paper,
// black and full C+M+Y that normalize_patches needs later. read_kcmy_profile samples a CMYK space
// on an 11-step grid, while open_printer_profile opens the ICC profile and may take a black point
// from it. Once profile holds a result, write_memory_profile passes it entry by entry through
// set_memory_profile_entry. Its colours are log values, so previews and dumps go through
// log_to_xyz first.
#define CMM_LAB_RECORDS 6561

namespace {

// The weights have to add up to 1500, as both branches in read_patches ensure; the 750 rounds
// non-negative results. Weights 1000 and 500 with values 600 and 630 give 915750 / 1500 = 610.
int mix_light(int w1, int lower, int w2, int upper) { return (w1 * lower + w2 * upper + 750) / 1500; }

// grid buffers in order, by channel format; -1 ends a list
const int *format_slots(int type) {
  static const int cmy[] = {CMM_C, CMM_M, CMM_Y, -1};
  static const int kcmy[] = {CMM_K, CMM_C, CMM_M, CMM_Y, -1};
  static const int six[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_C2, CMM_M2, -1};
  static const int f13[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K2, CMM_C2, CMM_M2, CMM_K3, -1};
  static const int f14[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_C2, CMM_M2, CMM_K3, -1};
  static const int f16[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K3, -1};
  static const int f22[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K2, CMM_C2, CMM_M2, CMM_K3, CMM_K4, -1};
  static const int f25[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_C2, -1};
  static const int f29[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K2, CMM_K3, -1};
  static const int f30[] = {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K2, CMM_K3, CMM_K4, -1};
  switch (type) {
    case 1: case 2: return cmy;
    case 3: return kcmy;
    case 4: case 8: return six;
    case 13: return f13;
    case 14: return f14;
    case 16: return f16;
    case 22: return f22;
    case 25: return f25;
    case 29: return f29;
    case 30: return f30;
    default: return nullptr;
  }
}

// A named grid position for the log: k, c, m, y steps up to 10 for CMYK input, or r, g, b steps up
// to 16 for RGB, where d is unused.
struct dump_point {
  const char *label;
  int a, b, c, d;
};

}  // namespace

// Fills patch and patchdata in step, one slot per accepted record. The indices are reset first, so
// an early failure leaves none from a previous read. On overflow patch_count drops to 0, and
// normalize_patches then refuses the indices as out of range.
int cmm_class::read_patches(const ::matchtable *table) {
  black_patch = cmy_patch = white_patch = -1;
  for (auto &c : white_entry.colour) c = 0;
  paper_patch_count = 0;
  patch_count = 0;
  if (!patch || !patchdata) return -999;
  const int records = table->num_measured_patches;
  if (records && !table->measured_patches) {
    g_os->errormessage("cmm::read_patches: no patch data");
    return -999;
  }
  // Blends the record's XYZ sets for 5000, 6500 and 8000, with daylight held within that range.
  // 5500 gives w1 1000 and w2 500: two thirds of the first set, one third of the second.
  int t = daylight < 5000 ? 5000 : daylight > 8000 ? 8000 : daylight;
  int lo = 0, w1, w2;
  if (t <= 6500)
    w1 = 6500 - t, w2 = t - 5000;
  else
    lo = 1, w1 = 8000 - t, w2 = t - 6500;
  const int f = measurement_condition == 0 ? 100 : measurement_condition == 1 ? 142 : 0;
  int j = 0;
  for (int r = 0; r < records; ++r) {
    const measured_patch &src = table->measured_patches[r];
    int ink[6];
    bool skip = false;
    for (int i = 0; i < 6; ++i) {
      int v = src.ink[i];
      if (!multi3c_mode) {
        // Outside multi3c_mode a single ink that is neither 255 nor a multiple of 32 drops the
        // whole record.
        if (v != 255 && v % 32) skip = true;
        // Rounds to sixteenths of 255: 32 gives 640 / 255 = 2, then (510 + 15) >> 4 = 32. 255 also
        // comes out as 255, so accepted levels pass unchanged.
        v = ((((v + 8) * 16) / 255) * 255 + 15) >> 4;
      }
      ink[i] = v;
    }
    if (skip) continue;
    const bool paper = !ink[1] && !ink[2] && !ink[3] && !ink[4] && !ink[5] && !ink[0];
    // A repeated paper patch needs no slot, so it is accepted even when the table is full.
    if (j >= MAX_CMM_PATCHES && !(paper && white_patch >= 0)) {
      g_os->errormessage("cmm::read_patches: more than %d patches", MAX_CMM_PATCHES);
      patch_count = 0;
      return -999;
    }
    int xyz[3];
    for (int i = 0; i < 3; ++i) {
      int v = mix_light(w1, src.xyz[lo * 3 + i], w2, src.xyz[(lo + 1) * 3 + i]);
      v += mix_light(w1, src.correction[lo * 3 + i], w2, src.correction[(lo + 1) * 3 + i]) * f / 100;
      int limit = static_cast<int>(10 * light_white[i]);
      if (v > limit) v = limit;
      xyz[i] = v;
    }
    // This runs before the paper shortcut below, so a repeated paper patch still refreshes its
    // reference row; the last matching record wins.
    for (int row = 0; row < CMM_REFERENCES; ++row) {
      bool same = true;
      for (int i = 0; i < 6; ++i)
        if (ink[i] != cmm_reference_inks[row][i]) same = false;
      if (!same) continue;
      cmm_entry &ref = reference_patches[row];
      memset(static_cast<void *>(&ref), 0, sizeof ref);
      for (int i = 0; i < 6; ++i) ref.ink[i] = ink[i];
      for (int i = 0; i < 3; ++i) ref.colour[i] = xyz[i];
      ref.valid = ref.measured = 1;
    }
    if (paper) {
      for (int i = 0; i < 3; ++i) white_entry.colour[i] += xyz[i];
      ++paper_patch_count;
      if (white_patch >= 0) continue;  // later paper patches only add to the mean
      white_patch = j;
    }
    cmm_entry &e = patch[j];
    memset(static_cast<void *>(&e), 0, sizeof e);
    for (int i = 0; i < 6; ++i) e.ink[i] = ink[i];
    // This slot carries the record's kind here, not an ink amount.
    e.ink[CMM_K2] = src.kind;
    for (int i = 0; i < 3; ++i) e.colour[i] = xyz[i];
    e.valid = e.measured = 1;
    cmm_patchdata &d = patchdata[j];
    memset(&d, 0, sizeof d);
    for (int i = 0; i < 6; ++i) d.v[i] = static_cast<int16_t>(ink[i]);
    d.v[6] = src.kind;
    for (int i = 0; i < 3; ++i) d.v[7 + i] = static_cast<int16_t>(xyz[i]);
    // When several records match, the last one sets the index; the same goes for cmy_patch.
    if (!ink[1] && !ink[2] && !ink[3] && !ink[4] && !ink[5] && ink[0] == 255) black_patch = j;
    if (!ink[0] && ink[1] == 255 && ink[2] == 255 && ink[3] == 255 && !ink[4] && !ink[5]) {
      cmy_patch = j;
      if (src.kind == 0) k_replace_all = 0;
    }
    if (multichannel_mode && cmytable) mark_grid_cell(ink[1], ink[2], ink[3]);
    ++j;
  }
  patch_count = j;
  // Until here white_entry holds a sum. The integer mean also goes back into the paper slot of
  // both tables: 951, 953 and 953 give 2857 / 3 = 952. Without paper, white_patch is -1 and must
  // not be used as an index.
  if (paper_patch_count) {
    for (int i = 0; i < 3; ++i) {
      white_entry.colour[i] /= paper_patch_count;
      patch[white_patch].colour[i] = white_entry.colour[i];
      patchdata[white_patch].v[7 + i] = static_cast<int16_t>(white_entry.colour[i]);
    }
  }
  return 0;
}

// Fills kcmy_profile from the ICC file in path. If path is empty, can't be opened or isn't CMYK,
// the .lab table of cmykspace is used instead, and the ICC error is logged without failing the
// call. Returns -5 for a missing or short table, -4 without memory, and -999 otherwise.
int cmm_class::read_kcmy_profile(const char *path) {
  if (!kcmy_profile) return -999;
  bool done = false;
  if (path && *path) {
    icc *profile_object = nullptr;
    if (cmm_icc_open(path, 3, &profile_object)) {
      g_os->errormessage("cmm_class::read_kcmy_profile: icc file open not successful\n");
    } else if (!cmm_icc_is_cmyk(profile_object)) {
      g_os->errormessage("cmm_class::read_kcmy_profile: no cmyk profile");
      cmm_icc_delete(profile_object);
    } else {
      // k varies slowest and y fastest, so entry 0 is bare paper and the last entry has all four
      // inks full. The scaling further down relies on that order.
      for (int k = 0; k <= 10; ++k)
        for (int c = 0; c <= 10; ++c)
          for (int m = 0; m <= 10; ++m)
            for (int y = 0; y <= 10; ++y) {
              double xyz[3], lab[3];
              cmm_icc_a2b_to_xyz(profile_object, c / 10.0, m / 10.0, y / 10.0, k / 10.0, xyz);
              xyz_to_lab(xyz[0] * 100, xyz[1] * 100, xyz[2] * 100, lab);
              kcmy_profile[k * 1331 + c * 121 + m * 11 + y] = {lab[0], lab[1], lab[2]};
            }
      cmm_icc_delete(profile_object);
      done = true;
    }
  }
  if (!done) {
    if (cmykspace < 0 || cmykspace >= CMM_CMYK_SPACES) {
      g_os->errormessage("cmm::read_kcmy_profile: cmykspace %d out of range", cmykspace);
      return -999;
    }
    char name[OS_PATH_SIZE];
    if (g_os->get_config_dir(name)) name[0] = 0;
    char file[16];
    snprintf(file, sizeof file, "%s.lab", cmm_cmyk_space_names[cmykspace]);
    g_os->append_path(name, file);
    FILE *fp = fopen(name, "rb");
    if (!fp) return -5;
    uint8_t *tab[3];
    int missing = 0;
    // The loop runs on after a failure so that each pointer is set before release looks at it.
    for (auto &t : tab) {
      t = static_cast<uint8_t *>(g_support->newmem(CMM_LAB_RECORDS, "cmm::read_kcmy_profile: l_table"));
      if (!t) missing = 1;
    }
    auto release = [&]() {
      for (auto *t : tab)
        if (t) g_support->memfree(t);
      fclose(fp);
    };
    if (missing) {
      release();
      return -4;
    }
    // The table has 9 * 9 * 9 * 9 = 6561 records of three bytes, stored backwards: the first
    // record belongs to the highest index.
    for (int i = CMM_LAB_RECORDS - 1; i >= 0; --i) {
      uint8_t rec[3];
      if (fread(rec, 1, 3, fp) != 3) {
        g_os->errormessage("cmm::read_kcmy_profile: unexpected end of profile");
        release();
        return -5;
      }
      for (int k = 0; k < 3; ++k) tab[k][i] = rec[k];
    }
    for (int k = 0; k <= 10; ++k)
      for (int c = 0; c <= 10; ++c)
        for (int m = 0; m <= 10; ++m)
          for (int y = 0; y <= 10; ++y) {
            cmm_lab &lab = kcmy_profile[k * 1331 + c * 121 + m * 11 + y];
            // Resamples 9 steps to 11 and decodes the bytes: L maps 0 to 255 onto 0 to 100, and a
            // and b are offset by 128, so byte 128 is neutral.
            lab.l = g_support->interpolate_lut4d(k, c, m, y, 10, tab[0], 9) * 100.0 / 255;
            lab.a = g_support->interpolate_lut4d(k, c, m, y, 10, tab[1], 9) - 128.0;
            lab.b = g_support->interpolate_lut4d(k, c, m, y, 10, tab[2], 9) - 128.0;
          }
    release();
  }
  // Intent 5 keeps the colours as read. Otherwise paper is scaled to cmm_d50 and full ink to zero,
  // except that intent 6 without fixed_white leaves b at zero and adapts the paper alone.
  if (intent == 5) return 0;
  double w[3], b[3] = {0, 0, 0};
  lab_to_xyz(kcmy_profile[0].l, kcmy_profile[0].a, kcmy_profile[0].b, w);
  if (!(intent == 6 && !fixed_white)) {
    const cmm_lab &last = kcmy_profile[KPROFILE_SIZE - 1];
    lab_to_xyz(last.l, last.a, last.b, b);
  }
  if (w[0] == b[0] || w[1] == b[1] || w[2] == b[2]) {
    g_os->errormessage("cmm::read_kcmy_profile: paper and full ink do not differ");
    return -999;
  }
  for (int i = 0; i < KPROFILE_SIZE; ++i) {
    cmm_lab &e = kcmy_profile[i];
    double xyz[3], lab[3];
    lab_to_xyz(e.l, e.a, e.b, xyz);
    // w and b were taken before the loop because it overwrites the entries they come from. With w
    // 80 and b 2, a value of 41 gives 39 / 78, half of cmm_d50.
    for (int k = 0; k < 3; ++k) xyz[k] = (xyz[k] - b[k]) * cmm_d50[k] / (w[k] - b[k]);
    xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
    e = {lab[0], lab[1], lab[2]};
  }
  return 0;
}

// Opens the profile at the intent in use and again as absolute colorimetric, which supplies the
// black. An empty path succeeds, clearing icc_black but leaving open profiles alone. If either
// open fails, both handles are closed and nulled, so they are set or unset together.
int cmm_class::open_printer_profile(const char *path) {
  icc_black[0] = icc_black[1] = icc_black[2] = 0;
  if (!path || !*path) return 0;
  int icc_intent = intent == 4 ? 2 : (intent == 6 || intent == 7) ? 1 : intent == 5 ? 3 : 0;
  cmm_icc_delete(printer_icc);
  cmm_icc_delete(printer_icc_abs);
  printer_icc = printer_icc_abs = nullptr;
  int rc = cmm_icc_open(path, icc_intent, &printer_icc);
  if (!rc) rc = cmm_icc_open(path, 3, &printer_icc_abs);
  if (rc) {
    g_os->errormessage("cmm_class::open_printer_profile: icc file open not successful:");
    g_os->printlog_text(path);
    g_os->printlogfile("");
    cmm_icc_delete(printer_icc);
    cmm_icc_delete(printer_icc_abs);
    printer_icc = printer_icc_abs = nullptr;
    return rc;
  }
  double black[3];
  if (cmm_icc_is_cmyk(printer_icc_abs))
    cmm_icc_a2b_to_xyz(printer_icc_abs, 0.5, 0.5, 0.5, 1.0, black);
  else
    cmm_icc_rgb_to_xyz(printer_icc_abs, 0, 0, 0, black);
  // Intent 7 takes the black in any case, while 1 to 4 depend on cmm_icc_has_matching_a2b; for the
  // others icc_black stays zero.
  bool take = intent == 7;
  if (!take && intent >= 1 && intent <= 3) take = cmm_icc_has_matching_a2b(printer_icc, 0);
  if (!take && intent == 4) take = cmm_icc_has_matching_a2b(printer_icc, 2);
  if (take) {
    // A black Y of 0.02 becomes 2 in icc_black and, except for intent 7, makes l_power 1.02.
    for (int i = 0; i < 3; ++i) icc_black[i] = black[i] * 100;
    if (intent != 7) l_power = black[1] + 1;
  }
  return 0;
}

// buffers[c] belongs to the c-th slot in the format's list. If a channel fails its check, the
// channels before it have already been written at index.
int cmm_class::set_memory_profile_entry(const ::matchtable *table, const cmm_entry *entry, uint16_t *const *buffers,
                                        int index) const {
  const int *slots = format_slots(table->type);
  if (!slots) {
    g_os->errormessage("cmm::set_memory_profile_entry: channelformat not supported");
    return -999;
  }
  if (index < 0 || index >= MATCH_GRID_CMYK) {
    g_os->errormessage("cmm::set_memory_profile_entry: index %d out of range", index);
    return -999;
  }
  for (int c = 0; slots[c] >= 0; ++c) {
    if (!buffers[c] || table->channel_max[c] == 0) {
      g_os->errormessage("cmm::set_memory_profile_entry: channel %d has no buffer or full scale", c);
      return -999;
    }
    // With channel_max 255, an ink of 2550 gives 2550 * 1606 / 255 = 16060; results outside 16
    // bits are clamped.
    long v = static_cast<long>(entry->ink[slots[c]]) * 1606 / table->channel_max[c];
    buffers[c][index] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
  }
  return 0;
}

// An error returns at once and leaves the entries written so far in place; work is set at the end,
// after the whole grid is stored.
int cmm_class::write_memory_profile(::matchtable *table) {
  if (!profile) return -999;
  auto preview = [&](const cmm_entry &e, int at) {
    double xyz[3], lab[3];
    log_to_xyz(e.colour[0], e.colour[1], e.colour[2], xyz);
    xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
    for (int i = 0; i < 3; ++i)
      if (table->preview[i]) table->preview[i][at] = static_cast<int16_t>(lab[i] * 100 + 0.5);
  };
  if (cmyk_input) {
    for (int i = 0; i < MATCH_GRID_CMYK; ++i) {
      preview(profile[i], i);
      if (int rc = set_memory_profile_entry(table, &profile[i], table->planes, i)) return rc;
    }
    static const dump_point points[] = {
        {"white  ", 0, 0, 0, 0}, {"k+cmy  ", 10, 10, 10, 10}, {"black  ", 10, 0, 0, 0}, {"black87", 8, 0, 0, 0},
        {"black75", 7, 0, 0, 0}, {"black62", 6, 0, 0, 0},     {"black50", 5, 0, 0, 0},  {"black25", 2, 0, 0, 0},
        {"cmy    ", 0, 10, 10, 10}, {"cmy75  ", 0, 7, 7, 7},  {"cmy50  ", 0, 5, 5, 5},  {"cmy25  ", 0, 2, 2, 2},
        {"cyan   ", 0, 10, 0, 0}, {"magenta", 0, 0, 10, 0},   {"yellow ", 0, 0, 0, 10}, {"red    ", 0, 0, 10, 10},
        {"green  ", 0, 10, 0, 10}, {"blue   ", 0, 10, 10, 0}};
    if (dump_on)
      for (const auto &p : points) {
        int at = p.a * 1331 + p.b * 121 + p.c * 11 + p.d;
        if (kcmy_profile) dump_lab(p.label, kcmy_profile[at]);
        dump_entry("", &profile[at]);
      }
  } else {
    uint16_t *grey_buffers[ACCESS_MAX_CHANNELS];
    for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) grey_buffers[c] = table->grey_data[c];
    if (grey_profile)
      for (int i = 0; i < PROFILE_GREY_STEPS; ++i)
        if (int rc = set_memory_profile_entry(table, &grey_profile[i], grey_buffers, i)) return rc;
    for (int i = 0; i < MATCH_GRID_RGB; ++i) {
      // The RGB grid is stored back to front, so entry 0, black, lands at MATCH_GRID_RGB - 1.
      // Preview and planes must use the same position; the grey steps above are not reversed.
      preview(profile[i], MATCH_GRID_RGB - 1 - i);
      if (int rc = set_memory_profile_entry(table, &profile[i], table->planes, MATCH_GRID_RGB - 1 - i)) return rc;
    }
    static const dump_point points[] = {
        {"black  ", 0, 0, 0, 0},    {"black94", 1, 1, 1, 0},    {"black87", 2, 2, 2, 0},  {"black75", 4, 4, 4, 0},
        {"black62", 6, 6, 6, 0},    {"black50", 8, 8, 8, 0},    {"black37", 10, 10, 10, 0}, {"black25", 12, 12, 12, 0},
        {"black12", 14, 14, 14, 0}, {"white  ", 16, 16, 16, 0}, {"cyan   ", 0, 16, 16, 0}, {"magenta", 16, 0, 16, 0},
        {"yellow ", 16, 16, 0, 0},  {"red    ", 16, 0, 0, 0},   {"green  ", 0, 16, 0, 0}, {"blue   ", 0, 0, 16, 0}};
    if (dump_on)
      for (const auto &p : points) {
        dump_rgb(p.label, p.a, p.b, p.c);
        dump_entry("", &profile[p.a * 289 + p.b * 17 + p.c]);
      }
  }
  table->work = 1;
  return 0;
}

// Flags the eight grid points around an ink combination. On a grid point corners may coincide,
// which merely sets the same flag again.
void cmm_class::mark_grid_cell(int c, int m, int y) {
  if (!cmytable) return;
  const int s = grid_steps;
  // Grid steps per ink level in 16.16 fixed point, rounded down: 9 steps give 524288 / 255 = 2056.
  const int g = ((s << 16) - 65536) / 255;
  int lo[3], hi[3];
  const int v[3] = {c, m, y};
  for (int i = 0; i < 3; ++i) {
    int x = v[i] < 0 ? 0 : v[i] > 255 ? 255 : v[i];
    // With g rounded down, 255 * 2056 >> 16 is 7 and would miss step 8, so full ink is set
    // directly.
    if (x == 255) {
      lo[i] = hi[i] = s - 1;
    } else {
      lo[i] = (x * g) >> 16;
      // Rounds up while keeping ink 0 at step 0; with 9 steps, 100 gives 205600 and so steps 3 and
      // 4.
      hi[i] = ((x * g - 1) >> 16) + 1;
      if (hi[i] > s - 1) hi[i] = s - 1;
    }
  }
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int d = 0; d < 2; ++d) {
        int at = (a ? hi[0] : lo[0]) * s * s + (b ? hi[1] : lo[1]) * s + (d ? hi[2] : lo[2]);
        if (at >= 0 && at < grid_entries) cmytable[at].needed = 1;
      }
}

namespace {
// A value of the log's dumps as a whole number: the tables hold what a file gave, and a
// value beyond int or no number at all (NaN) has no conversion.
int dump_value(double v) {
  if (v != v) return 0;
  return v > 9999 ? 9999 : v < -9999 ? -9999 : static_cast<int>(v);
}
}  // namespace

void cmm_class::dump_lab(const char *label, const cmm_lab &lab) const {
  if (!dump_on) return;
  int l = dump_value(lab.l * 10 + 0.5);
  if (l > 999) l = 999;
  g_os->printlog_text(label);
  g_os->printlog("l=%3.3d a%+3.3d b%+3.3d", l, dump_value(lab.a * 10), dump_value(lab.b * 10));
}

void cmm_class::dump_rgb(const char *label, int r, int g, int b) const {
  if (!dump_on) return;
  double xyz[3], lab[3];
  rgb_to_xyz(r * 255 / 16, g * 255 / 16, b * 255 / 16, 0, xyz);
  xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
  int l = dump_value(lab[0] + 0.5);
  if (l > 99) l = 99;
  g_os->printlog_text(label);
  g_os->printlog(" l=%2.2d a%+2.2d b%+2.2d", l, dump_value(lab[1]), dump_value(lab[2]));
}

void cmm_class::dump_entry(const char *label, const cmm_entry *e) const {
  if (!dump_on) return;
  double xyz[3], lab[3];
  log_to_xyz(e->colour[0], e->colour[1], e->colour[2], xyz);
  xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
  int l = dump_value(lab[0] * 10 + 0.5);
  if (l > 999) l = 999;
  if (label) g_os->printlog_text(label);
  g_os->printlog(" => ");
  g_os->printlog("l=%3.3d a%+3.3d b%+3.3d", l, dump_value(lab[1] * 10), dump_value(lab[2] * 10));
  // Dividing by 2560 instead of 2550 makes full ink 99, which fits the two-digit columns.
  auto pc = [&](int slot) { return e->ink[slot] * 100 / 2560; };
  g_os->printlog(": K%2.2d C%2.2d M%2.2d Y%2.2d c%2.2d ", pc(CMM_K), pc(CMM_C), pc(CMM_M), pc(CMM_Y), pc(CMM_C2));
  g_os->printlogfile("m%2.2d k%2.2d g%2.2d h%2.2d", pc(CMM_M2), pc(CMM_K2), pc(CMM_K3), pc(CMM_K4));
}
