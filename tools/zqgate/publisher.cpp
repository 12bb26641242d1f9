#include "publisher.h"

#include "broker_url.h"
#include "gate_log.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace zqgate {

namespace {

// What mosquitto_publish says about the message itself: it would say the
// same on every connection, so the message cannot go and must not hold up
// the ones behind it.
bool RefusesTheMessage(int rc) {
  switch (rc) {
  case MOSQ_ERR_INVAL:
  case MOSQ_ERR_PAYLOAD_SIZE:
  case MOSQ_ERR_MALFORMED_UTF8:
  case MOSQ_ERR_OVERSIZE_PACKET:
  case MOSQ_ERR_QOS_NOT_SUPPORTED:
  case MOSQ_ERR_RETAIN_NOT_SUPPORTED: return true;
  default: return false;
  }
}

using zqtool::MqttErrorWords;

constexpr auto kPumpPace = std::chrono::milliseconds(5);
// A restarted broker is found again within kLongestRetry of accepting
// connections; a broker that is away for long costs one attempt per 2 s.
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLongestRetry = std::chrono::milliseconds(2000);
// How long one turn of the bridge probe's loop may wait for the socket.
constexpr int kProbeTurnMs = 100;

// The credentials and TLS of the broker settings, with the will that says
// "offline" when the gateway is gone without a goodbye.
zqtool::MqttClientSettings ClientSettingsOf(const PublisherSettings &settings) {
  const BrokerConfig &b = settings.broker;
  zqtool::MqttClientSettings c;
  c.clientId = b.clientId;
  c.willTopic = settings.stateTopic;
  c.willPayload = "offline";
  c.username = b.username;
  if (!settings.password.empty()) c.password = settings.password;
  c.caFile = b.caFile;
  c.certFile = b.certFile;
  c.keyFile = b.keyFile;
  c.errorPrefix = "mqtt: ";
  return c;
}

zqtool::MqttSessionSettings SessionSettingsOf(const PublisherSettings &settings) {
  zqtool::MqttSessionSettings s;
  s.urls = settings.broker.urls;
  s.client = ClientSettingsOf(settings);
  s.keepaliveS = settings.broker.keepaliveS;
  s.maxInflight = 100;
  // The pump publishes from its own thread.
  s.publishFromOtherThreads = true;
  s.detailedReasons = true;
  s.connectDeadline = settings.connectDeadline;
  s.firstPause = kFirstRetry;
  s.longestPause = kLongestRetry;
  s.remindEvery = kStillFailingEvery;
  return s;
}

// The gateway's lines about its broker, as its operators know them.
zqtool::MqttSessionVoice GateVoice() {
  zqtool::MqttSessionVoice v;
  v.warning = LogWarning;
  v.info = LogInfo;
  v.debug = LogDebug;
  v.failed = [](const zqtool::MqttFailure &f) {
    switch (f.stage) {
    case zqtool::OutageStage::First: return "broker " + f.broker + ": " + f.why + "; retrying";
    case zqtool::OutageStage::Reminder:
      return "broker " + f.broker + ": still failing (" + std::to_string(f.attempts) +
             " attempts): " + f.why;
    case zqtool::OutageStage::Between: break;
    }
    return "broker " + f.broker + ": " + f.why;
  };
  v.connected = [](const std::string &broker, bool outageTold, std::int64_t failures) {
    if (outageTold)
      return "connected to " + broker + " again (after " + std::to_string(failures) +
             " failed attempts)";
    return "connected to " + broker;
  };
  v.lost = [](const std::string &broker, bool several, const std::string &why) {
    return "lost the broker " + broker + ": " + why +
           (several ? "; trying the next one" : "; reconnecting");
  };
  v.noAnswer = [](std::chrono::milliseconds deadline) {
    return "no answer within " + std::to_string(deadline.count()) + " ms";
  };
  v.refused = [](const std::string &connack) {
    return "broker refused the connection: " + connack;
  };
  return v;
}

// Said before anything is tried, so that it shows whatever fails after.
PublisherSettings WarnOfUnusedTlsFiles(PublisherSettings settings) {
  const BrokerConfig &b = settings.broker;
  if (b.caFile.empty() && b.certFile.empty()) return settings;
  for (const std::string &url : b.urls) {
    if (const auto address = ParseBrokerUrl(url); address && !address->tls)
      LogWarning("broker " + url +
                 " is not mqtts://: CA and certificate files are not used for it");
  }
  return settings;
}

} // namespace

Publisher::Publisher(PublisherSettings settings, Spool &spool)
    : settings_(WarnOfUnusedTlsFiles(std::move(settings))), spool_(spool),
      session_(SessionSettingsOf(settings_), GateVoice(),
               {.onConnect = [this](mosquitto *client) { Announce(client); },
                // The pump publishes once it sees the connection.
                .onConnected = [this] { Wake(); },
                .onMessage = [this](const std::string &topic,
                                    std::string payload) { OnMessage(topic, payload); },
                .onPublished = [this](std::uint64_t generation,
                                      int mid) { OnPublished(generation, mid); }}) {}

Publisher::~Publisher() {
  stopping_ = true;
  Wake();
  if (pump_.joinable()) pump_.join();
  session_.Stop();
}

namespace {

std::optional<BridgeHolder> AskOneBroker(const PublisherSettings &settings,
                                         const zqtool::BrokerAddress &address,
                                         std::chrono::steady_clock::time_point deadline) {
  struct Probe {
    const PublisherSettings *settings;
    BridgeHolder holder;
    bool subscribed = false;
    std::chrono::steady_clock::time_point subscribedAt{};
  } probe{&settings, {}, false, {}};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx",
                static_cast<unsigned long long>(std::random_device{}()) << 32 |
                    std::random_device{}());
  zqtool::MqttClientSettings client = ClientSettingsOf(settings);
  client.clientId += std::string("-probe-") + suffix;
  // Only looks: gone without a goodbye, it must not say the gateway is offline.
  client.willTopic.clear();
  mosquitto *m = zqtool::NewMqttClient(client, address, &probe);
  mosquitto_connect_callback_set(m, [](mosquitto *c, void *self, int rc) {
    if (rc != 0) return;
    const auto *p = static_cast<Probe *>(self);
    mosquitto_subscribe(c, nullptr, p->settings->stateTopic.c_str(), 1);
    mosquitto_subscribe(c, nullptr, p->settings->ownerTopic.c_str(), 1);
  });
  mosquitto_subscribe_callback_set(m, [](mosquitto *, void *self, int, int, const int *) {
    auto *p = static_cast<Probe *>(self);
    p->subscribed = true;
    p->subscribedAt = std::chrono::steady_clock::now();
  });
  mosquitto_message_callback_set(m, [](mosquitto *, void *self, const mosquitto_message *msg) {
    auto *p = static_cast<Probe *>(self);
    const std::string text(static_cast<const char *>(msg->payload),
                           static_cast<std::size_t>(msg->payloadlen));
    if (p->settings->stateTopic == msg->topic) p->holder.state = text;
    if (p->settings->ownerTopic == msg->topic) p->holder.owner = text;
  });
  bool answered = false;
  if (mosquitto_connect_async(m, address.host.c_str(), address.port, settings.broker.keepaliveS) ==
      MOSQ_ERR_SUCCESS) {
    while (std::chrono::steady_clock::now() < deadline &&
           mosquitto_loop(m, kProbeTurnMs, 1) == MOSQ_ERR_SUCCESS) {
      // Retained messages come right after the subscription's answer.
      if (probe.subscribed &&
          std::chrono::steady_clock::now() - probe.subscribedAt > std::chrono::milliseconds(300)) {
        answered = true;
        break;
      }
    }
    mosquitto_disconnect(m);
    mosquitto_loop(m, kProbeTurnMs, 1);
  }
  mosquitto_destroy(m);
  if (!answered) return std::nullopt;
  return probe.holder;
}

} // namespace

std::optional<BridgeHolder> ReadBridgeHolder(const PublisherSettings &settings,
                                             std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<zqtool::BrokerAddress> addresses;
  for (const std::string &url : settings.broker.urls) {
    if (const auto a = ParseBrokerUrl(url)) addresses.push_back(*a);
  }
  // The first broker that answers tells; a dead one costs no more than its
  // share of the time, so that the others still get asked.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    const auto share = (end - now) / static_cast<int>(addresses.size() - i);
    try {
      if (auto holder = AskOneBroker(settings, addresses[i], now + share)) return holder;
    } catch (const std::runtime_error &) {
      // A client the library refuses for this broker: the next may do.
    }
  }
  return std::nullopt;
}

void Publisher::Start() {
  const zqtool::BrokerRing &ring = session_.Brokers();
  LogInfo("connecting to " + ring.Describe() + " as " + settings_.broker.clientId +
          (ring.Size() > 1 ? " (brokers tried in turn: " + ring.All() + ")" : ""));
  started_ = true;
  session_.Start();
  pump_ = std::thread([this] { Pump(); });
}

void Publisher::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void Publisher::Announce(mosquitto *client) {
  const PublisherSettings &s = settings_;
  if (!s.ownerTopic.empty())
    mosquitto_publish(client, nullptr, s.ownerTopic.c_str(), static_cast<int>(s.owner.size()),
                      s.owner.data(), 1, true);
  mosquitto_publish(client, nullptr, s.stateTopic.c_str(), 6, "online", 1, true);
  // At QoS 0: the session is clean, so a request made while this gateway is
  // away is lost either way, and a QoS 1 subscription of a clean session
  // makes a RabbitMQ cluster keep a queue on one node for it; with that node
  // dead, the other nodes refuse the subscription and close the connection,
  // and the gateway could publish nowhere.
  if (!s.replayTopic.empty()) mosquitto_subscribe(client, nullptr, s.replayTopic.c_str(), 0);
}

void Publisher::OnMessage(const std::string &topic, const std::string &payload) {
  if (!settings_.onReplay || settings_.replayTopic != topic) return;
  settings_.onReplay(payload);
  Wake();
}

void Publisher::OnPublished(std::uint64_t generation, int mid) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = acked_.empty();
    acked_.emplace_back(generation, mid);
    woken_ = true;
  }
  // The pump takes every acknowledgement waiting when it wakes; Stop waits
  // for one in particular.
  if (first || stopping_) wake_.notify_all();
}

void Publisher::Pump() {
  auto lastTurn = std::chrono::steady_clock::now() - kPumpPace;
  while (!stopping_) {
    std::vector<std::pair<std::uint64_t, int>> acked;
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return woken_; });
      // Under load, what is acknowledged within kPumpPace leaves the spool in
      // one transaction rather than one each.
      wake_.wait_until(lock, lastTurn + kPumpPace, [this] { return stopping_.load(); });
      lastTurn = std::chrono::steady_clock::now();
      woken_ = false;
      acked.swap(acked_);
      // Every acknowledgement of an older client is in acked: they are
      // taken before the client is replaced.
      generation = session_.Generation();
    }
    try {
      std::vector<std::int64_t> done;
      for (const auto &[gen, mid] : acked) {
        if (gen != pumpGeneration_) continue;
        const auto it = inFlight_.find(mid);
        if (it == inFlight_.end()) continue; // the bridge state, sent outside the spool
        done.push_back(it->second);
        inFlight_.erase(it);
      }
      if (!done.empty()) {
        spool_.Remove(done);
        published_ += static_cast<std::int64_t>(done.size());
      }
      if (generation != pumpGeneration_) {
        // A new connection: what the last one did not see acknowledged goes
        // again, from the spool and in its order.
        if (!inFlight_.empty()) {
          std::int64_t first = lastSent_;
          for (const auto &[mid, id] : inFlight_)
            first = std::min(first, id);
          lastSent_ = first - 1;
          LogDebug(std::to_string(inFlight_.size()) +
                   " unacknowledged message(s) go again on the new connection");
          inFlight_.clear();
        }
        pumpGeneration_ = generation;
        stalled_ = false;
      }
      inFlightCount_ = static_cast<std::int64_t>(inFlight_.size());
      if (session_.Connected() && !stalled_) SendMore();
      inFlightCount_ = static_cast<std::int64_t>(inFlight_.size());
    } catch (const std::exception &e) {
      LogError(e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

void Publisher::SendMore() {
  if (inFlight_.size() >= settings_.window) return;
  const std::vector<Spooled> batch = spool_.Fetch(lastSent_, settings_.window - inFlight_.size());
  session_.WithClient([&](mosquitto *client, std::uint64_t generation) {
    if (client == nullptr || generation != pumpGeneration_) return;
    // What the library queued goes out when the network thread wakes: once
    // for the batch, however it ends.
    struct WakeAtEnd {
      zqtool::MqttSession &session;
      bool any = false;
      ~WakeAtEnd() {
        if (any) session.WakeNetwork();
      }
    } wake{session_};
    for (const Spooled &m : batch) {
      wake.any = true;
      int mid = 0;
      const int rc =
          mosquitto_publish(client, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                            m.payload.data(), m.qos, m.retain);
      if (rc == MOSQ_ERR_SUCCESS) {
        inFlight_[mid] = m.id;
        lastSent_ = m.id;
      } else if (RefusesTheMessage(rc)) {
        LogWarning("message on " + m.topic + " cannot be sent (" + MqttErrorWords(rc) +
                   "): kept in the spool's dead letters");
        spool_.DeadLetter(m.id, MqttErrorWords(rc));
        lastSent_ = m.id;
      } else {
        // Not handed over: it goes out on the next connection. Until then the
        // pump fetches nothing more (a fetch per turn that sends nothing
        // would read the spool over and over).
        LogDebug("publish deferred: " + MqttErrorWords(rc));
        stalled_ = true;
        return;
      }
    }
  });
}

std::int64_t Publisher::InFlight() const { return inFlightCount_; }

void Publisher::PublishNow(const std::string &topic, const std::string &payload, int qos,
                           bool retain) {
  session_.WithClient([&](mosquitto *client, std::uint64_t) {
    if (!session_.Connected() || client == nullptr) return;
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), qos, retain);
    session_.WakeNetwork();
  });
}

bool Publisher::Drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Wake();
  while (spool_.Depth() > 0) {
    // Without a broker the rest waits in the spool for the next start.
    if (!session_.Connected() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Publisher::Stop(std::chrono::milliseconds limit) {
  if (!started_) return;
  // The pump ends first, so that every acknowledgement from here on stays in
  // acked_ where the wait below can see it.
  stopping_ = true;
  Wake();
  if (pump_.joinable()) pump_.join();
  int mid = 0;
  std::uint64_t generation = 0;
  bool sent = false;
  session_.WithClient([&](mosquitto *client, std::uint64_t clientGeneration) {
    generation = clientGeneration;
    sent = session_.Connected() && client != nullptr &&
           mosquitto_publish(client, &mid, settings_.stateTopic.c_str(), 7, "offline", 1, true) ==
               MOSQ_ERR_SUCCESS;
  });
  session_.WakeNetwork();
  if (sent) {
    const std::pair<std::uint64_t, int> offline{generation, mid};
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [&] {
      return !session_.Connected() ||
             std::find(acked_.begin(), acked_.end(), offline) != acked_.end();
    });
  }
  session_.Stop();
  started_ = false;
}

} // namespace zqgate
