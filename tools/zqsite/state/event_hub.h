// Live events for /api/events: the latest ones kept in memory for clients
// that are watching or come back soon; older ones come from storage.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zqsite {

using StoredEvent = std::pair<std::int64_t, std::string>; // id, JSON

class EventHub {
public:
  explicit EventHub(std::size_t keep = 20000) : keep_(keep) {}
  void SetLastId(std::int64_t id);
  void Publish(const std::vector<StoredEvent> &events);
  // Events after id, waiting up to wait for one to come. gap is set when
  // memory no longer holds everything after id (ask storage first).
  std::vector<StoredEvent> After(std::int64_t id, std::chrono::milliseconds wait, bool &gap);
  std::int64_t LastId() const;
  void Stop();

private:
  std::size_t keep_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StoredEvent> recent_;
  std::int64_t lastId_ = 0;
  bool stopping_ = false;
};

} // namespace zqsite
