// test-labels: engine
// The job option list: its three readers, the lookup's precedence and custom sizes.
#include <cstring>
#include <string>

#include "mosaicor/engine/tests/engine_fixture.h"

namespace {

using enginetest::engine_test;

// Collects job options from a PPD, a PostScript file and command line text into one list and
// checks what a lookup by name gives back. read() must run before get(): it writes the texts to
// files, builds the filter and lets its three parsers fill the shared list, which get() then
// searches through the fixture's filter. The last test needs no list and calls the size and number
// parsers directly.
class option_list_test : public engine_test {
 protected:
  // fills the three sections without the rest of the job's set-up
  qvfilter_class *read(const std::string &options, const std::string &ppd, const std::string &ps) {
    // An empty text passes an empty path instead of an empty file, so a test can leave a source
    // out.
    qvfilter_class *f = make(options, ppd.empty() ? "" : file("job.ppd", ppd), ps.empty() ? "" : file("job.ps", ps));
    list.reset(new ini_class());
    list->create();
    f->parse_ppd_file(list.get());
    f->parse_ps_file(list.get());
    f->parse_cmd_options(list.get());
    return f;
  }
  // A null result becomes "(none)" so that a key that was not found stays distinct from a key with
  // an empty value.
  std::string get(const char *name, const char *alternative = nullptr) {
    const char *v = filter->get_job_option(name, list.get(), alternative);
    return v ? v : "(none)";
  }
  std::unique_ptr<ini_class> list;
};

TEST_F(option_list_test, command_line_over_postscript_over_ppd_and_kalm_over_plain) {
  // Resolution stands in all three sources with different values, so the value returned tells
  // which source won.
  read("Resolution=360x360dpi kalmDithering=OrderedFine Dithering=ErrorDiffusion",
       "*PPD-Adobe: \"4.3\"\n"
       "*DefaultPageSize: A4\n"
       "*DefaultMediaType: Plain\n"
       "*DefaultResolution: 720x720dpi\n"
       "  *DefaultkalmColorspace: 3\n"
       "*DefaultInputSlot: Sheet\n"
       "*kalmPrinterDriver: Epson_StylusPhoto1400\n"
       "*PaperDimension Custom: \"612 792\"\n",
       "%!PS-Adobe-3.0\n"
       "<</PageSize [612 792]>>setpagedevice\n"
       "<</kalmPageSize(Letter)>>pop\n"
       "<</quillverseMediaType(Glossy)>>pop\n"
       "<</kalmResolution(1440x720dpi)>>pop\n"
       "<</kalmInputSlot /Roll>>pop\n"
       "%%OrvantisSetting: *Copies 3\n"
       "%%EndPageSetup\n"
       "%%OrvantisSetting: *Collate 1\n");
  // Custom sizes come back in thousandths of an inch: 612 points / 72 = 8.5 inches, so 8500, and
  // 792 / 72 = 11 inches, so 11000.
  struct row {
    const char *name, *alternative, *expected;
  } rows[] = {
      {"PageSize", nullptr, "Letter"},          // kalm-prefixed PS marker over the PPD default
      {"MediaType", nullptr, "Glossy"},         // the quillverse marker keeps its plain key
      {"Resolution", nullptr, "360x360dpi"},    // the command line over both
      {"Dithering", nullptr, "OrderedFine"},    // kalm over plain within one section
      {"kalmColorspace", nullptr, "3"},         // a kalm keyword of the PPD by its full name
      {"Colorspace", nullptr, "3"},             // and by the plain one
      {"InputSlot", nullptr, ""},               // a value that begins with "/" is empty
      {"PrinterDriver", nullptr, "Epson_StylusPhoto1400"},
      {"CustomPageSize", nullptr, "8500x11000"},
      {"copies", nullptr, "3"},
      {"collate", nullptr, "(none)"},           // after the page setup nothing is read
      {"Region", "PageSize", "Letter"},         // the alternative name
      {"Missing", nullptr, "(none)"},
  };
  for (const row &r : rows) EXPECT_EQ(get(r.name, r.alternative), r.expected) << r.name;
  // The 3 stands only in the PostScript setting comment, so parsing must also have set the
  // filter's own copy count.
  EXPECT_EQ(filter->get_copies(), 3);
}

TEST_F(option_list_test, marker_forms_and_separators_give_the_same_item) {
  read("", "",
       "%!PS\n"
       "<</kalmA=1 >>pop\n"
       "<</kalmB: 2 >>pop\n"
       "<</kalmC (3)>>pop\n"
       "<</kalmD 4/x>>pop\n"
       "<</kalmE>>pop\n"
       "%%BeginFeature: *CustomPageSize True\n"
       "\n"
       "595.3 841.9 0 0 0\n"
       "%%EndFeature\n");
  EXPECT_EQ(get("kalmA"), "1");
  EXPECT_EQ(get("kalmB"), "2");
  EXPECT_EQ(get("kalmC"), "3");
  EXPECT_EQ(get("kalmD"), "4");
  EXPECT_EQ(get("kalmE"), "(none)");  // no separator: nothing added
  EXPECT_NE(log_text().find("qvfilter_class::parse_option: no value given"), std::string::npos);
  // The blank line after the feature comment does not end the search for the size. 595.3 / 72 *
  // 1000 = 8268.05 gives 8268, and 841.9 gives 11693.
  EXPECT_EQ(get("CustomPageSize"), "8268x11693");
}

TEST_F(option_list_test, a_pdf_job_and_a_missing_file_give_an_empty_postscript_section) {
  read("", "", "%PDF-1.4\n<</kalmA=1>>pop\n");
  EXPECT_EQ(get("kalmA"), "(none)");
  qvfilter_class *f = make("", root + "/no.ppd", root + "/no.ps");
  ini_class l;
  l.create();
  // A missing PPD is reported as an error, a missing PostScript file is not.
  EXPECT_EQ(f->parse_ppd_file(&l), RES_NO_FILE);
  EXPECT_EQ(f->parse_ps_file(&l), 0);
  EXPECT_EQ(l.find_section("PPD"), 0);
  EXPECT_EQ(l.first_item(), nullptr);
}

TEST_F(option_list_test, command_line_words_last_wins_and_quotes_keep_blanks) {
  read("copies=2 copies=3 nocollate PageSize=\"A4 (borderless)\" kalmNote='a b' Empty= x='", "", "");
  EXPECT_EQ(get("copies"), "3");
  EXPECT_EQ(get("nocollate"), "");
  EXPECT_EQ(get("PageSize"), "A4 (borderless)");
  EXPECT_EQ(get("Note"), "a b");
  EXPECT_EQ(get("Empty"), "");
  EXPECT_EQ(get("x"), "'");  // a single quote alone stays
  list->find_section("CMD");
  // A lookup alone cannot tell a replaced item from a second one behind it, so the section's items
  // are counted: the later copies must overwrite the earlier one.
  int copies_items = 0;
  for (const char *n = list->first_item(); n; n = list->next_item()) copies_items += strcmp(n, "copies") == 0;
  EXPECT_EQ(copies_items, 1);
}

TEST_F(engine_test, custom_sizes_in_both_spellings_and_every_unit) {
  // Results are thousandths of an inch: 210 mm / 25.4 = 8.2677 inches gives 8268. A number without
  // a unit is in points, and a comma serves as the decimal sign. A blank before the x or a missing
  // width makes the text no custom size.
  struct row {
    const char *text;
    int result, width, height;
  } rows[] = {
      {"210x297mm", 0, 8268, 11693},    {"595,3x841,9", 0, 8268, 11693}, {"595.3x841.9", 0, 8268, 11693},
      {"8.5x11in", 0, 8500, 11000},     {"21x29.7cm", 0, 8268, 11693},  {"612x792", 0, 8500, 11000},
      {"8.5 x 11in", 1, 0, 0},          {"Letter", 1, 0, 0},            {"x297mm", 1, 0, 0},
  };
  for (const row &r : rows) {
    int32_t w = 0, h = 0;
    EXPECT_EQ(parse_custom_pagesize(r.text, &w, &h), r.result) << r.text;
    if (r.result == 0) {
      EXPECT_EQ(w, r.width) << r.text;
      EXPECT_EQ(h, r.height) << r.text;
    }
  }
  int32_t v = 0;
  // The leading blank is skipped, and digits after the third decimal are cut off, not rounded:
  // -12.3456 gives -12345, not -12346.
  parse_custom_number(" -12,3456", &v);
  EXPECT_EQ(v, -12345);
  parse_custom_number("7.5x", &v);
  EXPECT_EQ(v, 7500);
}

}  // namespace
