// The colour engine's calls into ICC profile objects (see cmm_icc.h).
#include "core/colour/cmm_icc.h"

#include <cstring>
#include <new>

#include "core/os/core.h"

#if __has_include("core/config/icc.h")
#include "core/config/icc.h"
#define CMM_HAVE_ICC 1
#endif

#ifdef CMM_HAVE_ICC

int cmm_icc_open(const char *path, int intent, icc **out) {
  *out = nullptr;
  icc *p = new (std::nothrow) icc();
  if (!p) return -4;
  int rc = p->open(path, intent);
  if (rc) {
    delete p;
    return rc;
  }
  *out = p;
  return 0;
}

void cmm_icc_delete(icc *profile) {
  if (!profile) return;
  profile->close();
  delete profile;
}

int cmm_icc_is_cmyk(const icc *profile) { return profile && profile->four_channel_flag ? 1 : 0; }

// local helper until the profile object answers this itself: the A2B table of the
// intent (0 or 2) is present, it is the one read, and its sides fit the header's data
// space and connection space
int cmm_icc_has_matching_a2b(icc *profile, int intent) {
  if (!profile || !profile->lut_flag) return 0;
  const icc_tag_entry &tag = profile->tags[intent == 2 ? ICC_TAG_A2B2 : ICC_TAG_A2B];
  if (!tag.offset || !tag.size) return 0;
  const icc_tag_entry &read = profile->tags[ICC_TAG_A2B];
  if (read.offset != tag.offset) return 0;
  const char *space = profile->header.colour_space, *pcs = profile->header.connection_space;
  int channels = !strcmp(space, "CMYK") ? 4 : !strcmp(space, "RGB ") ? 3 : !strcmp(space, "GRAY") ? 1 : 0;
  bool pcs_ok = !strcmp(pcs, "XYZ ") || !strcmp(pcs, "Lab ");
  return channels && pcs_ok && profile->a2b.inputs == channels && profile->a2b.outputs == 3 ? 1 : 0;
}

void cmm_icc_rgb_to_xyz(icc *profile, double r, double g, double b, double *out) { profile->rgb_to_xyz(r, g, b, out); }

void cmm_icc_xyz_to_rgb(icc *profile, double x, double y, double z, double *out) { profile->xyz_to_rgb(x, y, z, out); }

void cmm_icc_a2b_to_xyz(icc *profile, double c, double m, double y, double k, double *out) {
  profile->a2b_to_xyz(c, m, y, k, out);
}

void cmm_icc_xyz_to_b2a(icc *profile, double x, double y, double z, double *device) {
  profile->xyz_to_b2a(x, y, z, device);
}

#else

// Without the ICC reader no profile opens: callers take their profile-less roads.
int cmm_icc_open(const char *path, int, icc **out) {
  *out = nullptr;
  g_os->errormessage("cmm: no ICC profile reader in this build");
  g_os->printlog_text(path ? path : "");
  g_os->printlogfile("");
  return -8;
}

void cmm_icc_delete(icc *) {}
int cmm_icc_is_cmyk(const icc *) { return 0; }
int cmm_icc_has_matching_a2b(icc *, int) { return 0; }
void cmm_icc_rgb_to_xyz(icc *, double, double, double, double *out) { out[0] = out[1] = out[2] = 0; }
void cmm_icc_xyz_to_rgb(icc *, double, double, double, double *out) { out[0] = out[1] = out[2] = 0; }
void cmm_icc_a2b_to_xyz(icc *, double, double, double, double, double *out) { out[0] = out[1] = out[2] = 0; }
void cmm_icc_xyz_to_b2a(icc *, double, double, double, double *device) { device[0] = device[1] = device[2] = device[3] = 0; }

#endif
