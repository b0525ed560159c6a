// test-labels: engine
// Jobs from the PPDs the system writes: every option of a sample configuration's PPD,
// set in a job, reaches the pipeline record it names.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mosaicor/engine/tests/engine_fixture.h"

namespace {

using enginetest::engine_test;

// One *OpenUI block of the PPD. The choices stay in file order, which the test relies on when it
// takes the first or the last. Each choice read also gets an entry in the code map, empty when its
// line has no quoted code.
struct ppd_option {
  std::string key;
  std::string default_choice;
  std::vector<std::string> choices;
  std::map<std::string, std::string> code;  // choice -> its PostScript code
};

// The options of a PPD as a PPD reader sees them: *OpenUI blocks, their default and
// choice lines.
std::vector<ppd_option> read_ppd_options(const std::string &text) {
  std::vector<ppd_option> options;
  std::istringstream in(text);
  std::string line;
  // Points at the last element of the vector while its block is being read. push_back may move the
  // elements, so the pointer is taken again after each one; null means the line lies outside a
  // block and is skipped.
  ppd_option *open = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("*OpenUI *", 0) == 0) {
      options.push_back({});
      open = &options.back();
      // The prefix is nine characters long, so "*OpenUI *PageSize/Page Size: PickOne" gives the
      // key "PageSize", cut at the slash, or at the colon when there is no translation.
      open->key = line.substr(9, line.find_first_of("/:") - 9);
    } else if (open && line.rfind("*CloseUI", 0) == 0) {
      open = nullptr;
    } else if (open && line.rfind("*Default" + open->key + ":", 0) == 0) {
      // Skips "*Default", the key, the colon and one space: for PageSize that is 8 + 8 + 1 + 1 =
      // 18 characters, so "*DefaultPageSize: A4" leaves "A4".
      open->default_choice = line.substr(9 + open->key.size() + 1);
    } else if (open && line.rfind("*" + open->key + " ", 0) == 0) {
      std::string rest = line.substr(open->key.size() + 2);
      std::string choice = rest.substr(0, rest.find_first_of("/:"));
      open->choices.push_back(choice);
      // The code starts after the colon, space and quote. Only the choice's own line is read, so
      // its code has to end there; the closing quote is dropped below.
      size_t q = rest.find(": \"");
      std::string code = q == std::string::npos ? "" : rest.substr(q + 3);
      if (!code.empty() && code.back() == '"') code.pop_back();
      open->code[choice] = code;
    }
  }
  return options;
}

class roundtrip_test : public engine_test {
 protected:
  // Adds a configuration for the named driver, writes its PPD under the test's root and returns
  // the path. The checks are EXPECT because gtest's fatal assertions need a void function; after a
  // failure the path is still returned, and the caller's own assertion on the options stops the
  // test.
  std::string write_ppd(const std::string &model) {
    prefs_class prefs;
    EXPECT_EQ(prefs.open(1, 0, 0), 0);
    int index = -1;
    for (int i = 0; i < prefs.get_driver_count(); ++i)
      if (model == prefs.get_driver(i)->name) index = i;
    EXPECT_GE(index, 0) << model;
    int out = -1;
    EXPECT_EQ(prefs.get_configs()->insert_config(-1, index, &out, nullptr), 0);
    std::string path = root + "/" + model + ".ppd";
    ppdfile_class writer;
    EXPECT_EQ(writer.write_ppd_file(&prefs, path.c_str()), 0) << log_text();
    return path;
  }
};

// The entry of a description list that a PPD choice keyword names.
template <class E>
const E *entry_of(const E *entries, int count, int number) {
  // Compares the entry's own number, not its position in the list, and the first match wins. The
  // null result for an unknown number is what the callers assert against before they read a label.
  for (int i = 0; i < count; ++i)
    if (entries[i].number == number) return &entries[i];
  return nullptr;
}

// A choice may be spelled after either text of the entry, so one match is enough.
// match_ppd_keyword returns 0 for a match, and a null text is skipped before the call.
bool names(const std::string &choice, const char *a, const char *b) {
  return (a && qvfile_class::match_ppd_keyword(choice.c_str(), a) == 0) ||
         (b && qvfile_class::match_ppd_keyword(choice.c_str(), b) == 0);
}

// Position of the keyword in a name list that ends at a null or empty string. An unknown keyword
// gives -1, so the comparison with the record fails unless the record holds -1 too.
int keyword_index(const std::string &v, const char *(*name)(int)) {
  for (int i = 0; name(i) && *name(i); ++i)
    if (v == name(i)) return i;
  return -1;
}

// write_ppd compares these with the driver names exactly, and each one gets its own PPD and its
// own job.
const char *const sample_models[] = {"Epson_StylusPhoto1400", "Epson_StylusPhoto1410", "HP_OfficeJetPro8600",
                                     "Image_TIFF", "Image_PPM", "Image_RAW", "Image_VASXP"};

// the numeric options by the record field each one fills
int32_t numeric_field(qvfilter_class *f, const std::string &key, bool *known) {
  job_adjustments *a = f->get_adjustments();
  pageinfo *p = f->get_pageinfo();
  // The map copies the values at the time of the call, so the job must be prepared first. A new
  // numeric option needs a line here, or the test reports it as having no record.
  const std::map<std::string, int32_t> fields = {
      {"kalmShadows", a->shadows},           {"kalmBrightness", a->brightness},
      {"kalmContrast", a->contrast},         {"kalmIntensity", a->intensity},
      {"kalmAdjustY", a->adjust_y},          {"kalmAdjustM", a->adjust_m},
      {"kalmAdjustC", a->adjust_c},          {"kalmAdjustK", a->adjust_k},
      {"kalmInklimitY", a->inklimit_y},      {"kalmInklimitM", a->inklimit_m},
      {"kalmInklimitC", a->inklimit_c},      {"kalmInklimitK", a->inklimit_k},
      {"kalmInklimit", a->inklimit},         {"kalmRefLight", a->ref_light},
      {"kalmGreyToneA", a->grey_tone_a},     {"kalmGreyToneB", a->grey_tone_b},
      {"kalmGamut", a->gamut},               {"kalmUCR", a->ucr},
      {"kalmTAC", a->tac},                   {"kalmBrightC", a->bright_c},
      {"kalmBrightM", a->bright_m},          {"kalmAutorotateOnRoll", a->autorotate_on_roll},
      {"kalmBorderlessExpand", a->borderless_expand}, {"kalmScreenmode", a->screen_mode},
      {"kalmScreenInksaturation", a->screen_inksaturation}, {"kalmScreenShape", p->dot_shape},
      {"kalmScreenInkDropSize", p->min_drop_size}, {"kalmScreenPrintWidthCorrection", p->x_correction},
      {"kalmScreenPrintLengthCorrection", p->y_correction}, {"kalmMirror", p->mirror},
      {"kalmDuplexAdjust", f->get_docinfo()->duplex_adjust}, {"kalmColorspace", a->colorspace},
      {"kalmCMYKspace", a->cmykspace},       {"kalmColorBits", a->color_bits},
      {"kalmGamma", a->gamma},               {"kalmColorGamma", a->color_gamma},
      {"kalmDTFWhiteIntensity", p->dtf_white_intensity}, {"kalmDTFBlackIntensity", p->dtf_black_intensity},
      {"kalmDTFChoke", p->dtf_choke},        {"kalmDTFThreshold", p->dtf_threshold},
      {"kalmDTFMaskMode", p->dtf_maskmode},  {"kalmDTFWhiteOnTop", p->dtf_white_on_top},
      {"kalmScreenHalftonePreset", f->get_page_request()->halftone_preset},
  };
  auto it = fields.find(key);
  if (it != fields.end()) {
    *known = true;
    return it->second;
  }
  for (int n = 0; n < 20; ++n) {
    // Twenty letters, A to T, stand for the twenty slots: kalmSettingC is n = 2 and reads
    // setting_choices[2].
    if (key == "kalmSetting" + std::string(1, static_cast<char>('A' + n))) {
      *known = true;
      return p->setting_choices[n];
    }
    // These options share a mask with one bit for each number. With a mask of 8 (binary 1000),
    // kalmScreenCartridge3 reads 1 and kalmScreenCartridge2 reads 0.
    for (auto [prefix, mask] : {std::pair{"kalmScreenCartridge", f->get_page_request()->screen_channel_mask},
                                std::pair{"kalmDTFWhiteCartridge", f->get_page_request()->dtf_white_mask}})
      if (key == prefix + std::to_string(n)) {
        *known = true;
        return (static_cast<uint32_t>(mask) >> n) & 1;
      }
  }
  *known = false;
  // Zero is also a valid field value, so the caller has to look at the flag and not at the result.
  return 0;
}

// options of the window and the installation, with no record in the pipeline
const char *const gui_options[] = {"kalmPreview", "kalmCartridgeColors", "kalmGuiMode", "kalmLanguage"};

// For each model it writes the PPD, picks a choice for each option, builds a job from the choices'
// PostScript code, prepares it, and then compares the records with what was chosen.
TEST_F(roundtrip_test, every_option_of_a_written_ppd_reaches_its_record) {
  for (const char *model : sample_models) {
    std::string ppd = write_ppd(model);
    std::vector<ppd_option> options = read_ppd_options(orvtest::read_file(ppd));
    // Without a lower bound, a PPD that came out empty would pass with nothing checked.
    ASSERT_GT(options.size(), 5u) << model;
    // every option set to a choice other than its default, where it has one
    std::map<std::string, std::string> chosen;
    for (const ppd_option &o : options) {
      ASSERT_FALSE(o.choices.empty()) << model << " " << o.key;
      // Takes the last choice, or the first when the last is the default. With choices A, B, C and
      // default C it picks A; with default A it picks C. A lone choice is used even though it is
      // the default. The assertion above keeps back() valid.
      std::string c = o.choices.back() == o.default_choice && o.choices.size() > 1 ? o.choices.front() : o.choices.back();
      chosen[o.key] = c;
    }
    // the cartridge is set to its default, so that the paper chosen is one of its own;
    // the two page-size options name one size
    for (const ppd_option &o : options)
      if (o.key == "kalmCartridgeType") chosen[o.key] = o.default_choice;
    // Both options write the same page size, so with different choices the later code in the job
    // would decide and the other check would fail.
    if (chosen.count("PageRegion") && chosen.count("PageSize")) chosen["PageRegion"] = chosen["PageSize"];
    // the job carries each choice's code, as the PostScript driver writes it from the PPD
    std::string job = "%!PS-Adobe-3.0\n%%BeginSetup\n";
    // at() throws when the chosen keyword is not among the option's choices. That matters for the
    // two overrides above: the cartridge's default must be a listed choice, and PageRegion must
    // offer the size taken from PageSize.
    for (const ppd_option &o : options) job += o.code.at(chosen[o.key]) + "\n";
    job += "%%EndSetup\n%%Page: 1 1\n%%BeginPageSetup\n%%EndPageSetup\nshowpage\n";
    qvfilter_class *f = make("", ppd, file("job.ps", job));
    ASSERT_EQ(f->prepare_job(), 0) << model << ":\n" << job << "\n" << log_text();
    const description_record *d = f->get_description();
    const pageinfo *p = f->get_pageinfo();
    for (auto &[key, value] : chosen) {
      SCOPED_TRACE(std::string(model) + " " + key + "=" + value);
      bool gui = false;
      for (const char *g : gui_options) gui = gui || key == g;
      if (gui) continue;
      bool known = false;
      int32_t field = numeric_field(f, key, &known);
      if (known) {
        // Choices of numeric options must start with an integer, as stoi throws on other text.
        EXPECT_EQ(field, std::stoi(value));
      } else if (key == "kalmScreenLPI" || key == "kalmScreenLPI2") {
        // one field: whole lines per inch and the tenths of the second option
        EXPECT_EQ(p->lpi[0], std::stoi(chosen["kalmScreenLPI"]) * 1000 + std::stoi(chosen["kalmScreenLPI2"]) % 20 * 100);
      } else if (key == "kalmScreenAngle" || key == "kalmScreenAngle2") {
        // Thousandths of a degree: choices 45 and 5 give 45 * 1000 + 5 % 50 * 100 = 45500. Either
        // key leads here, so the sum is checked once for each. Both must be in the PPD, since a
        // missing one would read as an empty string and make stoi throw.
        EXPECT_EQ(p->angle[0],
                  std::stoi(chosen["kalmScreenAngle"]) * 1000 + std::stoi(chosen["kalmScreenAngle2"]) % 50 * 100);
      } else if (key == "PageSize" || key == "PageRegion") {
        // The record holds only the number of the size, so the entry is looked up in the
        // description and its texts are compared with the choice. Paper, feed, tray and cartridge
        // below work the same way.
        const pagesize_entry *e = entry_of(d->pagesizes, d->pagesize_count, p->pagesize_id);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(names(value, e->label, e->name)) << e->label;
      } else if (key == "MediaType") {
        const paper_entry *e = entry_of(d->papers, d->paper_total, p->paper_id);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(names(value, e->label, e->name)) << e->label;
      } else if (key == "InputSlot") {
        const feed_entry *e = entry_of(d->feeds, d->feed_count, p->feed_id);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(names(value, e->label, e->name));
      } else if (key == "OutputBin") {
        const tray_entry *e = entry_of(d->trays, d->tray_count, p->tray_id);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(names(value, e->label, e->name));
      } else if (key == "kalmCartridgeType") {
        const cartridge_entry *e = entry_of(d->cartridges, d->cartridge_count, p->cartridge_id);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(names(value, e->name, e->label));
      } else if (key == "Resolution") {
        int x = 0, y = 0;
        // Both numbers must be read; a keyword with a single number, such as "600dpi", gives 1 and
        // stops the test.
        ASSERT_EQ(sscanf(value.c_str(), "%dx%ddpi", &x, &y), 2);
        // The last digit of the horizontal resolution is a subcode and not part of the value:
        // "1441x720dpi" has to arrive as 1440 by 720 with subcode 1.
        EXPECT_EQ(f->get_page_request()->resolution_x, x - x % 10);
        EXPECT_EQ(f->get_page_request()->resolution_y, y);
        EXPECT_EQ(f->get_page_request()->resolution_subcode, x % 10);
      } else if (key == "kalmColorModel" || key == "ColorModel") {
        int sm = f->get_adjustments()->screen_mode;
        // A screen mode other than 0 overrides the chosen colour model: modes 2, 4 and 6 expect 7,
        // the others 0. Only in mode 0 does the keyword's position count.
        int expected = sm ? (sm == 2 || sm == 4 || sm == 6 ? 7 : 0) : keyword_index(value, qvfile_class::colormodel_name);
        EXPECT_EQ(p->color_mode, expected);
      } else if (key == "kalmDithering" || key == "Dithering") {
        EXPECT_EQ(p->dithering, keyword_index(value, qvfile_class::dithering_name));
      } else if (key == "Duplex") {
        EXPECT_EQ(f->get_docinfo()->duplex_id, keyword_index(value, qvfile_class::duplex_name));
      } else if (key == "kalmIntent") {
        EXPECT_EQ(f->get_adjustments()->intent, keyword_index(value, qvfile_class::intent_name));
      } else if (key == "kalmPrinterDriver") {
        std::string name = value;
        // The keyword may have dashes where the description's name has underscores, so
        // "Image-TIFF" is compared as "Image_TIFF".
        for (char &c : name) c = c == '-' ? '_' : c;
        EXPECT_EQ(f->get_docinfo()->description_name, name);
      } else {
        // Makes an option newly added to the PPD fail here until it gets a branch, a line in
        // numeric_field or a place among the window's options.
        ADD_FAILURE() << "an option of the PPD without a record";
      }
    }
  }
}

}  // namespace
