// Records handed from one thread to another: the sender puts the record here and then
// announces it with a queued call; the receiver takes it from here. The mutex, not the
// queued call, orders the sender's writes before the receiver's reads, where a checker
// of data races can see it.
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
