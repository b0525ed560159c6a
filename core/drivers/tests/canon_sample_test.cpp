// test-labels: canon
// A photo page through the print access to each sample Canon printer of data/ (the
// description reader, the colour tables, the dithering and the driver): the printer data
// decodes without a fault, every ink of the model prints, and no dot falls outside the
// picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/raster/pdrive.h"
#include "support/canon_fixture.h"
#include "tools/canon/canon_decode.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

class canon_sample : public canontest::canon_test {
 protected:
  void SetUp() override {
    canon_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors"});
  }

  // Opens a Letter page of the description at a quality; the printer data goes to sink.
  int begin(pdrive &p, const char *description, int quality, std::string *sink) {
    snprintf(p.doc.description_name, sizeof p.doc.description_name, "%s", description);
    snprintf(p.doc.job_name, sizeof p.doc.job_name, "photo <page> ]]>");
    int rc = p.begin_access_callback(collect, sink);
    if (!rc) rc = p.begin_document();
    if (rc) return rc;
    p.page.page_number = 1;
    p.page.color_mode = 2;
    p.page.pagesize_id = 2;
    p.page.quality_id = quality;
    rc = p.begin_page();
    done = p.page;
    return rc;
  }
  static int finish(pdrive &p, int rc) {
    int e = rc ? 0 : p.end_page();
    int f = p.end_document();
    int g = p.end_access();
    return rc ? rc : e ? e : f ? f : g;
  }

  // A photo-like picture (smooth colour gradients with a dark corner) in lines [y0, y1)
  // and columns [x0, x1) of an otherwise white page.
  int print(const char *description, int quality) {
    pdrive p;
    int rc = begin(p, description, quality, &out);
    if (rc) return finish(p, rc);
    x0 = done.line_width / 4, x1 = done.line_width / 2, y0 = done.page_height / 5, y1 = y0 + done.page_height / 12;
    std::vector<uint8_t> line;
    for (int y = 0; !rc && y < done.page_height; ++y) {
      line.assign(static_cast<size_t>(done.line_width) * 3, 255);
      if (y >= y0 && y < y1)
        for (int x = x0; x < x1; ++x) {
          uint8_t *q = &line[3 * static_cast<size_t>(x)];
          const int u = (x - x0) * 255 / (x1 - x0), v = (y - y0) * 255 / (y1 - y0);
          q[0] = static_cast<uint8_t>(255 - u * 3 / 4), q[1] = static_cast<uint8_t>(40 + v * 3 / 4);
          q[2] = static_cast<uint8_t>(128 + (u - v) / 2);
          if (u > 190 && v > 160) q[0] = q[1] = q[2] = 12;  // the dark corner takes black
        }
      p.request.format = PDRIVE_RGB;
      p.request.data = line.data();
      p.request.width = p.request.dest_width = done.line_width;
      p.request.x_offset = 0;
      p.request.line_count = 1;
      rc = p.send_data();
    }
    return finish(p, rc);
  }

  // the records of a page of the description as the print access sets it up
  int records(const char *description, int quality) {
    std::string scratch;
    pdrive p;
    int rc = begin(p, description, quality, &scratch);
    if (!rc) {
      doc = p.doc;
      page = p.page;
      ch = *p.get_channelinfo();
    }
    return finish(p, rc);
  }

  pageinfo done = {};
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

TEST_F(canon_sample, photo_page_to_each_sample_model) {
  struct {
    const char *description;
    int quality;
    std::string letters;
    int weave;  // 1 S200 passes, 2 i320 sweeps
  } cases[] = {
      {"Canon_S900", 2, "KCMYcm", 0},
      {"Canon_S200", 1, "KCMY", 1},
      {"Canon_i320", 1, "KCMY", 2},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.description);
    out.clear();
    ASSERT_EQ(print(c.description, c.quality), 0) << log_text();
    const canondec::options o = canondec::printer_options(c.weave == 1 ? "S200" : c.weave == 2 ? "i320" : "", done.printer_dpi_y,
                                                          -406);
    canondec::result r = canondec::decode(out, o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.pages.size(), 1u);
    const canondec::page &pg = r.pages[0];
    if (!c.weave) {
      EXPECT_EQ(pg.band_letters, c.letters);
    }
    for (char l : c.letters) {
      auto it = pg.channels.find(static_cast<uint8_t>(l));
      ASSERT_TRUE(it != pg.channels.end()) << "no dots of " << l;
      // every dot inside the picture
      for (const auto &[y, planes] : it->second.lines) {
        ASSERT_GE(y, y0) << l;
        ASSERT_LT(y, y1) << l;
        for (const auto &plane : planes)
          for (size_t b = 0; b < plane.size(); ++b)
            for (int k = 0; k < 8; ++k)
              if (plane[b] & (0x80 >> k)) {
                const int x = static_cast<int>(b * 8) + k;
                ASSERT_GE(x, x0) << l << " line " << y;
                ASSERT_LT(x, x1) << l << " line " << y;
              }
      }
    }
    EXPECT_EQ(r.resets, 1);
  }
}

// The sample descriptions' own records (mode, paper, size and channels as the print access
// completes them) with random dots through the driver: every line of the page decodes back
// to its dots.
TEST_F(canon_sample, every_line_of_the_sample_pages_decodes_to_its_dots) {
  struct {
    const char *description, *model;
    int quality;
  } cases[] = {{"Canon_S900", "S900", 2}, {"Canon_S200", "S200", 1}, {"Canon_i320", "i320", 1}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.description) + " quality " + std::to_string(c.quality));
    out.clear();
    ASSERT_EQ(records(c.description, c.quality), 0) << log_text();
    // the dots come at printer resolution, as the driver takes them
    page.dither_dpi_x = page.printer_dpi_x, page.dither_dpi_y = page.printer_dpi_y;
    canontest::page_setup s;
    s.pixels = page.printer_line_width, s.lines = page.printer_page_height;
    s.inks.clear();
    std::string letters;
    for (int i = 0; i < ch.numchannels; ++i) {
      s.inks.push_back({ch.channel[i].ink, ch.channel[i].bits, ch.channel[i].level_count});
      letters += "RGBWKCMYcmyk"[ch.channel[i].ink];
    }
    pixels = s.pixels;
    make_dots(s, 17, 2);
    canon_class d;
    ASSERT_EQ(print_document(d), 0) << log_text();
    canondec::result r = canondec::decode(out, canondec::printer_options(c.model, page.printer_dpi_y, -406));
    expect_page_matches(r, 0, letters);
  }
}

}  // namespace
