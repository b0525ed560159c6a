// test-labels: desc
// The keyword tables and the PPD keyword form of display names.
#include <gtest/gtest.h>

#include <string>

#include "core/config/qvfile.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the lookup functions of qvfile_class, called without an instance, against rows of inputs
// and expected results. One test turns display names into PPD keywords and compares keywords with
// names, one maps channel codes to kinds and kinds to letters, and one samples the name tables,
// often just past their ends. The tests share no data of their own.
class keywords_test : public orvtest::machine_test {};

// The rows fix the rewriting rules: a leading US- goes in either case, spaces and parentheses
// vanish, an inch mark becomes "in", and other special characters become dashes. The accented
// letter is two bytes, so it gives two dashes.
TEST_F(keywords_test, ppd_keyword_form) {
  struct row {
    const char *display, *keyword;
  } rows[] = {
      {"US-Letter (8.5 x 11\")", "Letter8.5x11in"},
      {"us-legal", "legal"},
      {"A4/Glossy_Photo #2", "A4-Glossy-Photo-2"},
      {"Caf\xc3\xa9 Matt:1", "Caf--Matt-1"},
      {"Tab\there", "Tab-here"},
      {"", ""},
  };
  for (const row &w : rows) EXPECT_STREQ(qvfile_class::make_ppd_keyword(w.display), w.keyword) << w.display;
  // never more than 255 characters, and an inch mark is never cut in half
  std::string long_name(254, 'a');
  // The inch mark needs two characters, which would make 256, so it is dropped whole; a plain
  // letter still fits as the 255th.
  EXPECT_EQ(std::string(qvfile_class::make_ppd_keyword((long_name + "\"").c_str())), long_name);
  EXPECT_EQ(std::string(qvfile_class::make_ppd_keyword((long_name + "bcd").c_str())), long_name + "b");

  EXPECT_EQ(qvfile_class::match_ppd_keyword("Letter8.5x11in_2", "US-Letter (8.5 x 11\")"), 0);
  EXPECT_EQ(qvfile_class::match_ppd_keyword("LETTER8.5X11IN$7", "US-Letter (8.5 x 11\")"), 0);
  // A suffix of _ or $ and one digit is ignored, as is case, but _12 has two digits and counts as
  // a difference.
  EXPECT_NE(qvfile_class::match_ppd_keyword("Letter8.5x11in_12", "US-Letter (8.5 x 11\")"), 0);
  EXPECT_LT(qvfile_class::match_ppd_keyword("A3", "A4"), 0);
}

TEST_F(keywords_test, channels) {
  struct row {
    const char *code;
    int kind;
  } rows[] = {{"K", 4},  {"k", 4},   {"C2", 8},  {"m2", 9}, {"k3", 12}, {"k0", 19}, {"B2", 17},
              {"x", 16}, {"o", 14},  {"k5", 3},  {"lc", 3}, {"q", 3},   {"k2x", 3}, {"", 3}};
  // Codes that fit no channel, such as k5, k2x or the empty string, all give 3.
  for (const row &w : rows) EXPECT_EQ(qvfile_class::channel_kind(w.code), w.kind) << w.code;
  EXPECT_STREQ(qvfile_class::channel_letter(15), "x");
  // Letters are not unique: 15 gives x, but x reads back as 16.
  EXPECT_EQ(qvfile_class::channel_kind(qvfile_class::channel_letter(15)), 16);
  EXPECT_STREQ(qvfile_class::channel_letter(18), "k1");
  EXPECT_STREQ(qvfile_class::channel_letter(42), "x");
  EXPECT_STREQ(qvfile_class::channel_name(18), "Photo Black");
  EXPECT_STREQ(qvfile_class::channel_name(20), "Unknown");
  EXPECT_STREQ(qvfile_class::channel_name(-1), "Unknown");
}

TEST_F(keywords_test, tables) {
  EXPECT_STREQ(qvfile_class::colormodel_name(6), "CMYKproof2");
  EXPECT_STREQ(qvfile_class::colormodel_name(7), "");
  EXPECT_STREQ(qvfile_class::dithering_name(3), "ErrorDiffusionOld");
  EXPECT_STREQ(qvfile_class::duplex_name(2), "DuplexTumble");
  EXPECT_STREQ(qvfile_class::duplexadvanced_name(3), "manual-reverse");
  EXPECT_STREQ(qvfile_class::sides_name(1), "two-sided-long-edge");
  EXPECT_STREQ(qvfile_class::preview_name(-1), "");
  EXPECT_STREQ(qvfile_class::intent_name(7), "colorimetric-relativebpc_1");
  EXPECT_STREQ(qvfile_class::intent_name(8), "");
  EXPECT_STREQ(qvfile_class::paperclass_name(95), "cd");
  EXPECT_STREQ(qvfile_class::paperclass_name(5), "default");
  EXPECT_STREQ(qvfile_class::paperclass_name(7), "dtf");
  EXPECT_STREQ(qvfile_class::curve_kind_name(3), "Density");
  EXPECT_STREQ(qvfile_class::curve_kind_name(9), "Gamma");
  EXPECT_EQ(qvfile_class::control_type_code("nozzlecheck"), 2);
  EXPECT_EQ(qvfile_class::control_type_code("AutoLinearize"), 105);
  EXPECT_EQ(qvfile_class::control_type_code("FEED"), -1);
  EXPECT_STREQ(qvfile_class::roll_width_label(16535), "16.54\" A2 420mm");

  // Paper matters here only with zero channels, where 3 gives 0 and 1002 gives 2; the counts 7 and
  // -1 fall to mode 5.
  struct row {
    int paper, channels, mode;
  } rows[] = {{3, 1, 1}, {3, 6, 6}, {3, 0, 0}, {1002, 0, 2}, {3, 7, 5}, {3, 5, 5}, {1002, -1, 5}};
  for (const row &w : rows)
    EXPECT_EQ(qvfile_class::paper_channel_mode(w.paper, w.channels), w.mode) << w.paper << " " << w.channels;
}

}  // namespace
