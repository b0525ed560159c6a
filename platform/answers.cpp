/*
 * Holds one process-wide answer provider and puts questions to it, falling back to the caller's
 * default.
 */
#include "platform/answers.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
answer_provider g_provider;
}  // namespace

answer_provider set_answer_provider(answer_provider provider) {
  std::lock_guard<std::mutex> lock(g_mutex);
  answer_provider old = std::move(g_provider);
  g_provider = std::move(provider);
  return old;
}

bool ask(const question &q, answer &out, int default_choice) {
  answer_provider p;
  {
    // The provider is copied and then called outside the lock, so it may itself call ask or
    // set_answer_provider without deadlock.
    std::lock_guard<std::mutex> lock(g_mutex);
    p = g_provider;
  }
  out.choice = default_choice;
  out.value = q.proposal;
  if (p && p(q, out)) return true;
  // A provider that declined may already have changed the answer.
  out.choice = default_choice;
  out.value = q.proposal;
  fprintf(stderr, "[%s] %s: %s\n", q.kind.c_str(), q.title.c_str(), q.text.c_str());
  return false;
}

}  // namespace platform
