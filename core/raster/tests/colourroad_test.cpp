// test-labels: colourroad
// The colour road on the shipped sample data and the real colour engine: every sample
// printer begins a colour-matched page; sRGB patches printed through the print access to
// the sample Epson, decoded dot by dot and turned into Lab through the synthetic printer
// that made the sample's patch data, match their Lab as Little CMS computes it; the
// job's colour adjustments move the inks the way they name.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/raster/pdrive.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/qvmgen/ink_model.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

struct rgb {
  int r, g, b;
};

// a grey ramp of 17 steps, white first, then the 24 patches of a colour checker in sRGB
std::vector<rgb> test_colours() {
  std::vector<rgb> out;
  for (int i = 0; i <= 16; ++i) {
    const int v = static_cast<int>(std::lround(255.0 * (16 - i) / 16));
    out.push_back({v, v, v});
  }
  static const rgb checker[24] = {{115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177},
                                  {103, 189, 170}, {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},
                                  {157, 188, 64},  {224, 163, 46},  {56, 61, 150},   {70, 148, 73},   {175, 54, 60},
                                  {231, 199, 31},  {187, 86, 149},  {8, 133, 161},   {243, 243, 242}, {200, 200, 200},
                                  {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
  out.insert(out.end(), checker, checker + 24);
  return out;
}

int escp2_colour(int ink) {
  switch (ink) {
    case 4: return 0x00;
    case 5: return 0x02;
    case 6: return 0x01;
    case 7: return 0x04;
    case 8: return 0x12;
    case 9: return 0x11;
    default: return -1;
  }
}

// The job's record for sRGB input, printed relative-colorimetric with black-point
// compensation, the intent that keeps in-gamut colours (perceptual lifts the shadows to
// make room for the ones out of gamut).
color_params srgb_record() {
  color_params p;
  table_class::default_color_params(&p);
  p.profile.colorspace = 5;
  p.profile.intent = 7;
  return p;
}

// patches of 128 dots x 64 lines, eight to a row, below four lines of registration marks
const int kPatchW = 128, kPatchH = 64, kPerRow = 8, kTop = 32;

struct printed_patch {
  double amount[orvink::INKS] = {};  // mean coverage per ink
  int64_t dots_by_code[4] = {};      // dots of the black ink by drop code
  double total() const {
    double t = 0;
    for (double a : amount) t += a;
    return t;
  }
};

// the sample's total ink limit on glossy photo paper (tools/qvmgen/make_samples.sh)
const double kGlossyInk = 2.6;

class colourroad_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors"});
  }

  // A small page of patches to the sample Epson on premium glossy paper at 1440 x 720
  // dpi; adjust (when given) is the job's colour record. Returns the printed patches.
  int print_patches(const std::vector<rgb> &colours, std::vector<printed_patch> *result,
                    const color_params *adjust = nullptr, ink_usage_record *usage = nullptr) {
    out.clear();
    pdrive p;
    strcpy(p.doc.description_name, "Epson_StylusPhoto1400");
    int rc = p.begin_access_callback(collect, &out);
    if (!rc) rc = p.begin_document();
    if (rc) return rc;
    const int rows = (static_cast<int>(colours.size()) + kPerRow - 1) / kPerRow;
    p.page.page_number = 1;
    p.page.color_mode = 2;
    p.page.pagesize_id = 0;  // custom, with the printer's margins
    p.page.custom_geometry = 1;
    p.page.width = 1200;
    // in mil; the patches' lines are at 720 dpi
    p.page.height = std::max(1400, 120 + 550 + (kTop + rows * kPatchH) * 1000 / 720 + 20);
    p.page.margin_left = p.page.margin_right = p.page.margin_top = 120;
    p.page.margin_bottom = 550;
    p.page.paper_id = 2;
    p.page.quality_id = 2;
    color_params srgb = srgb_record();
    p.set_color_params(adjust ? adjust : &srgb);
    rc = p.begin_page();
    if (rc) return rc;
    page = p.page;
    info = *p.get_channelinfo();
    const int width = page.line_width, height = kTop + rows * kPatchH;
    if (width < kPerRow * kPatchW || page.page_height < height) return -1;
    const int ch = info.numchannels;
    std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
    std::vector<uint16_t> marks(static_cast<size_t>(width) * ch, 0);
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < ch; ++c) marks[static_cast<size_t>(x) * ch + c] = 32767;
    for (int y = 0; !rc && y < height; ++y) {
      std::fill(line.begin(), line.end(), 255);
      const int r = (y - kTop) / kPatchH;
      if (y >= kTop)
        for (int k = 0; k < kPerRow; ++k) {
          const size_t i = static_cast<size_t>(r) * kPerRow + k;
          if (i >= colours.size()) break;
          for (int x = k * kPatchW; x < (k + 1) * kPatchW; ++x) {
            line[3 * x] = static_cast<uint8_t>(colours[i].r);
            line[3 * x + 1] = static_cast<uint8_t>(colours[i].g);
            line[3 * x + 2] = static_cast<uint8_t>(colours[i].b);
          }
        }
      p.request.format = PDRIVE_RGB | (y < 4 ? PDRIVE_INK_VALUES : 0);
      p.request.ink_values = marks.data();
      p.request.data = line.data();
      p.request.width = p.request.dest_width = width;
      p.request.x_offset = 0;
      p.request.line_count = 1;
      rc = p.send_data();
    }
    if (usage) p.get_ink_usage(usage);
    int e = p.end_page();
    int f = p.end_document();
    int g = p.end_access();
    if (rc || e || f || g) return rc ? rc : e ? e : f ? f : g;
    if (result) return measure(colours.size(), result);
    return 0;
  }

  // Decodes the printer data and averages each patch's dots, away from its edges.
  int measure(size_t count, std::vector<printed_patch> *result) {
    escp2::result r;
    if (escp2::decode(reinterpret_cast<const uint8_t *>(out.data()), out.size(), r) != 0 || r.pages.size() != 1)
      return -2;
    const escp2::page &pg = r.pages[0];
    if (!pg.horizontal_unit || !pg.vertical_unit) return -3;
    const int64_t col_step = pg.horizontal_unit / page.dither_dpi_x, row_step = pg.vertical_unit / page.dither_dpi_y;
    result->assign(count, printed_patch());
    const int64_t inner = static_cast<int64_t>(kPatchW - 32) * (kPatchH - 16);
    for (int c = 0; c < info.numchannels; ++c) {
      const int colour = escp2_colour(info.channel[c].output_ink);
      const int ink = escp2::model_ink(colour);
      auto it = pg.colours.find(colour);
      if (ink < 0 || it == pg.colours.end()) return -4;
      // the drop a code prints: what the printer fires for the stream's dot-size value,
      // not what the description that made the print assumed
      double coverage[4];
      escp2::drop_cover(pg.dot_size, it->second.bits, coverage);
      // the registration mark at line 0, dot 0 of every colour
      int64_t row0 = INT64_MAX, col0 = INT64_MAX;
      for (auto &[k, v] : it->second.dots) row0 = std::min(row0, k.first), col0 = std::min(col0, k.second);
      for (auto &[k, v] : it->second.dots) {
        const int64_t dy = (k.first - row0) / row_step - kTop, dx = (k.second - col0) / col_step;
        if (dy < 0) continue;
        const int64_t pr = dy / kPatchH, pc = dx / kPatchW, iy = dy % kPatchH, ix = dx % kPatchW;
        const size_t i = static_cast<size_t>(pr * kPerRow + pc);
        if (pc >= kPerRow || i >= count || iy < 8 || iy >= kPatchH - 8 || ix < 16 || ix >= kPatchW - 16) continue;
        (*result)[i].amount[ink] += (v >= 0 && v < 4 ? coverage[v] : 0) / inner;
        if (ink == orvink::K && v >= 0 && v < 4) ++(*result)[i].dots_by_code[v];
      }
    }
    return 0;
  }

  // The colour tables of a description's default page, built by the colour engine from
  // the reader's records; the table's work word (1 once the engine wrote it).
  int tables_without_driver(const std::string &name) {
    qvfile_class reader;
    docinfo doc = {};
    pageinfo pg = {};
    strcpy(doc.description_name, name.c_str());
    if (reader.open_description_file(doc.description_name, 0) || reader.complete_docinfo(&doc)) return -1;
    pg.page_number = 1;
    pg.color_mode = 2;
    pg.pagesize_id = 1;
    matchtable *t = nullptr;
    channelcurves *cv = nullptr;
    table_class table;
    int rc = reader.complete_pageinfo(&pg);
    if (!rc) rc = reader.open_color_profile();
    if (!rc) rc = reader.get_colormatch_table(&t);
    if (!rc) rc = reader.get_colormatch_curves(&cv);
    if (!rc) rc = table.set_colormatch_table(t, 0);
    color_params adjust;
    table_class::default_color_params(&adjust);
    if (!rc) table.set_color_params(&adjust);
    if (!rc) rc = table.set_curves(cv);
    const int work = rc ? rc : table.get_matchtable()->work;
    table.end_page();
    reader.free_match_data();
    reader.close_match_files();
    reader.close_description_file();
    return work;
  }

  std::string out;
  pageinfo page = {};
  channelinfo info = {};
};

// sRGB to Lab (D50, relative colorimetric) as Little CMS computes it
struct srgb_to_lab {
  srgb_to_lab() {
    cmsHPROFILE s = cmsCreate_sRGBProfile(), l = cmsCreateLab4Profile(nullptr);
    transform = cmsCreateTransform(s, TYPE_RGB_8, l, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(s);
    cmsCloseProfile(l);
  }
  ~srgb_to_lab() { cmsDeleteTransform(transform); }
  cmsCIELab operator()(const rgb &c) const {
    const uint8_t in[3] = {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
    cmsCIELab lab;
    cmsDoTransform(transform, in, &lab, 1);
    return lab;
  }
  cmsHTRANSFORM transform;
};

cmsCIELab printed_lab(const orvink::printer &model, const printed_patch &p) {
  double lab[3];
  model.lab_on_paper(p.amount, lab);
  return cmsCIELab{lab[0], lab[1], lab[2]};
}

// The synthetic printer's reach: how near it comes to a target (ΔE2000, a grid search
// refined by steps on each ink), and its darkest colour, within the paper's ink limit.
struct printer_gamut {
  explicit printer_gamut(const orvink::printer &m) : model(m) {
    const int n = 9;
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < n; ++c)
        for (int mm = 0; mm < n; ++mm)
          for (int y = 0; y < n; ++y) {
            point p = {{k / (n - 1.0), c / (n - 1.0), mm / (n - 1.0), y / (n - 1.0), 0, 0}, {}};
            if (!inside(p.amount)) continue;
            p.lab = lab(p.amount);
            grid.push_back(p);
            if (p.lab.L < black) black = p.lab.L;
          }
  }
  static bool inside(const double *a) {
    double sum = 0;
    for (int i = 0; i < orvink::INKS; ++i) {
      if (a[i] < 0 || a[i] > 1) return false;
      sum += a[i];
    }
    return sum <= kGlossyInk;
  }
  cmsCIELab lab(const double *a) const {
    double l[3];
    model.lab_on_paper(a, l);
    return cmsCIELab{l[0], l[1], l[2]};
  }
  double distance(const cmsCIELab &target) const {
    point best = grid[0];
    double d = 1e9;
    for (const auto &p : grid) {
      const double e = cmsCIE2000DeltaE(&target, &p.lab, 1, 1, 1);
      if (e < d) d = e, best = p;
    }
    for (double step = 0.06; step > 0.002; step /= 2)
      for (bool better = true; better;) {
        better = false;
        for (int i = 0; i < orvink::INKS; ++i)
          for (double s : {step, -step}) {
            point q = best;
            q.amount[i] += s;
            if (!inside(q.amount)) continue;
            q.lab = lab(q.amount);
            const double e = cmsCIE2000DeltaE(&target, &q.lab, 1, 1, 1);
            if (e < d - 1e-6) d = e, best = q, better = true;
          }
      }
    return d;
  }
  struct point {
    double amount[orvink::INKS];
    cmsCIELab lab;
  };
  const orvink::printer &model;
  std::vector<point> grid;
  double black = 100;
};

}  // namespace

TEST_F(colourroad_test, every_sample_printer_begins_a_colour_matched_page) {
  // every description of the printer list; one whose module has no driver yet shows its
  // colour data through the description reader and the colour tables alone
  ini_class list;
  ASSERT_EQ(list.open((install_dir() + "/printers/printers.lst").c_str()), 0);
  std::vector<std::string> names;
  for (const char *s = list.first_section(); s; s = list.next_section()) {
    if (strcasecmp(s, "Quillverse_Printer_List") == 0) continue;
    std::string name = s;
    if (list.find_item("Driver") == 0 && list.first_param()) name = list.first_param();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  list.close();
  ASSERT_GE(names.size(), 6u);
  int with_driver = 0;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    out.clear();
    pdrive p;
    strcpy(p.doc.description_name, name.c_str());
    const int access = p.begin_access_callback(collect, &out);
    if (access == -999 && log_text().find("unknown printer module") != std::string::npos) {
      p.end_access();
      EXPECT_EQ(tables_without_driver(name), 1);
      continue;
    }
    ASSERT_EQ(access, 0) << log_text();
    ++with_driver;
    ASSERT_EQ(p.begin_document(), 0);
    p.page.page_number = 1;
    p.page.color_mode = 2;
    p.page.pagesize_id = 1;
    color_params adjust;
    table_class::default_color_params(&adjust);
    p.set_color_params(&adjust);
    EXPECT_EQ(p.begin_page(), 0) << log_text();
    const preview_table *preview = p.get_preview_table();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->valid, 1);  // the engine wrote the page's table
    EXPECT_EQ(p.end_page(), 0);
    EXPECT_EQ(p.end_document(), 0);
    EXPECT_EQ(p.end_access(), 0);
  }
  EXPECT_GE(with_driver, 5);
  const std::string log = log_text();
  EXPECT_EQ(log.find("correcting saturation"), std::string::npos);
  EXPECT_EQ(log.find("generate profile failed"), std::string::npos);
  EXPECT_NE(log.find("Adjust Bright=100; Contrast=100; Ink=100; K=100; Y=100; C=100; M=100; "), std::string::npos);
}

TEST_F(colourroad_test, grey_ramp_and_colour_checker_print_their_colours) {
  const std::vector<rgb> colours = test_colours();
  std::vector<printed_patch> printed;
  ASSERT_EQ(print_patches(colours, &printed), 0) << log_text();
  const orvink::printer model;
  const srgb_to_lab lab_of;
  const printer_gamut gamut(model);

  auto text = [](const cmsCIELab &l) {
    char t[64];
    snprintf(t, sizeof t, "L %.2f a %.2f b %.2f", l.L, l.a, l.b);
    return std::string(t);
  };
  // the 16 grey steps below white: neutral, darker at every step, down to the printer's
  // black, and within the paper's ink limit
  double previous = 101;
  for (int i = 0; i <= 16; ++i) {
    const cmsCIELab l = printed_lab(model, printed[i]);
    SCOPED_TRACE("grey step " + std::to_string(i) + ": " + text(l) + ", ink " + std::to_string(printed[i].total()));
    EXPECT_LE(std::fabs(l.a), 2.0);
    EXPECT_LE(std::fabs(l.b), 2.0);
    EXPECT_LT(l.L, previous);
    EXPECT_LE(printed[i].total(), kGlossyInk + 0.02);
    previous = l.L;
  }
  EXPECT_LE(printed_lab(model, printed[16]).L - gamut.black, 5.0);
  // black is the black ink with some colour ink under it, not three more full inks
  EXPECT_GT(printed[16].amount[orvink::K], 0.95);
  EXPECT_LE(printed[16].total(), 2.0);

  // the colour checker's 24 patches, those out of the printer's reach included; the
  // ones it can reach each come near
  double sum = 0, worst = 0;
  for (size_t i = 17; i < colours.size(); ++i) {
    const cmsCIELab want = lab_of(colours[i]), got = printed_lab(model, printed[i]);
    const double d = cmsCIE2000DeltaE(&want, &got, 1, 1, 1);
    SCOPED_TRACE("patch " + std::to_string(i - 17) + ": want " + text(want) + " got " + text(got));
    if (gamut.distance(want) <= 1.0) {
      EXPECT_LE(d, 8.0);
    }
    EXPECT_LE(printed[i].total(), kGlossyInk + 0.02);
    sum += d;
    worst = std::max(worst, d);
  }
  EXPECT_LE(sum / 24, 3.0) << "worst " << worst;

  // full ink prints the largest drop: most black dots of the darkest step are of code 3
  const printed_patch &black = printed[16];
  const int64_t all = black.dots_by_code[1] + black.dots_by_code[2] + black.dots_by_code[3];
  ASSERT_GT(all, 0);
  EXPECT_GT(black.dots_by_code[3] * 2, all);
}

TEST_F(colourroad_test, brightness_contrast_and_ink_move_the_inks_their_way) {
  // a light and a dark grey; the total ink of each page
  const std::vector<rgb> greys = {{190, 190, 190}, {70, 70, 70}};
  auto total = [](const ink_usage_record &u) {
    int64_t s = 0;
    for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) s += u.channel[c];
    return s;
  };
  auto ink_of = [&](void (*change)(color_params *), const std::vector<rgb> &page_colours) {
    color_params adjust = srgb_record();
    if (change) change(&adjust);
    ink_usage_record usage = {};
    EXPECT_EQ(print_patches(page_colours, nullptr, &adjust, &usage), 0) << log_text();
    return total(usage);
  };
  const std::vector<rgb> light = {greys[0]}, dark = {greys[1]};
  const int64_t light_plain = ink_of(nullptr, light), dark_plain = ink_of(nullptr, dark);
  ASSERT_GT(light_plain, 0);
  EXPECT_LT(ink_of([](color_params *a) { a->brightness = 130; }, light), light_plain);
  EXPECT_GT(ink_of([](color_params *a) { a->brightness = 70; }, light), light_plain);
  EXPECT_LT(ink_of([](color_params *a) { a->ink = 70; }, dark), dark_plain);
  // more contrast: light greys lighter, dark greys darker
  EXPECT_LT(ink_of([](color_params *a) { a->contrast = 140; }, light), light_plain);
  EXPECT_GT(ink_of([](color_params *a) { a->contrast = 140; }, dark), dark_plain);
  EXPECT_NE(log_text().find("Adjust Bright=130; "), std::string::npos);
}

TEST_F(colourroad_test, the_record_lives_one_page_and_the_page_hands_out_its_colour_records) {
  out.clear();
  pdrive p;
  strcpy(p.doc.description_name, "Epson_StylusPhoto1400");
  ASSERT_EQ(p.begin_access_callback(collect, &out), 0);
  ASSERT_EQ(p.begin_document(), 0);
  auto start = [&p](int input_mode) {
    p.page.page_number = 1;
    p.page.color_mode = 2;
    p.page.pagesize_id = 1;
    p.page.paper_id = 2;
    p.page.quality_id = 2;
    p.set_input_mode(input_mode);
    return p.begin_page();
  };
  color_params adjust = srgb_record();
  adjust.brightness = 110;
  adjust.profile.grey_a = 3;
  adjust.profile.grey_b = -2;
  p.set_color_params(&adjust);
  adjust.brightness = 50;  // the access keeps its own copy
  ASSERT_EQ(start(0), 0) << log_text();
  EXPECT_NE(log_text().find("Adjust Bright=110; "), std::string::npos);
  EXPECT_EQ(p.page.color_values[0], 3);
  EXPECT_EQ(p.page.color_values[1], -2);
  // the engine's reference colours, measured and as the page's table prints them
  const measured_patches_record *refs = p.get_measured_patches();
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->count, 32);
  EXPECT_GT(refs->measured[0].lab[0] + refs->printed[0].lab[0], 0);
  // the soft-proof table: RGB grid, Lab of white near the paper's and of black darker
  const preview_table *preview = p.get_preview_table();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->grid_size, 17);
  EXPECT_EQ(preview->entries, 4913);
  EXPECT_EQ(preview->valid, 1);
  EXPECT_EQ(preview->rgb_stream, 1);
  EXPECT_GT(preview->lab[0][0], preview->lab[0][4912] + 5000);  // index 0 is level 16, 16, 16
  ASSERT_EQ(p.end_page(), 0);
  EXPECT_EQ(p.get_color_params(), nullptr);  // dropped at the page end

  // the next page without a record runs on the defaults; a chart's total ink replaces
  // the table's
  const size_t before = log_text().size();
  p.set_match_override(120);
  ASSERT_EQ(start(0), 0) << log_text();
  const std::string second = log_text().substr(before);
  EXPECT_EQ(second.find("Adjust Bright="), std::string::npos);
  EXPECT_NE(second.find("correcting saturation from 100"), std::string::npos);
  EXPECT_EQ(p.page.color_values[0], 0);
  ASSERT_EQ(p.end_page(), 0);
  p.set_match_override(0);

  // a user colour space that profiles.lst does not name stops the page
  adjust = srgb_record();
  adjust.profile.colorspace = 1005;
  p.set_color_params(&adjust);
  EXPECT_NE(start(0), 0);
  EXPECT_NE(log_text().find("pdrive::begin_page: can't get user input profile"), std::string::npos);
  p.end_page();
  EXPECT_EQ(p.end_document(), 0);
  EXPECT_EQ(p.end_access(), 0);
}

namespace {

// sRGB of hue h (degrees) at saturation s and value v
rgb hsv(double h, double s, double v) {
  const double c = v * s, hp = std::fmod(h, 360.0) / 60, x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  if (hp < 1) r = c, g = x;
  else if (hp < 2) r = x, g = c;
  else if (hp < 3) g = c, b = x;
  else if (hp < 4) g = x, b = c;
  else if (hp < 5) r = x, b = c;
  else r = c, b = x;
  auto byte = [m](double u) { return static_cast<int>(std::lround(255 * (u + m))); };
  return {byte(r), byte(g), byte(b)};
}

double hue_of(const cmsCIELab &l) {
  const double h = std::atan2(l.b, l.a) * 180 / M_PI;
  return h < 0 ? h + 360 : h;
}

// the metric hue difference ΔH* of two colours
double hue_step(const cmsCIELab &x, const cmsCIELab &y) {
  double d = std::fabs(hue_of(x) - hue_of(y));
  if (d > 180) d = 360 - d;
  return 2 * std::sqrt(std::hypot(x.a, x.b) * std::hypot(y.a, y.b)) * std::sin(d * M_PI / 360);
}

}  // namespace

TEST_F(colourroad_test, a_smooth_hue_sweep_prints_without_contours) {
  // two rings of 96 hues: a moderate one inside the printer's gamut and the full colours
  // of the screen, which the gamut mapping must bring in without steps. A contour is a
  // step between neighbours that the input does not have: no printed step in L* or in
  // hue (the metric difference ΔH*) may exceed twice the input's step there plus 1.
  const int n = 96;
  const double rings[2][2] = {{0.5, 0.9}, {1.0, 1.0}};
  std::vector<rgb> colours;
  for (const auto &ring : rings)
    for (int i = 0; i < n; ++i) colours.push_back(hsv(360.0 * i / n, ring[0], ring[1]));
  std::vector<printed_patch> printed;
  ASSERT_EQ(print_patches(colours, &printed), 0) << log_text();
  const orvink::printer model;
  const srgb_to_lab lab_of;
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < n; ++i) {
      const int a = r * n + i, b = r * n + (i + 1) % n;
      const cmsCIELab pa = printed_lab(model, printed[a]), pb = printed_lab(model, printed[b]);
      const cmsCIELab wa = lab_of(colours[a]), wb = lab_of(colours[b]);
      SCOPED_TRACE("ring " + std::to_string(r) + ", hue " + std::to_string(360.0 * i / n) + " to the next");
      EXPECT_LE(std::fabs(pa.L - pb.L), 2 * std::fabs(wa.L - wb.L) + 1);
      EXPECT_LE(hue_step(pa, pb), 2 * hue_step(wa, wb) + 1);
    }
}
