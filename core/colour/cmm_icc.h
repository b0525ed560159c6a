// The colour engine's calls into ICC profile objects, in one place: opening with an
// intent, the device-side channel count and the transforms the engine uses.
#pragma once

class icc;

// Opens path with the ICC rendering intent (0..3) into a new object; 0, -4, -5 or the
// parser's error (the object is then deleted and *out stays null).
int cmm_icc_open(const char *path, int intent, icc **out);
void cmm_icc_delete(icc *profile);
// 1 for a profile with four device channels
int cmm_icc_is_cmyk(const icc *profile);
int cmm_icc_has_matching_a2b(icc *profile, int intent);
// device RGB 0..1 to PCS XYZ (Y = 1 for white)
void cmm_icc_rgb_to_xyz(icc *profile, double r, double g, double b, double *out);
// PCS XYZ to device RGB 0..1, clipped
void cmm_icc_xyz_to_rgb(icc *profile, double x, double y, double z, double *out);
// device C, M, Y, K 0..1 to PCS XYZ
void cmm_icc_a2b_to_xyz(icc *profile, double c, double m, double y, double k, double *out);
// PCS XYZ (Y = 1 for white) through the B2A table to up to four device values 0..1
void cmm_icc_xyz_to_b2a(icc *profile, double x, double y, double z, double *device);
