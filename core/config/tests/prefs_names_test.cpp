// test-labels: config
// Names of configurations: suffixes, unique names, short-name cleaning, model names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config/tests/prefs_fixture.h"

namespace {

using prefstest::prefs_test;

TEST(prefs_names, increment_suffix) {
  struct {
    const char *in, *out;
  } cases[] = {{"Photo", "Photo.1"},       {"Photo.1", "Photo.2"},   {"Photo.12", "Photo.13"},
               {"Photo.123", "Photo.123.1"}, {"Photo.x", "Photo.x.1"}, {"Photo.99", "Photo.100"},
               {"", ".1"}};
  for (auto &c : cases) {
    char text[128];
    snprintf(text, sizeof(text), "%s", c.in);
    prefs_class::increment_suffix(text, sizeof(text));
    EXPECT_STREQ(text, c.out) << c.in;
  }
  // the suffix never starts after size - 4
  char text[12] = "ABCDEFGHIJK";
  // The 11 letters and the ending zero fill all 12 bytes, so the suffix starts at index 12 - 4 = 8
  // and overwrites "IJK".
  prefs_class::increment_suffix(text, sizeof(text));
  EXPECT_STREQ(text, "ABCDEFGH.1");
}

TEST(prefs_names, normalize_model_name) {
  // Besides lower case and dropped separators, the rows pin special words: Hewlett-Packard becomes
  // hp, PIXMA and series vanish, and a second Epson goes while the slash before it stays.
  struct {
    const char *in, *out;
    int budget;
  } cases[] = {{"Canon_PIXMA iP7250 series", "canonip7250", 260},
               {"Epson_SureColor SC-P700", "epsonscscp700", 260},
               {"Hewlett-Packard DeskJet 970C (USB)", "hpdeskjet970c", 260},
               {"Stylus Photo R2400", "stylusphotor2400", 260},
               {" - -  ", "", 260},
               {"HP DeskJet 1 2", "hpdeskjetx", 260},
               {"Epson WorkForce FLOW 3", "epsonworkforce3", 260},
               {"EPSON/Epson ET-2750", "epson/et2750", 260},
               // budget 6 after "canon" (5) leaves 1: nothing more; 7 leaves 2: one character
               {"Canon_PIXMA iP7250", "canon", 6},
               {"Canon_PIXMA iP7250", "canoni", 7}};
  for (auto &c : cases) {
    char out[260];
    prefs_class::normalize_model_name(out, c.in, c.budget);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST_F(prefs_test, unique_names_and_short_names) {
  ASSERT_EQ(open(), 0);
  int a = new_config("HP_OfficeJetPro8600");
  // The same driver a second time gives the same base name, which is already taken, so this one is
  // stored with .1 behind it.
  int b = new_config("HP_OfficeJetPro8600");
  configfile_class *list = prefs->get_configs();
  EXPECT_STREQ(list->get_config(a)->name, "HP_OfficeJetPro8600 (Orvantis)");
  EXPECT_STREQ(list->get_config(a)->short_name, "qv1");
  EXPECT_STREQ(list->get_config(b)->name, "HP_OfficeJetPro8600 (Orvantis).1");
  EXPECT_STREQ(list->get_config(b)->short_name, "qv2");
  int c = new_config("HP_OfficeJetPro8600");
  EXPECT_STREQ(list->get_config(c)->short_name, "qv3");

  // the skipped index never clashes with itself; names and short names clash across fields
  EXPECT_EQ(list->is_unique_name("QV1", a), 1);
  // The comparison ignores case: "QV1" equals the short name qv1 of a, which is passed over only
  // when a is the skipped index.
  EXPECT_EQ(list->is_unique_name("QV1", b), 0);
  EXPECT_EQ(list->is_unique_name("hp_officejetpro8600 (orvantis)", b), 0);

  ASSERT_EQ(prefs->select_config(b), 0);
  // These edits go to b. Its own stored name comes back without a suffix and qv1, held by a, turns
  // into the free qv2. The same taken text gives qv1.1 when it is set as a name.
  struct {
    int item;
    const char *in, *out;
  } cases[] = {{QVI_NAME, "qv1", "qv1.1"},
               {QVI_NAME, "HP_OfficeJetPro8600 (Orvantis).1", "HP_OfficeJetPro8600 (Orvantis).1"},
               {QVI_SHORT, "Epson Photo", "Epson_Photo"},
               {QVI_SHORT, "   ", "___"},
               {QVI_SHORT, "a'b(c)d/e:f@g|h\x7f", "a_b_c_d_e_f_g_h_"},
               {QVI_SHORT, "qv1", "qv2"},
               {QVI_SHORT, "HP_OfficeJetPro8600 (Orvantis)", "HP_OfficeJetPro8600__Orvantis_"}};
  for (auto &t : cases) {
    EXPECT_EQ(prefs->set_item_strval(t.item, t.in), 0);
    EXPECT_EQ(text(t.item), t.out) << t.in;
  }
  // a cleaned short name that is taken gets a number
  ASSERT_EQ(prefs->store_config(0), 0);
  // The store has put b's last short name into the list, so the same text cleaned for c now
  // clashes and ends in 1.
  ASSERT_EQ(prefs->select_config(c), 0);
  prefs->set_item_strval(QVI_SHORT, "HP_OfficeJetPro8600 (Orvantis)");
  EXPECT_EQ(text(QVI_SHORT), "HP_OfficeJetPro8600__Orvantis_1");
}

}  // namespace
