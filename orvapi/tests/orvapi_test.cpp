// test-labels: orvapi
// The raster print library as another program uses it: linked against the shared
// library, it prints jobs to the sample Epson (decoded back to dots and compared with the
// same rows sent through the print access directly) and to the image-file printer (read
// back with libtiff), answers the information documents (checked by xmllint) and refuses
// bad input with its error texts.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "core/raster/table.h"
#include "orvapi/orvapi.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Appends each piece of output to the string passed as the callback context, so the string must
// outlive the job. Returning 0 lets the job go on; any data may come in several calls, and the
// pieces join up in order.
int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

// Fails on the first data it is handed. The 7 is an arbitrary nonzero value that the tests look
// for again as "failed (7)" in the error text.
int32_t refuse(const void *, uint32_t, void *) { return 7; }

// The model goes in unescaped, so a caller must not pass markup characters. bad_input_is_refused
// cuts its variants out of this text by searching for literal pieces such as "<Copies>1"; a change
// of wording here has to be made there too.
std::string job_info(const std::string &model) {
  return "<JobInfo><PrinterModel>" + model +
         "</PrinterModel><JobTitle>test</JobTitle><UserName>tester</UserName><HostName>host</HostName>"
         "<Application>orvapi_test</Application><ApplicationVersion>1</ApplicationVersion><Copies>1</Copies>"
         "<DuplexMode>DuplexOff</DuplexMode></JobInfo>";
}

// a custom page of width x height thousandths of an inch on the first paper, slot, bin and mode
std::string page_info(const std::string &colour, const std::string &media = "Plain_Paper", int width = 2000,
                      int height = 5000) {
  // The start of this string matters to bad_input_is_refused, which replaces its first 10
  // characters ("<PageInfo>") and cuts it at character 100.
  return "<PageInfo><PrintMode>PrintMode_0</PrintMode><ColorMode>" + colour + "</ColorMode><MediaType>" + media +
         "</MediaType><InputSlot>Sheet_Feeder</InputSlot><OutputBin>Output_Tray</OutputBin><PageSize>Custom</PageSize>"
         "<size width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"/></PageInfo>";
}

// The order of the colours is the order of the samples within each pixel of a row. An empty list
// gives an empty colorChannels element, which the tests use as a refused case.
std::string raster_info(int x, int y, int width, int height, const std::vector<std::string> &colours, int bits = 8) {
  std::string s = "<RasterInfo><offsetPixels x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                  "\"/><sizePixels width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                  "\"/><bitsPerColor>" + std::to_string(bits) + "</bitsPerColor><colorChannels>";
  for (auto &c : colours) s += "<color>" + c + "</color>";
  return s + "</colorChannels></RasterInfo>";
}

// page k's RGB raster: a gradient patch that is never white or black
uint8_t sample(int page, int x, int y, int c) {
  // The remainder keeps values between 30 and 219. For page 1, x = 10, y = 5, c = 1 it is 30 + (10
  // * 3 + 5 * 2 + 40) % 190 = 110. The page number changes the slope down the rows, so swapped
  // pages would give different dots.
  return static_cast<uint8_t>(30 + (x * (c + 2) + y * (page + 1) + 40 * c) % 190);
}
// a measurement of the euro CMYK space, which CMYK input lines convert from (the sample
// data ships none): lightness falls with the ink sum, a and b follow c - m and y - k
std::string euro_lab() {
  std::string s;
  // 6561 is 9 to the power of 4: nine steps for each of four inks, with three bytes a record.
  for (int rec = 0; rec < 6561; ++rec) {
    const int index = 6560 - rec;  // stored from the last grid point to the first
    // The index is k * 729 + c * 81 + m * 9 + y, each digit 0 to 8. The first record has index
    // 6560, so all four are 8 and its lightness is 255 - 6 * 32 = 63; the last has index 0 and
    // gets 255, 128, 128.
    const int k = index / 729, c = index / 81 % 9, m = index / 9 % 9, y = index % 9;
    s += static_cast<char>(255 - 6 * (k + c + m + y));
    // 128 is the neutral value, and the difference of two digits moves it by at most 8 either way,
    // so the byte stays within 120 to 136.
    s += static_cast<char>(128 + c - m);
    s += static_cast<char>(128 + y - k);
  }
  return s;
}

// The raster covers columns 40 to 339 and rows 30 to 229 of the page. Both print_library and
// print_direct use these values, so their pages stay comparable when one is changed.
constexpr int RX = 40, RY = 30, RW = 300, RH = 200;  // the raster on each page
constexpr int SKIP = 25;                              // rows skipped inside it

// Gives each test its own data folders and two roads to the same pages: print_library goes through
// the OV_ calls, print_direct drives pdrive itself. Whatever one of them sets for a page, the
// other has to match, or the comparison of dots loses its meaning.
class orvapi_test : public orvtest::machine_test {
 protected:
  // The base class goes first, then the data is copied into the install folder. This has to be
  // finished before a test makes its first OV_ call.
  void SetUp() override {
    machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors", "locale"});
  }

  // Reads the whole log. It serves where an error text can't be asked from a handle, as after
  // OV_EndJob.
  std::string library_log() { return orvtest::read_file(config_dir() + "/log/orvapi.log"); }

  // OV_GetAnyInfo in its two calls: the size, then the document
  std::string info(int type, const char *model = "", const char *language = "en", OV_JOB job = nullptr) {
    uint32_t n = 0;
    // With a null buffer the call reports the size needed, and that size counts the closing zero
    // byte.
    EXPECT_EQ(OV_GetAnyInfo(nullptr, type, model, language, nullptr, &n, job), 0);
    // Filled with 'x' because a vector would otherwise start out as zeros, and the check for the
    // closing zero byte below would pass even if the library had not written it.
    std::vector<char> buffer(n + 1, 'x');
    EXPECT_EQ(OV_GetAnyInfo(nullptr, type, model, language, buffer.data(), &n, job), 0);
    EXPECT_EQ(buffer[n - 1], 0);
    return std::string(buffer.data());
  }

  // Needs xmllint on the path: if the shell can't find it, the exit status is nonzero and every
  // document counts as malformed. Each call overwrites the same doc.xml.
  bool well_formed(const std::string &xml) {
    const std::string path = root + "/doc.xml";
    orvtest::write_file(path, xml);
    return system(("xmllint --noout '" + path + "'").c_str()) == 0;
  }

  // three RGB pages through the library; page k's rows as the direct road sends them
  void print_library(const std::string &model, std::string &out) {
    // The function returns void because ASSERT_ macros need that. A failed one leaves this
    // function but not the test that called it, which then goes on with whatever output was
    // collected.
    OV_JOB job = nullptr;
    ASSERT_EQ(OV_StartJob(nullptr, &job, job_info(model).c_str(), collect, &out), 0);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(OV_StartPage(job, page_info("DeviceRGB").c_str()), 0) << OV_GetLastErrorMessage(job);
      // the channels in the order B, G, R with an alpha channel, which is ignored
      ASSERT_EQ(OV_StartRaster(job, raster_info(RX, RY, RW, RH, {"Blue", "Alpha", "Green", "Red"}).c_str()), 0);
      std::vector<uint8_t> row(RW * 4);
      for (int y = 0; y < RH; ++y) {
        // The skip stands for rows 100 to 124. y moves on by 24 here and by one more in the loop
        // header, so the next row sent is 125, computed with its true y.
        if (y == 100) {
          ASSERT_EQ(OV_SkipRasterRows(job, SKIP), 0);
          y += SKIP - 1;
          continue;
        }
        for (int x = 0; x < RW; ++x) {
          // The four bytes follow the channel list given to OV_StartRaster. sample() counts red as
          // 0, green as 1 and blue as 2, hence the 2, 1, 0 here. The 17 is the alpha value; if it
          // were used, the dots would differ from print_direct's.
          row[4 * x] = sample(k, x, y, 2), row[4 * x + 1] = 17, row[4 * x + 2] = sample(k, x, y, 1);
          row[4 * x + 3] = sample(k, x, y, 0);
        }
        ASSERT_EQ(OV_SendRasterRow(job, row.data(), static_cast<uint32_t>(row.size())), 0);
      }
      EXPECT_EQ(OV_EndRaster(job), 0);
      ASSERT_EQ(OV_EndPage(job), 0);
    }
    ASSERT_EQ(OV_EndJob(job), 0);
  }

  // the same pages through the print access directly, with the settings the library's
  // page description stands for
  void print_direct(const std::string &model, std::string &out) {
    pdrive p;
    // The model, title and user are the same as in job_info.
    snprintf(p.doc.description_name, sizeof p.doc.description_name, "%s", model.c_str());
    snprintf(p.doc.job_name, sizeof p.doc.job_name, "test");
    snprintf(p.doc.user_name, sizeof p.doc.user_name, "tester");
    ASSERT_EQ(p.begin_access_callback(collect, &out), 0);
    ASSERT_EQ(p.begin_document(), 0);
    for (int k = 0; k < 3; ++k) {
      // Set again for each page, before complete_pageinfo(). These numbers have to select what
      // page_info() names in its elements, since the test compares the two outputs dot by dot.
      p.page.color_mode = 2;
      p.page.profile_quality = 1;
      p.page.cartridge_id = p.page.paper_id = p.page.quality_id = p.page.feed_id = p.page.tray_id = 0;
      p.page.pagesize_id = 0;
      p.set_input_mode(0);
      color_params adjust;
      table_class::default_color_params(&adjust);
      p.set_color_params(&adjust);
      ASSERT_EQ(p.complete_pageinfo(), 0);
      // The same numbers as the default width and height of page_info(); a change to one needs the
      // other. The size is set after complete_pageinfo() and before begin_page().
      p.set_page_size(2000, 5000, 0);
      p.set_match_override(300);
      ASSERT_EQ(p.begin_page(), 0);
      // Sends blank lines, which replace two things of the library's road: the raster's y offset
      // and OV_SkipRasterRows. The request is cleared first so that no field of the previous pixel
      // line stays in it. An ASSERT_ in here leaves the lambda alone, not print_direct.
      auto empty = [&](int lines) {
        memset(&p.request, 0, sizeof p.request);
        p.request.format = PDRIVE_EMPTY;
        p.request.x_offset = RX;
        p.request.line_count = lines;
        ASSERT_EQ(p.send_data(), 0);
      };
      empty(RY);
      std::vector<uint8_t> line(RW * 4);
      for (int y = 0; y < RH; ++y) {
        // The 25 skipped rows become one blank request at row 100; rows 101 to 124 just pass.
        if (y >= 100 && y < 100 + SKIP) {
          if (y == 100) empty(SKIP);
          continue;
        }
        for (int x = 0; x < RW; ++x) {
          // A pixel is four bytes with an unused one in front, then red, green and blue, so colour
          // c sits at offset 1 + c.
          line[4 * x] = 0xFF;
          for (int c = 0; c < 3; ++c) line[4 * x + 1 + c] = sample(k, x, y, c);
        }
        memset(&p.request, 0, sizeof p.request);
        p.request.format = PDRIVE_PIXEL32;
        p.request.data = line.data();
        p.request.width = p.request.dest_width = RW;
        p.request.x_offset = RX;
        p.request.line_count = 1;
        ASSERT_EQ(p.send_data(), 0);
      }
      ASSERT_EQ(p.end_page(), 0);
    }
    p.end_document();
    ASSERT_EQ(p.end_access(), 0);
  }
};

// Decodes with the head geometry of the Stylus Photo 1400, so it fits the output of that model's
// jobs. The check is an EXPECT_ because a function with a return value can't hold an ASSERT_; on
// an error the result still comes back, and its first error text is printed.
escp2::result decode(const std::string &data) {
  const escp2::head_geometry head = escp2::stylus_photo_1400_head();
  escp2::result r;
  EXPECT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), r, head), 0)
      << (r.errors.empty() ? "" : r.errors[0]);
  return r;
}

TEST_F(orvapi_test, epson_job_prints_the_dots_of_the_rows_sent_directly) {
  std::string library, direct;
  print_library("Epson_StylusPhoto1400", library);
  print_direct("Epson_StylusPhoto1400", direct);
  escp2::result a = decode(library), b = decode(direct);
  ASSERT_EQ(a.pages.size(), 3u);
  ASSERT_EQ(b.pages.size(), 3u);
  // Equal counts of colours plus finding each direct colour in the library's page mean that both
  // pages hold the same set. The dots are compared inside EXPECT_TRUE, so a mismatch prints the
  // page and colour instead of whole dot lists.
  for (size_t k = 0; k < 3; ++k) {
    size_t dots = 0;
    ASSERT_EQ(a.pages[k].colours.size(), b.pages[k].colours.size());
    for (auto &[colour, plane] : b.pages[k].colours) {
      ASSERT_TRUE(a.pages[k].colours.count(colour)) << colour;
      EXPECT_TRUE(a.pages[k].colours.at(colour).dots == plane.dots) << "page " << k << " colour " << colour;
      dots += plane.dots.size();
    }
    // Two blank pages would also compare as equal; the lower limit rules that out.
    EXPECT_GT(dots, 1000u) << "page " << k;
  }
}

TEST_F(orvapi_test, image_file_job_holds_the_rows_as_sent) {
  std::string out;
  OV_JOB job = nullptr;
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Image_TIFF").c_str(), collect, &out), 0);
  const std::string page = "<PageInfo><PrintMode>PrintMode_0</PrintMode><ColorMode>DeviceGrey</ColorMode>"
                           "<Cartridge>RGB</Cartridge><MediaType>Proof</MediaType><InputSlot>File</InputSlot><OutputBin>File</OutputBin>"
                           "<PageSize>Custom</PageSize><size width=\"1000\" height=\"1000\"/></PageInfo>";
  // Each page moves the bar down by ten rows, so a page that is lost, repeated or out of order
  // shows up when the file is read back.
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(OV_StartPage(job, page.c_str()), 0) << OV_GetLastErrorMessage(job) << library_log().substr(library_log().size() > 3000 ? library_log().size() - 3000 : 0);
    // a black bar of 20 rows at row 10 + 10k, columns 30 to 89; "black" in any case
    ASSERT_EQ(OV_StartRaster(job, raster_info(30, 10 + 10 * k, 60, 20, {"BLACK"}).c_str()), 0);
    std::vector<uint8_t> row(60, 255);  // full ink
    // One 8-bit channel and 60 columns make 60 bytes a row. The page is then ended without
    // OV_EndRaster, which must work too.
    for (int y = 0; y < 20; ++y) ASSERT_EQ(OV_SendRasterRow(job, row.data(), 60), 0);
    ASSERT_EQ(OV_EndPage(job), 0);
  }
  ASSERT_EQ(OV_EndJob(job), 0);

  const std::string path = root + "/out.tif";
  // Written after OV_EndJob, because this printer hands its file to the callback when the job
  // ends.
  orvtest::write_file(path, out);
  TIFF *t = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(t);
  int pages = 0;
  // TIFFOpen has already read the first directory, so the loop checks a page before it moves on.
  // TIFFReadDirectory returns 0 after the last one.
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    ASSERT_EQ(w, 150u);  // one inch at 150 dpi
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    // The top-left orientation puts the first image row first in px; libtiff's plain call would
    // start at the bottom, and the rows tested below would be mirrored.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0));
    auto grey = [&](int x, int y) { return TIFFGetG(px[static_cast<size_t>(y) * w + x]); };
    // On page 0 the bar covers rows 10 to 29 and columns 30 to 89. Column 50 is tested at row 15
    // inside it and at rows 8 and 32 outside, and column 20 to its left at row 15. Green stands
    // for the grey value.
    const int top = 10 + 10 * pages;
    EXPECT_LT(grey(50, top + 5), 60u) << "page " << pages;
    EXPECT_GT(grey(50, top - 2), 200u);
    EXPECT_GT(grey(50, top + 22), 200u);
    EXPECT_GT(grey(20, top + 5), 200u);
    ++pages;
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  EXPECT_EQ(pages, 3);
}

TEST_F(orvapi_test, information_documents_are_well_formed_and_list_the_samples) {
  const std::string library = info(OV_INFO_LIBRARY);
  EXPECT_TRUE(well_formed(library));
  // Has to change together with ORVAPI_VERSION.
  EXPECT_NE(library.find("<Version>3.0.7</Version>"), std::string::npos);

  const std::string list = info(OV_INFO_PRINTERLIST);
  EXPECT_TRUE(well_formed(list));
  for (const char *m : {"Epson_StylusPhoto1400", "Image_TIFF"})
    EXPECT_NE(list.find(std::string("name=\"") + m + "\""), std::string::npos) << m;

  const std::string caps = info(OV_INFO_CAPABILITIES, "Epson_StylusPhoto1400");
  EXPECT_TRUE(well_formed(caps));
  for (const char *s : {"<Manufacturer>Epson</Manufacturer>", "<BorderlessPrinting value=\"1\"/>", "name=\"DeviceInks\"",
                        "name=\"Premium_Glossy_Photo_Paper\"", "name=\"A3plus\"", "name=\"RollPaper\"", "name=\"Custom\"",
                        "<case borders=\"0\">", "PrinterFeature_A"})
    EXPECT_NE(caps.find(s), std::string::npos) << s;
  EXPECT_EQ(caps.find(" id=\""), std::string::npos) << "ids are the job's own";
  // no cutting roll slot: no CutMode
  EXPECT_EQ(caps.find("CutMode"), std::string::npos);

  const std::string image = info(OV_INFO_CAPABILITIES, "Image_TIFF");
  EXPECT_TRUE(well_formed(image));
  EXPECT_EQ(image.find("DeviceInks"), std::string::npos);
  EXPECT_EQ(image.find("<case"), std::string::npos);
}

TEST_F(orvapi_test, information_buffer_sizes) {
  uint32_t n = 0;
  ASSERT_EQ(OV_GetAnyInfo(nullptr, OV_INFO_LIBRARY, "", "en", nullptr, &n, nullptr), 0);
  // A buffer of exactly the reported size must do, which shows that the size already includes the
  // closing zero byte.
  std::vector<char> exact(n);
  uint32_t m = n;
  EXPECT_EQ(OV_GetAnyInfo(nullptr, OV_INFO_LIBRARY, "", "en", exact.data(), &m, nullptr), 0);
  EXPECT_EQ(m, n);
  EXPECT_EQ(exact[n - 1], 0);
  std::vector<char> small(n, 'x');
  // Ten bytes are too few: the call returns 4, leaves the size as it was and fills the buffer with
  // a cut error text. "ERROR: Bu" is nine characters, and the zero byte makes ten.
  m = 10;
  EXPECT_EQ(OV_GetAnyInfo(nullptr, OV_INFO_LIBRARY, "", "en", small.data(), &m, nullptr), 4);
  EXPECT_EQ(m, 10u);
  EXPECT_STREQ(small.data(), "ERROR: Bu");
  // an unknown model fails; an unknown type without a job is empty
  m = 0;
  EXPECT_EQ(OV_GetAnyInfo(nullptr, OV_INFO_CAPABILITIES, "No_Such", "en", nullptr, &m, nullptr), 1);
  EXPECT_EQ(OV_GetAnyInfo(nullptr, 9, "", "en", nullptr, &m, nullptr), 0);
  EXPECT_EQ(m, 0u);
}

TEST_F(orvapi_test, job_settings_and_error_texts) {
  std::string out;
  OV_JOB job = nullptr;
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Epson_StylusPhoto1400").c_str(), collect, &out), 0);
  // before the first page: the job part and the page part
  std::string settings = info(OV_INFO_JOBSETTINGS, "", "en", job);
  // The settings hold more than one top-level element, while xmllint accepts a single root. So the
  // XML declaration is cut off after "?>" and the rest is wrapped in a made-up root.
  EXPECT_TRUE(well_formed("<r>" + settings.substr(settings.find("?>") + 2) + "</r>"));
  EXPECT_NE(settings.find("<PrinterModel>Epson_StylusPhoto1400</PrinterModel>"), std::string::npos);
  EXPECT_NE(settings.find("<PageSettings>"), std::string::npos);

  // an unknown paper prints on the default paper and leaves its message
  ASSERT_EQ(OV_StartPage(job, page_info("DeviceRGB", "Gold_Leaf").c_str()), 0);
  std::string text = OV_GetLastErrorMessage(job);
  EXPECT_NE(text.find("feature has no option Gold_Leaf"), std::string::npos) << text;
  settings = info(OV_INFO_JOBSETTINGS, "", "en", job);
  EXPECT_NE(settings.find("<MediaType>Premium_Glossy_Photo_Paper</MediaType>"), std::string::npos) << settings;
  EXPECT_NE(settings.find("<sizePixels width="), std::string::npos);

  // a raster wider than the page is cut and reported, and still succeeds
  ASSERT_EQ(OV_StartRaster(job, raster_info(100, 0, 100000, 5, {"Red", "Green", "Blue"}).c_str()), 0);
  EXPECT_NE(std::string(OV_GetLastErrorMessage(job)).find("raster too wide"), std::string::npos);
  // two failing steps: the earlier one's text, then this one's
  EXPECT_EQ(OV_StartRaster(job, "<RasterInfo>"), 1);
  EXPECT_EQ(OV_StartRaster(job, "<RasterInfo/>"), 1);
  text = OV_GetLastErrorMessage(job);
  EXPECT_EQ(text.find("orvapi::start_raster: error parsing rasterInfoXML - "), 0u) << text;
  EXPECT_NE(text.find(" orvapi::xml_get_int: no offsetPixels element "), std::string::npos) << text;

  EXPECT_EQ(OV_FlushPrintData(job), 0);
  EXPECT_EQ(OV_EndRaster(job), 0);
  EXPECT_EQ(OV_EndPage(job), 0);
  EXPECT_EQ(OV_EndPage(job), 0);  // no open page
  // Aborting does not use up the handle; OV_EndJob still follows it and succeeds.
  EXPECT_EQ(OV_AbortJob(job), 0);
  EXPECT_EQ(OV_EndJob(job), 0);
}

TEST_F(orvapi_test, abort_sequence_with_its_true_size) {
  std::string out;
  OV_JOB job = nullptr;
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Epson_StylusPhoto1400").c_str(), collect, &out), 0);
  uint32_t n = 0;
  ASSERT_EQ(OV_GetAbortSequence(job, nullptr, &n), 0);
  ASSERT_GT(n, 0u);
  // 0xAA marks bytes that nobody has written, and the eight spare bytes make the capacity larger
  // than needed.
  std::vector<uint8_t> buffer(n + 8, 0xAA);
  // One byte short: result 4, size unchanged and the buffer untouched. This differs from
  // OV_GetAnyInfo, which writes a cut error text into a buffer that is too small.
  uint32_t m = n - 1;
  EXPECT_EQ(OV_GetAbortSequence(job, buffer.data(), &m), 4);
  EXPECT_EQ(m, n - 1);
  EXPECT_EQ(buffer[0], 0xAA) << "nothing written";
  // Given more room than needed, the call lowers the size to the true length and leaves the byte
  // right after the sequence alone.
  m = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(OV_GetAbortSequence(job, buffer.data(), &m), 0);
  EXPECT_EQ(m, n);
  EXPECT_EQ(buffer[n], 0xAA);
  EXPECT_EQ(OV_EndJob(job), 0);

  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Image_TIFF").c_str(), collect, &out), 0);
  // The image-file printer has no abort sequence, so even the question for its size fails.
  EXPECT_EQ(OV_GetAbortSequence(job, nullptr, &n), 1);
  EXPECT_EQ(OV_EndJob(job), 0);
}

// Input the library refuses; each leaves the job usable.
TEST_F(orvapi_test, bad_input_is_refused) {
  struct bad_job {
    const char *what;
    std::string xml;
  };
  const std::string good = job_info("Epson_StylusPhoto1400");
  // The searched text must occur in the good document: otherwise find() gives npos and
  // std::string::replace throws.
  auto replace = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const bad_job jobs[] = {
      {"not XML", "<JobInfo><PrinterModel>"},
      {"no JobInfo", "<Job/>"},
      {"a folder in the model", replace("Epson_StylusPhoto1400", "../printers/Epson_StylusPhoto1400")},
      {"an unknown model", replace("Epson_StylusPhoto1400", "No_Such_Printer")},
      {"copies not a number", replace("<Copies>1", "<Copies>1x")},
      {"copies out of range", replace("<Copies>1", "<Copies>-3")},
      {"no user", replace("<UserName>tester</UserName>", "")},
  };
  std::string out;
  for (const auto &b : jobs) {
    // Starts as a non-null value, so the check below proves that a failed start sets the handle to
    // null. None of these attempts may leave a job open either, as the good OV_StartJob after the
    // loop would then be refused.
    OV_JOB job = reinterpret_cast<OV_JOB>(&out);
    EXPECT_EQ(OV_StartJob(nullptr, &job, b.xml.c_str(), collect, &out), 1) << b.what;
    EXPECT_EQ(job, nullptr) << b.what;
  }

  OV_JOB job = nullptr;
  ASSERT_EQ(OV_StartJob(nullptr, &job, good.c_str(), collect, &out), 0);
  // "<PageInfo>" is 10 characters long; replacing it leaves an opening tag that does not match the
  // closing one.
  EXPECT_EQ(OV_StartPage(job, page_info("DeviceRGB").replace(0, 10, "<Page>").c_str()), 1);
  // Character 100 falls right after the "</" that follows Plain_Paper, so the text ends in
  // "</</PageInfo>", which is not XML.
  EXPECT_EQ(OV_StartPage(job, (page_info("DeviceRGB").substr(0, 100) + "</PageInfo>").c_str()), 1);
  const std::string huge = "<size width=\"13001\" height=\"5000\"/>";  // beyond the model's range
  std::string page = page_info("DeviceRGB");
  // Replaces the whole size element, from "<size" up to and including its "/>"; the + 2 covers
  // those two characters.
  page.replace(page.find("<size"), page.find("/>", page.find("<size")) + 2 - page.find("<size"), huge);
  EXPECT_EQ(OV_StartPage(job, page.c_str()), 1);
  ASSERT_EQ(OV_StartPage(job, page_info("DeviceRGB").c_str()), 0) << OV_GetLastErrorMessage(job);

  // One more than ORVAPI_MAX_CHANNELS, the length of the job's channel_map.
  const std::vector<std::string> thirteen(13, "Red");
  const struct {
    const char *what;
    std::string xml;
  } rasters[] = {
      {"zero colours", raster_info(0, 0, 10, 10, {})},
      {"too many colours", raster_info(0, 0, 10, 10, thirteen)},
      {"negative offset", raster_info(-5, 0, 10, 10, {"Red"})},
      {"width not a number", "<RasterInfo><offsetPixels x=\"0\" y=\"0\"/><sizePixels width=\"ten\" height=\"1\"/>"
                             "<bitsPerColor>8</bitsPerColor><colorChannels><color>Red</color></colorChannels></RasterInfo>"},
  };
  for (const auto &r : rasters) EXPECT_EQ(OV_StartRaster(job, r.xml.c_str()), 1) << r.what;

  // a row beyond the raster's height is refused
  ASSERT_EQ(OV_StartRaster(job, raster_info(0, 0, 10, 2, {"Red", "Green", "Blue"}).c_str()), 0);
  // Ten pixels of three channels. The raster was opened with two rows, so the third one sent is
  // refused.
  const uint8_t row[30] = {};
  EXPECT_EQ(OV_SendRasterRow(job, row, 30), 0);
  EXPECT_EQ(OV_SendRasterRow(job, row, 30), 0);
  EXPECT_EQ(OV_SendRasterRow(job, row, 30), 1);
  EXPECT_NE(std::string(OV_GetLastErrorMessage(job)).find("row beyond the raster"), std::string::npos);
  EXPECT_EQ(OV_SkipRasterRows(job, -1), 1);
  EXPECT_EQ(OV_EndPage(job), 0);
  EXPECT_EQ(OV_EndJob(job), 0);
}

// The output callback's failure fails the call that wrote the data.
TEST_F(orvapi_test, callback_failure_stops_the_job) {
  OV_JOB job = nullptr;
  // The start of the job, the page and the raster must all succeed although the callback refuses
  // data; the failure belongs to a later call that hands data on.
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Epson_StylusPhoto1400").c_str(), refuse, nullptr), 0);
  ASSERT_EQ(OV_StartPage(job, page_info("DeviceRGB").c_str()), 0);
  ASSERT_EQ(OV_StartRaster(job, raster_info(0, 0, 700, 1500, {"Red", "Green", "Blue"}).c_str()), 0);
  std::vector<uint8_t> row(2100, 90);
  int failed = 0, y = 0;
  // Output can lag behind the rows, so the failing row isn't known beforehand. y also counts the
  // row that failed, and the check below wants the failure before the last row of the raster.
  for (; y < 1500 && !failed; ++y) failed = OV_SendRasterRow(job, row.data(), 2100);
  if (!failed) failed = OV_EndPage(job);
  EXPECT_EQ(failed, 1);
  EXPECT_NE(std::string(OV_GetLastErrorMessage(job)).find("failed (7)"), std::string::npos) << OV_GetLastErrorMessage(job);
  EXPECT_LT(y, 1500) << "the rows that the printer data of the page needs";
  // The result is left unchecked. The call is needed to close the job, since a second OV_StartJob
  // is refused while one is open.
  OV_EndJob(job);

  // the image-file printer hands its file on when the job ends
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Image_TIFF").c_str(), refuse, nullptr), 0);
  const std::string page = "<PageInfo><PrintMode>PrintMode_0</PrintMode><ColorMode>DeviceRGB</ColorMode>"
                           "<Cartridge>RGB</Cartridge><MediaType>Proof</MediaType><InputSlot>File</InputSlot>"
                           "<OutputBin>File</OutputBin><PageSize>Custom</PageSize><size width=\"1000\" height=\"1000\"/>"
                           "</PageInfo>";
  ASSERT_EQ(OV_StartPage(job, page.c_str()), 0);
  ASSERT_EQ(OV_EndPage(job), 0);
  EXPECT_EQ(OV_EndJob(job), 1);
  // OV_EndJob has finished with the handle, so the text is read from the log.
  EXPECT_NE(library_log().find("orvapi::end_job: closing the printer output failed (7)"), std::string::npos);
}

// A CMYK page must not leave the next RGB page of the job on CMYK input lines.
TEST_F(orvapi_test, cmyk_input_does_not_stick_to_the_next_page) {
  // Sends one fixed RGB page of 100 by 60 pixels: red 200, blue 40 and green rising from 0 to 198
  // across the row. Used for both jobs, so the pages differ just in what came before them.
  auto rgb_page = [](OV_JOB job) {
    ASSERT_EQ(OV_StartPage(job, page_info("DeviceRGB").c_str()), 0);
    ASSERT_EQ(OV_StartRaster(job, raster_info(10, 10, 100, 60, {"Red", "Green", "Blue"}).c_str()), 0);
    std::vector<uint8_t> row(300);
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 100; ++x) row[3 * x] = 200, row[3 * x + 1] = static_cast<uint8_t>(x * 2), row[3 * x + 2] = 40;
      ASSERT_EQ(OV_SendRasterRow(job, row.data(), 300), 0);
    }
    ASSERT_EQ(OV_EndPage(job), 0);
  };
  // Has to be in place before the CMYK page starts.
  orvtest::write_file(config_dir() + "/euro.lab", euro_lab());
  std::string mixed, plain;
  OV_JOB job = nullptr;
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Epson_StylusPhoto1400").c_str(), collect, &mixed), 0);
  ASSERT_EQ(OV_StartPage(job, page_info("DeviceCMYK").c_str()), 0) << OV_GetLastErrorMessage(job) << library_log().substr(library_log().size() > 3000 ? library_log().size() - 3000 : 0);
  ASSERT_EQ(OV_StartRaster(job, raster_info(0, 0, 50, 20, {"Cyan", "Magenta", "Yellow", "Black"}).c_str()), 0);
  // 50 pixels of four inks, each at 120.
  std::vector<uint8_t> cmyk(200, 120);
  for (int y = 0; y < 20; ++y) ASSERT_EQ(OV_SendRasterRow(job, cmyk.data(), 200), 0);
  ASSERT_EQ(OV_EndPage(job), 0);
  rgb_page(job);
  ASSERT_EQ(OV_EndJob(job), 0);
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Epson_StylusPhoto1400").c_str(), collect, &plain), 0);
  rgb_page(job);
  ASSERT_EQ(OV_EndJob(job), 0);
  escp2::result a = decode(mixed), b = decode(plain);
  ASSERT_EQ(a.pages.size(), 2u);
  ASSERT_EQ(b.pages.size(), 1u);
  // dithering goes on from page to page, so the pages are alike, not equal: read as
  // CMYK, the RGB pixels (unused byte 0xFF first) would print solid black
  ASSERT_EQ(a.pages[1].colours.size(), b.pages[0].colours.size());
  for (auto &[colour, plane] : b.pages[0].colours) {
    ASSERT_TRUE(a.pages[1].colours.count(colour)) << colour;
    const double want = static_cast<double>(plane.dots.size()), got = static_cast<double>(a.pages[1].colours.at(colour).dots.size());
    // Allows 5 percent plus 20 dots: a plane of 1000 dots may differ by 70, one of 40 by 22. The
    // fixed part keeps thin planes from failing over a few dots.
    EXPECT_NEAR(got, want, want * 0.05 + 20) << "colour " << colour;
  }
}

}  // namespace

namespace {

// Device inks go to the printer's own channels: full cyan alone prints cyan dots alone.
TEST_F(orvapi_test, device_inks_reach_their_channel) {
  std::string out;
  OV_JOB job = nullptr;
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Epson_StylusPhoto1400").c_str(), collect, &out), 0);
  ASSERT_EQ(OV_StartPage(job, page_info("DeviceInks").c_str()), 0) << OV_GetLastErrorMessage(job);
  ASSERT_EQ(OV_StartRaster(job, raster_info(20, 20, 100, 40, {"Magenta", "cyan"}, 16).c_str()), 0);
  std::vector<uint16_t> row(200);
  // Two 16-bit values a pixel in the order of the channel list, so magenta stays at zero and cyan
  // is full. The row is 200 values, thus 400 bytes. The lower-case "cyan" also tests that case
  // doesn't matter.
  for (int x = 0; x < 100; ++x) row[2 * x] = 0, row[2 * x + 1] = 0xFFFF;
  for (int y = 0; y < 40; ++y) ASSERT_EQ(OV_SendRasterRow(job, row.data(), 400), 0);
  ASSERT_EQ(OV_EndPage(job), 0);
  ASSERT_EQ(OV_EndJob(job), 0);
  escp2::result r = decode(out);
  ASSERT_EQ(r.pages.size(), 1u);
  size_t cyan = 0, others = 0;
  // Colour code 0x02 is cyan; every other plane is added to the second sum, which has to stay at
  // zero.
  for (auto &[colour, plane] : r.pages[0].colours) (colour == 0x02 ? cyan : others) += plane.dots.size();
  // At least one dot for every four input pixels, 1000 in all, so a nearly blank page doesn't
  // pass.
  EXPECT_GT(cyan, 100u * 40 / 4);
  EXPECT_EQ(others, 0u);
}

}  // namespace

// A call that would set the process up anew refuses while a job is open, and the job's
// page still prints; with the job's handle the information call answers.
TEST_F(orvapi_test, calls_that_would_tear_down_an_open_job_are_refused) {
  std::string out;
  OV_JOB job = nullptr;
  ASSERT_EQ(OV_StartJob(nullptr, &job, job_info("Epson_StylusPhoto1400").c_str(), collect, &out), 0);
  ASSERT_EQ(OV_StartPage(job, page_info("DeviceRGB").c_str()), 0) << OV_GetLastErrorMessage(job);
  ASSERT_EQ(OV_StartRaster(job, raster_info(RX, RY, RW, RH, {"Red", "Green", "Blue"}).c_str()), 0);
  std::vector<uint8_t> row(RW * 3, 40);
  for (int y = 0; y < RH; ++y) {
    // Half of the rows are already sent when the calls are tried, and the other half follows, so
    // any harm to the open page would show in the later rows or at OV_EndPage.
    if (y == RH / 2) {
      uint32_t n = 0;
      // Without a handle the call is refused, and its message is found through the handle of the
      // open job.
      EXPECT_EQ(OV_GetAnyInfo(nullptr, OV_INFO_LIBRARY, "", "en", nullptr, &n, nullptr), 1);
      EXPECT_NE(std::string(OV_GetLastErrorMessage(job)).find("orvapi::get_any_info: a job is open"), std::string::npos);
      // Non-null at first, so that the check for null proves the refused start cleared it.
      OV_JOB second = reinterpret_cast<OV_JOB>(&n);
      EXPECT_EQ(OV_StartJob(nullptr, &second, job_info("Epson_StylusPhoto1400").c_str(), collect, &out), 1);
      EXPECT_EQ(second, nullptr);
      EXPECT_NE(std::string(OV_GetLastErrorMessage(job)).find("orvapi::start_job: a job is open"), std::string::npos);
      EXPECT_NE(info(OV_INFO_LIBRARY, "", "en", job).find("<"), std::string::npos);
    }
    ASSERT_EQ(OV_SendRasterRow(job, row.data(), static_cast<uint32_t>(row.size())), 0);
  }
  ASSERT_EQ(OV_EndPage(job), 0) << OV_GetLastErrorMessage(job);
  ASSERT_EQ(OV_EndJob(job), 0);
  EXPECT_FALSE(out.empty());
  // the job ended: the process is free again
  EXPECT_NE(info(OV_INFO_LIBRARY).find("<"), std::string::npos);
}
