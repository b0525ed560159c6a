// test-labels: render
// The Ghostscript raster source: pages placed, cropped and turned exactly as Ghostscript
// renders them itself, page skipping, the end of the stream, failing and silent
// Ghostscript runs, paths that look like switches, and the PDF conversion.
#include <cstring>
#include <filesystem>
#include <string>

#include "core/os/core.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/render.h"
#include "mosaicor/engine/tests/render_fixture.h"

namespace {

using rendertest::image;

// A 2 x 1.5 inch page per page number, no two quarters alike: coloured bars, a
// diagonal and the page number as a block count.
std::string test_document(int pages) {
  std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 144 108\n<< /PageSize [144 108] >> setpagedevice\n";
  for (int p = 1; p <= pages; ++p) {
    ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n";
    ps += "1 0 0 setrgbcolor 0 0 72 54 rectfill\n";
    ps += "0 0.6 0.2 setrgbcolor 72 54 72 54 rectfill\n";
    ps += "0.1 0.2 0.9 setrgbcolor 10 70 30 20 rectfill\n";
    ps += "0.5 0.5 0.5 setrgbcolor 4 setlinewidth 0 108 moveto 144 0 lineto stroke\n";
    for (int b = 0; b < p; ++b) ps += "0 0 0 setrgbcolor " + std::to_string(90 + 12 * b) + " 10 8 8 rectfill\n";
    ps += "showpage\n";
  }
  return ps + "%%EOF\n";
}

class gs_source_test : public rendertest::render_test {
 protected:
  // one page of the stream into an image of its RGB samples
  image read_page(render_class &r) {
    image img;
    pixmap_info *pi = r.get_info();
    if (!pi) return img;
    img.width = pi->width, img.height = pi->height, img.samples = 3;
    for (int y = 0; y < pi->height; ++y) {
      unsigned char *line = r.get_scanline();
      if (!line) return image();
      for (int x = 0; x < pi->width; ++x) {
        EXPECT_EQ(line[4 * x], 255) << "marker of a drawn pixel";
        img.data.insert(img.data.end(), line + 4 * x + 1, line + 4 * x + 4);
      }
    }
    return img;
  }
  void setup(render_class &r, const std::string &path, int stream, int rotation, int crop[4], int placed_w, int placed_h) {
    r.set_source(path.c_str());
    r.options.stream_format = stream;
    r.options.render_format = RENDER_FORMAT_RGB8;
    r.options.first_page = 0;
    r.options.last_page = 0;
    r.options.x_resolution = r.options.y_resolution = 300;
    r.options.rotation = rotation;
    r.options.crop_left = crop[0], r.options.crop_right = crop[1], r.options.crop_top = crop[2], r.options.crop_bottom = crop[3];
    r.options.source_width = 2000 - crop[0] - crop[1];
    r.options.source_height = 1500 - crop[2] - crop[3];
    r.options.placed_width = placed_w;
    r.options.placed_height = placed_h;
  }
};

TEST_F(gs_source_test, placed_cropped_and_turned_pages_equal_ghostscripts_own_render) {
  std::string ps = file("page.ps", test_document(1));
  image full = gs_render(ps, 300);
  ASSERT_EQ(full.width, 600);
  ASSERT_EQ(full.height, 450);
  // crops in 1/1000 inch: 30, 90, 30 and 60 pixels at 300 dpi
  int crop[4] = {100, 300, 100, 200};
  image cut = rendertest::crop(full, 30, 30, 480, 360);
  struct row {
    int rotation, stream;
  } rows[] = {{0, 3}, {90, 7}, {180, 3}, {270, 7}};
  for (const row &c : rows) {
    render_class r;
    bool turned = c.rotation == 90 || c.rotation == 270;
    setup(r, ps, c.stream, c.rotation, crop, turned ? 360 : 480, turned ? 480 : 360);
    ASSERT_EQ(r.open(nullptr, nullptr), 0) << log_text();
    ASSERT_EQ(r.open_page(), 0) << log_text();
    image got = read_page(r);
    image want = rendertest::turn(cut, c.rotation);
    ASSERT_EQ(got.width, want.width) << c.rotation;
    ASSERT_EQ(got.height, want.height) << c.rotation;
    size_t differ = 0;
    for (size_t i = 0; i < got.data.size(); ++i) differ += got.data[i] != want.data[i];
    EXPECT_EQ(differ, 0u) << "rotation " << c.rotation;
    EXPECT_EQ(r.close(), 0);
    EXPECT_EQ(r.get_gs_error(), 0);
    // the command line: device, crop offset, size, range, depth and turn as the engine writes them
    std::string cmd = r.get_command();
    EXPECT_NE(cmd.find("-sDEVICE=kalm -r300x300 -sKOffset=-100x-200"), std::string::npos) << cmd;
    EXPECT_NE(cmd.find("-dSAFER"), std::string::npos);
  }
}

TEST_F(gs_source_test, pages_are_skipped_forward_only_and_the_stream_ends) {
  std::string ps = file("three.ps", test_document(3));
  image third = gs_render(ps, 300, 3);
  render_class r;
  int crop[4] = {0, 0, 0, 0};
  setup(r, ps, 3, 0, crop, 600, 450);
  r.options.last_page = 2;
  ASSERT_EQ(r.open(nullptr, nullptr), 0);
  ASSERT_EQ(r.go_to_page(2), 0) << log_text();
  image got = read_page(r);
  EXPECT_TRUE(got.data == third.data) << "the third page after reading through the first two";
  EXPECT_EQ(r.go_to_page(1), 1) << "the stream cannot go back";
  r.close_page();
  EXPECT_NE(r.open_page(), 0) << "no fourth page";
  unsigned char line[2400];
  EXPECT_EQ(r.draw_scanline(line, 0, 600), 1);
  r.close();
  EXPECT_EQ(r.get_gs_error(), 0) << "the normal end of the stream";
}

TEST_F(gs_source_test, lines_are_drawn_only_where_they_fall_on_the_line) {
  std::string ps = file("page.ps", test_document(1));
  render_class r;
  int crop[4] = {0, 0, 0, 0};
  setup(r, ps, 3, 0, crop, 600, 450);
  ASSERT_EQ(r.open(nullptr, nullptr), 0);
  ASSERT_EQ(r.open_page(), 0);
  ASSERT_EQ(r.go_to_scanline(400), 0);
  std::vector<unsigned char> line(4 * 300, 7);
  // starting 100 pixels left of the line, 500 pixels asked for a 300-pixel line: 300 drawn
  ASSERT_EQ(r.draw_scanline(line.data(), -100, 400), 0);
  image full = gs_render(ps, 300);
  for (int x = 0; x < 300; ++x)
    ASSERT_EQ(line[4 * x + 1], full.at(x + 100, 401)[0]) << x;
  r.close();
}

TEST_F(gs_source_test, a_failing_ghostscript_is_an_error_with_its_message_in_the_log) {
  std::string ps = file("bad.ps", "%!PS\n/notdefined_operator_xyz\n(x) undefinedthing\nshowpage\n");
  render_class r;
  int crop[4] = {0, 0, 0, 0};
  setup(r, ps, 3, 0, crop, 100, 100);
  ASSERT_EQ(r.open(nullptr, nullptr), 0);
  EXPECT_NE(r.open_page(), 0);
  r.close();
  EXPECT_NE(r.get_gs_error(), 0);
  EXPECT_NE(log_text().find("undefined"), std::string::npos) << log_text();
}

TEST_F(gs_source_test, a_silent_ghostscript_is_ended_after_its_time_out) {
  std::string ps = file("loop.ps", "%!PS\n{ } loop\n");
  render_class::set_timeout(1);
  render_class r;
  int crop[4] = {0, 0, 0, 0};
  setup(r, ps, 3, 0, crop, 100, 100);
  ASSERT_EQ(r.open(nullptr, nullptr), 0);
  EXPECT_NE(r.open_page(), 0);
  r.close();
  render_class::set_timeout(0);
  EXPECT_EQ(r.get_gs_error(), RES_TIMEOUT);
}

TEST_F(gs_source_test, file_names_that_look_like_switches_or_hold_quotes_stay_file_names) {
  std::string text = test_document(1);
  image want = gs_render(file("plain.ps", text), 300);
  for (const char *name : {"-dNOSAFER.ps", "a \"quoted\" name.ps", "-_"}) {
    std::string path = root + "/sub/" + name;
    std::filesystem::create_directories(root + "/sub");
    orvtest::write_file(path, text);
    std::filesystem::current_path(root + "/sub");
    render_class r;
    int crop[4] = {0, 0, 0, 0};
    // a relative name, as a job could give it
    setup(r, std::string("./") + name, 3, 0, crop, 600, 450);
    ASSERT_EQ(r.open(nullptr, nullptr), 0) << name;
    ASSERT_EQ(r.open_page(), 0) << name << log_text();
    EXPECT_TRUE(read_page(r).data == want.data) << name;
    r.close();
    std::string cmd = r.get_command();
    EXPECT_NE(cmd.find(" \"" + root + "/sub/"), std::string::npos) << cmd;
    std::filesystem::current_path(root);
  }
  // a file that is not there is no job for Ghostscript
  render_class missing;
  missing.set_source((root + "/none.ps").c_str());
  EXPECT_EQ(missing.open(nullptr, nullptr), RES_NO_FILE);
}

TEST_F(gs_source_test, postscript_converts_to_a_pdf_that_qpdf_accepts) {
  std::string ps = file("doc.ps", test_document(2));
  render_class r;
  std::string pdf = root + "/out dir/doc é.pdf";
  std::filesystem::create_directories(root + "/out dir");
  EXPECT_EQ(r.convert_to_pdf(ps.c_str(), pdf.c_str()), 0) << log_text();
  std::string out;
  EXPECT_EQ(rendertest::run({"/usr/bin/qpdf", "--check", pdf}, &out), 0) << out;
  EXPECT_NE(r.convert_to_pdf((root + "/missing.ps").c_str(), pdf.c_str()), 0);
  // the facade's conversion: every character of the names reaches Ghostscript as it
  // stands, a per cent sign no page field
  std::string odd = root + "/out dir/doc %d \"q\" back\\ $(x).pdf";
  printjob job;
  EXPECT_EQ(job.convert_ps_to_pdf(ps.c_str(), odd.c_str()), 0) << log_text();
  EXPECT_EQ(rendertest::run({"/usr/bin/qpdf", "--check", odd}, &out), 0) << out;
  // a conversion that fails reports Ghostscript's code and leaves its texts in the log
  std::string bad = file("bad.ps", "%!PS\n(x) undefinedthing\n");
  EXPECT_NE(r.convert_to_pdf(bad.c_str(), (root + "/bad.pdf").c_str()), 0);
  EXPECT_NE(log_text().find("gs failed with result="), std::string::npos);
}

}  // namespace
