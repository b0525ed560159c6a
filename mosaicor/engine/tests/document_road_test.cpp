// test-labels: render
// Real documents on the console road, every print decoded: sizes outside the printer's
// limits are refused before anything is written, the job's own settings count on every
// road with the command line above them, a page of another size keeps its proportions
// the same way from PostScript and from PDF, collated copies come out collated, the blank
// back page of a duplex job carries its dot at the page centre in printer dots, and a PDF
// job prints colour-managed.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mosaicor/engine/tests/render_fixture.h"
#include "tools/pcl/pcl_decode.h"

namespace {

using rendertest::image;

// The box of the pixels darker than the paper.
struct box {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
  double cx() const { return (left + right) / 2.0; }
  double cy() const { return (top + bottom) / 2.0; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

box marked(const image &img) {
  box b;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t *p = img.at(x, y);
      if (p[0] + p[1] + p[2] > 3 * 128) continue;
      b.left = std::min(b.left, x), b.right = std::max(b.right, x);
      b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
    }
  return b;
}

// the mean colour of the middle of a box
void middle_colour(const image &img, const box &b, double rgb[3]) {
  double sum[3] = {0, 0, 0};
  int n = 0;
  for (int y = b.top + b.height() / 3; y <= b.bottom - b.height() / 3; ++y)
    for (int x = b.left + b.width() / 3; x <= b.right - b.width() / 3; ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += img.at(x, y)[c];
  for (int c = 0; c < 3; ++c) rgb[c] = n ? sum[c] / n : 0;
}

class document_road_test : public rendertest::render_test {
 protected:
  // the Mosaicor's console road; the print goes to out.tif (or out.prn)
  int mosaicor(std::vector<std::string> args, const std::string &input = "", std::string *out = nullptr) {
    args.insert(args.begin(), {rendertest::build_program("mosaicor/app/OrvantisMosaicor"), "--nogui"});
    return rendertest::run(args, out, input);
  }
  std::string program_log() { return orvtest::read_file(config_dir() + "/log/mosaicor.log"); }
  // a PDF of the PostScript document, written by Ghostscript's own pdfwrite
  std::string pdf_of(const std::string &ps) {
    std::string in = file("doc-for-pdf.ps", ps), pdf = root + "/doc.pdf";
    EXPECT_EQ(rendertest::run({"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                               "-sOutputFile=" + pdf, in}),
              0);
    return pdf;
  }
};

// A size outside the printer's custom sizes (13 in wide at most on the sample Epson) is
// refused at the job's set-up: exit 1, a log line naming the option and the limits,
// Ghostscript never started and an earlier output left as it was.
TEST_F(document_road_test, sizes_outside_the_printers_limits_are_refused_before_anything_renders) {
  const std::string job = "%!PS\n0 0 0 setrgbcolor 72 72 36 36 rectfill showpage\n";
  const std::string out = root + "/out.prn";
  struct row {
    const char *options, *option, *limit;
  } rows[] = {
      {"PageSize=Custom.1000x1000in", "option PageSize", "13000 x 1200000"},
      {"CustomPageSize=9999999x9999999", "option CustomPageSize", "13000 x 1200000"},
      {"PageSize=Custom.1x6in", "option PageSize", "2000 x 5000"},
      {"kalmBrightness=2147483647", "option kalmBrightness", "-100 to 200"},
      {"kalmBorderlessExpand=99999999", "option kalmBorderlessExpand", "0 to 100"},
  };
  for (const row &r : rows) {
    orvtest::write_file(out, "an earlier print");
    remove((config_dir() + "/log/mosaicor.log").c_str());
    EXPECT_EQ(mosaicor({"--stdin", "--output=" + out,
                        std::string("--options=PrinterDriver=Epson_StylusPhoto1400 ") + r.options},
                       job),
              QVFILTER_EXIT_NOT_STARTED)
        << r.options;
    const std::string log = program_log();
    EXPECT_NE(log.find(r.option), std::string::npos) << log;
    EXPECT_NE(log.find(r.limit), std::string::npos) << log;
    EXPECT_EQ(log.find("-sDEVICE=kalm"), std::string::npos) << "nothing rendered: " << r.options;
    EXPECT_EQ(orvtest::read_file(out), "an earlier print") << r.options;
  }
  // the largest sheet the printer takes is no custom size beyond its limits
  EXPECT_EQ(mosaicor({"--stdin", "--output=" + out,
                      "--options=PrinterDriver=Epson_StylusPhoto1400 PageSize=Custom.4x6in Resolution=360x360dpi"},
                     job),
            QVFILTER_EXIT_PRINTED)
      << program_log();
}

TEST_F(document_road_test, a_job_file_that_cannot_be_read_writes_nothing) {
  std::string printed;
  EXPECT_EQ(mosaicor({"--psfile=" + root + "/no-such-job.ps", "--stdout", "--options=PrinterDriver=Image_TIFF"}, "",
                     &printed),
            QVFILTER_EXIT_NOT_STARTED);
  EXPECT_EQ(printed.size(), 0u);
  EXPECT_NE(program_log().find("no-such-job.ps' cannot be opened"), std::string::npos) << program_log();
}

// The job's own markers set page size and resolution on the file road, on standard input
// and on the fallback's road (its beginning named, the data on standard input); an option
// of the command line wins over a marker.
TEST_F(document_road_test, the_jobs_own_settings_apply_on_every_road_below_the_command_line) {
  const std::string job =
      "%!PS-Adobe-3.0\n%%EndComments\n%%BeginSetup\n<</kalmPageSize(Custom.3x5in)>>pop\n"
      "<</kalmResolution(300x300dpi)>>pop\n%%EndSetup\n%%Page: 1 1\n%%EndPageSetup\n"
      "0 0 0 setrgbcolor 72 72 72 72 rectfill showpage\n%%EOF\n";
  const std::string ps = file("job.ps", job), head = file("head.ps", job.substr(0, job.find("%%Page:")));
  const std::string out = root + "/out.tif";
  struct road {
    const char *name;
    std::vector<std::string> args;
    std::string input;
  } roads[] = {
      {"file", {"--psfile=" + ps}, ""},
      {"stdin", {"--stdin"}, job},
      {"fallback", {"--psfile=" + head, "--stdin"}, job},
  };
  for (const road &r : roads)
    for (bool command_line : {false, true}) {
      std::vector<std::string> args = r.args;
      args.push_back("--output=" + out);
      // (no borderless expansion of the image printer's zero-margin sizes)
      args.push_back(std::string("--options=PrinterDriver=Image_TIFF kalmBorderlessExpand=0") +
                     (command_line ? " Resolution=150x150dpi" : ""));
      ASSERT_EQ(mosaicor(args, r.input), QVFILTER_EXIT_PRINTED) << r.name << program_log();
      std::vector<image> pages = rendertest::read_tiff_pages(out);
      ASSERT_EQ(pages.size(), 1u) << r.name;
      const int dpi = command_line ? 150 : 300;
      EXPECT_EQ(pages[0].width, 3 * dpi) << r.name << " command line " << command_line;
      EXPECT_EQ(pages[0].height, 5 * dpi) << r.name << " command line " << command_line;
      // the one-inch square one inch from the bottom left corner
      const box b = marked(pages[0]);
      EXPECT_NEAR(b.width(), dpi, 2) << r.name;
      EXPECT_NEAR(b.left, dpi, 2) << r.name;
      EXPECT_NEAR(b.bottom, 4 * dpi - 1, 2) << r.name;
    }
}

// A document whose pages have other sizes than the job's A4: the job's own size prints
// 1:1, a smaller portrait page is fitted and centred with its proportions kept, a
// landscape page is turned onto the portrait sheet; the PostScript document and its PDF
// give the same placement, through the file and through standard input.
TEST_F(document_road_test, pages_of_another_size_keep_their_proportions_alike_from_postscript_and_pdf) {
  // a circle of 200 pt at the centre of every page; the first page is A4 itself
  const std::string doc =
      "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n"
      "/disc { 0 0 0 setrgbcolor newpath 100 0 360 arc fill } def\n"
      "%%Page: 1 1\n<</PageSize [595 842]>> setpagedevice 297.5 421 disc showpage\n"
      "%%Page: 2 2\n<</PageSize [360 504]>> setpagedevice 180 252 disc showpage\n"
      "%%Page: 3 3\n<</PageSize [842 595]>> setpagedevice 421 297.5 disc showpage\n%%EOF\n";
  const std::string ps = file("mixed.ps", doc), pdf = pdf_of(doc);
  const std::string out = root + "/out.tif";
  const std::string options =
      "--options=PrinterDriver=Image_TIFF PageSize=A4 Resolution=150x150dpi kalmBorderlessExpand=0";
  struct road {
    const char *name;
    std::vector<std::string> args;
    std::string input;
  } roads[] = {
      {"PostScript file", {"--psfile=" + ps}, ""},
      {"PostScript on standard input", {"--stdin"}, doc},
      {"PDF file", {"--psfile=" + pdf}, ""},
      {"PDF on standard input", {"--stdin"}, orvtest::read_file(pdf)},
  };
  // A4 at 150 dpi, the circle 200 pt across: 1:1, fitted (360 x 504 pt into 595.3 pt
  // across), and turned at 1:1
  const double scale[3] = {1.0, 595.3 / 360, 1.0};
  std::vector<box> first;
  for (const road &r : roads) {
    std::vector<std::string> args = r.args;
    args.push_back("--output=" + out);
    args.push_back(options);
    ASSERT_EQ(mosaicor(args, r.input), QVFILTER_EXIT_PRINTED) << r.name << program_log();
    std::vector<image> pages = rendertest::read_tiff_pages(out);
    ASSERT_EQ(pages.size(), 3u) << r.name;
    for (int p = 0; p < 3; ++p) {
      const image &img = pages[p];
      ASSERT_EQ(img.width, 1240) << r.name;
      ASSERT_NEAR(img.height, 1754, 1) << r.name;
      const box b = marked(img);
      ASSERT_FALSE(b.empty()) << r.name << " page " << p + 1;
      const double diameter = 200 * scale[p] * 150 / 72;
      EXPECT_NEAR(b.width(), diameter, 4) << r.name << " page " << p + 1;
      EXPECT_NEAR(b.height(), diameter, 4) << r.name << " page " << p + 1 << ": proportions kept";
      EXPECT_NEAR(b.cx(), img.width / 2.0, 3) << r.name << " page " << p + 1 << ": centred";
      EXPECT_NEAR(b.cy(), img.height / 2.0, 3) << r.name << " page " << p + 1 << ": centred";
      if (first.size() < 3) {
        first.push_back(b);
      } else {
        EXPECT_NEAR(b.left, first[p].left, 2) << r.name << " page " << p + 1;
        EXPECT_NEAR(b.top, first[p].top, 2) << r.name << " page " << p + 1;
      }
    }
  }
  // a PDF job is colour-managed through the installation's sRGB profile, with no error
  const std::string log = program_log();
  EXPECT_EQ(log.find("is not found and is not used"), std::string::npos) << log;
  EXPECT_NE(log.find("srgb.icc"), std::string::npos) << log;
}

// Two collated copies of a blue and a red page: blue, red, blue, red; on standard input
// as from the file. Without collating the printer's copies follow each page.
TEST_F(document_road_test, collated_copies_come_out_collated) {
  const std::string doc =
      "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n"
      "%%Page: 1 1\n0 0 1 setrgbcolor 72 72 144 144 rectfill showpage\n"
      "%%Page: 2 2\n1 0 0 setrgbcolor 72 72 144 144 rectfill showpage\n%%EOF\n";
  const std::string ps = file("two.ps", doc), out = root + "/out.tif";
  auto order = [&](const std::vector<std::string> &args, const std::string &input) {
    std::vector<std::string> a = args;
    a.push_back("--output=" + out);
    EXPECT_EQ(mosaicor(a, input), QVFILTER_EXIT_PRINTED) << program_log();
    std::string colours;
    for (const image &p : rendertest::read_tiff_pages(out)) {
      box b;
      b.left = 150 + 20, b.right = 3 * 150 - 20;
      b.top = p.height - 3 * 150 + 20, b.bottom = p.height - 150 - 20;
      double rgb[3];
      middle_colour(p, b, rgb);
      colours += rgb[2] > rgb[0] + 60 ? 'B' : rgb[0] > rgb[2] + 60 ? 'R' : '?';
    }
    return colours;
  };
  const std::string options = "--options=PrinterDriver=Image_TIFF PageSize=A4 Resolution=150x150dpi copies=2";
  EXPECT_EQ(order({"--stdin", options + " collate=1"}, doc), "BRBR");
  EXPECT_EQ(order({"--psfile=" + ps, options + " collate=1"}, ""), "BRBR");
  EXPECT_EQ(order({"--stdin", options}, doc), "BBRR");
}

// The blank back page of a one-page duplex job on the sample HP printer: one small dot at
// the centre of the printable area in printer dots (600 dpi; the job renders at 300).
TEST_F(document_road_test, the_duplex_blank_page_carries_its_dot_at_the_centre_in_printer_dots) {
  const std::string job = "%!PS\n0 0 0 setrgbcolor 72 72 36 36 rectfill showpage\n";
  std::string printed;
  ASSERT_EQ(mosaicor({"--stdin", "--stdout",
                      "--options=PrinterDriver=HP_OfficeJetPro8600 CustomPageSize=4000x6000 Resolution=300x300dpi "
                      "Duplex=DuplexNoTumble"},
                     job, &printed),
            QVFILTER_EXIT_PRINTED)
      << program_log();
  pcldec::result decoded = pcldec::decode(printed);
  ASSERT_TRUE(decoded.error.empty()) << decoded.error;
  ASSERT_EQ(decoded.pages.size(), 2u) << program_log();
  const pcldec::page &back = decoded.pages[1];
  int top = INT32_MAX, bottom = -1, left = INT32_MAX, right = -1;
  for (size_t c = 0; c < back.planes.size(); ++c)
    for (size_t p = 0; p < back.planes[c].size(); ++p)
      for (const auto &row : back.planes[c][p])
        for (size_t i = 0; i < row.second.size(); ++i)
          for (int bit = 0; bit < 8; ++bit)
            if (row.second[i] & (0x80 >> bit)) {
              const int x = static_cast<int>(i * 8 + bit);
              top = std::min(top, row.first), bottom = std::max(bottom, row.first);
              left = std::min(left, x), right = std::max(right, x);
            }
  ASSERT_GE(bottom, 0) << "the back page carries a dot";
  // the printable area: 4 x 6 in less the 0.13 in margins, at 600 dpi
  const double width = (4000 - 260) * 600 / 1000.0, height = (6000 - 260) * 600 / 1000.0;
  EXPECT_NEAR((left + right) / 2.0, width / 2, 8) << left << " " << right;
  EXPECT_NEAR((top + bottom) / 2.0, height / 2, 8) << top << " " << bottom;
  EXPECT_LE(right - left, 8);
  EXPECT_LE(bottom - top, 8);
}

}  // namespace
