// test-labels: locale
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/locale.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::write_file;
namespace fs = std::filesystem;

namespace {

// Checks how locale_class finds translated texts and falls back to the caller's default. The order
// of use is open, which reads orvantis_<language>.loc from a locale folder, then find_section,
// which sets where get_text, get_tooltip and the item walk look, then close. The languages file
// and the character set conversion are tested separately, as neither needs a section. Several
// tests end by counting the support allocations, which must be back at zero.
const char kTexts[] =
    "; texts of the test\n"
    "[dialog]\n"
    "button_ok=\"OK\",\"Accept the settings\"\n"
    "button_empty=\"\",\"a tip\"\n"
    "button_one=\"Only text\"\n"
    "button_tip_empty=\"Text\",\"\"\n"
    "label_greeting=\"Gr\xC3\xBC\xC3\x9F" "e\"\n"
    "[other]\n"
    "button_ok=\"Other OK\"\n";

class locale : public orvtest::machine_test {
 protected:
  std::string locale_dir() { return install_dir() + "/locale"; }
  // Counts the entries of the support allocation list, whoever made them, so 0 also rules out
  // leftovers of the parser below the locale class.
  int live_blocks() {
    int n = 0;
    for (auto *r = g_support->allocations(); r; r = r->next) ++n;
    return n;
  }
};

TEST_F(locale, without_a_file_every_lookup_gives_the_default) {
  locale_class loc;
  EXPECT_EQ(loc.open("en", 0), RES_NO_FILE);
  // Without a file this gives 0, whereas a loaded file that lacks the section gives 1.
  EXPECT_EQ(loc.find_section("dialog"), 0);
  EXPECT_STREQ(loc.get_text("button_ok", "OK"), "OK");
  EXPECT_STREQ(loc.get_tooltip("button_ok", "Accept"), "Accept");
  EXPECT_EQ(loc.get_text("button_ok", nullptr), nullptr);
  EXPECT_EQ(loc.first_item(), nullptr);
  EXPECT_EQ(loc.next_item(), nullptr);
  // loc still exists here, so a failed open may not hold on to a block until the destructor runs.
  EXPECT_EQ(live_blocks(), 0);
}

TEST_F(locale, texts_and_tool_tips_from_the_file) {
  write_file(locale_dir() + "/orvantis_de.loc", kTexts);
  locale_class loc;
  ASSERT_EQ(loc.open("de", 0), 0);
  // The file spells it "[dialog]"; sections and items are found whatever the case of their
  // letters.
  ASSERT_EQ(loc.find_section("Dialog"), 0);
  // The first value of an item is its text, the second its tool tip. An empty text is returned as
  // it is, while an empty tool tip counts as missing and gives the default.
  struct {
    const char *item;
    const char *text;
    const char *tip;
  } cases[] = {
      {"button_ok", "OK", "Accept the settings"},
      {"BUTTON_OK", "OK", "Accept the settings"},
      {"button_empty", "", "a tip"},          // an empty text is a text
      {"button_one", "Only text", "default"},  // no tool tip
      {"button_tip_empty", "Text", "default"},
      {"label_greeting", "Gr\xC3\xBC\xC3\x9F" "e", "default"},
      {"missing", "default", "default"},
  };
  for (auto &c : cases) {
    EXPECT_STREQ(loc.get_text(c.item, "default"), c.text) << c.item;
    EXPECT_STREQ(loc.get_tooltip(c.item, "default"), c.tip) << c.item;
  }
  std::vector<std::string> items;
  // The position of the walk is kept in loc. It covers the chosen section in file order, so the
  // button_ok of "[other]" does not appear.
  for (const char *i = loc.first_item(); i; i = loc.next_item()) items.push_back(i);
  EXPECT_EQ(items, (std::vector<std::string>{"button_ok", "button_empty", "button_one", "button_tip_empty",
                                             "label_greeting"}));
  EXPECT_EQ(loc.find_section("other"), 0);
  EXPECT_STREQ(loc.get_text("button_ok", "d"), "Other OK");
  // a missing section leaves the lookups in the file's first section
  EXPECT_EQ(loc.find_section("nowhere"), 1);
  EXPECT_STREQ(loc.get_text("button_ok", "d"), "OK");
  loc.close();
  // After close the lookups must give the default again instead of reaching into the released
  // tree.
  EXPECT_STREQ(loc.get_text("button_ok", "d"), "d");
  EXPECT_EQ(live_blocks(), 0);
}

TEST_F(locale, the_working_directory_wins_with_the_relative_flag) {
  write_file(locale_dir() + "/orvantis_en.loc", "[s]\nk=\"installed\"\n");
  std::string cwd_root = root + "/cwd";
  write_file(cwd_root + "/locale/orvantis_en.loc", "[s]\nk=\"relative\"\n");
  std::string saved = fs::current_path().string();
  // The working directory belongs to the whole process. It is put back right after the two opens,
  // and the checks between do not abort the test, so a failure there cannot leave later tests in
  // the wrong folder.
  fs::current_path(cwd_root);
  locale_class relative, installed;
  EXPECT_EQ(relative.open("en", 1), 0);
  // Opened while the working directory offers a file of the same name, which has to be ignored
  // without the flag.
  EXPECT_EQ(installed.open("en", 0), 0);
  fs::current_path(saved);
  relative.find_section("s");
  installed.find_section("s");
  EXPECT_STREQ(relative.get_text("k", ""), "relative");
  EXPECT_STREQ(installed.get_text("k", ""), "installed");
}

TEST_F(locale, languages_file) {
  // The count is the number of items in "[languages]". An empty section gives 0, but a missing
  // file or section gives 1.
  struct {
    const char *text;  // nullptr: no file
    int count;
  } cases[] = {
      {nullptr, 1},
      {"[languages]\nen=\"English\",\"en_US\"\nde=\"Deutsch\",\"de_DE\"\nfr=\"Fran\xC3\xA7" "ais\",\"fr_FR\"\n", 3},
      {"[languages]\n[other]\nx=1\n", 0},
      {"[other]\nen=\"English\"\n", 1},
  };
  for (auto &c : cases) {
    // Clears the folder so that a languages file of the row before cannot serve a row that has
    // none.
    fs::remove_all(locale_dir());
    write_file(locale_dir() + "/orvantis_en.loc", "[s]\n");
    if (c.text) write_file(locale_dir() + "/languages.loc", c.text);
    locale_class loc;
    // Asked before any open, so the count may not depend on one.
    EXPECT_EQ(loc.count_languages(), c.count) << (c.text ? c.text : "no file");
    // open loads it too, and a missing one is no error
    EXPECT_EQ(loc.open("en", 0), 0);
    EXPECT_EQ(loc.count_languages(), c.count);
  }
  EXPECT_EQ(live_blocks(), 0);
}

TEST_F(locale, the_shipped_files_load) {
  fs::copy(orvtest::source_path("data/locale"), locale_dir(), fs::copy_options::recursive);
  locale_class loc;
  EXPECT_EQ(loc.open("en", 0), 0);
  EXPECT_EQ(loc.count_languages(), 1);
  // A missing languages file also gives a count of 1, so the pointer is needed to show that the
  // shipped one was loaded.
  ASSERT_NE(loc.get_languages_file(), nullptr);
}

TEST_F(locale, conversion_on_the_way_out) {
  locale_class loc;
  char out[LOCALE_TEXT_SIZE];
  // The literal is split because a hex escape takes in all hex digits that follow, and the e is
  // one.
  const char *utf8 = "Gr\xC3\xBC\xC3\x9F" "e";
  const char *ansi = "Gr\xFC\xDF" "e";
  loc.convert(out, utf8);
  EXPECT_STREQ(out, utf8);
  // The target set comes first, the source second: here C3 BC becomes FC and C3 9F becomes DF.
  EXPECT_EQ(loc.set_charset("ISO-8859-1", "UTF-8"), 0);
  loc.convert(out, utf8);
  EXPECT_STREQ(out, ansi);
  loc.reset_charset();
  loc.convert(out, utf8);
  EXPECT_STREQ(out, utf8);
  loc.set_charset("UTF-8", "ISO-8859-1");
  loc.convert(out, ansi);
  EXPECT_STREQ(out, utf8);
  // names compare exactly
  loc.set_charset("iso-8859-1", "UTF-8");
  loc.convert(out, utf8);
  EXPECT_STREQ(out, utf8);
  // long texts stop at 259 bytes, on a whole character
  std::string long_ansi(300, '\xE4');
  loc.set_charset("UTF-8", "ISO-8859-1");
  loc.convert(out, long_ansi.c_str());
  // An E4 becomes the two bytes C3 A4, so 129 characters fill 258 bytes and one more would need
  // 260.
  EXPECT_EQ(strlen(out), 258u);
  for (size_t i = 0; i < 258; i += 2) EXPECT_EQ(std::string(out + i, 2), "\xC3\xA4");
  loc.reset_charset();
  std::string long_plain(300, 'x');
  loc.convert(out, long_plain.c_str());
  // Without a conversion the cut is made by bytes, so the full 259 are used.
  EXPECT_EQ(std::string(out), std::string(259, 'x'));
}

}  // namespace
