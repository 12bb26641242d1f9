#include "link_worker.h"

#include "gate_log.h"

#include <zqlink.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace zqgate {

namespace {

constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
constexpr auto kLongestBackoff = std::chrono::milliseconds(5000);
constexpr std::size_t kStreamCapacity = 512;
constexpr std::uint32_t kStreamWaitMs = 250;

std::string Why(int rc) {
  std::string why = zq_strerror(rc);
  const char *details = zq_last_error_message();
  if (details != nullptr && *details != '\0') why += std::string(": ") + details;
  return why;
}

// Failures of the line itself, as opposed to one reader not answering.
bool LinkDown(int rc) { return rc == ZQ_ENOTCONN || rc == ZQ_ECONNLOST || rc == ZQ_EHUNGUP; }

} // namespace

LinkWorker::LinkWorker(std::size_t index, ReaderConfig config)
    : index_(index), config_(std::move(config)) {}

LinkWorker::~LinkWorker() { Stop(); }

void LinkWorker::Start(FeedSink &sink) {
  sink_ = &sink;
  thread_ = std::thread([this] { Main(); });
}

void LinkWorker::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void LinkWorker::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

bool LinkWorker::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stop_; });
}

bool LinkWorker::Stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

void LinkWorker::SetOnline(bool online, const std::string &reason) {
  const int state = online ? 1 : 0;
  // Repeated failures with the same words are one event, not one per retry.
  if (state == known_ && (online || reason == lastReason_)) return;
  known_ = state;
  lastReason_ = reason;
  sink_->Availability(index_, online, reason);
}

void LinkWorker::Main() {
  auto backoff = kFirstBackoff;
  for (;;) {
    if (Stopping()) break;
    zq_link *link = nullptr;
    const int rc = zq_link_open(config_.place.c_str(), &link);
    if (rc != ZQ_OK) {
      SetOnline(false, "cannot open " + config_.place + ": " + Why(rc));
      if (!Sleep(backoff)) break;
      backoff = std::min(backoff * 2, kLongestBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    rejected_ = 0;
    lastLife_ = std::chrono::steady_clock::now();
    zq_link_set_timeout(link, ZQ_TIMEOUT_SEARCH,
                        static_cast<std::uint32_t>(config_.searchTimeoutMs));
    // A stream read returns as soon as a report is in; the time-out only
    // says how often a quiet stream wakes its thread. At the library's 50 ms
    // a reader pushing every 100 ms woke it twice per push: with 200 readers
    // that was half the gateway's processor time.
    zq_link_set_timeout(link, ZQ_TIMEOUT_STREAM, kStreamWaitMs);
    Serve(link);
    zq_link_close(link);
  }
}

void LinkWorker::Serve(zq_link *link) {
  bool reopen = false;
  while (!reopen) {
    if (Stopping()) return;
    if (config_.mode == ReadMode::Passive)
      Poll(link, reopen);
    else
      Stream(link, reopen);
  }
  // A line that hung up is opened again after a pause, like a failed open.
  Sleep(kFirstBackoff);
}

void LinkWorker::Poll(zq_link *link, bool &reopen) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> buf(std::size_t{4} * ZQ_MAX_SEARCH_UIDS);
  bool anyAnswered = false;
  std::string failure;
  for (const std::uint16_t addr : config_.addresses) {
    // Each silent address costs a search time-out: a stop must not wait for
    // all of them.
    if (Stopping()) return;
    std::size_t count = 0;
    const int rc = zq_search(link, addr, buf.data(), ZQ_MAX_SEARCH_UIDS, &count);
    const auto now = WallClock::now();
    if (rc == ZQ_OK || rc == ZQ_ETOOSMALL) {
      anyAnswered = true;
      count = std::min<std::size_t>(count, ZQ_MAX_SEARCH_UIDS);
      if (count > 0) {
        ReadBatch batch{index_, addr, {}, now};
        batch.uids.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
          batch.uids.push_back({buf[4 * i], buf[4 * i + 1], buf[4 * i + 2], buf[4 * i + 3]});
        sink_->Reads(std::move(batch));
      }
      continue;
    }
    failure = "reader " + std::to_string(addr) + ": " + Why(rc);
    if (rc == ZQ_EHUNGUP) {
      SetOnline(false, failure);
      reopen = true;
      return;
    }
    if (LinkDown(rc)) break;
    sink_->Error(index_, failure);
  }
  if (anyAnswered)
    SetOnline(true, zq_link_name(link));
  else
    SetOnline(false, failure);
  const auto next = start + std::chrono::milliseconds(config_.pollMs);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      next - std::chrono::steady_clock::now());
  // A link still reconnecting answers at once; the poll period paces it.
  Sleep(std::max(left, std::chrono::milliseconds(1)));
}

void LinkWorker::Stream(zq_link *link, bool &reopen) {
  // Kept between calls: a quiet stream returns every stream time-out, and a
  // fresh 8 kB buffer per call, from every link's thread, adds up.
  std::vector<zq_tag_read> &reads = streamReads_;
  if (reads.size() != kStreamCapacity) reads.resize(kStreamCapacity);
  std::size_t count = 0;
  const int mode = config_.mode == ReadMode::Ascii ? ZQ_STREAM_ASCII : ZQ_STREAM_FRAMED;
  const int rc = zq_stream_read(link, mode, reads.data(), reads.size(), &count);
  if (rc != ZQ_OK) {
    SetOnline(false, Why(rc));
    // The idle time-out counts silence on a working link, not the outage.
    lastLife_ = std::chrono::steady_clock::now();
    if (rc == ZQ_EHUNGUP) {
      reopen = true;
    } else if (!LinkDown(rc)) {
      sink_->Error(index_, Why(rc));
    }
    // A reconnecting link answers at once; do not spin on it.
    Sleep(std::chrono::milliseconds(50));
    return;
  }
  // Reports that failed their checks are gone for good: say so, or a noisy
  // line looks like a quiet one.
  std::uint64_t rejected = 0;
  bool heard = count > 0;
  if (zq_stream_rejected(link, &rejected) == ZQ_OK && rejected > rejected_) {
    sink_->Error(index_, std::to_string(rejected - rejected_) +
                             " stream report(s) or byte(s) rejected (failed their checks)");
    rejected_ = rejected;
    heard = true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (heard) {
    lastLife_ = now;
    stale_ = false;
  } else if (config_.idleTimeoutS > 0 &&
             now - lastLife_ >= std::chrono::duration<double>(config_.idleTimeoutS)) {
    // A reader that stopped (hung, paused, lost power behind a switch that
    // keeps the connection up) sends nothing, and a stream link never asks:
    // its silence is the only sign. The link is opened afresh, and the
    // reader stays offline until it is heard again.
    stale_ = true;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", config_.idleTimeoutS);
    SetOnline(false,
              std::string("stale: nothing from the reader for ") + seconds + " s; link reopened");
    reopen = true;
    return;
  }
  if (!stale_) SetOnline(true, zq_link_name(link));
  if (count == 0) return;
  const auto time = WallClock::now();
  // One batch per reader address, in the order the reports came.
  std::map<std::uint16_t, ReadBatch> batches;
  std::vector<std::uint16_t> order;
  for (std::size_t i = 0; i < std::min(count, reads.size()); ++i) {
    const zq_tag_read &r = reads[i];
    auto [it, fresh] = batches.try_emplace(r.reader, ReadBatch{index_, r.reader, {}, time});
    if (fresh) order.push_back(r.reader);
    it->second.uids.push_back({r.uid[0], r.uid[1], r.uid[2], r.uid[3]});
  }
  for (const std::uint16_t addr : order)
    sink_->Reads(std::move(batches[addr]));
}

} // namespace zqgate
