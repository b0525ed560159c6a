// test-labels: engine
// The printer configuration of a job: the job's queue selects it, its options are
// applied with the settings report, and its settings come back as an option string.
#include <tiffio.h>

#include <string>
#include <vector>

#include "mosaicor/engine/pagerender.h"
#include "mosaicor/engine/tests/engine_fixture.h"
#include "platform/spooler.h"

namespace {

class config_test : public enginetest::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer("name=Photo Desk\ndriver=Epson_StylusPhoto1400_Orvantis14000007\nport=USB001",
                                             &error),
              0)
        << error;
  }
  // a job of the given printer name on queue 0007, set up to its job description
  qvfilter_class *job(const std::string &printer, const std::string &options, const std::string &ppd = "",
                      const std::string &ps = "") {
    qvfilter_class *f = make("PrinterDriver=Epson_StylusPhoto1400 " + options, ppd, ps);
    f->set_job(0, "job", "user", printer.c_str(), "0007", 2);
    EXPECT_EQ(f->init_job(), 0) << log_text();
    return f;
  }
  static std::string text(prefs_class *c, int item) { return c->get_item_text(item) ? c->get_item_text(item) : ""; }
  static std::string raw(prefs_class *c, int item) { return c->get_itemval_string(item, c->get_item_value(item), 0); }
};

TEST_F(config_test, the_job_options_reach_the_configuration_with_a_settings_report) {
  std::string ppd = file("job.ppd", "*DefaultPageSize: A4\n*DefaultkalmColorModel: Gray\n");
  std::string ps = file("job.ps", "%!PS\n<</kalmMediaType(ArchivalMattePaper_0)>>pop\n");
  qvfilter_class *f = job("Photo Desk", "PageRegion=Letter", ppd, ps);
  prefs_class *c = f->get_prefs_class();
  ASSERT_NE(c, nullptr) << log_text();
  EXPECT_EQ(raw(c, 43), "Letter");  // the command line's PageRegion becomes the page size
  EXPECT_EQ(raw(c, 41), "Archival Matte Paper");  // kalmMediaType of the job as MediaType
  EXPECT_EQ(c->get_item_id(38), 1);  // the PPD's colour model
  EXPECT_EQ(c->get_item_value(66), 2);
  std::string log = log_text();
  EXPECT_NE(log.find("qvfilter_class::get_prefs_class: settings report:"), std::string::npos);
  EXPECT_NE(log.find("Pagesize: " + text(c, 43)), std::string::npos) << log;
  EXPECT_NE(log.find("Copies: 2 Collate: 0"), std::string::npos);
  EXPECT_NE(log.find("Translation-Test: QVI_CMYKSPACE="), std::string::npos);
}

TEST_F(config_test, the_queue_or_the_short_name_selects_the_configuration) {
  for (const char *printer : {"Photo Desk", "qv7", ""}) {
    qvfilter_class *f = job(printer, "");
    prefs_class *c = f->get_prefs_class();
    ASSERT_NE(c, nullptr) << printer;
    EXPECT_STREQ(c->get_item_strval(9), "Photo Desk");
  }
  qvfilter_class *f = make("PrinterDriver=Epson_StylusPhoto1400");
  f->set_job(0, "job", "user", "Elsewhere", "0003", 1);
  ASSERT_EQ(f->init_job(), 0);
  EXPECT_EQ(f->get_prefs_class(), nullptr);
  EXPECT_NE(log_text().find("qvfilter_class::get_prefs_class: config not found"), std::string::npos);
}

TEST_F(config_test, the_option_string_carries_the_settings_and_the_custom_size) {
  qvfilter_class *f = job("Photo Desk", "PageSize=A4");
  prefs_class *c = f->get_prefs_class();
  ASSERT_NE(c, nullptr);
  char *options = f->get_option_string();
  std::string s = options;
  free(options);
  EXPECT_NE(s.find("kalmColorspace="), std::string::npos) << s;
  EXPECT_NE(s.find(" kalmIntent="), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 20), " CustomPageSize=none") << s;
  for (size_t at = 0; (at = s.find(' ', at)) != std::string::npos; ++at)
    EXPECT_NE(s[at + 1], ' ') << "one blank between entries: " << s;
  ASSERT_EQ(c->set_item_id(43, 0), 0);
  c->set_item_value(49, 8500);
  c->set_item_value(50, 11000);
  options = f->get_option_string();
  s = options;
  free(options);
  EXPECT_EQ(s.substr(s.size() - 26), " CustomPageSize=8500x11000") << s;
  // fed back into the job, the string gives the same custom page
  f->set_option_string(s.c_str());
  ASSERT_EQ(f->init_job(), 0) << log_text();
  EXPECT_EQ(f->get_job_info()->page_width, 8500);
  EXPECT_EQ(f->get_job_info()->custom_page, 1);
}

TEST_F(config_test, a_job_on_the_window_s_configuration_borrows_it) {
  prefs_class window;
  ASSERT_EQ(window.open(1, 0, 0), 0);
  ASSERT_GT(window.get_config_count(), 0);
  ASSERT_EQ(window.select_config(0), 0);
  qvfilter_class *f = make("");
  ASSERT_EQ(f->init_new_job(&window), 0) << log_text();
  EXPECT_EQ(f->get_prefs_class(), &window);
  ASSERT_EQ(f->set_output_queue(), 0);
  EXPECT_EQ(f->get_output_mode(), QVFILTER_OUT_QUEUE);
  const JobInfo *j = f->get_job_info();
  EXPECT_STREQ(j->output_queue, "Photo Desk");
  EXPECT_STREQ(j->printer_number, "0007");
  EXPECT_EQ(j->bits, 16);
  EXPECT_STREQ(j->rgb_profile, "eciRGB_v2.icc");
  f->free_job();  // a borrowed configuration stays the window's
  EXPECT_EQ(window.get_config_count() > 0, true);
  EXPECT_STREQ(window.get_item_strval(9), "Photo Desk");
}

TEST_F(config_test, without_a_stored_configuration_a_window_job_cannot_start) {
  prefs_class empty;
  qvfilter_class *f = make("");
  EXPECT_EQ(f->init_new_job(&empty), QVFILTER_NO_CONFIGURATION);
}

// A flat 8-bit TIFF of 3 (RGB) or 4 (CMYK) samples, with an embedded profile when given.
void flat_tiff(const std::string &path, int samples, const std::string &icc = "") {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
  std::vector<uint8_t> row(8 * samples, 100);
  for (int y = 0; y < 8; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  TIFFClose(t);
}

// The colour preflight of a job on the window's configuration (RGB colour model, colour
// cartridge): CMYK images alone switch the pages to CMYK; one image with its own RGB
// profile makes that profile the output profile. A console job only clears the CMYK input.
TEST_F(config_test, the_preflight_switches_to_cmyk_objects_and_to_a_single_objects_profile) {
  prefs_class window;
  ASSERT_EQ(window.open(1, 0, 0), 0);
  ASSERT_EQ(window.select_config(0), 0);
  flat_tiff(root + "/cmyk.tif", 4, orvtest::read_file(orvtest::source_path("data/config/ISOcoated_v2_eci.icc")));
  flat_tiff(root + "/rgb.tif", 3, orvtest::read_file(orvtest::source_path("data/config/srgb.icc")));
  struct row {
    const char *image;
    int color_mode, format;
    const char *logged;
  } rows[] = {
      {"cmyk.tif", 4, RENDER_FORMAT_CMYK16, "qvpfilter::preflight: only CMYK objects, switching to CMYK mode"},
      {"rgb.tif", 2, RENDER_FORMAT_RGB16, "qvpfilter::preflight: single object, switching to RGB profile '"},
  };
  for (const row &r : rows) {
    qvfilter_class *f = make("");
    ASSERT_EQ(f->init_new_job(&window), 0) << log_text();
    ASSERT_EQ(f->get_pageinfo()->color_mode, 2);
    pagerender_class renderer;
    int doc = 0;
    const JobInfo *j = f->get_job_info();
    renderer.add_document((root + "/" + r.image).c_str(), 1000, 1000, &doc, RENDER_DOC_IMAGE);
    renderer.add_page(j->margin_left, j->margin_right, j->margin_top, j->margin_bottom, j->page_width, j->page_height,
                      j->xres, j->yres, RENDER_FORMAT_RGB16);
    renderer.add_object(doc, 0, 0, 0, 0, 0, 0, 1000, 1000, 1000, 1000);
    EXPECT_EQ(f->preflight(&renderer), 0);
    EXPECT_NE(log_text().find(r.logged), std::string::npos) << r.image << log_text();
    EXPECT_EQ(f->get_pageinfo()->color_mode, r.color_mode) << r.image;
    EXPECT_EQ(renderer.pages()[0].render_format, r.format) << r.image;
    // the image's own profile is the one the switch names ("sRGB" is its description)
    if (r.color_mode == 2) {
      EXPECT_NE(log_text().find("switching to RGB profile 'sRGB'"), std::string::npos);
    }
    f->free_job();
  }
}

}  // namespace
