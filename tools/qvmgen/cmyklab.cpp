// orv-cmyklab: writes the colour engine's table of a CMYK working space ("<name>.lab":
// 9^4 records of L x 255 / 100, a + 128, b + 128, last grid point first) from a CMYK ICC
// profile, read with Little CMS like the engine reads such a profile itself (absolute
// colorimetric, Lab under D50).
//   orv-cmyklab PROFILE.icc OUT.lab
#include <lcms2.h>

#include <cmath>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: orv-cmyklab PROFILE.icc OUT.lab\n");
    return 2;
  }
  cmsHPROFILE cmyk = cmsOpenProfileFromFile(argv[1], "r");
  if (!cmyk || cmsGetColorSpace(cmyk) != cmsSigCmykData) {
    fprintf(stderr, "orv-cmyklab: %s is not a CMYK profile\n", argv[1]);
    if (cmyk) cmsCloseProfile(cmyk);
    return 1;
  }
  cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
  cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0);
  if (!t) {
    fprintf(stderr, "orv-cmyklab: %s has no CMYK to Lab table\n", argv[1]);
    cmsCloseProfile(lab);
    cmsCloseProfile(cmyk);
    return 1;
  }
  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 1;
  }
  auto byte = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : lround(v)); };
  for (int i = 9 * 9 * 9 * 9 - 1; i >= 0; --i) {
    const int k = i / 729, c = i / 81 % 9, m = i / 9 % 9, y = i % 9;
    // Little CMS takes CMYK doubles in per cent
    const double in[4] = {c * 12.5, m * 12.5, y * 12.5, k * 12.5};
    cmsCIELab v;
    cmsDoTransform(t, in, &v, 1);
    const unsigned char rec[3] = {byte(v.L * 255 / 100), byte(v.a + 128), byte(v.b + 128)};
    fwrite(rec, 1, 3, out);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(cmyk);
  if (fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
