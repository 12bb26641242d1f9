// Takes messages from the spool to the broker (the tools' MqttSession, whose
// network thread publishes what the pump hands it) and removes each one from
// the spool when the broker has acknowledged it.
//
// Every connection gets a client object of its own, and the object goes with
// the connection: whatever the library still held unacknowledged is dropped
// with it, and the pump sends it again from the spool, in spool order. So
// there is one place that resends, a reconnect never doubles the traffic,
// and a duplicate can only be a message whose acknowledgement was lost.
#pragma once

#include "gate_config.h"
#include "spool.h"

#include <zqtool/mqtt_session.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zqgate {

struct PublisherSettings {
  BrokerConfig broker;
  std::string password;   // already read from its file or the environment
  std::string stateTopic; // <base>/<gw>/bridge/state
  // <base>/<gw>/bridge/owner, retained: who holds the gateway ID (client
  // ID, spool epoch, host), published before "online" on every connection.
  std::string ownerTopic;
  std::string owner;
  std::size_t window = 1000; // messages handed to the library and not yet acknowledged
  // A connection the broker has not accepted by then is given up and tried
  // again: a host that never answers must not hold the gateway (or its stop).
  std::chrono::milliseconds connectDeadline{5000};
  // Subscribed on every connection (QoS 1) when not empty; each message on
  // it goes to onReplay, on the network thread, and the pump is woken after.
  std::string replayTopic;
  std::function<void(const std::string &payload)> onReplay;
};

// The retained state and owner on the broker for this gateway ID, read with
// a client of its own before the gateway connects; nullopt when the broker
// could not be asked within limit.
struct BridgeHolder {
  std::string state;
  std::string owner;
};
std::optional<BridgeHolder> ReadBridgeHolder(const PublisherSettings &settings,
                                             std::chrono::milliseconds limit);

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
  bool Connected() const { return session_.Connected(); }
  // Sends at once, outside the spool, if connected (stats).
  void PublishNow(const std::string &topic, const std::string &payload, int qos, bool retain);
  // Waits up to limit for the spool to empty; true when it did.
  bool Drain(std::chrono::milliseconds limit);
  // Publishes the bridge's "offline" state and leaves cleanly, so the broker
  // keeps the will to itself. Waits at most limit for the acknowledgement.
  void Stop(std::chrono::milliseconds limit);

  std::int64_t Published() const { return published_; }
  std::int64_t InFlight() const;
  // Connections made since the start (the first one included).
  std::int64_t Connections() const { return session_.Connections(); }

private:
  // On every connection, before the pump sees it: the owner, "online", the
  // replay subscription.
  void Announce(mosquitto *client);
  void OnMessage(const std::string &topic, const std::string &payload);
  void OnPublished(std::uint64_t generation, int mid);
  void Pump();
  // Hands what follows lastSent_ in the spool to the current connection.
  void SendMore();

  PublisherSettings settings_;
  Spool &spool_;

  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> published_{0};
  bool started_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  // (generation, mid) the broker acknowledged, not yet matched.
  std::vector<std::pair<std::uint64_t, int>> acked_;
  // The pump's own (pump thread only).
  std::uint64_t pumpGeneration_ = 0;
  std::map<int, std::int64_t> inFlight_; // mid -> spool id, of pumpGeneration_
  std::int64_t lastSent_ = 0;
  bool stalled_ = false; // the library would take no more on this connection
  std::atomic<std::int64_t> inFlightCount_{0};
  std::thread pump_;
  // Last: its hooks use the members above, and it ends before they do.
  zqtool::MqttSession session_;
};

} // namespace zqgate
