// Prints a generated sample page (colour wheel, grey ramp, text-like bars) through the
// print access into a file of printer data.
//   orvantis-demo OUTPUT [MODULE]
// MODULE is "Epson" (the default: the sample printer Epson_StylusPhoto1400, six inks,
// premium glossy paper at 1440 x 720 dpi) or "Image" (the sample printer Image_TIFF at
// 720 dpi: a TIFF of the page). The page is 4 x 6 inches. PLATFORM_ROOT names a machine
// root installed with the sample data (orv-machine install --data data).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pdrive.h"

namespace {

int32_t to_file(const void *data, uint32_t n, void *user) {
  return fwrite(data, 1, n, static_cast<FILE *>(user)) == n ? 0 : -9;
}

// aspect: horizontal over vertical resolution, so that the wheel is round on paper
void sample_line(std::vector<uint8_t> &line, int width, int y, int height, double aspect) {
  const double cx = width / 2.0, cy = height / 2.0;
  const double r = (width / aspect < height ? width / aspect : height) * 0.4;
  for (int x = 0; x < width; ++x) {
    uint8_t *p = &line[3 * static_cast<size_t>(x)];
    const double dx = (x - cx) / aspect, dy = y - cy, d = sqrt(dx * dx + dy * dy);
    if (y < height / 10) {  // grey ramp
      p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / width);
    } else if (d < r) {  // colour wheel: hue by angle, saturation by radius
      const double h = (atan2(dy, dx) / (2 * M_PI) + 0.5) * 6, s = d / r;
      const int i = static_cast<int>(h) % 6;
      const double f = h - floor(h);
      const double v[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(255 * (1 - s + s * v[i][c]));
    } else {
      p[0] = p[1] = p[2] = ((y / 20) % 8 == 0 && (x / 60) % 2 == 0) ? 0 : 255;  // bars
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: orvantis-demo OUTPUT [Epson|Image]\n");
    return 2;
  }
  const char *module = argc > 2 ? argv[2] : "Epson";
  const bool epson = strcasecmp(module, "Epson") == 0;
  if (core_startup("demo.log")) {
    fprintf(stderr, "could not initialize os class\n");
    return 1;
  }
  FILE *out = fopen(argv[1], "wb");
  if (!out) {
    fprintf(stderr, "cannot create %s\n", argv[1]);
    core_shutdown(nullptr);
    return 1;
  }
  pdrive p;
  strcpy(p.doc.description_name, epson ? "Epson_StylusPhoto1400" : "Image_TIFF");
  strcpy(p.doc.job_name, "orvantis demo");
  int rc = p.begin_access_callback(to_file, out);
  if (!rc) rc = p.begin_document();
  if (!rc) {
    // the description's custom size (size 0) at 4 x 6 inches with the printer's margins
    p.page.page_number = 1;
    p.page.color_mode = 2;  // RGB
    p.page.pagesize_id = 0;
    p.page.custom_geometry = 1;
    p.page.width = 4000;
    p.page.height = 6000;
    const int32_t margin = epson ? 120 : 0;
    p.page.margin_left = p.page.margin_right = p.page.margin_top = margin;
    p.page.margin_bottom = epson ? 550 : 0;
    p.page.paper_id = epson ? 2 : 0;    // premium glossy photo paper; proof
    p.page.quality_id = 2;              // photo 1440 x 720 dpi; high 720 dpi
    // the page is sRGB; relative colorimetric with black-point compensation
    color_params adjust;
    table_class::default_color_params(&adjust);
    adjust.profile.colorspace = 5;
    adjust.profile.intent = 7;
    p.set_color_params(&adjust);
    rc = p.begin_page();
  }
  if (!rc) {
    const int width = p.page.line_width, height = p.page.page_height;
    std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height && !rc; ++y) {
      sample_line(line, width, y, height,
                  static_cast<double>(p.page.dither_dpi_x) / (p.page.dither_dpi_y ? p.page.dither_dpi_y : 1));
      p.request.format = PDRIVE_RGB;
      p.request.data = line.data();
      p.request.width = width;
      p.request.dest_width = width;
      p.request.x_offset = 0;
      p.request.line_count = 1;
      rc = p.send_data();
    }
    int e = p.end_page();
    if (!rc) rc = e;
  }
  int e = p.end_document();
  if (!rc) rc = e;
  e = p.end_access();
  if (!rc) rc = e;
  fclose(out);
  if (rc) fprintf(stderr, "printing failed: %d (module %s)\n", rc, module);
  else printf("%s: %s data written\n", argv[1], module);
  core_shutdown(nullptr);
  return rc ? 1 : 0;
}
