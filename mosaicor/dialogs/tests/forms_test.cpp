// test-labels: utilitydialog
// The progress window and the screen-printing test page as their dialogs build them,
// walked against their form tables; their texts go through translation in the form's
// context.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <memory>

#include "mosaicor/dialogs/screentestpage.h"
#include "mosaicor/dialogs/utility_command.h"
#include "tools/testsupport/form_walker.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/qt_application.h"

namespace {

// The form name serves three purposes: the table's file name, the object name expected of the
// dialog, and the translation context.
struct form_case {
  const char *form;
  std::function<QDialog *()> build;
};

const form_case cases[] = {
    {"progress", [] { return static_cast<QDialog *>(new myIOCommand()); }},
    {"screentestpage", [] { return static_cast<QDialog *>(new screentestpage_class()); }},
};

class dialog_forms : public orvtest::machine_test, public ::testing::WithParamInterface<form_case> {
 protected:
  // The application object comes first, since Qt cannot create widgets without one.
  void SetUp() override {
    orvtest::qt_application();
    machine_test::SetUp();
  }
  QJsonObject table() {
    // For the first case the path ends in forms/progress.json. A load error is recorded as a
    // failure, but the test still goes on with the table it got.
    QString error;
    QJsonObject t = formtest::load_table(
        qEnvironmentVariable("ORV_SOURCE_ROOT") + "/mosaicor/dialogs/forms/" + GetParam().form + ".json", &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return t;
  }
};

TEST_P(dialog_forms, every_object_of_the_table_is_built_as_the_table_says) {
  std::unique_ptr<QDialog> dialog(GetParam().build());
  EXPECT_EQ(dialog->objectName(), GetParam().form);
  formtest::walker w;
  w.top = dialog.get();
  w.walk_form(table());
  EXPECT_TRUE(w.faults.isEmpty()) << w.faults.join("\n").toStdString();
}

TEST_P(dialog_forms, texts_are_translated_in_the_forms_context) {
  formtest::marking_translator tr(GetParam().form);
  // The translator is installed only around the construction, so the texts must be translated
  // while the dialog is being built. The walker is then given the same translator to check them.
  QCoreApplication::installTranslator(&tr);
  std::unique_ptr<QDialog> dialog(GetParam().build());
  QCoreApplication::removeTranslator(&tr);
  formtest::walker w;
  w.top = dialog.get();
  w.tr = &tr;
  w.walk_form(table());
  EXPECT_TRUE(w.faults.isEmpty()) << w.faults.join("\n").toStdString();
  // Guards against passing for nothing: at least one text must have been asked for.
  EXPECT_FALSE(tr.asked.isEmpty());
}

// Uses the form name as the test's suffix, so a failure shows which dialog it concerns.
INSTANTIATE_TEST_SUITE_P(all, dialog_forms, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<form_case> &i) { return std::string(i.param.form); });

}  // namespace
