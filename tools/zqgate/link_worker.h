// The worker of one configured reader entry: one zqlink link, its own thread.
// Opens the place, reads by polling or from the active stream, and reopens
// with a backoff when the line hangs up or cannot be opened, or when a
// stream stays silent for the reader's idle time-out.
#pragma once

#include "reader_feed.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct zq_link;
struct zq_tag_read;

namespace zqgate {

class LinkWorker : public ReaderWorker {
public:
  LinkWorker(std::size_t index, ReaderConfig config);
  ~LinkWorker() override;
  void Start(FeedSink &sink) override;
  void RequestStop() override;
  void Stop() override;

private:
  void Main();
  // Reads until the link must be reopened or the worker stops.
  void Serve(zq_link *link);
  void Poll(zq_link *link, bool &reopen);
  void Stream(zq_link *link, bool &reopen);
  void SetOnline(bool online, const std::string &reason);
  // Waits for d, or less when Stop is called; false when stopping.
  bool Sleep(std::chrono::milliseconds d);
  bool Stopping();

  std::size_t index_;
  ReaderConfig config_;
  FeedSink *sink_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int known_ = -1;             // -1 not reported yet, 0 offline, 1 online
  std::uint64_t rejected_ = 0; // stream reports the link skipped, as last told
  // Stream: when the link last showed the reader alive (opened, or brought a
  // report, good or bad). A reader found silent for the idle time-out stays
  // offline (stale_) until it is heard again.
  std::chrono::steady_clock::time_point lastLife_{};
  bool stale_ = false;
  std::string lastReason_;
  std::vector<zq_tag_read> streamReads_;
};

} // namespace zqgate
