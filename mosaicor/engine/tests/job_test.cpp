// test-labels: engine
// A job's options onto the pipeline records and the job description, through the probe
// access on the sample printers.
#include <algorithm>
#include <string>

#include "mosaicor/engine/tests/engine_fixture.h"

namespace {

using enginetest::engine_test;

const char *const epson = "PrinterDriver=Epson_StylusPhoto1400 ";

TEST_F(engine_test, sample_printers_give_their_page_geometry) {
  struct row {
    std::string options;
    int width, height, left, right, top, bottom, xres, custom;
    const char *model;
  } rows[] = {
      {std::string(epson) + "PageSize=A4", 8268, 11693, 120, 120, 120, 550, 720, 0, "RGB"},
      {std::string(epson) + "PageSize=Letter ColorModel=Gray", 8500, 11000, 120, 120, 120, 550, 720, 0, "GREY"},
      // a custom page takes the margins of the description's first page size
      {std::string(epson) + "PageSize=Custom.8.5x11in", 8500, 11000, 120, 120, 120, 550, 720, 1, "RGB"},
      {std::string(epson) + "CustomPageSize=6000x9000 ColorModel=Black", 6000, 9000, 120, 120, 120, 550, 720, 1, "BW"},
      {"PrinterDriver=Image_TIFF", 8268, 11693, 0, 0, 0, 0, 300, 0, "RGB"},
  };
  for (const row &r : rows) {
    ASSERT_EQ(init(r.options), 0) << r.options << log_text().substr(log_text().size() > 3000 ? log_text().size() - 3000 : 0);
    const JobInfo *j = filter->get_job_info();
    EXPECT_EQ(j->page_width, r.width) << r.options;
    EXPECT_EQ(j->page_height, r.height) << r.options;
    EXPECT_EQ(j->margin_left, r.left) << r.options;
    EXPECT_EQ(j->margin_right, r.right) << r.options;
    EXPECT_EQ(j->margin_top, r.top) << r.options;
    EXPECT_EQ(j->margin_bottom, r.bottom) << r.options;
    EXPECT_EQ(j->xres, r.xres) << r.options << log_text().substr(log_text().size() > 6000 ? log_text().size() - 6000 : 0);
    EXPECT_EQ(j->custom_page, r.custom) << r.options;
    EXPECT_STREQ(j->color_model, r.model) << r.options;
    EXPECT_EQ(j->bits, 8);
    EXPECT_STREQ(j->job_name, "job");
    EXPECT_STREQ(j->printer_number, "0007");
  }
}

TEST_F(engine_test, the_job_keeps_its_own_copy_of_the_preview_table) {
  struct row {
    const char *model;
    int grey, grey_photo;
  } rows[] = {{"RGB", 0, 0}, {"Gray", 1, 0}, {"GrayPhoto", 0, 1}};
  for (const row &r : rows) {
    ASSERT_EQ(init(std::string(epson) + "ColorModel=" + r.model), 0) << log_text();
    const job_preview_table *p = filter->get_preview_table();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->grey, r.grey) << r.model;
    EXPECT_EQ(p->grey_photo, r.grey_photo) << r.model;
    ASSERT_GT(p->table.entries, 0);
    // the probe access is gone: the values are the filter's own
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p->table.lab[k], p->values[k]);
    if (!p->table.valid) continue;
    // the copied L* values run from the printer's black to its paper white
    int16_t lo = p->table.lab[0][0], hi = lo;
    for (int i = 0; i < p->table.entries; ++i) {
      lo = std::min(lo, p->table.lab[0][i]);
      hi = std::max(hi, p->table.lab[0][i]);
    }
    EXPECT_LT(lo, 3000) << r.model;
    EXPECT_GT(hi, 9000) << r.model;
  }
}

TEST_F(engine_test, resolution_texts_give_resolution_and_subcode) {
  struct row {
    const char *text;
    int x, y, sub;
  } rows[] = {{"1441x1440dpi", 1440, 1440, 1}, {"720x720x2dpi", 720, 720, 2}, {"1440x720dpi_3", 1440, 720, 3},
              {"720x720dpi", 720, 720, 0}};
  for (const row &r : rows) {
    qvfilter_class *f = make(std::string(epson) + "Resolution=" + r.text);
    ASSERT_EQ(f->init_job(), 0) << r.text << log_text();
    const job_page_request *q = f->get_page_request();
    EXPECT_EQ(q->resolution_given, 1) << r.text;
    EXPECT_EQ(q->resolution_x, r.x) << r.text;
    EXPECT_EQ(q->resolution_y, r.y) << r.text;
    EXPECT_EQ(q->resolution_subcode, r.sub) << r.text;
  }
}

TEST_F(engine_test, a_narrow_page_on_the_roll_turns_within_the_limit) {
  struct row {
    const char *size;
    int rotation;
  } rows[] = {{"8000x11000", 90}, {"8000x13000", 0}, {"11000x8000", 0}};
  for (const row &r : rows) {
    ASSERT_EQ(init(std::string(epson) + "InputSlot=RollPaper kalmAutorotateOnRoll=12000 CustomPageSize=" + r.size), 0)
        << log_text();
    EXPECT_EQ(filter->get_job_info()->roll_rotation_limit, 12000);
    EXPECT_EQ(filter->get_job_info()->rotation, r.rotation) << r.size;
  }
  // from the sheet feeder the limit does not apply
  ASSERT_EQ(init(std::string(epson) + "kalmAutorotateOnRoll=12000 CustomPageSize=8000x11000"), 0);
  EXPECT_EQ(filter->get_job_info()->roll_rotation_limit, 0);
  EXPECT_EQ(filter->get_job_info()->rotation, 0);
}

TEST_F(engine_test, a_disc_page_gives_the_square_sheet_centred_on_the_printable_area) {
  ASSERT_EQ(init(std::string(epson) + "PageSize=\"CD/DVD 12 cm\" InputSlot=\"CD/DVD Tray\""), 0) << log_text().substr(log_text().size() > 3000 ? log_text().size() - 3000 : 0);
  const JobInfo *j = filter->get_job_info();
  EXPECT_EQ(j->disc_outer, 4724);
  EXPECT_EQ(j->disc_inner, 1575);
  EXPECT_EQ(j->sheet_width, 5511);
  EXPECT_EQ(j->sheet_height, 5511);
  EXPECT_EQ(j->sheet_left, 393);
  EXPECT_EQ(j->disc_center_x, (j->margin_left + j->page_width - j->margin_right) / 2);
  EXPECT_EQ(j->disc_center_y, (j->margin_top + j->page_height - j->margin_bottom) / 2);
  EXPECT_EQ(j->placement_offset_x, j->disc_center_x - 2755);
}

TEST_F(engine_test, media_on_the_command_line_wins_over_page_region_and_page_size) {
  std::string ppd = file("job.ppd", "*DefaultPageSize: A4\n");
  std::string ps = file("job.ps", "%!PS\n<</kalmPageRegion(A3+)>>pop\n");
  ASSERT_EQ(make(std::string(epson) + "media=Letter", ppd, ps)->init_job(), 0) << log_text();
  EXPECT_EQ(filter->get_job_info()->page_width, 8500);
  ASSERT_EQ(make(epson, ppd, ps)->init_job(), 0);
  EXPECT_EQ(filter->get_job_info()->page_width, 13000);
}

TEST_F(engine_test, colour_and_screen_options_reach_their_records) {
  ASSERT_EQ(init(std::string(epson) +
                 "kalmContrast=250 kalmBrightness=10 kalmGamma=180 kalmAdjustC=10 kalmColorM=-10 kalmIntensity=5 "
                 "kalmScreenLPI=60 kalmScreenLPI2=25 kalmScreenAngleCyan=15 kalmScreenCartridge0=1 kalmSettingB=1 "
                 "kalmIntent=saturation_1 kalmInklimit=280 kalmColorBits=16 Dithering=OrderedCoarse copies=4 collate=1"),
            0)
      << log_text().substr(log_text().size() > 3000 ? log_text().size() - 3000 : 0);
  const color_params *c = filter->get_color_params();
  EXPECT_EQ(c->contrast, 500);
  EXPECT_EQ(c->brightness, 120);
  EXPECT_EQ(c->cyan, 90);
  EXPECT_EQ(c->magenta, 120);
  EXPECT_EQ(c->ink, 105);
  EXPECT_EQ(c->profile.intent, 4);
  EXPECT_EQ(c->profile.limit_cmy, 280);
  const pageinfo *p = filter->get_pageinfo();
  EXPECT_EQ(p->lpi[0], 60500);
  EXPECT_EQ(p->angle[1], 15000);
  EXPECT_EQ(p->setting_choices[1], 1);
  EXPECT_EQ(p->dithering, 2);
  EXPECT_EQ(static_cast<uint32_t>(filter->get_page_request()->screen_channel_mask), 0xFFF00001u);
  EXPECT_EQ(filter->get_job_info()->bits, 16);
  EXPECT_EQ(filter->get_job_info()->copies, 4);
  EXPECT_EQ(filter->get_job_info()->collate, 1);
  ASSERT_EQ(init(std::string(epson) + "kalmContrast=-90"), 0);
  EXPECT_EQ(filter->get_color_params()->contrast, 20);
  // no colour management: every adjustment neutral
  ASSERT_EQ(init(std::string(epson) + "kalmContrast=50 kalmIntent=none_0"), 0);
  EXPECT_EQ(filter->get_color_params()->contrast, 100);
  EXPECT_EQ(filter->get_color_params()->match_on, 0);
  EXPECT_EQ(filter->get_job_info()->intent, 0);
}

TEST_F(engine_test, a_value_outside_its_choices_is_refused_naming_the_option) {
  struct row {
    const char *options, *option;
  } rows[] = {
      {"ColorModel=rgb", "ColorModel"},        {"PageSize=A5", "PageSize"},
      {"MediaType=Cardboard", "MediaType"},    {"Dithering=Random", "Dithering"},
      {"Duplex=Tumble", "Duplex"},             {"kalmIntent=perceptual", "kalmIntent"},
      {"Resolution=high", "Resolution"},       {"InputSlot=Drawer9", "InputSlot"},
      {"CartridgeType=Pigment", "CartridgeType"}, {"copies=0", "copies"},
      {"PageSize=Custom.0x11in", "PageSize"},  {"kalmColorBits=12", "kalmColorBits"},
  };
  for (const row &r : rows) {
    EXPECT_NE(init(std::string(epson) + r.options), 0) << r.options;
    EXPECT_NE(log_text().find(std::string("option ") + r.option + ":"), std::string::npos) << r.options;
  }
  EXPECT_EQ(init("PageSize=A4"), RES_BAD_DATA);  // no driver named
  EXPECT_NE(log_text().find("could not determine printer driver"), std::string::npos);
}

}  // namespace
