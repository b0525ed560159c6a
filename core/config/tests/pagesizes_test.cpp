// test-labels: cfgfile
// User page sizes and papers: adding them, numbering and naming them, and writing a
// printer's sizes to the page-size list without touching other printers' sizes.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/config/tests/cfgfile_fixture.h"
#include "core/os/ini.h"

namespace {

using cfgtest::cfg_test;

// The tests change page sizes and papers through the fixture's prefs and then look in two places:
// the description record in memory and pagesizes.lst on disk. Adding a size touches only the
// record; write_pagesizes brings the sizes into the list and loads them back from it. Tests that
// need a ready list write the file before new_config.
class pagesizes_test : public cfg_test {
 protected:
  std::string list() { return orvtest::read_file(file("pagesizes.lst")); }
  description_record &record() { return *prefs->get_record(); }
  // The page-size item value is used directly as an index into pagesizes, whereas a paper's item
  // value counts from paper_first.
  const pagesize_entry &current_size() { return record().pagesizes[prefs->get_item_value(QVI_PAGESIZE)]; }
  // "Size%d" section name -> its Printer, for every section of the list
  std::map<std::string, std::string> sections() {
    std::map<std::string, std::string> out;
    ini_class ini;
    if (ini.open(file("pagesizes.lst").c_str()) != 0) return out;
    for (const char *n = ini.first_section(); n; n = ini.next_section()) {
      // find_item returns 0 when the item exists. A section without a Printer item, such as the
      // list's header section, is kept with an empty printer, so sizes().size() style counts are
      // one higher than the number of page sizes.
      const char *printer = ini.find_item("Printer") == 0 ? ini.first_param() : "";
      // The map would silently swallow a repeated section name, so a duplicate has to be caught
      // before the assignment.
      EXPECT_EQ(out.count(n), 0u) << "section twice: " << n;
      out[n] = printer ? printer : "";
    }
    return out;
  }
};

TEST_F(pagesizes_test, new_sizes_are_numbered_named_and_written_with_the_template_margins) {
  new_config("Epson_StylusPhoto1400");
  // Left and right now differ, so the margins of a new size show that each side is taken from
  // entry 0 and from the right place.
  record().pagesizes[0].margin_right = 100;  // template: left 125, right 100
  int before = record().pagesize_count;
  ASSERT_EQ(prefs->add_custom_pagesize(), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESIZE), before);
  EXPECT_EQ(current_size().number, 1000);
  EXPECT_STREQ(current_size().label, "New Size 1000");
  EXPECT_EQ(current_size().margin_right, 100);
  EXPECT_EQ(current_size().max_width, record().pagesizes[0].width);
  // another size already carries the next name, in other case
  record().pagesizes[1].label = "new size 1001";
  ASSERT_EQ(prefs->add_custom_pagesize(), 0);
  EXPECT_EQ(current_size().number, 1001);
  // The name for number 1001 is taken in spite of the different case, so the label gets the suffix
  // .1 while the number stays 1001.
  EXPECT_STREQ(current_size().label, "New Size 1001.1");
  EXPECT_EQ(current_size().custom, 2);
  EXPECT_FALSE(std::filesystem::exists(file("pagesizes.lst")));  // nothing written yet

  ASSERT_EQ(prefs->write_pagesizes(), 0);
  std::string text = list();
  EXPECT_EQ(orvtest::list_body(text).find("[Quillverse_Pagesize_list]"), 2u);
  // The changed right margin comes second in both margin lines. Width and height are 13000 and
  // 1200000, and Custom=2 marks a user size.
  EXPECT_NE(text.find("[Size1000]\r\nName=\"New Size 1000\"\r\nPrinter=\"Epson_StylusPhoto1400\"\r\n"
                      "Size=13000,1200000\r\nMargins=125,100,0,125\r\nMinmargins=125,100,0,125\r\n"
                      "Offset=0,0\r\nScale=10000,10000\r\nCDMask=1575,4646\r\nBaseId=0\r\nCustom=2\r\nType=0\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Size1001]\r\nName=\"New Size 1001.1\""), std::string::npos);
  // Three sections are the header plus Size1000 and Size1001.
  EXPECT_EQ(sections().size(), 3u);  // the description's own sizes are never written
  // the reload brings the sizes back from the list
  int found = 0;
  for (int i = 0; i < record().pagesize_count; ++i)
    if (record().pagesizes[i].number == 1001) ++found;
  EXPECT_EQ(found, 1);

  // a full list takes no more
  record().pagesize_count = DESC_MAX_PAGESIZES;
  // The count is raised by hand, which reaches the limit without adding entries; the refusal is a
  // return value of 1.
  EXPECT_EQ(prefs->add_custom_pagesize(), 1);
}

TEST_F(pagesizes_test, the_rewrite_replaces_only_this_printers_sections) {
  // The own section, 1002, has its printer's name in small letters and still has to count as this
  // printer's. The foreign one carries the higher number, 1004.
  orvtest::write_file(file("pagesizes.lst"),
                      "[Quillverse_Pagesize_list]\n"
                      "[Size1004]\nName=\"Other\"\nPrinter=\"HP_OfficeJetPro8600\"\nSize=4000,6000\n"
                      "Margins=0,0,0,0\nCustom=2\nType=0\n"
                      "[Size1002]\nName=\"Mine\"\nPrinter=\"epson_stylusphoto1400\"\nSize=4000,6000\n"
                      "Margins=0,0,0,0\nCustom=2\nType=0\n");
  new_config("Epson_StylusPhoto1400");
  int mine = -1;
  for (int i = 0; i < record().pagesize_count; ++i)
    if (record().pagesizes[i].number == 1002) mine = i;
  ASSERT_GE(mine, 0);
  record().pagesizes[mine].custom = 1;  // no longer a user size: not written
  ASSERT_EQ(prefs->add_custom_pagesize(), 0);
  // A number of -1 leaves the numbering to write_pagesizes. It takes 1005, one above the highest
  // number in the list, although that belongs to the other printer, and does not fill the gap at
  // 1003.
  record().pagesizes[prefs->get_item_value(QVI_PAGESIZE)].number = -1;
  ASSERT_EQ(prefs->write_pagesizes(), 0);
  auto s = sections();
  EXPECT_EQ(s.count("Size1002"), 0u);
  EXPECT_EQ(s["Size1004"], "HP_OfficeJetPro8600");
  EXPECT_EQ(s["Size1005"], "Epson_StylusPhoto1400");
  // The header, the other printer's 1004 and the new 1005 remain.
  EXPECT_EQ(s.size(), 3u);
}

TEST_F(pagesizes_test, a_disc_model_without_disc_size_gets_one_and_a_foreign_list_is_started_afresh) {
  new_config("Epson_StylusPhoto1400");
  ASSERT_EQ(prefs->get_item_value(QVI_CDCAPABLE), 1);
  // the model keeps its disc size: only the list is written
  prefs->ensure_cd_pagesize();
  // The single section is the header, so no size was added.
  EXPECT_EQ(sections().size(), 1u);

  orvtest::write_file(file("pagesizes.lst"), "[Some_Other_List]\n[Size1003]\nPrinter=\"x\"\n");
  // Type 2 marks a disc size. Clearing it on each entry leaves the model without one, which makes
  // ensure_cd_pagesize add its own.
  for (int i = 0; i < record().pagesize_count; ++i)
    if (record().pagesizes[i].type == 2) record().pagesizes[i].type = 0;
  prefs->ensure_cd_pagesize();
  std::string text = list();
  EXPECT_EQ(text.find("Some_Other_List"), std::string::npos);
  EXPECT_NE(text.find("Name=\"CD/DVD\"\r\nPrinter=\"Epson_StylusPhoto1400\"\r\nSize=5512,5512\r\n"
                      "Margins=394,394,394,394\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Custom=3\r\nType=2\r\n"), std::string::npos);
}

TEST_F(pagesizes_test, two_printers_writing_at_once_keep_all_their_sizes_with_unique_numbers) {
  int epson = new_config("Epson_StylusPhoto1400");
  int hp = new_config("HP_OfficeJetPro8600");
  const int rounds = 8;
  // Each child works on its own copy of prefs from the fork onwards, so the two meet only in the
  // list file. A rewrite based on an outdated list would lose sizes of the other printer.
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] != 0) continue;
    int failed = prefs->select_config(c == 0 ? epson : hp) != 0;
    for (int i = 0; i < rounds && !failed; ++i)
      failed = prefs->add_custom_pagesize() != 0 || prefs->write_pagesizes() != 0;
    // _exit ends the child without running the fixture's teardown or the test framework's
    // reporting, which belong to the parent. The exit status is 0 only if all rounds succeeded.
    _exit(failed);
  }
  // Both children must have ended before the list is read. A number given out twice shows up in
  // sections() as a repeated section name.
  for (pid_t child : children) {
    int status_code = 0;
    ASSERT_EQ(waitpid(child, &status_code, 0), child);
    EXPECT_TRUE(WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0);
  }
  int per_printer[2] = {0, 0};
  for (const auto &[name, printer] : sections()) {
    if (printer == "Epson_StylusPhoto1400") ++per_printer[0];
    if (printer == "HP_OfficeJetPro8600") ++per_printer[1];
  }
  EXPECT_EQ(per_printer[0], rounds);
  EXPECT_EQ(per_printer[1], rounds);
}

TEST_F(pagesizes_test, new_user_papers_are_based_on_the_paper_or_its_class_and_named_uniquely) {
  new_config("Epson_StylusPhoto1400");
  description_record &r = record();
  // This is a copy, so the values of the base paper stay available for comparison while new papers
  // are added to the record.
  const paper_entry current = r.papers[prefs->get_item_value(QVI_PAPER) + r.paper_first];
  ASSERT_EQ(prefs->create_new_profile(current.label, 1), 0);
  int index = r.paper_total - 1;
  EXPECT_EQ(prefs->get_item_value(QVI_PAPER) + r.paper_first, index);
  const paper_entry &made = r.papers[index];
  EXPECT_EQ(made.number, 1000);
  EXPECT_EQ(made.profile_state, 8);
  EXPECT_EQ(made.enabled, 1);
  EXPECT_EQ(made.param, current.param);
  // The new paper refers to its base by number, stored as text in paperclass_name.
  EXPECT_EQ(std::string(made.paperclass_name), std::to_string(current.number));
  EXPECT_EQ(std::string(made.label), std::string(current.label) + ".1");
  EXPECT_STREQ(made.printer, "Epson_StylusPhoto1400");
  EXPECT_NE(std::string(made.creation_date), "");

  // the name of another paper in other case is taken as well
  std::string upper = made.label;
  for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  ASSERT_EQ(prefs->create_new_profile(upper.c_str(), 0), 0);
  EXPECT_EQ(r.papers[r.paper_total - 1].profile_state, 0);
  // The wanted name already ends in .1, so the suffix is counted up to .2 instead of a second one
  // being appended. The last two characters are cut off to build the expected label.
  EXPECT_EQ(std::string(r.papers[r.paper_total - 1].label), upper.substr(0, upper.size() - 2) + ".2");

  // 99 papers take one more, 100 none
  while (r.paper_total < DESC_MAX_PAPERS - 1) ASSERT_EQ(prefs->create_new_profile("Filler", 0), 0);
  EXPECT_EQ(prefs->create_new_profile("Last", 0), 0);
  EXPECT_EQ(r.paper_total, DESC_MAX_PAPERS);
  // A refused paper must leave the total unchanged as well.
  EXPECT_EQ(prefs->create_new_profile("One too many", 0), RES_NO_MEMORY);
  EXPECT_EQ(r.paper_total, DESC_MAX_PAPERS);
}

}  // namespace
