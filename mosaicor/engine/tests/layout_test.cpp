// test-labels: render
// The page renderer and the layout builder: blank lines per format, clipping, drawing
// order, render object reuse, failed sources, the stdin limit, the disc mask, sequence
// mode over a three-page job, and the XML job file with TIFF and PostScript objects.
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "mosaicor/engine/layout.h"
#include "mosaicor/engine/pagerender.h"
#include "mosaicor/engine/tests/render_fixture.h"

namespace {

class layout_test : public rendertest::render_test {
 protected:
  // a 1 x 1 inch page at 100 dpi without margins
  void page(pagerender_class &r, int format) { r.add_page(0, 0, 0, 0, 1000, 1000, 100, 100, format); }
  std::vector<std::vector<uint8_t>> lines(pagerender_class &r) {
    std::vector<std::vector<uint8_t>> out;
    pixmap_info *pi = r.get_info();
    for (int y = 0; y < pi->height; ++y) {
      unsigned char *l = r.get_scanline();
      if (!l) break;
      out.emplace_back(l, l + pi->bytes_per_line);
    }
    return out;
  }
};

TEST_F(layout_test, blank_lines_clipping_and_drawing_order) {
  // blank lines: RGB8 is (0, 255, 255, 255), CMYK8 and BW all zero
  struct row {
    int format;
    uint8_t first[4];
  } blanks[] = {{RENDER_FORMAT_RGB8, {0, 255, 255, 255}}, {RENDER_FORMAT_CMYK8, {0, 0, 0, 0}}, {RENDER_FORMAT_BW, {0, 0, 0, 0}}};
  for (const row &b : blanks) {
    pagerender_class r;
    page(r, b.format);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.open_page(), 0);
    unsigned char *l = r.get_scanline();
    int n = b.format == RENDER_FORMAT_BW ? 1 : 4;
    for (int i = 0; i < n; ++i) EXPECT_EQ(l[i], b.first[i]) << b.format;
  }
  // a red image half off the left edge, a blue one half off the right over it
  rendertest::flat_tiff(root + "/red.tif", 50, 50, 255, 0, 0);
  rendertest::flat_tiff(root + "/blue.tif", 50, 50, 0, 0, 255);
  pagerender_class r;
  int red, blue;
  r.add_document((root + "/red.tif").c_str(), 500, 500, &red, RENDER_DOC_IMAGE);
  r.add_document((root + "/blue.tif").c_str(), 500, 500, &blue, RENDER_DOC_IMAGE);
  page(r, RENDER_FORMAT_RGB8);
  r.add_object(red, 0, 0, 0, 0, 0, 0, -250, 0, 500, 500);   // pixels -25 .. 25
  r.add_object(blue, 0, 0, 0, 0, 0, 0, 150, 0, 1000, 500);  // pixels 15 .. 115, cut at 100
  ASSERT_EQ(r.open(), 0);
  ASSERT_EQ(r.open_page(), 0);
  auto l = lines(r);
  ASSERT_EQ(l.size(), 100u);
  EXPECT_EQ(l[10][4 * 0 + 1], 255) << "red from the printable origin";
  EXPECT_EQ(l[10][4 * 0 + 3], 0);
  EXPECT_EQ(l[10][4 * 20 + 3], 255) << "the later object lies on top";
  EXPECT_EQ(l[10][4 * 20 + 1], 0);
  EXPECT_EQ(l[10][4 * 99 + 3], 255) << "cut at the printable width";
  EXPECT_EQ(l[60][4 * 20 + 1], 255) << "below both objects the line is blank";
  EXPECT_EQ(l[60][4 * 20], 0);
  EXPECT_FALSE(r.page_is_empty());
}

TEST_F(layout_test, render_objects_are_shared_only_by_later_pages_below_each_other) {
  std::string doc = file("doc.ps", "%!PS\nshowpage\nshowpage\nshowpage\n");
  pagerender_class r;
  int d;
  r.add_document(doc.c_str(), 1000, 1000, &d, RENDER_DOC_PS);
  page(r, RENDER_FORMAT_RGB8);
  r.add_object(d, 0, 0, 0, 0, 0, 0, 0, 0, 400, 400);
  r.add_object(d, 1, 0, 0, 0, 0, 0, 0, 500, 400, 400);    // below, a later page: shared
  r.add_object(d, 1, 0, 0, 0, 0, 0, 500, 500, 400, 400);  // the same page again: its own
  ASSERT_EQ(r.setup_all_render(), 0);
  const auto &o = r.objects();
  EXPECT_EQ(o[0].render_id, o[1].render_id);
  EXPECT_NE(o[1].render_id, o[2].render_id);
  EXPECT_EQ(r.render_count(), 2);
}

TEST_F(layout_test, failed_sources_mark_their_area_and_stdin_allows_one_source) {
  pagerender_class r;
  int d;
  r.add_document((root + "/missing.ps").c_str(), 1000, 1000, &d, RENDER_DOC_PS);
  r.add_page(0, 0, 0, 0, 1000, 1000, 100, 100, RENDER_FORMAT_GREY8);
  r.add_object(d, 0, 0, 0, 0, 0, 0, 0, 0, 500, 500);
  r.add_page(0, 0, 0, 0, 1000, 1000, 100, 100, RENDER_FORMAT_CMYK8);
  r.add_object(d, 0, 0, 0, 0, 0, 0, 0, 0, 500, 500);
  ASSERT_EQ(r.open(), 0);
  ASSERT_EQ(r.open_page(), 0);
  auto l = lines(r);
  EXPECT_EQ(l[10][10], 224) << "light grey on a grey page";
  EXPECT_EQ(l[10][60], 255);
  r.end_page();
  ASSERT_EQ(r.open_page(), 0);
  l = lines(r);
  EXPECT_EQ(l[10][4 * 10], 32) << "a light tint on a CMYK page";
  r.end_page();
  EXPECT_EQ(r.open_page(), -21);
  // in stdin mode the line that would open a second source gives no line; the job
  // comes on this process's standard input
  std::string doc = file("doc.ps", "%!PS\n0 0 0 setrgbcolor 0 0 72 72 rectfill showpage\n");
  ASSERT_NE(freopen(doc.c_str(), "r", stdin), nullptr);
  pagerender_class s;
  s.set_mode(0, 1);
  s.add_document(doc.c_str(), 1000, 1000, &d, RENDER_DOC_PS);
  page(s, RENDER_FORMAT_RGB8);
  s.add_object(d, 0, 0, 0, 0, 0, 0, 0, 0, 400, 400);
  s.add_object(d, 0, 0, 0, 0, 0, 0, 500, 0, 400, 400);
  ASSERT_EQ(s.open(), 0);
  ASSERT_EQ(s.open_page(), 0);
  EXPECT_EQ(s.get_scanline(), nullptr);
  EXPECT_NE(log_text().find("only one render possible with stdin_mode"), std::string::npos);
}

TEST_F(layout_test, a_disc_page_blanks_the_corners_the_hole_and_the_lines_beyond) {
  rendertest::flat_tiff(root + "/red.tif", 20, 20, 255, 0, 0);
  pagerender_class r;
  int d;
  r.add_document((root + "/red.tif").c_str(), 1000, 1000, &d, RENDER_DOC_IMAGE);
  // a 5 x 5 inch page at 20 dpi, a disc of 120 mm with a hole of 15 mm at its centre
  r.add_page(0, 0, 0, 0, 5000, 5000, 20, 20, RENDER_FORMAT_RGB8);
  r.set_disc(2500, 2500, 591, 4724);
  r.add_object(d, 0, 0, 0, 0, 0, 0, 0, 0, 5000, 5000);
  ASSERT_EQ(r.open(), 0);
  ASSERT_EQ(r.open_page(), 0);
  auto l = lines(r);
  ASSERT_EQ(l.size(), 100u);
  auto red = [&](int x, int y) { return l[y][4 * x + 2] == 0; };
  EXPECT_TRUE(red(50, 20)) << "on the ring";
  EXPECT_FALSE(red(50, 50)) << "the hole";
  EXPECT_FALSE(red(3, 3)) << "a corner";
  EXPECT_FALSE(red(50, 1)) << "above the disc";
  EXPECT_FALSE(red(50, 98)) << "below the disc";
}

TEST_F(layout_test, sequence_mode_prints_every_page_of_a_three_page_job) {
  std::string doc = file("three.ps",
                         "%!PS\n<< /PageSize [72 72] >> setpagedevice\n"
                         "0 0 0 setrgbcolor 0 0 10 10 rectfill showpage\n"
                         "0 0 0 setrgbcolor 20 20 10 10 rectfill showpage\n"
                         "0 0 0 setrgbcolor 40 40 10 10 rectfill showpage\n");
  ASSERT_EQ(init("PrinterDriver=Image_TIFF"), 0);
  JobInfo job = *filter->get_job_info();
  job.page_width = job.page_height = job.document_width = job.document_height = job.object_width = job.object_height = 1000;
  job.object_x = job.object_y = 0;
  job.margin_left = job.margin_right = job.margin_top = job.margin_bottom = 0;
  job.xres = job.yres = 72;
  job.rotation = 0;
  job.disc_outer = 0;
  job.placement_scale_x = job.placement_scale_y = 1000;
  job.placement_offset_x = job.placement_offset_y = 0;
  pagerender_class r;
  r.set_mode(1, 0);
  layout builder;
  ASSERT_EQ(builder.create_page_layout(&job, &r, RENDER_FORMAT_GREY8, doc.c_str()), 0);
  EXPECT_EQ(r.pages().size(), 1u);
  EXPECT_EQ(r.objects().size(), 1u);
  EXPECT_EQ(r.get_page_count(), 0);
  ASSERT_EQ(r.open(), 0);
  int printed = 0;
  for (int p = 0; p < 5; ++p) {
    ASSERT_EQ(r.open_page(), 0);
    auto l = lines(r);
    if (r.page_is_empty()) {
      r.end_page();
      break;
    }
    // the square of page p lies 20 p points from the bottom left corner
    int y = 71 - 20 * p - 5, x = 20 * p + 5;
    EXPECT_EQ(l[y][x], 0) << "page " << p;
    ++printed;
    r.end_page();
    if (r.is_done()) break;
  }
  EXPECT_EQ(printed, 3);
  EXPECT_TRUE(r.is_done());
  EXPECT_EQ(r.get_error(), 0);
  r.close();
}

TEST_F(layout_test, an_xml_job_file_places_tiff_and_postscript_objects) {
  rendertest::flat_tiff(root + "/red.tif", 40, 40, 255, 0, 0);
  std::string ps = file("job.ps", "%!PS\n<< /PageSize [72 72] >> setpagedevice\n0 0 1 setrgbcolor 0 0 72 72 rectfill showpage\n");
  ASSERT_EQ(init("PrinterDriver=Image_TIFF"), 0);
  JobInfo job = *filter->get_job_info();
  job.page_width = job.page_height = 2000;
  job.margin_left = job.margin_right = job.margin_top = job.margin_bottom = 0;
  job.xres = job.yres = 50;
  job.rotation = 0;
  job.disc_outer = 0;
  job.custom_page = 0;
  job.placement_scale_x = job.placement_scale_y = 1000;
  job.placement_offset_x = job.placement_offset_y = 0;
  // hundredths of an inch: the TIFF at (10, 10) 80 x 40 turned by 90, the job's page at
  // (100, 100) 50 x 50, a broken element, and one before any paper size
  std::string xml = file("job.xml",
                         "<?xml version=\"1.0\"?>\n<!DOCTYPE kalmpreview>\n<Dokument>\n<Page>\n"
                         "<PageElement><Type>TIFF</Type><SourceFilePath>" + root + "/red.tif</SourceFilePath>"
                         "<ImageDimensions><Width>10</Width><Height>10</Height><Basewidth>10</Basewidth><Baseheight>10</Baseheight></ImageDimensions></PageElement>\n"
                         "<PaperDimensions><width>200</width><height>200</height></PaperDimensions>\n"
                         "<PageElement><Type>TIFF</Type><SourceFilePath>" + root + "/red.tif</SourceFilePath>"
                         "<ImageDimensions><Basewidth>40</Basewidth><Baseheight>40</Baseheight><Width>40</Width><Height>80</Height>"
                         "<XPos>10</XPos><YPos>10</YPos><Rotation>90</Rotation><CropLeft>-5</CropLeft></ImageDimensions></PageElement>\n"
                         "<PageElement><SourcePage>0</SourcePage><Type>PS</Type>"
                         "<ImageDimensions><Basewidth>100</Basewidth><Baseheight>100</Baseheight><Width>50</Width><Height>50</Height>"
                         "<XPos>100</XPos><YPos>100</YPos></ImageDimensions></PageElement>\n"
                         "<PageElement><Type>PDF</Type><ImageDimensions><Width>0</Width></ImageDimensions></PageElement>\n"
                         "</Page>\n</Dokument>\n");
  pagerender_class r;
  layout builder;
  ASSERT_EQ(builder.xml_page_layout(&job, &r, RENDER_FORMAT_RGB8, ps.c_str(), xml.c_str()), 0) << log_text();
  ASSERT_EQ(r.objects().size(), 2u);
  const pagerender_object &tiff = r.objects()[0];
  EXPECT_EQ(tiff.rotation, 270) << "90 in the file is 270 inside";
  EXPECT_EQ(tiff.width, 800);
  EXPECT_EQ(tiff.height, 400);
  EXPECT_EQ(tiff.crop_left, 0);
  EXPECT_EQ(r.documents().size(), 2u);
  ASSERT_EQ(r.open(), 0);
  ASSERT_EQ(r.open_page(), 0);
  auto l = lines(r);
  ASSERT_EQ(l.size(), 100u);
  // the turned TIFF: 20 wide and 40 high from (5, 5); the job's page: 25 x 25 from (50, 50)
  auto at = [&](int x, int y) { return std::vector<int>{l[y][4 * x + 1], l[y][4 * x + 2], l[y][4 * x + 3]}; };
  EXPECT_EQ(at(10, 30), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(30, 30), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(at(60, 60), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(at(80, 80), (std::vector<int>{255, 255, 255}));
  EXPECT_NE(log_text().find("wrong object parameters"), std::string::npos);
  // a file with another root element is refused, a missing one cannot be loaded
  std::string wrong = file("wrong.xml", "<document><Page/></document>");
  pagerender_class r2;
  EXPECT_EQ(builder.xml_page_layout(&job, &r2, RENDER_FORMAT_RGB8, ps.c_str(), wrong.c_str()), RES_BAD_DATA);
  EXPECT_EQ(builder.xml_page_layout(&job, &r2, RENDER_FORMAT_RGB8, ps.c_str(), (root + "/none.xml").c_str()), RES_NO_FILE);
}

TEST_F(layout_test, objects_of_a_two_up_layout_render_only_their_own_pages) {
  // page k of the document is grey 40 k
  std::string ps = "%!PS\n<< /PageSize [72 72] >> setpagedevice\n";
  for (int k = 0; k < 4; ++k) ps += std::to_string(k * 40 / 255.0) + " setgray 0 0 72 72 rectfill showpage\n";
  std::string doc = file("four.ps", ps);
  pagerender_class r;
  int d;
  r.add_document(doc.c_str(), 1000, 1000, &d, RENDER_DOC_PS);
  for (int sheet = 0; sheet < 2; ++sheet) {
    r.add_page(0, 0, 0, 0, 2000, 1000, 20, 20, RENDER_FORMAT_GREY8);
    r.add_object(d, 2 * sheet, 0, 0, 0, 0, 0, 0, 0, 1000, 1000);
    r.add_object(d, 2 * sheet + 1, 0, 0, 0, 0, 0, 1000, 0, 1000, 1000);
  }
  ASSERT_EQ(r.open(), 0);
  for (int sheet = 0; sheet < 2; ++sheet) {
    ASSERT_EQ(r.open_page(), 0);
    auto l = lines(r);
    ASSERT_EQ(l.size(), 20u);
    EXPECT_NEAR(l[10][10], 80 * sheet, 1) << "sheet " << sheet << " left";
    EXPECT_NEAR(l[10][30], 80 * sheet + 40, 1) << "sheet " << sheet << " right";
    r.end_page();
  }
  // the reuse takes the render object furthest down the list: pages 1 and 4, 2 and 3
  ASSERT_EQ(r.render_count(), 2);
  EXPECT_NE(std::string(r.get_render(0)->get_command()).find("-sPageList=1,4 "), std::string::npos)
      << r.get_render(0)->get_command();
  EXPECT_NE(std::string(r.get_render(1)->get_command()).find("-sPageList=2,3 "), std::string::npos);
  r.close();
  EXPECT_EQ(r.get_error(), 0);
}

}  // namespace
