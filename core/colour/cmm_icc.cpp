// The colour engine's calls into ICC profile objects (see cmm_icc.h).
#include "core/colour/cmm_icc.h"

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

int cmm_icc_has_matching_a2b(icc *profile, int intent) { return profile ? profile->has_matching_a2b(intent) : 0; }

void cmm_icc_rgb_to_xyz(icc *profile, double r, double g, double b, double *out) { profile->rgb_to_xyz(r, g, b, out); }

void cmm_icc_xyz_to_rgb(icc *profile, double x, double y, double z, double *out) { profile->xyz_to_rgb(x, y, z, out); }

void cmm_icc_a2b_to_xyz(icc *profile, double c, double m, double y, double k, double *out) {
  profile->a2b_to_xyz(c, m, y, k, out);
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

#endif
