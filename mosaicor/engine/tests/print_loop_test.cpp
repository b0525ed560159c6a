// test-labels: render
// The print loop in the process: collated copies render the document once per copy, a
// page opens at its first line with content, and a progress callback can abort the job.
#include <tiffio.h>

#include <string>
#include <vector>

#include "mosaicor/engine/layout.h"
#include "mosaicor/engine/pagerender.h"
#include "mosaicor/engine/tests/render_fixture.h"

namespace {

// first row (from the top) of each TIFF page that is not white
std::vector<int> first_marked_rows(const std::string &path) {
  std::vector<int> rows;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return rows;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint8_t> line(TIFFScanlineSize(t));
    int found = -1;
    for (uint32_t y = 0; y < h && found < 0; ++y) {
      TIFFReadScanline(t, line.data(), y, 0);
      for (uint8_t v : line)
        if (v < 200) {
          found = static_cast<int>(y);
          break;
        }
    }
    rows.push_back(found);
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return rows;
}

class print_loop_test : public rendertest::render_test {
 protected:
  // a job on the image printer with two sheets: a red square low on the first, a blue one
  // high on the second; written to out.tif
  int print(const std::string &options, int (*progress)(void *, int, int, uint64_t), void *user) {
    qvfilter_class *f = make("PrinterDriver=Image_TIFF " + options);
    f->set_output(QVFILTER_OUT_FILE, "", (root + "/out.tif").c_str(), 0);
    if (f->init_job() != 0) return -1000;
    rendertest::flat_tiff(root + "/red.tif", 20, 20, 255, 0, 0);
    rendertest::flat_tiff(root + "/blue.tif", 20, 20, 0, 0, 255);
    JobInfo *j = f->get_job_info();
    renderer.reset(new pagerender_class());
    renderer->set_mode(0, 0);
    int red, blue;
    renderer->add_document((root + "/red.tif").c_str(), 1000, 1000, &red, RENDER_DOC_IMAGE);
    renderer->add_document((root + "/blue.tif").c_str(), 1000, 1000, &blue, RENDER_DOC_IMAGE);
    renderer->add_page(j->margin_left, j->margin_right, j->margin_top, j->margin_bottom, j->page_width, j->page_height,
                       j->xres, j->yres, RENDER_FORMAT_RGB8);
    renderer->add_object(red, 0, 0, 0, 0, 0, 0, 1000, 5000, 1000, 1000);
    renderer->add_page(j->margin_left, j->margin_right, j->margin_top, j->margin_bottom, j->page_width, j->page_height,
                       j->xres, j->yres, RENDER_FORMAT_RGB8);
    renderer->add_object(blue, 0, 0, 0, 0, 0, 0, 1000, 1000, 1000, 1000);
    int32_t id = -1;
    if (f->open_printer(&id) != 0) return -1001;
    int rc = f->print_job(renderer.get(), progress, user);
    f->close_output();
    return rc;
  }
  std::unique_ptr<pagerender_class> renderer;
};

TEST_F(print_loop_test, collated_copies_print_the_document_once_per_copy) {
  ASSERT_EQ(print("copies=3 collate=1", nullptr, nullptr), 0) << log_text();
  std::vector<int> rows = first_marked_rows(root + "/out.tif");
  ASSERT_EQ(rows.size(), 6u);
  // at 300 dpi: the red square from 1500, the blue one from line 300
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(rows[2 * c], 1500) << "copy " << c;
    EXPECT_EQ(rows[2 * c + 1], 300) << "copy " << c;
  }
  EXPECT_NE(log_text().find("copies=3 collect_copies=1 actual_copies=3"), std::string::npos);
  EXPECT_NE(log_text().find("qvfilter::print_job: delayed page open"), std::string::npos);
}

TEST_F(print_loop_test, a_callback_that_says_stop_ends_the_job_with_minus_one) {
  int calls = 0;
  auto stop = [](void *user, int, int, uint64_t) {
    ++*static_cast<int *>(user);
    return -1;
  };
  EXPECT_EQ(print("", stop, &calls), RES_USER_ABORT);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(log_text().find("qvfilter::print_job: callback aborted"), std::string::npos);
  EXPECT_NE(log_text().find("0 pages successfully printed"), std::string::npos);
}

// An XML job whose TIFF is missing fails with a log line naming the file; marked optional,
// its area stays empty and the rest of the page prints.
TEST_F(print_loop_test, a_placed_file_that_cannot_be_read_fails_the_job_unless_it_is_optional) {
  rendertest::flat_tiff(root + "/red.tif", 20, 20, 255, 0, 0);
  const std::string missing = root + "/missing.tif";
  for (bool optional : {false, true}) {
    qvfilter_class *f = make("PrinterDriver=Image_TIFF Resolution=150x150dpi");
    f->set_output(QVFILTER_OUT_FILE, "", (root + "/out.tif").c_str(), 0);
    ASSERT_EQ(f->init_job(), 0);
    auto element = [](const std::string &path, int y, bool marked) {
      return "<PageElement><Type>TIFF</Type><SourceFilePath>" + path + "</SourceFilePath>" +
             (marked ? "<Optional>1</Optional>" : "") +
             "<ImageDimensions><Basewidth>100</Basewidth><Baseheight>100</Baseheight><Width>100</Width>"
             "<Height>100</Height><XPos>100</XPos><YPos>" + std::to_string(y) + "</YPos></ImageDimensions></PageElement>\n";
    };
    std::string xml = file("job.xml", "<?xml version=\"1.0\"?>\n<Dokument>\n<Page>\n"
                                      "<PaperDimensions><width>827</width><height>1169</height></PaperDimensions>\n" +
                                          element(missing, 100, optional) + element(root + "/red.tif", 400, false) +
                                          "</Page>\n</Dokument>\n");
    renderer.reset(new pagerender_class());
    layout builder;
    ASSERT_EQ(builder.xml_page_layout(f->get_job_info(), renderer.get(), RENDER_FORMAT_RGB8, "", xml.c_str()), 0);
    int32_t id = -1;
    ASSERT_EQ(f->open_printer(&id), 0);
    int rc = f->print_job(renderer.get(), nullptr, nullptr);
    f->close_output();
    EXPECT_NE(log_text().find("the source '" + missing + "' cannot be read"), std::string::npos) << log_text();
    if (optional) {
      EXPECT_EQ(rc, 0) << log_text();
      std::vector<int> rows = first_marked_rows(root + "/out.tif");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0], 600) << "the red image 4 in down at 150 dpi; nothing where the missing one was";
    } else {
      EXPECT_EQ(rc, RES_NO_FILE) << log_text();
    }
  }
}

}  // namespace
