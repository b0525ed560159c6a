// The generation of one page's colour-conversion table from its colour-match data:
// settings and ink levels, the ink set, the printer model, the passes, the output and
// the reference colours.
#include <cstring>

#include "core/colour/cmm.h"
#include "core/colour/cmm_icc.h"
#include "core/os/core.h"

namespace {

// Indexed by the intent number, so the order must follow it.
const char *const intent_names[8] = {"no-correction",   "perceptual",      "percept-wide",    "percept-inksave",
                                     "saturation",      "colori-absolute", "colori-relative", "colori-relative-bpc"};

// one slider: s moves base b towards up u (s > 0) or down d (s < 0)
int slide(int s, int b, int u, int d) {
  // At s = 25 with base 100 and upper end 400 the result is (2500 + 10000 + 25) / 50 = 250. A
  // slider at 0 or beyond 50 either way returns the base unchanged.
  if (s >= 1 && s <= 50) return ((50 - s) * b + s * u + 25) / 50;
  if (s <= -1 && s >= -50) return ((50 + s) * b + (-s) * d + 25) / 50;
  return b;
}

// Rounded percent to the 255 scale: 65 gives 166. Total ink can exceed 100, so 300 gives 765.
int level255(int percent) { return (percent * 255 + 50) / 100; }

// full is in thousandths; 1000 leaves the level as it is.
int scale_full(int level, int full) { return (full * level + 500) / 1000; }

}  // namespace

// Runs the whole generation for one table. Later steps read the members set by earlier ones, so
// their order matters. Returns 0 or the error of the failing step. It also writes to settings: the
// profile name is terminated and profile_mode is replaced by the mode really used.
int cmm_class::generate_memory_profiles(::matchtable &table, profile_settings &settings) {
  // 1. reset and flags
  patch_count = 0;
  // The flags are cleared because steps 2 to 13 set them by case and would otherwise keep values
  // from a previous table.
  has_black = has_light_cm = photoblue = has_k2 = has_k3 = have_brighter_grey = 0;
  print_color_chart_mode = lin_kind = ink_curve_on = cmm_mode = 0;
  printer_profile_cmyk = 0;
  // Keeps a pointer to the caller's table and does not clear it at the end.
  matchtable = &table;
  cmyk_input = table.cmyk_input ? 1 : 0;
  grey_only = table.colour_kind == 5;
  kind6_table = table.colour_kind == 6;
  // Kind 2 is the one kind whose patches are read and modelled; every other kind counts as fixed
  // white.
  fixed_white = table.kind != 2;
  if (table.cmm_mode >= 90000 && table.cmm_mode <= 99999) cmm_mode = static_cast<int>(table.cmm_mode);
  const int version = table.profile_datafile_version;
  // Kind 4 gets linearisation kind 2; kind 3 gets 2 for data versions 2 to 4 and 1 otherwise. The
  // ink curve can be switched on for the remaining kinds alone.
  if (table.kind == 4)
    lin_kind = 2;
  else if (table.kind == 3)
    lin_kind = version >= 2 && version <= 4 ? 2 : 1;
  else if (version == 2 || version == 3)
    ink_curve_on = 1;
  g_os->printlogfile("matchtable->profile_datafile_version = %d", version);
  if (version == 3 || version == 4 || table.grey_profile_mode) ink_curve_power = 1.0;
  intent = settings.intent;
  lab_scaled_l = cmyk_input || intent == 4;
  l_scale = intent == 4 ? 10 : intent >= 5 && intent <= 7 ? 15 : 20;
  limit_table = table.limit_table;
  lin_mode = table.lin_mode;
  memcpy(dens_min, table.dens_min, sizeof dens_min);
  memcpy(dens_max, table.dens_max, sizeof dens_max);

  // 2. base ink values in percent
  int L = table.light_ink_limit, J = L, U = table.ucr_up, A = table.ucr_add, T = table.max_ink;
  const int P = table.ink_limit;
  int Yb = 100, Mb = 100, Cb = 100;
  if (table.multi3c_k_grey) {
    lin_mode = 3;
    multi3c_mode = 1;
    // One field carries two things: the low two bits choose the grey handling and bits 4 and 8 are
    // separate flags.
    multi3c_k_grey = table.multi3c_k_grey & 3;
    multi3c_flags = table.multi3c_k_grey & 12;
    multichannel_mode = 1;
    has_light_cm = 0;
    g_os->printlogfile("cmm::generate_memory_profile: multi3c_k_grey=%d lin_mode set to density", multi3c_k_grey);
  }
  // Lowers the colour and light-ink bases before the sliders act, so the user's settings move from
  // the reduced values. A smaller U also lets black start earlier, since black_amount gives none
  // up to ucr_up.
  if (intent == 3 && table.numchannels > 3) {
    Yb = 65, Mb = 85, Cb = 75;
    U = U < 20 ? 0 : U - 20;
    L = L - 30 < 0 ? 0 : L - 30;
    J = L;
  }

  // 3. sliders
  A = slide(settings.limit_k, A, 66, 0);
  Cb = slide(settings.limit_c + settings.limit_cmy, Cb, 100, 60);
  Mb = slide(settings.limit_m + settings.limit_cmy, Mb, 100, 65);
  Yb = slide(settings.limit_y + settings.limit_cmy, Yb, 100, 50);
  L = slide(settings.limit_c2, L, 100, 1);
  J = slide(settings.limit_m2, J, 100, 1);
  // Starts from the L that the same slider has just moved, so this must follow the two lines
  // above.
  c2_level = slide(settings.limit_c2, L, 150, 0);
  m2_level = slide(settings.limit_m2, J, 150, 0);
  T = slide(settings.tac, T, 400, 200);
  U = slide(settings.ucr, U, 0, 100);
  multi_profile_switch = slide(settings.ucr, 150, 0, 200);
  multi_profile_switch2 = slide(settings.limit_k, 150, 200, 50);
  // Moves for negative settings alone: -25 gives 50 and -50 gives 0.
  multi_c2_switch = settings.limit_c2 < 0 ? slide(settings.limit_c2, 100, 0, 0) : 100;
  multi_m2_switch = settings.limit_m2 < 0 ? slide(settings.limit_m2, 100, 0, 0) : 100;
  // At slider 0 this is 100, the value for which adjust_lab skips its shadow step.
  shadow_adjust = slide(settings.shadow, 100, 400, 25);
  // Slid in tenths because slide() works on integers: the slider runs from 10.0 at -50 through 5.0
  // to 0.5 at 50.
  shadow_min = slide(settings.shadow, 50, 5, 100) / 10.0;
  shadow_max = slide(settings.shadow, 50, 75, 75);
  a_offset = slide(settings.grey_a, 0, 10, -10);
  b_offset = slide(settings.grey_b, 0, 10, -10);
  // Gives a factor of 0.6 to 1.2, with 1.0 at the middle.
  chroma_factor = slide(settings.gamut, 100, 120, 60) * 0.01;
  g_os->printlog("shadow: %d => adjust %d min %d/10 max %d; ", settings.shadow, static_cast<int>(shadow_adjust),
                 static_cast<int>(shadow_min * 10), static_cast<int>(shadow_max));
  g_os->printlog("grey: a=%d b=%d; ", settings.grey_a, settings.grey_b);
  // An exponent of 1 switches off the lightness curve in adjust_lab.
  l_power = 1.0;

  // 4. colour spaces
  g_os->printlog_text("colorspace=");
  if (settings.own_rgb_profile) {
    // The name is used as a C string from here on, so a full buffer must be terminated first. The
    // profile itself is opened in step 10.
    settings.rgb_profile[sizeof settings.rgb_profile - 1] = 0;
    g_os->printlog_text(settings.rgb_profile);
    g_os->printlog_text("; ");
    cmykspace = 0;
  } else {
    if (settings.colorspace >= 0 && settings.colorspace < CMM_RGB_SPACES) {
      setup_anyrgb(settings.colorspace, CMM_DEFAULT_WHITE, 0);
      g_os->printlog_text(cmm_rgb_spaces[settings.colorspace].name);
    }
    cmykspace = settings.cmykspace;
    g_os->printlog_text("; cmykspace=");
    g_os->printlog("%d; ", cmykspace);
  }
  g_os->printlog_text("intent=");
  g_os->printlog_text(intent >= 0 && intent < 8 ? intent_names[intent] : "?");
  g_os->printlog_text("; ");

  // 5. paper white of the measuring light
  daylight = cmm_daylight_kelvin(settings.daylight);
  measurement_condition = settings.measurement_condition;
  g_os->printlog("M%d; ", measurement_condition);
  const double D = daylight;
  // Interpolates the white between fixed points at 5000, 6500 and 8000 K. At 5000 K w1 is 0 and
  // the D50 values result; at 5750 K X is halfway, 95.73. The weights add up to 1500 in both
  // branches.
  if (D > 6500) {
    const double w1 = 8000 - D, w2 = D - 6500;
    paper_white[0] = (95.1 * w2 + 95.047 * w1) / 1500;
    paper_white[2] = (108.883 * w1 + 128.5 * w2) / 1500;
  } else {
    const double w1 = D - 5000, w2 = 6500 - D;
    paper_white[0] = (96.422 * w2 + 95.047 * w1) / 1500;
    paper_white[2] = (108.883 * w1 + 82.521 * w2) / 1500;
  }
  paper_white[1] = 100;
  // Keeps the white of the measuring light in a member of its own, apart from paper_white.
  memcpy(light_white, paper_white, sizeof light_white);
  bradford(paper_white, cmm_d50, daylight_to_d50);
  g_os->printlogfile("daylight = %dK", daylight);
  g_os->printlog("limit k=%d; ", settings.limit_k);
  g_os->printlog("y=%d; ", settings.limit_y);
  g_os->printlog("m=%d; ", settings.limit_m);
  g_os->printlog("c=%d; ", settings.limit_c);
  g_os->printlog("ucr=%d; ", settings.ucr);
  g_os->printlog("gamut=%d; ", settings.gamut);
  g_os->printlogfile("tac=%d; ", settings.tac);

  // 6. ink levels on the 255 scale
  k_max = 255;
  y_max = level255(Yb), m_max = level255(Mb), c_max = level255(Cb);
  ucr_up = level255(U);
  // Black never starts below level 60, whatever the slider or intent 3 did to U.
  if (ucr_up < 60) ucr_up = 60;
  ucr_add = level255(A);
  max_ink = level255(T);
  multi_max_ink_base = P * 256 / 100;
  // Each light ink may take at most two fifths of the total: a total of 200 percent is 510 and
  // caps it at 204, while 300 percent gives 306 and does not limit a level of 255.
  c2_max = level255(L) < 2 * max_ink / 5 ? level255(L) : 2 * max_ink / 5;
  m2_max = level255(J) < 2 * max_ink / 5 ? level255(J) : 2 * max_ink / 5;
  light_step = 64;
  light_step_neighbour = 16;
  // Defaults for a printer with black and light inks; the cases of step 7 switch off what the ink
  // set lacks.
  has_light_cm = 1;
  has_black = 1;
  has_k2 = has_k3 = have_brighter_grey = 0;

  // 7. the ink set
  const int n = table.numchannels, type = table.type;
  g_os->printlogfile("matchtable->numchannels=%d", n);
  const char *multi = nullptr;
  if (n == 3) {
    // ucr_up = 255 makes black_amount return 0 throughout, as there is no black ink.
    ucr_up = 255, has_black = 0, c2_max = m2_max = 0, has_light_cm = 0;
  } else if (n == 4) {
    c2_max = m2_max = 0, has_light_cm = 0;
  } else if (n == 5 && type == 16) {
    has_k3 = 1, c2_max = m2_max = 0;
    multi = "cmm::generate_memory_profile: multichannel_mode=TRUE (KCMYg)";
  } else if (n == 5 && type == 25) {
    photoblue = 1;
    multi = "cmm::generate_memory_profile: multichannel_mode=TRUE (KCMYb)";
  } else if (n == 6 && type == 29) {
    c2_max = m2_max = 0, has_k2 = has_k3 = 1;
    multi = "cmm::generate_memory_profile: 3K, multichannel_mode=TRUE";
  } else if (n == 7 && type == 30) {
    c2_max = m2_max = 0, has_k2 = has_k3 = have_brighter_grey = 1;
    multi = "cmm::generate_memory_profile: 4K, multichannel_mode=TRUE";
  } else if (n == 7 && type == 14) {
    has_k3 = 1;
    multi = "cmm::generate_memory_profile: multichannel_mode=TRUE (KCMYcmg)";
  } else if (n == 8) {
    has_k2 = has_k3 = 1;
    multi = "cmm::generate_memory_profile: multichannel_mode=TRUE";
  } else if (n == 9) {
    has_k2 = has_k3 = have_brighter_grey = 1;
    multi = "cmm::generate_memory_profile: 4K, multichannel_mode=TRUE";
  } else if (n < 5 || n > 7) {
    // Reached for channel counts with no case above. Counts of 5 to 7 with other types pass and
    // keep the light-ink defaults. Nothing has been allocated yet, so there is nothing to free.
    g_os->errormessage("cmm_class::generate_memory_profile: %d channels not supported", n);
    return -999;
  }
  if (multi) {
    multichannel_mode = 1;
    has_light_cm = 0;
    // In multichannel mode the switch point may not lie above the level set for c2.
    if (c2_level < multi_profile_switch) multi_profile_switch = c2_level;
    multi_c2_switch = multi_m2_switch = 100;
    g_os->printlogfile(multi);
  }
  if (multi3c_mode) {
    g_os->printlogfile("cmm::generate_memory_profile: multi3c_mode=TRUE");
    // Has to come after step 7, since the defaults there set has_black to 1.
    has_black = 0;
  }
  g_os->printlogfile("multi_profile_switch=%d multi_c2_switch=%d multi_m2_switch=%d", multi_profile_switch,
                     multi_c2_switch, multi_m2_switch);

  // 8. levels by the channels' full scale
  if (n == 3) {
    // With three inks channel 0 is C; with more inks channel 0 is K and the colours move up by
    // one.
    c_max = scale_full(c_max, table.channel_max[0]);
    m_max = scale_full(m_max, table.channel_max[1]);
    y_max = scale_full(y_max, table.channel_max[2]);
  } else {
    // Five-channel sets have no channel 5 to scale m2 by, so the light levels are scaled from six
    // channels on.
    if (n > 5) {
      c2_max = scale_full(c2_max, table.channel_max[4]);
      m2_max = scale_full(m2_max, table.channel_max[5]);
    }
    k_max = scale_full(k_max, table.channel_max[0]);
    c_max = scale_full(c_max, table.channel_max[1]);
    m_max = scale_full(m_max, table.channel_max[2]);
    y_max = scale_full(y_max, table.channel_max[3]);
  }

  // 9. the fine model grid of 3-colour mode
  if (multi3c_mode && !settings.coarse_grid) {
    // 35937 is 33 cubed, so the last two values must change together.
    fine_grid = 1, grid_steps = 33, grid_entries = 35937;
    if (cmyk_input && !kind6_table) kcmy_multi3c = 1;
  }

  // 10. tables and the source colour data
  int rc = alloc();
  // From here on every return has to go through free_tables().
  if (rc) {
    g_os->fatal("cmm::main_test: out of memory");
    free_tables();
    return rc;
  }
  if (cmyk_input) {
    if (settings.own_rgb_profile) settings.rgb_profile[sizeof settings.rgb_profile - 1] = 0;
    rc = read_kcmy_profile(settings.own_rgb_profile ? settings.rgb_profile : nullptr);
    // Without its source colours a CMYK table cannot be built, so this ends the run, whereas an
    // RGB profile that fails to open is just reported below.
    if (rc) {
      g_os->printlogfile("cmm::generate_memory_profile: read_kcmy_profile failed");
      free_tables();
      return rc;
    }
  } else if (settings.own_rgb_profile) {
    icc *p = nullptr;
    if (cmm_icc_open(settings.rgb_profile, 3, &p)) {
      g_os->errormessage("cmm_class::open_rgb_profile: icc file open not successful:");
      g_os->printlog_text(settings.rgb_profile);
      g_os->printlogfile("");
    } else if (cmm_icc_is_cmyk(p)) {
      // A CMYK profile opens without error but does not fit RGB input, so it is deleted here. A
      // usable one is handed over to rgb_icc.
      g_os->errormessage("cmm_class::open_rgb_profile: no rgb profile");
      cmm_icc_delete(p);
    } else {
      rgb_icc = p;
    }
  }

  // 11. linearisation
  if (!fixed_white) {
    rc = read_patches(&table);
    if (rc) g_os->errormessage("cmm::generate_memory_profile: patches not readable");
  }
  if (!fixed_white || lin_kind) {
    build_lin_table(1);
    uint16_t inverse[CMM_LIN_LEVELS];
    // lin[1] becomes a smoothed copy of lin[0], with the inverse of row r stored in row r + 20.
    // CMM_LIN_ROWS must not exceed 20, or the inverse rows would collide with the forward ones.
    for (int r = 0; r < CMM_LIN_ROWS; ++r) {
      lin[1].min_dens_val[r] = lin[0].min_dens_val[r];
      lin[1].max_dens_val[r] = lin[0].max_dens_val[r];
      memcpy(lin[1].curve[r], lin[0].curve[r], sizeof lin[1].curve[r]);
      // Smoothed before inverting, so that noise in the measurements does not go into the inverse.
      g_support->smooth_curve(lin[1].curve[r], CMM_LIN_LEVELS, 5);
      // a row without data holds -1; the inverse needs an increasing curve on 0..2550
      for (auto &v : lin[1].curve[r]) v = v < 0 ? 0 : v > 2550 ? 2550 : v;
      g_support->invert_curve(lin[1].curve[r], CMM_LIN_LEVELS, inverse, CMM_LIN_LEVELS);
      for (int i = 0; i < CMM_LIN_LEVELS; ++i)
        lin[1].curve[r + 20][i] = static_cast<int16_t>(inverse[i] > 2550 ? 2550 : inverse[i]);
    }
  }

  // 12. the printer model
  profile_mode = settings.profile_mode;
  if (!fixed_white) {
    build_lin_table(0);
    rc = normalize_patches();
    // Must be set before the fits: polyfit_patch_usable drops patches whose inks add up to more
    // than this.
    patch_ink_limit = (P * 256 + 50) / 100;
    if (profile_mode == 2) limit_patches(patch_ink_limit, table.ink_limit_mode);
    // The table may not ask for more ink than the patches were allowed to have.
    if (patch_ink_limit < max_ink) max_ink = patch_ink_limit;
    if (max_ink < 638) {
      // Tightens the light inks along with the total: max_ink = 510 gives 170 + 43 = 213. Near 638
      // the cap reaches 255 and has no further effect.
      const int cap = max_ink * 255 / 765 + 43;
      if (c2_max > cap) c2_max = cap;
      if (m2_max > cap) m2_max = cap;
    }
    g_os->printlogfile("ucr_up=%d; max_ink=%d; ucr_add=%d", ucr_up, max_ink, ucr_add);
    if (profile_mode == 2) {
      spline_tables(0);
      // The five-ink grid is far larger (59049 entries), so it is built when at least one light
      // ink is in use.
      if (c2_max || m2_max) spline_tables(1);
    } else if (multi3c_mode) {
      // The two fits go to different slots: mode 2 to slot 0 and mode 4 to slot 3.
      polyfit(3, 52, 2);
      polyfit(3, 40, 4);
    } else if (multichannel_mode) {
      g_os->printlogfile("cmm::generate_memory_profiles: 8 channels");
      // 57 terms are exactly all four-variable terms up to degree 4. Modes 2 and 4 fill slots 1
      // and 8.
      polyfit(4, 57, 2);
      polyfit(4, 57, 4);
    } else if (n == 3) {
      polyfit(3, 32, 0);
    } else if (n == 4) {
      polyfit(4, 57, 0);
    } else {
      polyfit(4, 57, 0);
      // If the five-variable fit fails, the table is still made, but without light inks.
      if (polyfit(5, 70, 0)) has_light_cm = 0;
    }
  } else if (lin_kind) {
    // No patches are modelled here. Chart mode stays on unless the table names a printer profile
    // that opens, and kind 4 does not try one.
    profile_mode = 1;
    print_color_chart_mode = 1;
    table.printer_profile[sizeof table.printer_profile - 1] = 0;
    if (table.kind != 4 && table.printer_profile[0] && !open_printer_profile(table.printer_profile) && printer_icc) {
      print_color_chart_mode = 0;
      if (cmm_mode && cmm_icc_is_cmyk(printer_icc)) printer_profile_cmyk = 1;
    }
    g_os->printlogfile("print_color_chart_mode=%d", print_color_chart_mode);
  } else {
    profile_mode = 2;
  }
  // Written back so that the caller sees the mode that was used, which can differ from the one
  // requested.
  settings.profile_mode = static_cast<uint16_t>(profile_mode);

  // 13. label printer modes
  if (cmm_mode) {
    // Tested first, so chart mode with CMYK input or a CMYK printer profile overrides the
    // requested mode. It sets 90001 but with a base of 1024, where a requested 90001 uses 512.
    if ((print_color_chart_mode && cmyk_input) || printer_profile_cmyk) {
      multi_max_ink_base = 1024, cmm_mode = 90001, multi3c_k_grey = 1;
      g_os->printlogfile("Nerovale CMM mode 0");
    } else if (cmm_mode == 90001) {
      multi_max_ink_base = 512, multi3c_k_grey = 1;
      g_os->printlogfile("Nerovale CMM mode 1");
    } else if (cmm_mode == 90002) {
      multi_max_ink_base = 1024, multi3c_k_grey = 2;
      g_os->printlogfile("Nerovale CMM mode 2");
    } else {
      multi_max_ink_base = 1024, multi3c_k_grey = 3;
      g_os->printlogfile("Nerovale CMM mode 3");
    }
  }
  // The spline mode needs the printer's end points before its passes. The other modes set them in
  // step 14, after build_cmytable.
  if (profile_mode == 2)
    set_printer_points(0);
  else
    init_cmyk2multichannel(&table);

  // 14. the passes
  if (fixed_white && !lin_kind) {
    // Neither patches nor linearisation exist here, so the existing table is adjusted and not
    // computed anew.
    set_printer_points(0);
    adjust_old_profile(&table);
  } else if (cmyk_input) {
    if (profile_mode == 2) {
      profile_pass1();
      profile_pass2();
      profile_pass3();
    } else {
      // The order is fixed: the raw table, then the printer points with argument 1, then
      // finishing, then the pass that fills the profile.
      build_cmytable(0);
      set_printer_points(1);
      finish_cmytable();
      profile_kcmy();
    }
  } else if (grey_only && n == 7 && type == 8) {
    // The grey ink set goes straight from the printer points to its own pass, without
    // finish_cmytable.
    build_cmytable(0);
    set_printer_points(1);
    profile_grey_inks();
  } else if (profile_mode == 2) {
    profile_pass1();
    profile_pass2();
    profile_pass3();
  } else {
    build_cmytable(0);
    set_printer_points(1);
    finish_cmytable();
    profile_rgb();
  }
  // a table that could not be written is reported, not handed out as if it were
  rc = write_memory_profile(&table);
  if (rc) {
    g_os->errormessage("cmm::generate_memory_profile: writing the table failed");
    free_tables();
    dump_on = 0;
    return rc;
  }

  // 15. reference colours through the new table
  const uint16_t kind = table.kind;
  // lookup_memory_profile interpolates in the table for kind 1 alone; any other kind would give
  // inverted RGB. The real kind is put back after the loop.
  table.kind = 1;
  for (int i = 0; i < CMM_REFERENCES; ++i) {
    cmm_entry &ref = reference_patches[i];
    double lab[3], xyz[3], rgb[3];
    // Reference colours are XYZ in tenths. The Lab values are later cut, not rounded, when stored:
    // 52.9 becomes 52.
    xyz_to_lab(ref.colour[0] / 10.0, ref.colour[1] / 10.0, ref.colour[2] / 10.0, lab);
    reference_patch &m = table.measured_refs.entry[i];
    for (int k = 0; k < 6; ++k) m.ink[k] = static_cast<uint8_t>(ref.ink[k] & 0xFF);
    for (int k = 0; k < 3; ++k) m.lab[k] = static_cast<int16_t>(lab[k]);
    lab_to_xyz(lab[0], lab[1], lab[2], xyz);
    // A gamma of 0 selects the working space's own. Results above 255 are clipped inside the
    // lookup.
    xyz_to_rgb(xyz[0], xyz[1], xyz[2], 0, rgb);
    // Zero-filled because six inks are copied below, while a table with three or four channels
    // writes fewer.
    uint8_t device[ACCESS_MAX_CHANNELS] = {0};
    lookup_memory_profile(&table, rgb[0], rgb[1], rgb[2], device);
    reference_patch &p = table.printed_refs.entry[i];
    // The second half of reference_patches takes the printed inks, so CMM_REFERENCES must not
    // exceed 32 or it would overwrite references still to be read.
    cmm_entry &printed = reference_patches[32 + i];
    for (int k = 0; k < 6; ++k) {
      p.ink[k] = device[k];
      printed.ink[k] = device[k];
    }
    // These are the requested colour and its RGB, not a prediction of what the inks will print.
    for (int k = 0; k < 3; ++k) p.lab[k] = static_cast<int16_t>(lab[k]), p.rgb[k] = static_cast<int16_t>(rgb[k]);
  }
  table.measured_refs.count = table.printed_refs.count = CMM_REFERENCES;
  table.kind = kind;

  // 16.
  free_tables();
  dump_on = 0;
  return 0;
}
