// test-labels: editing
// The layout wizard: its fields from the image size table, the preset buttons, and the
// check of a size against the printable area of the first sheet.
#include <gtest/gtest.h>

#include "support/document_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/settings.h"
#include "ui_layoutWizard.h"

namespace {

struct wizard_test : windowtest::document_test {
  void SetUp() override {
    document_test::SetUp();
    reset_image_size_table();
  }
  // runs the wizard, does what the case does while it is open, then closes it unless the
  // case did; whether the wizard was still open when the case had done its part
  bool with_wizard(const std::function<void(Ui::layoutWizard *)> &act) {
    bool open = false;
    QTimer::singleShot(0, [&] {
      Ui::layoutWizard *f = m->wizardForm;
      if (!f) return;
      act(f);
      open = m->wizardDialog && m->wizardDialog->isVisible();
      if (open) m->wizardDialog->reject();
    });
    call("on_layoutWizard");
    return open;
  }
  void unit_inch() {
    m->inchAction->setChecked(true);
    Main::unitFactor = 1.0;
  }
};

TEST_F(wizard_test, the_fields_show_the_table_in_the_chosen_unit) {
  start_sheet(827, 1169, 12);
  QString maxsize;
  with_wizard([&](Ui::layoutWizard *f) {
    EXPECT_EQ(f->doubleSpinWidth->text(), "9.00");
    EXPECT_EQ(f->doubleSpinHeight->text(), "13.00");
    EXPECT_EQ(f->label_measure1->text(), "cm");
    EXPECT_EQ(f->spinBoxColumns->value(), 3);
    EXPECT_EQ(f->tabWidget->currentIndex(), 1);
    EXPECT_EQ(f->presetpush2->text(), "10 x 15 cm");
    maxsize = f->labelMaxsize->text();
  });
  EXPECT_EQ(maxsize, "Maximum printable size for page is: 20.39 x 29.08 cm");
  // the menu entry waits for the document's first sheet
  EXPECT_TRUE(m->layoutWizardAction->isEnabled());
}

TEST_F(wizard_test, preset_buttons_load_and_save_sizes) {
  start_sheet(827, 1169, 12);
  unit_inch();
  with_wizard([&](Ui::layoutWizard *f) {
    f->presetpush2->click();
    EXPECT_TRUE(f->presetpush2->isChecked());
    for (QPushButton *b : {f->presetpush1, f->presetpush3, f->presetpush4, f->presetpush5}) EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(f->doubleSpinWidth->text(), "3.94");
    EXPECT_EQ(f->doubleSpinHeight->text(), "5.91");
    EXPECT_TRUE(f->checkBoxCrop->isChecked());
    EXPECT_TRUE(f->checkBoxRotate->isChecked());
    // saving without a checked button changes nothing
    f->presetpush2->setChecked(false);
    f->doubleSpinWidth->setValue(2);
    f->presetpush0->click();
    EXPECT_EQ(imageSizeTable[2].width, 3938);
    // button 5 under a name of the user's
    f->presetpush5->setChecked(true);
    QTimer::singleShot(0, [] {
      auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      auto *name = d->findChild<QLineEdit *>("lineEdit_presetname");
      EXPECT_EQ(name->text(), "2 x 5.91 in");
      name->setText("Postcard");
      d->accept();
    });
    f->presetpush0->click();
    EXPECT_EQ(f->presetpush5->text(), "Postcard");
    // an empty name cannot be confirmed; one of blanks only gives the button's number
    f->presetpush4->setChecked(true);
    QTimer::singleShot(0, [] {
      auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      auto *name = d->findChild<QLineEdit *>("lineEdit_presetname");
      auto *ok = d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
      name->clear();
      EXPECT_FALSE(ok->isEnabled());
      QTest::keyClicks(name, "   ");
      ok->click();
    });
    f->presetpush0->click();
    EXPECT_EQ(f->presetpush4->text(), "Preset 4");
  });
  EXPECT_EQ(imageSizeTable[5].name, "Postcard");
  EXPECT_EQ(imageSizeTable[4].name, "Preset 4");
  EXPECT_EQ(imageSizeTable[5].width, 2000);
  // the last values of the size tab are kept after cancel
  EXPECT_EQ(imageSizeTable[0].width, 2000);
}

TEST_F(wizard_test, sizes_beyond_the_printable_area_are_cut_to_it_after_asking) {
  // 8 x 10 in printable, no margins
  const struct {
    double w, h, margin;
    const char *text;  // nullptr: accepted without a question
    double new_w, new_h, new_margin;
  } cases[] = {
      {6, 8, 0, nullptr, 6, 8, 0},
      {12, 5, 0, "Attention! Width is too big and will be adjusted!", 10, 5, 0},
      {15, 12, 0, "Attention! Width and Height are too big and will be adjusted!", 10, 8, 0},
      {25, 10, 0, "Attention! Width and Height are too big and will be adjusted!", 10, 8, 0},
      {8, 6, 2, "Attention! \nMargin is reduced so that the image fits on the page!", 8, 6, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.w);
    fresh_window();
    start_sheet(800, 1000, 0);
    unit_inch();
    questions.clear();
    bool accepted = false;
    double w = 0, h = 0, margin = 0;
    const bool open = with_wizard([&](Ui::layoutWizard *f) {
      f->tabWidget->setCurrentIndex(1);
      f->doubleSpinWidth->setValue(c.w);
      f->doubleSpinHeight->setValue(c.h);
      f->doubleSpinMargin->setValue(c.margin);
      QObject::connect(m->wizardDialog, &QDialog::accepted, [&] { accepted = true; });
      f->formatButtonBox->button(QDialogButtonBox::Ok)->click();
      w = f->doubleSpinWidth->value();
      h = f->doubleSpinHeight->value();
      margin = f->doubleSpinMargin->value();
    });
    EXPECT_FALSE(open);
    EXPECT_TRUE(accepted);
    if (c.text) {
      ASSERT_EQ(questions.size(), 1u);
      EXPECT_EQ(questions[0].text, c.text);
    } else {
      EXPECT_TRUE(questions.empty());
    }
    EXPECT_DOUBLE_EQ(w, c.new_w);
    EXPECT_DOUBLE_EQ(h, c.new_h);
    EXPECT_DOUBLE_EQ(margin, c.new_margin);
  }
  // Cancel in the question keeps the wizard open with what was entered
  fresh_window();
  start_sheet(800, 1000, 0);
  unit_inch();
  answer_with({IDCANCEL});
  double w = 0;
  const bool open = with_wizard([&](Ui::layoutWizard *f) {
    f->tabWidget->setCurrentIndex(1);
    f->doubleSpinWidth->setValue(12);
    f->doubleSpinHeight->setValue(5);
    f->formatButtonBox->button(QDialogButtonBox::Ok)->click();
    w = f->doubleSpinWidth->value();
  });
  EXPECT_TRUE(open);
  EXPECT_DOUBLE_EQ(w, 12);
}

TEST_F(wizard_test, an_accepted_thumbnail_tab_lays_the_sources_out_in_columns) {
  start_sheet(840, 1100, 20);
  for (int i = 0; i < 4; ++i) arrive(SOURCE_IMAGES, i);
  with_wizard([&](Ui::layoutWizard *f) {
    f->tabWidget->setCurrentIndex(0);
    f->spinBoxColumns->setValue(2);
    f->thumbnailButtonBox->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_EQ(m->document.pages.size(), 1);
  EXPECT_EQ(m->document.pages[0]->objects.size(), 4);
  EXPECT_EQ(imageSizeTable[7].width, 2);
  EXPECT_FALSE(imageSizeTable[7].crop);
  EXPECT_EQ(m->undolist.last().actionFlags, 1);
}

}  // namespace
