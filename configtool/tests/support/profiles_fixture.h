// The profile dialogs on the sample printers: a machine with the sample descriptions and
// colour-match files, a model whose writes go to the shared profile files (not to the
// queues), user papers made as the dialogs make them, profile data files, and scripted
// answers that also choose files.
#pragma once

#include <QStringList>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "configtool/profiles.h"
#include "configtool/tests/support/window_fixture.h"

namespace configtest {

class profiles_test : public window_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // a model with the given driver names as stored configurations, the first selected
  void model_of(const std::vector<std::string> &drivers);
  // a user paper of the selected configuration, written as the new-profile wizard writes
  // it; its id
  int user_paper(const std::string &name, const std::string &order_number = "");
  // the dialog opened on the selected configuration
  ProfilePrefs *open_dialog();
  // the profile data table as "label|value" lines
  QStringList rows() const;
  // the product's own profile data for the selected configuration's current setting;
  // keys dropped from the file, the Printer value, the id string's printer number
  std::string own_data(const std::string &section, const std::vector<std::string> &dropped = {},
                       const std::string &printer = "", int printer_number = -1) const;
  std::string write_in(const std::string &name, const std::string &bytes) const;
  // the last message box asked ("title: text"), "" when none
  std::string last_questions() const { return questions.empty() ? "" : questions.back(); }

  // the questions asked (kind: title: text), and for file dialogs the proposal too
  std::vector<std::string> asked;
  std::vector<std::string> proposals;
  // the files that the next open and save dialogs choose ("" cancels)
  std::deque<std::string> files;
  // the next choices of "choice" questions
  std::deque<int> choices;
  // what the desktop was asked to open
  std::vector<std::string> opened_urls;
  bool url_opens = true;

  std::unique_ptr<ProfilePrefs> dialog;
  locale_class *locale_file = nullptr;
};

}  // namespace configtest
