// The platform's questions answered by a script: each one is recorded and gets the next
// scripted choice, IDOK when the script has run out.
#pragma once

#include <vector>

#include "platform/answers.h"
#include "platform/win32_ui.h"

namespace orvtest {

// Installs the answer provider over the caller's lists (which must outlive it, until
// platform::set_answer_provider(nullptr)).
inline void script_answers(std::vector<platform::question> &questions, std::vector<int> &choices) {
  platform::set_answer_provider([&questions, &choices](const platform::question &q, platform::answer &a) {
    questions.push_back(q);
    a.choice = IDOK;
    if (!choices.empty()) {
      a.choice = choices.front();
      choices.erase(choices.begin());
    }
    return true;
  });
}

}  // namespace orvtest
