// rendercmm_class: 8-bit tables between sRGB and the CMYK soft-proof profile, for the
// tagged pixels of the Ghostscript stream.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/colour/cmm.h"
#include "core/config/icc.h"
#include "core/os/core.h"
#include "mosaicor/engine/render.h"

// Turns four-byte pixels that hold either RGB or CMYK into pixels of one kind. initialize_cmm
// samples both colour directions once into byte tables and sets valid as its last step; the two
// converters then interpolate in these tables and reuse the result while the colour repeats. Until
// valid is set they pass pixels through unchanged. A failed initialize_cmm ends in free_tables, so
// the object is either complete or empty. The profile named here is the fallback when the caller's
// is null or does not open.
#define RENDERCMM_DEFAULT_PROFILE "ISOcoated_v2_eci.icc"

rendercmm_class::rendercmm_class()
    : cmm(nullptr), profile(nullptr), rgb_tables{}, cmyk_tables{}, grid_cmyk(11), grid_rgb(17), valid(0) {}

rendercmm_class::~rendercmm_class() { free_tables(); }

// Every pointer is reset after its release, so this can run on an empty or half-built object and
// more than once.
void rendercmm_class::free_tables() {
  delete cmm;
  cmm = nullptr;
  if (profile) profile->close();
  delete profile;
  profile = nullptr;
  for (auto &t : rgb_tables) {
    free(t);
    t = nullptr;
  }
  for (auto &t : cmyk_tables) {
    free(t);
    t = nullptr;
  }
  valid = 0;
}

int rendercmm_class::initialize_cmm(const char *cmyk_profile) {
  free_tables();
  cmm = new (std::nothrow) cmm_class();
  profile = new (std::nothrow) icc();
  if (!cmm || !profile) {
    g_os->errormessage("rendercmm_class::initialize_cmm: could not allocate classes");
    free_tables();
    return RES_NO_MEMORY;
  }
  cmm->setup_anyrgb(5, CMM_DEFAULT_WHITE, cmm_rgb_spaces[5].gamma);
  // A null name counts as a failed open, which leads to the default profile below.
  int rc = cmyk_profile ? profile->open(cmyk_profile, 0) : 1;
  if (rc != 0) {
    char path[OS_PATH_SIZE];
    g_os->get_config_file(path, RENDERCMM_DEFAULT_PROFILE);
    rc = profile->open(path, 0);
  }
  if (rc != 0) {
    g_os->errormessage("rendercmm_class::initialize_cmm: could not open CMYK softproof profile");
    free_tables();
    return rc;
  }
  grid_cmyk = 11;
  grid_rgb = 17;
  const size_t n4 = 11 * 11 * 11 * 11, n3 = 17 * 17 * 17;
  for (auto &t : rgb_tables) t = static_cast<uint8_t *>(malloc(n4));
  for (auto &t : cmyk_tables) t = static_cast<uint8_t *>(malloc(n3));
  // A failed allocation jumps to the shared clean-up. The braces around the table loops keep their
  // variables out of the label's scope, as a goto may not skip an initialisation.
  for (auto *t : rgb_tables)
    if (!t) goto no_tables;
  for (auto *t : cmyk_tables)
    if (!t) goto no_tables;
  {
    size_t i = 0;
    // Blue runs fastest, so a node lies at r * 289 + g * 17 + b; the interpolation depends on this
    // order.
    for (int r = 0; r <= 16; ++r)
      for (int g = 0; g <= 16; ++g)
        for (int b = 0; b <= 16; ++b, ++i) {
          double xyz[3], dev[4] = {0, 0, 0, 0};
          cmm->rgb_to_xyz(r * 255.0 / 16, g * 255.0 / 16, b * 255.0 / 16, 0, xyz);
          // The two colour objects use XYZ scales a factor of 100 apart, hence the division here
          // and the multiplication in the other direction.
          profile->xyz_to_b2a(xyz[0] / 100, xyz[1] / 100, xyz[2] / 100, dev);
          for (int c = 0; c < 4; ++c) {
            // Clamped before rounding, because a value outside 0..1 would wrap in the byte; 0.5
            // becomes 128.
            double v = dev[c] < 0 ? 0 : dev[c] > 1 ? 1 : dev[c];
            cmyk_tables[c][i] = static_cast<uint8_t>(static_cast<int>(v * 255 + 0.5));
          }
        }
    i = 0;
    // Black runs fastest: a node lies at c * 1331 + m * 121 + y * 11 + k.
    for (int c = 0; c <= 10; ++c)
      for (int m = 0; m <= 10; ++m)
        for (int y = 0; y <= 10; ++y)
          for (int k = 0; k <= 10; ++k, ++i) {
            double xyz[3], rgb[3];
            profile->a2b_to_xyz(c / 10.0, m / 10.0, y / 10.0, k / 10.0, xyz);
            cmm->xyz_to_rgb(xyz[0] * 100, xyz[1] * 100, xyz[2] * 100, 0, rgb);
            for (int j = 0; j < 3; ++j) {
              double v = rgb[j] > 255 ? 255 : rgb[j] < 0 ? 0 : rgb[j];
              rgb_tables[j][i] = static_cast<uint8_t>(static_cast<int>(v + 0.5));
            }
          }
  }
  valid = 1;
  return 0;
no_tables:
  g_os->errormessage("rendercmm_class::initialize_cmm: could not allocate lookup tables");
  free_tables();
  return RES_NO_MEMORY;
}

void rendercmm_class::tagged_to_rgb(const unsigned char *src, unsigned char *dst, int count) {
  if (!valid) {
    // memmove, since source and destination may overlap.
    if (src != dst) memmove(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  unsigned char white[3], black[3];
  for (int j = 0; j < 3; ++j) {
    white[j] = static_cast<unsigned char>(g_support->interpolate_lut4d(0, 0, 0, 0, 255, rgb_tables[j], grid_cmyk));
    black[j] = static_cast<unsigned char>(g_support->interpolate_lut4d(0, 0, 0, 255, 255, rgb_tables[j], grid_cmyk));
  }
  uint32_t last_cmyk = 0xFFFFFFFF;
  unsigned char last[3] = {255, 255, 255};
  for (int i = 0; i < count; ++i) {
    const unsigned char *s = src + 4 * i;
    unsigned char b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
    unsigned char *d = dst + 4 * i;
    // A zero fourth byte marks RGB stored as B, G, R: 10, 20, 30, 0 becomes 255, 30, 20, 10. The
    // bytes are already in locals, so converting in place works.
    if (b3 == 0) {
      d[0] = 255, d[1] = b2, d[2] = b1, d[3] = b0;
      continue;
    }
    // K = b0, C = b1, M = b2, Y = b3 (1 stands for 0)
    int k = b0, c = b1, m = b2, y = b3 == 1 ? 0 : b3;
    // K sits in the low byte, so key 0 is bare paper and key 255 is solid black ink alone.
    uint32_t key = static_cast<uint32_t>(k) | c << 8 | m << 16 | static_cast<uint32_t>(y) << 24;
    const unsigned char *rgb;
    if (key == 0) {
      rgb = white;
    } else if (key == 255) {
      rgb = black;
    } else {
      if (key != last_cmyk) {
        for (int j = 0; j < 3; ++j)
          last[j] = static_cast<unsigned char>(g_support->interpolate_lut4d(c, m, y, k, 255, rgb_tables[j], grid_cmyk));
        last_cmyk = key;
      }
      rgb = last;
    }
    d[0] = 255, d[1] = rgb[0], d[2] = rgb[1], d[3] = rgb[2];
  }
}

void rendercmm_class::tagged_to_cmyk(const unsigned char *src, unsigned char *dst, int count) {
  if (!valid) {
    if (src != dst) memmove(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  unsigned char white[4], black[4];
  for (int j = 0; j < 4; ++j) {
    white[j] = static_cast<unsigned char>(g_support->interpolate_lut3d(255, 255, 255, 255, cmyk_tables[j], grid_rgb));
    black[j] = static_cast<unsigned char>(g_support->interpolate_lut3d(0, 0, 0, 255, cmyk_tables[j], grid_rgb));
  }
  // RGB keys have 24 bits, so this start value matches no pixel and the first lookup is always
  // made.
  uint32_t last_rgb = 0xFFFFFFFF;
  unsigned char last[4] = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const unsigned char *s = src + 4 * i;
    unsigned char b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
    unsigned char *d = dst + 4 * i;
    if (b3 != 0) {
      // CMYK pixels keep their numbers; just the yellow of 1, which keeps the tag non-zero, goes
      // back to 0.
      d[0] = b0, d[1] = b1, d[2] = b2, d[3] = b3 == 1 ? 0 : b3;
      continue;
    }
    int r = b2, g = b1, b = b0;
    uint32_t key = static_cast<uint32_t>(r) << 16 | g << 8 | b;
    const unsigned char *cmyk;  // C, M, Y, K
    if (key == 0xFFFFFF) {
      cmyk = white;
    } else if (key == 0) {
      cmyk = black;
    } else {
      if (key != last_rgb) {
        for (int j = 0; j < 4; ++j)
          last[j] = static_cast<unsigned char>(g_support->interpolate_lut3d(r, g, b, 255, cmyk_tables[j], grid_rgb));
        last_rgb = key;
      }
      cmyk = last;
    }
    // The tables are ordered C, M, Y, K, but the output pixel starts with K, like the CMYK pixels
    // copied above.
    d[0] = cmyk[3], d[1] = cmyk[0], d[2] = cmyk[1], d[3] = cmyk[2];
  }
}
