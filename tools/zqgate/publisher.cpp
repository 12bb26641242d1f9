#include "publisher.h"

#include "broker_url.h"
#include "gate_log.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zqgate {

namespace {

void InitLibrary() {
  static const int once = [] {
    mosquitto_lib_init();
    return 0;
  }();
  (void)once;
}

std::string Words(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
}

constexpr auto kResendGrace = std::chrono::seconds(10);
constexpr auto kPumpPace = std::chrono::milliseconds(5);
// A restarted broker is found again within kLongestRetry of accepting
// connections; a broker that is away for long costs one attempt per 2 s.
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLongestRetry = std::chrono::milliseconds(2000);
// How long one turn of the library's loop may wait for the socket: bounds how
// late the thread sees that it must leave.
constexpr int kLoopWaitMs = 100;
constexpr auto kDisconnectGrace = std::chrono::seconds(1);

} // namespace

Publisher::Publisher(PublisherSettings settings, Spool &spool)
    : settings_(std::move(settings)), spool_(spool) {
  InitLibrary();
  mosq_ = mosquitto_new(settings_.broker.clientId.c_str(), true, this);
  if (mosq_ == nullptr) throw std::runtime_error("mqtt: cannot create a client");
  mosquitto_connect_callback_set(mosq_, &Publisher::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &Publisher::OnDisconnect);
  mosquitto_publish_callback_set(mosq_, &Publisher::OnPublish);
  mosquitto_max_inflight_messages_set(mosq_, 100);
  // Our network thread runs the loop and the pump publishes from another.
  mosquitto_threaded_set(mosq_, true);
  const BrokerConfig &b = settings_.broker;
  int rc = mosquitto_will_set(mosq_, settings_.stateTopic.c_str(), 7, "offline", 1, true);
  if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: will: " + Words(rc));
  if (!b.username.empty()) {
    rc = mosquitto_username_pw_set(mosq_, b.username.c_str(),
                                   settings_.password.empty() ? nullptr
                                                              : settings_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: user name: " + Words(rc));
  }
  const auto address = ParseBrokerUrl(b.url);
  if (!address) throw std::runtime_error("mqtt: bad broker URL " + b.url);
  if (address->tls) {
    const char *caPath = b.caFile.empty() ? "/etc/ssl/certs" : nullptr;
    rc = mosquitto_tls_set(mosq_, b.caFile.empty() ? nullptr : b.caFile.c_str(), caPath,
                           b.certFile.empty() ? nullptr : b.certFile.c_str(),
                           b.keyFile.empty() ? nullptr : b.keyFile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: TLS files: " + Words(rc));
  } else if (!b.caFile.empty() || !b.certFile.empty()) {
    LogWarning("broker " + b.url + " is not mqtts://: CA and certificate files are not used");
  }
}

Publisher::~Publisher() {
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
  if (pump_.joinable()) pump_.join();
  if (loopRunning_) EndNetwork();
  mosquitto_destroy(mosq_);
}

void Publisher::Start() {
  LogInfo("connecting to " + settings_.broker.url + " as " + settings_.broker.clientId);
  network_ = std::thread([this] { Network(); });
  loopRunning_ = true;
  pump_ = std::thread([this] { Pump(); });
}

bool Publisher::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(networkMutex_);
  return !networkWake_.wait_for(lock, d, [this] { return leaving_; });
}

bool Publisher::Leaving() {
  std::lock_guard lock(networkMutex_);
  return leaving_;
}

void Publisher::EndNetwork() {
  {
    std::lock_guard lock(networkMutex_);
    leaving_ = true;
  }
  networkWake_.notify_all();
  // The network thread sends it out; the broker then keeps the will to
  // itself.
  mosquitto_disconnect(mosq_);
  if (network_.joinable()) network_.join();
}

// Not the library's own reconnecting thread: its pauses grow 1, 4, 5, 5 s,
// so a restarted broker waited up to 5 s for the next attempt, and it ends
// for good on errors it takes as fatal (a protocol error, for one).
// Here no failure ends the attempts, and every connection starts the pause
// over.
void Publisher::Network() {
  const auto address = ParseBrokerUrl(settings_.broker.url);
  auto pause = kFirstRetry;
  bool open = false;       // a connection is up or being set up
  std::string lastFailure; // said once per outage, not once per attempt
  while (!Leaving()) {
    if (!open) {
      const int rc = mosquitto_connect(mosq_, address->host.c_str(), address->port,
                                       settings_.broker.keepaliveS);
      open = rc == MOSQ_ERR_SUCCESS;
      if (!open && !Leaving()) {
        const std::string why = Words(rc);
        if (why != lastFailure)
          LogWarning("broker " + settings_.broker.url + ": " + why + "; retrying");
        else
          LogDebug("broker " + settings_.broker.url + ": " + why + "; retrying in " +
                   std::to_string(pause.count()) + " ms");
        lastFailure = why;
      }
    }
    if (open) {
      // A lost connection is told by OnDisconnect.
      open = mosquitto_loop(mosq_, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS;
      if (connected_) {
        // Accepted by the broker: the next outage starts with a short pause.
        pause = kFirstRetry;
        lastFailure.clear();
      }
      if (open) continue;
    }
    if (!Pause(pause)) break;
    pause = std::min(pause * 2, kLongestRetry);
  }
  // Let the DISCONNECT of EndNetwork go out.
  const auto until = std::chrono::steady_clock::now() + kDisconnectGrace;
  while (open && std::chrono::steady_clock::now() < until &&
         mosquitto_loop(mosq_, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS) {
  }
}

void Publisher::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void Publisher::OnConnect(mosquitto *m, void *self, int rc) {
  auto *p = static_cast<Publisher *>(self);
  if (rc != 0) {
    LogWarning("broker refused the connection: " + std::string(mosquitto_connack_string(rc)));
    return;
  }
  LogInfo("connected to " + p->settings_.broker.url);
  mosquitto_publish(m, nullptr, p->settings_.stateTopic.c_str(), 6, "online", 1, true);
  p->reconnected_ = true;
  p->connected_ = true;
  p->Wake();
}

void Publisher::OnDisconnect(mosquitto *, void *self, int rc) {
  auto *p = static_cast<Publisher *>(self);
  const bool was = p->connected_.exchange(false);
  if (rc != 0 && was) LogWarning("lost the broker: " + Words(rc) + "; reconnecting");
}

void Publisher::OnPublish(mosquitto *, void *self, int mid) {
  auto *p = static_cast<Publisher *>(self);
  bool first = false;
  {
    std::lock_guard lock(p->mutex_);
    first = p->acked_.empty();
    p->acked_.push_back(mid);
    p->woken_ = true;
  }
  // The pump takes every acknowledgement waiting when it wakes; Stop waits
  // for one in particular.
  if (first || p->stopping_) p->wake_.notify_all();
}

void Publisher::Pump() {
  auto lastTurn = std::chrono::steady_clock::now() - kPumpPace;
  while (!stopping_) {
    std::vector<int> acked;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return woken_; });
      // Under load, what is acknowledged within kPumpPace leaves the spool in
      // one transaction rather than one each.
      wake_.wait_until(lock, lastTurn + kPumpPace, [this] { return stopping_.load(); });
      lastTurn = std::chrono::steady_clock::now();
      woken_ = false;
      acked.swap(acked_);
    }
    try {
      std::vector<std::int64_t> done;
      for (const int mid : acked) {
        const auto it = inFlight_.find(mid);
        if (it == inFlight_.end()) continue; // the bridge state, sent outside the spool
        done.push_back(it->second);
        inFlight_.erase(it);
      }
      if (!done.empty()) {
        spool_.Remove(done);
        published_ += static_cast<std::int64_t>(done.size());
      }
      inFlightCount_ = static_cast<std::int64_t>(inFlight_.size());
      if (!connected_) continue;
      if (reconnected_.exchange(false)) resumedAt_ = std::chrono::steady_clock::now();
      if (resumedAt_ != std::chrono::steady_clock::time_point{}) {
        if (!inFlight_.empty() && std::chrono::steady_clock::now() - resumedAt_ < kResendGrace)
          continue;
        if (!inFlight_.empty()) {
          // The library did not deliver them after all: send them again from
          // the spool (same payloads, same seq).
          LogWarning(std::to_string(inFlight_.size()) + " unacknowledged message(s) sent again");
          lastSent_ = inFlight_.begin()->second - 1;
          for (const auto &[mid, id] : inFlight_)
            lastSent_ = std::min(lastSent_, id - 1);
          inFlight_.clear();
        }
        resumedAt_ = {};
      }
      if (inFlight_.size() >= settings_.window) continue;
      for (const Spooled &m : spool_.Fetch(lastSent_, settings_.window - inFlight_.size())) {
        int mid = 0;
        const int rc =
            mosquitto_publish(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                              m.payload.data(), m.qos, m.retain);
        if (rc != MOSQ_ERR_SUCCESS) {
          // Not handed over: it goes out after the next connection.
          LogDebug("publish deferred: " + Words(rc));
          break;
        }
        inFlight_[mid] = m.id;
        lastSent_ = m.id;
      }
      inFlightCount_ = static_cast<std::int64_t>(inFlight_.size());
    } catch (const std::exception &e) {
      LogError(e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

std::int64_t Publisher::InFlight() const { return inFlightCount_; }

void Publisher::PublishNow(const std::string &topic, const std::string &payload, int qos,
                           bool retain) {
  if (!connected_) return;
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                    qos, retain);
}

bool Publisher::Drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Wake();
  while (spool_.Depth() > 0) {
    // Without a broker the rest waits in the spool for the next start.
    if (!connected_ || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Publisher::Stop(std::chrono::milliseconds limit) {
  if (!loopRunning_) return;
  // The pump ends first, so that every acknowledgement from here on stays in
  // acked_ where the wait below can see it.
  stopping_ = true;
  Wake();
  if (pump_.joinable()) pump_.join();
  if (connected_) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, settings_.stateTopic.c_str(), 7, "offline", 1, true) ==
        MOSQ_ERR_SUCCESS) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, limit,
                     [&] { return std::find(acked_.begin(), acked_.end(), mid) != acked_.end(); });
    }
  }
  EndNetwork();
  loopRunning_ = false;
  connected_ = false;
}

} // namespace zqgate
