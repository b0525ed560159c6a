// The cross-thread call queue.
#include "mosaicor/app/sources/handover.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

// Non-blocking, so the read in run_all returns at once when nothing was signalled.
call_queue::call_queue() : wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

call_queue::~call_queue() {
  if (wake_fd >= 0) ::close(wake_fd);
}

std::unique_ptr<QSocketNotifier> call_queue::attach(QObject *receiver, const char *slot) {
  if (wake_fd < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(wake_fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), SIGNAL(activated(int)), receiver, slot);
  return notifier;
}

// The call is queued before the descriptor is written, so a receiver woken by the write finds it.
void call_queue::put(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    calls.push_back(std::move(call));
  }
  uint64_t one = 1;
  while (wake_fd >= 0 && ::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Resets the counter before emptying the queue: a put that comes later raises it again and wakes
// the loop once more.
void call_queue::run_all() {
  uint64_t count;
  while (wake_fd >= 0 && ::read(wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (calls.empty()) return;
      call = std::move(calls.front());
      calls.pop_front();
    }
    // Runs without the mutex, so a call may itself put another one.
    call();
  }
}
