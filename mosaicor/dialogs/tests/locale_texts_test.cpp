// test-labels: dialogs configtool utilitydialog
// Locale texts on widgets by object name, and the numbered dialog texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/os/core.h"
#include "mosaicor/dialogs/locale_texts.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/qt_application.h"

namespace {

class locale_texts_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::qt_application();
    machine_test::SetUp();
    std::filesystem::create_directories(install_dir() + "/locale");
    orvtest::write_file(install_dir() + "/locale/orvantis_en.loc",
                        "[first]\nx=\"first section\"\n"
                        "[dialog]\n"
                        "button=\"Start\",\"Starts the run\"\n"
                        "label=\"Größe\"\n"
                        "box=\"Options\",\"Box tip\"\n"
                        "edit=\"ignored text\",\"Edit tip\"\n"
                        "tiponly=,\"only a tip\"\n"
                        "ink*3=\"Ink\"\n"
                        "many*12=\"Many\"\n"
                        "zero*0=\"Zero\"\n"
                        "big*21=\"Big\"\n"
                        "letters*x=\"Letters\"\n"
                        "trailing*2x=\"Trailing\"\n"
                        "[xqvsetup_strings]\nmessage_a=\"A message\"\n");
    ASSERT_EQ(file.open("en", 0), 0);
    locale_ref_set(&ref, &file);
  }
  void TearDown() override {
    file.close();
    machine_test::TearDown();
  }
  template <class W>
  W *child(QWidget *parent, const char *name) {
    auto *w = new W(parent);
    w->setObjectName(name);
    return w;
  }
  locale_class file;
  locale_ref ref = nullptr;
};

TEST_F(locale_texts_test, a_section_goes_onto_the_children_by_name) {
  QWidget dialog;
  auto *button = child<QPushButton>(&dialog, "button");
  auto *label = child<QLabel>(&dialog, "label");
  auto *box = child<QGroupBox>(&dialog, "box");
  auto *edit = child<QLineEdit>(box, "edit");  // found below another child too
  auto *tiponly = child<QCheckBox>(&dialog, "tiponly");
  tiponly->setText("own");
  QLabel *ink[4], *many[12];
  for (int i = 0; i < 4; ++i) ink[i] = child<QLabel>(&dialog, ("ink__" + std::to_string(i)).c_str());
  for (int i = 0; i < 12; ++i) many[i] = child<QLabel>(&dialog, ("many__" + std::to_string(i)).c_str());
  auto *zero = child<QLabel>(&dialog, "zero");
  auto *big = child<QLabel>(&dialog, "big");
  auto *letters = child<QLabel>(&dialog, "letters");
  auto *big0 = child<QLabel>(&dialog, "big__0");
  QLabel *trailing[2] = {child<QLabel>(&dialog, "trailing__0"), child<QLabel>(&dialog, "trailing__1")};
  ASSERT_EQ(locale_select_section(&ref, "dialog"), 0);
  EXPECT_EQ(locale_apply_section(&ref, &dialog), 1);
  EXPECT_EQ(button->text(), "Start");
  EXPECT_EQ(button->toolTip(), "Starts the run");
  EXPECT_EQ(label->text(), QString::fromUtf8("Größe"));
  EXPECT_EQ(box->title(), "Options");
  EXPECT_EQ(box->toolTip(), "Box tip");
  EXPECT_EQ(edit->text(), "");
  EXPECT_EQ(edit->toolTip(), "Edit tip");
  // a tip without a text changes nothing
  EXPECT_EQ(tiponly->text(), "own");
  EXPECT_EQ(tiponly->toolTip(), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ink[i]->text(), "Ink") << i;
  EXPECT_EQ(ink[3]->text(), "");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(many[i]->text(), "Many") << i;
  // a count outside 1 to 20, or none, means the base name alone
  EXPECT_EQ(zero->text(), "Zero");
  EXPECT_EQ(big->text(), "Big");
  EXPECT_EQ(big0->text(), "");
  EXPECT_EQ(letters->text(), "Letters");
  // the count is the number that follows the "*"
  for (QLabel *t : trailing) EXPECT_EQ(t->text(), "Trailing");
}

TEST_F(locale_texts_test, single_widgets_and_fetchers) {
  QPushButton button("own");
  QLabel label("own");
  QGroupBox box("own");
  locale_select_section(&ref, "dialog");
  locale_set_button_text(&ref, &button, "missing");
  locale_set_label_text(&ref, &label, "missing");
  locale_set_groupbox_title(&ref, &box, "missing");
  EXPECT_EQ(button.text(), "own");
  EXPECT_EQ(label.text(), "own");
  EXPECT_EQ(box.title(), "own");
  locale_set_button_text(&ref, &button, "button");
  EXPECT_EQ(button.toolTip(), "Starts the run");
  EXPECT_EQ(locale_get_text(&ref, "label", "default"), QString::fromUtf8("Größe"));
  EXPECT_EQ(locale_get_setup_string(&ref, "message_a", "default"), "A message");
  // the setup section stays selected
  EXPECT_EQ(locale_get_text(&ref, "label", "default"), "default");
  EXPECT_EQ(locale_get_text(&ref, "x", "default", "first"), "first section");
  // a section the file lacks: the lookup goes on in the first section
  EXPECT_EQ(locale_select_section(&ref, "nowhere"), 1);
  EXPECT_EQ(locale_get_text(&ref, "x", "default"), "first section");
  // but a text asked of that section is the default, not the first section's
  EXPECT_EQ(locale_get_text(&ref, "x", "default", "nowhere"), "default");
  EXPECT_EQ(locale_get_text(&ref, "x", nullptr, "nowhere"), "");
  // without a locale every fetch is its default
  locale_ref none = nullptr;
  EXPECT_EQ(locale_get_setup_string(&none, "message_a", "default"), "default");
  locale_set_button_text(&none, &button, "button");
  EXPECT_EQ(button.text(), "Start");
}

TEST(locale_strings, numbered_texts) {
  locale_strings table;
  EXPECT_STREQ(table.get_text(115, "cancelling..."), "cancelling...");
  EXPECT_STREQ(table.get_text(0), "String-Error");
  std::string long_text = "<b>" + std::string(600, 'x') + "\nend";
  std::string last = std::string(500, 'y') + "<\nz";
  const char *texts[] = {"plain\ntext", "<b>one</b>\ntwo", "<i>a</i>\n\nb", long_text.c_str(), last.c_str()};
  table.count = 5;
  table.entries = static_cast<locale_string_entry *>(calloc(5, sizeof(locale_string_entry)));
  for (int i = 0; i < 5; ++i) table.entries[i].text = strdup(texts[i]);
  EXPECT_STREQ(table.get_text(0), "plain\ntext");
  EXPECT_STREQ(table.get_text(1), "<b>one</b><br />two");
  // two line ends in a row give one marker
  EXPECT_STREQ(table.get_text(2), "<i>a</i><br />b");
  // cut once 505 characters are in, markers counted; the line cut still ends in its marker
  EXPECT_EQ(std::string(table.get_text(3)), long_text.substr(0, 505) + "<br />");
  // the line that reached the limit keeps its marker
  EXPECT_EQ(std::string(table.get_text(4)), std::string(500, 'y') + "<<br />");
  EXPECT_STREQ(table.get_text(5, "fallback"), "fallback");
}

}  // namespace
