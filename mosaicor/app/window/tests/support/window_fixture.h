// A machine for the window: the sample printers' data and Ghostscript, the account's data
// and cache folders inside the test's root, one application for the program, scripted
// answers.
#pragma once

#include "mosaicor/engine/tests/render_fixture.h"

#include <QString>

#include <string>
#include <vector>

#include "platform/answers.h"

class myApplication;

namespace windowtest {

myApplication &application();

class window_test : public rendertest::render_test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // an image printer the window can start on
  void add_printer();
  // every question is recorded and answered with the next scripted choice (then IDOK)
  void answer_with(std::vector<int> choices);
  QString data_dir() const;
  std::vector<platform::question> questions;

 private:
  std::vector<int> choices;
};

}  // namespace windowtest
