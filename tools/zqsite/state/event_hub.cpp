/*
 * Keeps a bounded run of recent events and wakes waiting callers when Publish adds some; the
 * queue, the last id and the stop flag share one mutex.
 */
#include "state/event_hub.h"

namespace zqsite {

void EventHub::SetLastId(std::int64_t id) {
  std::lock_guard lock(mutex_);
  lastId_ = id;
}

void EventHub::Publish(const std::vector<StoredEvent> &events) {
  if (events.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (const auto &e : events) {
      recent_.push_back(e);
      lastId_ = e.first;
    }
    while (recent_.size() > keep_)
      recent_.pop_front();
  }
  changed_.notify_all();
}

std::vector<StoredEvent> EventHub::After(std::int64_t id, std::chrono::milliseconds wait,
                                         bool &gap) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return stopping_ || lastId_ > id; });
  // Something is missing when the oldest kept id lies beyond id + 1: after 5, a front of 6 is
  // complete, while 7 means event 6 is gone.
  gap = lastId_ > id && (recent_.empty() || recent_.front().first > id + 1);
  std::vector<StoredEvent> out;
  if (gap) return out;
  for (auto it = recent_.rbegin(); it != recent_.rend() && it->first > id; ++it)
    out.push_back(*it);
  return {out.rbegin(), out.rend()};
}

std::int64_t EventHub::LastId() const {
  std::lock_guard lock(mutex_);
  return lastId_;
}

void EventHub::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

} // namespace zqsite
