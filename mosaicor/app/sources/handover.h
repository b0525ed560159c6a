// Records and calls handed from one thread to another under a mutex, which orders the
// sender's writes before the receiver's reads where a checker of data races can see it.
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>

template <class T>
class handover {
 public:
  void put(const T &item) {
    std::lock_guard<std::mutex> hold(mutex);
    items.push_back(item);
  }
  // the item equal to key (announcements of two senders may overtake each other)
  bool take(const T &key, T *out) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = std::find(items.begin(), items.end(), key);
    if (it == items.end()) return false;
    *out = *it;
    items.erase(it);
    return true;
  }
  bool take_first(T *out) {
    std::lock_guard<std::mutex> hold(mutex);
    if (items.empty()) return false;
    *out = items.front();
    items.pop_front();
    return true;
  }
  size_t size() const {
    std::lock_guard<std::mutex> hold(mutex);
    return items.size();
  }

 private:
  mutable std::mutex mutex;
  std::deque<T> items;
};

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

// Calls one thread hands to the thread of another object, run there in the order given.
// The caller's thread wakes the receiving thread through a descriptor of its own, so no
// Qt event crosses between the threads: the mutex orders what the call carries, where a
// race checker sees it (Debian's Qt is not built for one).
class call_queue {
 public:
  call_queue();
  ~call_queue();
  call_queue(const call_queue &) = delete;
  call_queue &operator=(const call_queue &) = delete;

  // In the receiving thread: from now on its event loop runs the calls. The notifier
  // returned belongs to that thread and is deleted there.
  std::unique_ptr<QSocketNotifier> attach(QObject *receiver, const char *slot);
  void put(std::function<void()> call);
  // every call put so far
  void run_all();

 private:
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  int wake_fd;
};
