// The preview cache's colour tables: the display conversion of print pixels and the soft
// proof, both under the cache's second lock, since the page sources convert while the
// window and the input thread rebuild.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/colour/cmm.h"
#include "core/config/icc.h"
#include "core/os/core.h"
#include "mosaicor/engine/qvfilter.h"
#include "mosaicor/engine/qvpreview.h"
#include "mosaicor/engine/render.h"

// Does nothing until the lock exists. set_preview_table holds it while setup_softproof and then
// build_softproof_table take it again on the same thread, so the critical section must let its
// owner re-enter, and each enter needs its own leave.
void qvpreview_class::lock_tables() {
  if (second_lock) g_os->enter_critical_section(second_lock);
}
void qvpreview_class::unlock_tables() {
  if (second_lock) g_os->leave_critical_section(second_lock);
}

// Takes no lock itself, so the caller must hold the second one. A null table leaves the flags as
// they were.
void qvpreview_class::take_preview_flags(const job_preview_table *table) {
  if (!table) return;
  grey = table->grey;
  kcmy = table->table.cmyk_input;
  rgb_stream = table->table.rgb_stream;
}

// The cache's own copy of the filter's table (under the second lock). A table of grid g
// holds g^3 entries, or g^4 for a printer in KCMY; any other shape, and a grid below 2,
// which leaves no step between grid points, is refused and the last table kept.
int qvpreview_class::take_preview_table(const job_preview_table *table) {
  if (!table) return 0;
  const preview_table &t = table->table;
  // Widened to 64 bits before multiplying: a grid of 256 already gives g^4 = 4294967296, which 32
  // bits cannot hold.
  int64_t g = t.grid_size, n = t.entries;
  if (n <= 0 || !t.lab[0] || !t.lab[1] || !t.lab[2]) {
    take_preview_flags(table);
    table_entries = 0;  // nothing to build from: the soft-proof tables stay as they are
    return 0;
  }
  // For a grid of 17 this accepts 4913 or 83521 entries. The refusal comes before the flags are
  // taken, so the old flags stay with the old table.
  if (g < 2 || (n != g * g * g && n != g * g * g * g)) {
    g_os->errormessage("qvpreview::set_preview_table: preview table of grid %d with %d entries refused",
                       static_cast<int>(g), static_cast<int>(n));
    return RES_BAD_DATA;
  }
  try {
    for (int c = 0; c < 3; ++c) table_lab[c].assign(t.lab[c], t.lab[c] + n);
  } catch (...) {
    g_os->errormessage("qvpreview::set_preview_table: no memory for the preview table");
    // The copy may have failed after one or two of the three channels were replaced, so the entry
    // count is zeroed to keep a build from reading the mixture.
    table_entries = 0;
    return RES_NO_MEMORY;
  }
  take_preview_flags(table);
  table_grid = static_cast<int32_t>(g);
  table_entries = static_cast<int32_t>(n);
  memcpy(tone, t.tone_curve, sizeof tone);
  return 0;
}

// Installing a table also resets the soft proof: switches and revision go back to 0 and both
// variants are rebuilt unproofed. reinit_softproof is the way to change the table and keep the
// switches.
int qvpreview_class::set_preview_table(const job_preview_table *table) {
  if (!second_lock) return RES_BAD_DATA;
  lock_tables();
  int rc = take_preview_table(table);
  if (rc == 0) {
    setup_softproof(0, 0, 0, 0);
    if (!display) display = new (std::nothrow) rendercmm_class();
    if (!display) {
      rc = RES_NO_MEMORY;
    } else if ((rc = display->initialize_cmm(nullptr)) != 0) {
      // With display null again, convert_for_display falls back to its own arithmetic.
      delete display;
      display = nullptr;
    }
  }
  unlock_tables();
  return rc;
}

void qvpreview_class::refresh_preview_flags(const job_preview_table *table) {
  if (!second_lock) return;
  lock_tables();
  take_preview_flags(table);
  unlock_tables();
}

// Gives the revision passed to the last build_softproof_table, which is recorded even when there
// was no table to build from.
int qvpreview_class::get_softproof_revision() {
  if (!second_lock) return proof_revision;
  lock_tables();
  int r = proof_revision;
  unlock_tables();
  return r;
}

int qvpreview_class::build_cmyk_rgb_tables(const char *cmyk_profile) {
  if (!second_lock) return RES_BAD_DATA;
  g_os->enter_critical_section(second_lock);
  int rc = 0;
  if (display) display->free_tables();
  else display = new (std::nothrow) rendercmm_class();
  if (!display) {
    rc = RES_NO_MEMORY;
  } else {
    // Starts as a failure, so that an empty name and a profile that cannot be loaded both end in
    // the default initialization below.
    rc = 1;
    if (cmyk_profile && cmyk_profile[0]) {
      char path[OS_PATH_SIZE];
      g_os->get_config_file(path, cmyk_profile);
      g_os->printlog("qvpreview_class::build_cmyk_rgb_tables: icc cmyk color profile path=");
      g_os->printlog_text(path);
      g_os->printlogfile("");
      rc = display->initialize_cmm(path);
    }
    if (rc) {
      g_os->printlogfile("qvpreview_class::build_cmyk_rgb_tables: no cmyk color profile - use default");
      rc = display->initialize_cmm(nullptr);
    }
  }
  g_os->leave_critical_section(second_lock);
  return rc;
}

void qvpreview_class::convert_for_display(const uint8_t *print, uint8_t *out, int count) {
  g_os->enter_critical_section(second_lock);
  if (display && display->is_valid()) {
    display->tagged_to_rgb(print, out, count);
    for (int i = 0; i < count; ++i) {
      uint8_t *p = out + 4 * i;
      // The three colours are read out before any byte is stored, because the reordering to B, G,
      // R happens in place.
      uint8_t r = p[1], g = p[2], b = p[3];
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const uint8_t *s = print + 4 * i;
      int vb, vg, vr;
      // Byte 3 decides how the pixel is read. When it is not 0, byte 0 is black, added to the
      // other three with a cap at 255: (50, 100, 0, 230) gives vb 255, vg 50, vr 150 and so the
      // screen pixel (0, 205, 105). When it is 0, the bytes are already B, G, R and come out
      // unchanged.
      if (s[3]) {
        vb = std::min(255, s[3] + s[0]);
        vg = std::min(255, s[2] + s[0]);
        vr = std::min(255, s[1] + s[0]);
      } else {
        vb = 255 - s[0];
        vg = 255 - s[1];
        vr = 255 - s[2];
      }
      // The weights 1, 5 and 2 add up to 8, so the result stays within 255: 255, 50 and 150 give
      // 805 / 8 = 100.
      if (grey) vb = vg = vr = (vb + 5 * vg + 2 * vr) / 8;
      uint8_t *p = out + 4 * i;
      p[0] = static_cast<uint8_t>(255 - vb), p[1] = static_cast<uint8_t>(255 - vg), p[2] = static_cast<uint8_t>(255 - vr);
      p[3] = 255;
    }
  }
  g_os->leave_critical_section(second_lock);
}


// Replaces the profile only. The soft-proof tables already built keep their colours until variant
// 1 is built again.
int qvpreview_class::set_printjob_rgb_profile(const char *name) {
  if (!second_lock) return RES_BAD_DATA;
  if (!name || !name[0]) {
    // a printer without an RGB colour space: its variant shows screen colours as sRGB
    lock_tables();
    if (rgb_profile) rgb_profile->close();
    delete rgb_profile;
    rgb_profile = nullptr;
    unlock_tables();
    return 0;
  }
  char path[OS_PATH_SIZE];
  g_os->get_config_file(path, name);
  g_os->printlog("qvpreview_class::set_printjob_rgb_profile: icc rgb color profile path=");
  g_os->printlog_text(path);
  g_os->printlogfile("");
  lock_tables();
  int rc = 0;
  if (rgb_profile) rgb_profile->close();
  else rgb_profile = new (std::nothrow) icc();
  if (!rgb_profile) {
    g_os->errormessage("qvpreview::set_printjob_rgb_profile: could not allocate icc");
    rc = RES_NO_MEMORY;
  } else if ((rc = rgb_profile->open(path, 1)) != 0) {
    // without it the printer's RGB variant shows screen colours as sRGB
    delete rgb_profile;
    rgb_profile = nullptr;
  }
  unlock_tables();
  return rc;
}

// One lock spans both builds because the variants share proof_grid and the switches;
// softproof_image must not run between them, when one variant may still have the old grid.
void qvpreview_class::setup_softproof(int on, int no_black_scaling, int paper_white, int revision) {
  if (!second_lock) return;
  lock_tables();
  build_softproof_table(on, no_black_scaling, paper_white, revision, 0);
  build_softproof_table(on, no_black_scaling, paper_white, revision, 1);
  unlock_tables();
}

// Rebuilds with the switches of the last build. A null table rebuilds from the copy already held;
// a refused one leaves tables and revision untouched.
int qvpreview_class::reinit_softproof(const job_preview_table *table, int revision) {
  if (!second_lock) return RES_BAD_DATA;
  lock_tables();
  int rc = take_preview_table(table);
  if (rc == 0) {
    build_softproof_table(proof_on, proof_no_black_scaling, proof_paper_white, revision, 0);
    build_softproof_table(proof_on, proof_no_black_scaling, proof_paper_white, revision, 1);
  }
  unlock_tables();
  return rc;
}

void qvpreview_class::build_softproof_table(int on, int no_black_scaling, int paper_white, int revision,
                                            int variant) {
  if (!second_lock) return;
  lock_tables();
  // Recorded before the check for a usable table, so a later reinit_softproof can build with these
  // switches once a table arrives.
  proof_on = on;
  proof_no_black_scaling = no_black_scaling;
  proof_paper_white = paper_white;
  proof_revision = revision;
  const int g = table_grid, n = table_entries;
  std::vector<uint8_t> *out = proof[variant ? 1 : 0];
  bool ready = n > 0 && g >= 2;
  if (ready) {
    try {
      for (int c = 0; c < 3; ++c) out[c].resize(static_cast<size_t>(n));
    } catch (...) {
      g_os->errormessage("qvpreview::build_softproof_table: no memory for the soft-proof tables");
      // Swapping with an empty vector releases the memory and leaves size 0, which makes
      // softproof_image pass the pixels through.
      for (int c = 0; c < 3; ++c) std::vector<uint8_t>().swap(out[c]);
      ready = false;
    }
  }
  if (!ready) {
    unlock_tables();
    return;
  }
  proof_grid = g;
  // white, the paper, and the dark point that black scaling moves to black
  double white[3], paper[3], dark[3];
  // The Lab values are stored times 100. Entry 0 has no ink and stands for the paper; the last
  // entry has full ink on every axis. The dark point is a neutral at half its lightness: 20 gives
  // 10.
  const double last_l = table_lab[0][n - 1] / 100.0;
  cmm_class::lab_to_xyz(100, 0, 0, white);
  cmm_class::lab_to_xyz(table_lab[0][0] / 100.0, table_lab[1][0] / 100.0, table_lab[2][0] / 100.0, paper);
  cmm_class::lab_to_xyz(last_l / 2, 0, 0, dark);
  // A KCMY printer, or one without an open RGB profile, gets the sRGB reading in variant 1 too.
  const bool profile_space = variant == 1 && !kcmy && rgb_profile;
  const int g2 = g * g, g3 = g2 * g;
  for (int i = 0; i < n; ++i) {
    // The index is split into grid steps, the last colour running fastest, and spread over 0 to
    // 255. With a grid of 17, entry 289 is q1 = 15 and q2 = q3 = 0. In a g^4 table black is the
    // slowest axis: entry 4913 has k = 15 and the others 0, which is why q1 also needs the
    // remainder.
    const int q1 = (i / g2) % g * 255 / (g - 1), q2 = (i / g) % g * 255 / (g - 1), q3 = i % g * 255 / (g - 1);
    const int k = n > g3 ? i / g3 * 255 / (g - 1) : 0;
    int rgb[3] = {255 - q1, 255 - q2, 255 - q3};
    if (profile_space) {
      double xyz[3], s[3];
      rgb_profile->rgb_to_xyz(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, xyz);
      cmm_class::xyz_to_srgb(100 * xyz[0], 100 * xyz[1], 100 * xyz[2], 2.2, s);
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::clamp(s[c], 0.0, 255.0) + 0.5);
    }
    uint8_t result[3];
    if (on) {
      double lab[3], x1[3], lab2[3], x3[3], s[3];
      for (int c = 0; c < 3; ++c)
        lab[c] = g_support->interpolate_lut3d_16(255 - rgb[0], 255 - rgb[1], 255 - rgb[2], 255, table_lab[c].data(), g) /
                 100.0;
      cmm_class::lab_to_xyz(lab[0], lab[1], lab[2], x1);
      // Makes the paper appear as screen white by scaling each XYZ component: where white is 100
      // and paper 80, a value of 40 becomes 50. The cap holds colours lighter than the paper at
      // white, and the test avoids dividing by zero.
      if (!paper_white)
        for (int c = 0; c < 3; ++c)
          if (paper[c] > 0) x1[c] = std::min(x1[c] * white[c] / paper[c], white[c]);
      // Stretches the range so that the dark point lands on 0 while white stays in place. Only a
      // and b are kept from this step, since the lightness is overwritten below.
      if (!no_black_scaling) {
        double x2[3], l1[3];
        for (int c = 0; c < 3; ++c) x2[c] = std::max(0.0, (x1[c] - dark[c]) * white[c] / (white[c] - dark[c]));
        cmm_class::xyz_to_lab(x2[0], x2[1], x2[2], lab2);
        // the lightness scaled apart, from the colour as the paper step left it
        cmm_class::xyz_to_lab(x1[0], x1[1], x1[2], l1);
        // With last_l = 20, lightness 10 becomes 0, 55 becomes 50 and 100 stays 100.
        lab2[0] = std::max(0.0, (l1[0] - last_l / 2) * 100 / (100 - last_l / 2));
      } else {
        cmm_class::xyz_to_lab(x1[0], x1[1], x1[2], lab2);
      }
      cmm_class::lab_to_xyz(lab2[0], lab2[1], lab2[2], x3);
      cmm_class::xyz_to_srgb(x3[0], x3[1], x3[2], 2.2, s);
      for (int c = 0; c < 3; ++c) result[c] = static_cast<uint8_t>(static_cast<int>(std::min(s[c], 255.0) + 0.5));
    } else if (kcmy) {
      result[0] = static_cast<uint8_t>(255 - std::min(255, q1 + k));
      result[1] = static_cast<uint8_t>(255 - std::min(255, q2 + k));
      result[2] = static_cast<uint8_t>(255 - std::min(255, q3 + k));
    } else {
      // With the proof off, the entry is simply the screen colour of its own grid point.
      result[0] = static_cast<uint8_t>(255 - q1);
      result[1] = static_cast<uint8_t>(255 - q2);
      result[2] = static_cast<uint8_t>(255 - q3);
    }
    for (int c = 0; c < 3; ++c) out[c][static_cast<size_t>(i)] = result[c];
  }
  unlock_tables();
}

void qvpreview_class::softproof_image(const uint8_t *pixels, uint8_t *destination, int count, int variant) {
  if (!second_lock || count <= 0) return;
  lock_tables();
  const std::vector<uint8_t> *t = proof[variant ? 1 : 0];
  const int g = proof_grid;
  // Three coordinates are looked up, so g^3 entries suffice even where the table holds g^4.
  if (g < 2 || t[0].size() < static_cast<size_t>(g) * g * g) {
    // no tables built yet: the screen colours as they are
    if (destination != pixels) memmove(destination, pixels, static_cast<size_t>(count) * 4);
    unlock_tables();
    return;
  }
  uint8_t black[3], white[3];
  // Full black passes through the tone curve, but white does not: it is looked up at 0 rather than
  // tone[0], so a curve that starts above 0 cannot tint the bare paper.
  if (grey) {
    black[0] = black[1] = black[2] = static_cast<uint8_t>(255 - tone[255]);
    white[0] = white[1] = white[2] = 255;
  } else {
    for (int c = 0; c < 3; ++c) {
      black[c] = static_cast<uint8_t>(g_support->interpolate_lut3d(tone[255], tone[255], tone[255], 255, t[c].data(), g));
      white[c] = static_cast<uint8_t>(g_support->interpolate_lut3d(0, 0, 0, 255, t[c].data(), g));
    }
  }
  // -1 matches no colour, so the first lookup is always made. Black and white pixels leave the
  // remembered colour alone, so a run of one colour survives them.
  int last_r = -1, last_g = -1, last_b = -1;
  uint8_t last[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const uint8_t *p = pixels + 4 * static_cast<size_t>(i);
    // All four bytes are copied first, since the destination may be the source.
    const uint8_t b0 = p[0], b1 = p[1], b2 = p[2], alpha = p[3];
    const int cr = 255 - b2, cg = 255 - b1, cb = 255 - b0;
    uint8_t rgb[3];
    if (cr == 255 && cg == 255 && cb == 255) {
      memcpy(rgb, black, 3);
    } else if (cr == 0 && cg == 0 && cb == 0) {
      memcpy(rgb, white, 3);
    } else if (grey) {
      // The same 1, 5, 2 weighting of blue, green and red as in convert_for_display, with 255 - b0
      // and 5 * (255 - b1) gathered into 1530. B 100, G 150, R 200 gives 790 / 8 = 98; the largest
      // index is 2040 / 8 = 255, the end of the tone curve.
      int index = (2 * cr + 1530 - b0 - 5 * b1) / 8;
      rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(255 - tone[index]);
    } else if (cr == last_r && cg == last_g && cb == last_b) {
      memcpy(rgb, last, 3);
    } else {
      for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<uint8_t>(g_support->interpolate_lut3d(tone[cr], tone[cg], tone[cb], 255, t[c].data(), g));
      last_r = cr, last_g = cg, last_b = cb;
      memcpy(last, rgb, 3);
    }
    uint8_t *d = destination + 4 * static_cast<size_t>(i);
    // The tables are in R, G, B order and the screen in B, G, R, hence the swap; alpha is carried
    // over.
    d[0] = rgb[2], d[1] = rgb[1], d[2] = rgb[0], d[3] = alpha;
  }
  unlock_tables();
}
