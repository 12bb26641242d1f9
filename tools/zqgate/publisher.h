// Takes messages from the spool to the broker (libmosquitto, driven by a
// network thread of our own) and removes each one from the spool when the
// broker has acknowledged it. While the broker is away nothing new is handed to the
// library; what it already holds it sends again after reconnecting, so order
// is kept and a duplicate can only be a message that was not acknowledged.
#pragma once

#include "gate_config.h"
#include "spool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace zqgate {

struct PublisherSettings {
  BrokerConfig broker;
  std::string password;      // already read from its file or the environment
  std::string stateTopic;    // <base>/<gw>/bridge/state
  std::size_t window = 1000; // messages handed to the library and not yet acknowledged
};

class Publisher {
public:
  // Throws std::runtime_error when libmosquitto refuses the settings (TLS
  // files that cannot be read, for instance).
  Publisher(PublisherSettings settings, Spool &spool);
  ~Publisher();
  Publisher(const Publisher &) = delete;
  Publisher &operator=(const Publisher &) = delete;

  // Connects in the background and keeps reconnecting.
  void Start();
  // New messages are in the spool.
  void Wake();
  bool Connected() const { return connected_; }
  // Sends at once, outside the spool, if connected (stats).
  void PublishNow(const std::string &topic, const std::string &payload, int qos, bool retain);
  // Waits up to limit for the spool to empty; true when it did.
  bool Drain(std::chrono::milliseconds limit);
  // Publishes the bridge's "offline" state and leaves cleanly, so the broker
  // keeps the will to itself. Waits at most limit for the acknowledgement.
  void Stop(std::chrono::milliseconds limit);

  std::int64_t Published() const { return published_; }
  std::int64_t InFlight() const;

private:
  static void OnConnect(mosquitto *, void *self, int rc);
  static void OnDisconnect(mosquitto *, void *self, int rc);
  static void OnPublish(mosquitto *, void *self, int mid);
  void Pump();
  // Connects, runs the library's loop, and connects again after a pause that
  // grows from 0.25 s to 2 s and starts over once the broker has accepted.
  void Network();
  // Waits d, or less when the network thread is told to leave; false then.
  bool Pause(std::chrono::milliseconds d);
  bool Leaving();
  // Disconnects and lets the network thread end once the DISCONNECT is out.
  void EndNetwork();

  PublisherSettings settings_;
  Spool &spool_;
  mosquitto *mosq_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> published_{0};
  bool loopRunning_ = false;
  std::thread network_;
  std::mutex networkMutex_;
  std::condition_variable networkWake_;
  bool leaving_ = false; // under networkMutex_

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::vector<int> acked_;               // mids the broker acknowledged, not yet matched
  std::map<int, std::int64_t> inFlight_; // mid -> spool id; pump thread only
  std::atomic<std::int64_t> inFlightCount_{0};
  std::int64_t lastSent_ = 0;
  // After a reconnection the library first sends again what was not
  // acknowledged; new messages wait for that so they cannot overtake it.
  std::atomic<bool> reconnected_{false};
  std::chrono::steady_clock::time_point resumedAt_{};
  std::thread pump_;
};

} // namespace zqgate
