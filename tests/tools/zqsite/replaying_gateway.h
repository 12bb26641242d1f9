// The gateways' side of a site's replay request, as zqgate plays it, for
// tests and benches that publish reads themselves: every reads message
// published through this is kept, and a request {"epoch","after"} on
// <base>/<gw>/replay is answered with that gateway's kept reads after the
// seq, in seq order and unchanged (all of them when the epoch is not the
// one published under). Requests are read by zqgate's own parser.
#pragma once

#include "mqtt_client.h"
#include "replay.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zqtest {

class ReplayingGateways {
public:
  // Every gateway here publishes under one epoch; base "zq83k".
  ReplayingGateways(const std::string &brokerUrl, std::string epoch)
      : epoch_(std::move(epoch)), client_(brokerUrl, {"zq83k/+/replay"}),
        peer_([this] { AnswerAll(); }) {}
  ~ReplayingGateways() {
    leaving_ = true;
    peer_.join();
  }
  ReplayingGateways(const ReplayingGateways &) = delete;
  ReplayingGateways &operator=(const ReplayingGateways &) = delete;

  // Publishes a reads message of gateway gw with this seq, and keeps it.
  void Publish(const std::string &gw, std::int64_t seq, const std::string &topic,
               const std::string &payload) {
    std::lock_guard lock(mutex_);
    kept_[gw][seq] = {topic, payload};
    client_.Publish(topic, payload, false);
  }
  const std::string &epoch() const { return epoch_; }
  // Replay requests answered so far.
  std::size_t Replays() const { return answered_; }

private:
  void AnswerAll() {
    while (!leaving_) {
      const std::vector<MqttMessage> requests = client_.Messages();
      for (std::size_t i = answered_; i < requests.size(); ++i)
        Answer(requests[i]);
      answered_ = requests.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void Answer(const MqttMessage &request) {
    const std::string &topic = request.topic; // zq83k/<gw>/replay
    const std::string gw = topic.substr(6, topic.size() - 6 - 7);
    std::string why;
    const auto asked = zqgate::ParseReplayRequest(request.payload, why);
    if (!asked) return;
    const std::int64_t after = asked->epoch == epoch_ ? asked->after : 0;
    std::lock_guard lock(mutex_);
    const auto &kept = kept_[gw];
    for (auto it = kept.upper_bound(after); it != kept.end(); ++it)
      client_.Publish(it->second.first, it->second.second, false);
  }

  const std::string epoch_;
  MqttClient client_;
  std::mutex mutex_;
  // gw -> seq -> (topic, payload)
  std::map<std::string, std::map<std::int64_t, std::pair<std::string, std::string>>> kept_;
  std::atomic<std::size_t> answered_{0};
  std::atomic<bool> leaving_{false};
  std::thread peer_;
};

} // namespace zqtest
