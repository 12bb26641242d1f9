#include "publisher.h"

#include "broker_url.h"
#include "gate_log.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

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

constexpr auto kPumpPace = std::chrono::milliseconds(5);
// A restarted broker is found again within kLongestRetry of accepting
// connections; a broker that is away for long costs one attempt per 2 s.
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLongestRetry = std::chrono::milliseconds(2000);
// How long one turn of the library's loop may wait for the socket: bounds how
// late the thread sees that it must leave.
constexpr int kLoopWaitMs = 100;
constexpr auto kDisconnectGrace = std::chrono::seconds(1);

// A client with every setting of the broker's: credentials, TLS, and the
// will that says "offline" when it is gone without a goodbye.
mosquitto *MakeClient(const PublisherSettings &settings, const zqtool::BrokerAddress &address,
                      const std::string &clientId, bool will, void *userdata) {
  mosquitto *m = mosquitto_new(clientId.c_str(), true, userdata);
  if (m == nullptr) throw std::runtime_error("mqtt: cannot create a client");
  try {
    const BrokerConfig &b = settings.broker;
    int rc = MOSQ_ERR_SUCCESS;
    if (will) {
      rc = mosquitto_will_set(m, settings.stateTopic.c_str(), 7, "offline", 1, true);
      if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: will: " + Words(rc));
    }
    if (!b.username.empty()) {
      rc = mosquitto_username_pw_set(
          m, b.username.c_str(), settings.password.empty() ? nullptr : settings.password.c_str());
      if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: user name: " + Words(rc));
    }
    if (address.tls) {
      const char *caPath = b.caFile.empty() ? "/etc/ssl/certs" : nullptr;
      rc = mosquitto_tls_set(m, b.caFile.empty() ? nullptr : b.caFile.c_str(), caPath,
                             b.certFile.empty() ? nullptr : b.certFile.c_str(),
                             b.keyFile.empty() ? nullptr : b.keyFile.c_str(), nullptr);
      if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: TLS files: " + Words(rc));
    }
  } catch (...) {
    mosquitto_destroy(m);
    throw;
  }
  return m;
}

zqtool::BrokerRing RingOf(const std::vector<std::string> &urls) {
  try {
    return zqtool::BrokerRing(urls);
  } catch (const std::invalid_argument &e) {
    throw std::runtime_error(std::string("mqtt: broker URLs: ") + e.what());
  }
}

} // namespace

Publisher::Publisher(PublisherSettings settings, Spool &spool)
    : settings_(std::move(settings)), spool_(spool), ring_(RingOf(settings_.broker.urls)),
      networkWakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  InitLibrary();
  if (networkWakeFd_ < 0)
    throw std::runtime_error(std::string("mqtt: eventfd: ") + std::strerror(errno));
  const auto &addresses = ring_.Addresses();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (!addresses[i].tls &&
        (!settings_.broker.caFile.empty() || !settings_.broker.certFile.empty()))
      LogWarning("broker " + settings_.broker.urls[i] +
                 " is not mqtts://: CA and certificate files are not used for it");
  }
  // Every setting is tried once here, with every broker, so that a bad one
  // stops the start instead of every connection.
  try {
    for (const auto &address : addresses)
      mosquitto_destroy(NewClient(address));
  } catch (...) {
    close(networkWakeFd_);
    throw;
  }
}

Publisher::~Publisher() {
  stopping_ = true;
  Wake();
  if (pump_.joinable()) pump_.join();
  if (started_) EndNetwork();
  close(networkWakeFd_);
}

void Publisher::WakeNetwork() {
  const std::uint64_t one = 1;
  // Full (it never is in practice) means a wake-up is pending anyway.
  (void)!write(networkWakeFd_, &one, sizeof one);
}

int Publisher::Turn(mosquitto *client, bool accepted) {
  // Until the broker accepted the connection (the TCP and TLS handshakes),
  // the library's own turn: it knows the states of a handshake.
  if (!accepted) return mosquitto_loop(client, kLoopWaitMs, 1);
  // Then a turn of our own. The library's wakes its thread once per message
  // published from another thread (a byte on a socket pair, read back one
  // per turn): with 2,000 messages a second that was a select, a read and a
  // thread switch per message. Here the pump wakes this thread once per
  // batch, and the batch goes out in one pass.
  const int sock = mosquitto_socket(client);
  if (sock < 0) return MOSQ_ERR_NO_CONN;
  pollfd fds[2] = {
      {sock, static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0},
      {networkWakeFd_, POLLIN, 0}};
  if (poll(fds, 2, kLoopWaitMs) < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!read(networkWakeFd_, &count, sizeof count);
  }
  int rc = MOSQ_ERR_SUCCESS;
  if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    rc = mosquitto_loop_read(client, 1);
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client) < 0) return rc;
  }
  if (mosquitto_want_write(client)) {
    rc = mosquitto_loop_write(client, 1);
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client) < 0) return rc;
  }
  // Keepalive pings, and the end of a connection closed meanwhile.
  return mosquitto_loop_misc(client);
}

mosquitto *Publisher::NewClient(const zqtool::BrokerAddress &address) {
  mosquitto *m = MakeClient(settings_, address, settings_.broker.clientId, true, this);
  mosquitto_connect_callback_set(m, &Publisher::OnConnect);
  mosquitto_disconnect_callback_set(m, &Publisher::OnDisconnect);
  mosquitto_publish_callback_set(m, &Publisher::OnPublish);
  mosquitto_message_callback_set(m, &Publisher::OnMessage);
  mosquitto_log_callback_set(m, &Publisher::OnLog);
  mosquitto_max_inflight_messages_set(m, 100);
  // Our network thread runs the loop and the pump publishes from another.
  mosquitto_threaded_set(m, true);
  return m;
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
  mosquitto *m =
      MakeClient(settings, address, settings.broker.clientId + "-probe-" + suffix, false, &probe);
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
           mosquitto_loop(m, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS) {
      // Retained messages come right after the subscription's answer.
      if (probe.subscribed &&
          std::chrono::steady_clock::now() - probe.subscribedAt > std::chrono::milliseconds(300)) {
        answered = true;
        break;
      }
    }
    mosquitto_disconnect(m);
    mosquitto_loop(m, kLoopWaitMs, 1);
  }
  mosquitto_destroy(m);
  if (!answered) return std::nullopt;
  return probe.holder;
}

} // namespace

std::optional<BridgeHolder> ReadBridgeHolder(const PublisherSettings &settings,
                                             std::chrono::milliseconds limit) {
  InitLibrary();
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
  LogInfo("connecting to " + ring_.Describe() + " as " + settings_.broker.clientId +
          (ring_.Size() > 1 ? " (brokers tried in turn: " + ring_.All() + ")" : ""));
  started_ = true;
  network_ = std::thread([this] { Network(); });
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
  {
    // The network thread sends it out; the broker then keeps the will to
    // itself.
    std::lock_guard lock(clientMutex_);
    if (client_ != nullptr) mosquitto_disconnect(client_);
  }
  WakeNetwork();
  if (network_.joinable()) network_.join();
}

void Publisher::Failed(const std::string &why) {
  ++failures_;
  const auto now = std::chrono::steady_clock::now();
  const std::string url = ring_.Describe();
  if (!outageSaid_) {
    LogWarning("broker " + url + ": " + why + "; retrying");
    outageSaid_ = true;
    lastSaid_ = now;
  } else if (now - lastSaid_ >= kStillFailingEvery) {
    LogWarning("broker " + url + ": still failing (" + std::to_string(failures_) +
               " attempts): " + why);
    lastSaid_ = now;
  } else {
    LogDebug("broker " + url + ": " + why);
  }
}

// Not the library's own reconnecting thread: its pauses grow 1, 4, 5, 5 s,
// so a restarted broker waited up to 5 s for the next attempt, and it ends
// for good on errors it takes as fatal (a protocol error, for one).
// Here no failure ends the attempts, and every connection starts the pause
// over.
void Publisher::Network() {
  auto pause = kFirstRetry;
  while (!Leaving()) {
    mosquitto *client = nullptr;
    try {
      client = NewClient(ring_.Address());
    } catch (const std::exception &e) {
      Failed(e.what());
    }
    if (client != nullptr) {
      {
        std::lock_guard lock(clientMutex_);
        client_ = client;
        ++generation_;
      }
      const bool accepted = OneConnection(client);
      connected_ = false;
      {
        std::lock_guard lock(clientMutex_);
        client_ = nullptr;
      }
      // What it still held unacknowledged goes with it: the pump sends that
      // again from the spool on the next connection.
      mosquitto_destroy(client);
      if (accepted) pause = kFirstRetry;
    }
    // A broker that failed or was lost is tried again only after the others.
    ring_.Next();
    if (!Pause(pause)) break;
    pause = std::min(pause * 2, kLongestRetry);
  }
}

bool Publisher::OneConnection(mosquitto *client) {
  {
    std::lock_guard lock(libraryLogMutex_);
    libraryError_.clear();
  }
  const auto reason = [this](int rc) {
    std::lock_guard lock(libraryLogMutex_);
    return Words(rc) + (libraryError_.empty() ? "" : " (" + libraryError_ + ")");
  };
  // Not mosquitto_connect: it waits for the TCP handshake, over two minutes
  // for a host that never answers, and nothing can stop it meanwhile.
  const zqtool::BrokerAddress &address = ring_.Address();
  int rc = mosquitto_connect_async(client, address.host.c_str(), address.port,
                                   settings_.broker.keepaliveS);
  if (rc != MOSQ_ERR_SUCCESS) {
    Failed(reason(rc));
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + settings_.connectDeadline;
  bool accepted = false;
  std::chrono::steady_clock::time_point leaveBy{};
  for (;;) {
    rc = Turn(client, accepted);
    if (connected_ && !accepted) {
      accepted = true;
      ++connections_;
      // The library's lines tell why a connection attempt fails (TLS above
      // all); once connected, the library would format two debug lines per
      // message (sent, acknowledged) only for OnLog to drop them.
      mosquitto_log_callback_set(client, nullptr);
      if (outageSaid_)
        LogInfo("connected to " + ring_.Describe() + " again (after " + std::to_string(failures_) +
                " failed attempts)");
      else
        LogInfo("connected to " + ring_.Describe());
      outageSaid_ = false;
      failures_ = 0;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      if (accepted) {
        if (!Leaving()) {
          LogWarning("lost the broker " + ring_.Describe() + ": " + reason(rc) +
                     (ring_.Size() > 1 ? "; trying the next one" : "; reconnecting"));
          // The outage is told; the attempts that follow only say "still failing".
          outageSaid_ = true;
          lastSaid_ = std::chrono::steady_clock::now();
        }
      } else if (!Leaving()) {
        Failed(reason(rc));
      }
      return accepted;
    }
    const auto now = std::chrono::steady_clock::now();
    if (Leaving()) {
      // Let the DISCONNECT of EndNetwork go out, for a while.
      if (!connected_) return accepted;
      if (leaveBy == std::chrono::steady_clock::time_point{}) leaveBy = now + kDisconnectGrace;
      if (now >= leaveBy) return accepted;
    } else if (!accepted && now >= deadline) {
      Failed("no answer within " + std::to_string(settings_.connectDeadline.count()) + " ms");
      return false;
    }
  }
}

void Publisher::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void Publisher::OnLog(mosquitto *, void *self, int level, const char *text) {
  if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) return;
  auto *p = static_cast<Publisher *>(self);
  std::lock_guard lock(p->libraryLogMutex_);
  // TLS failures come as several lines, the most telling first.
  if (p->libraryError_.empty()) p->libraryError_ = text;
}

void Publisher::OnConnect(mosquitto *m, void *self, int rc) {
  auto *p = static_cast<Publisher *>(self);
  if (rc != 0) {
    std::lock_guard lock(p->libraryLogMutex_);
    p->libraryError_ =
        "broker refused the connection: " + std::string(mosquitto_connack_string(rc));
    return;
  }
  const PublisherSettings &s = p->settings_;
  if (!s.ownerTopic.empty())
    mosquitto_publish(m, nullptr, s.ownerTopic.c_str(), static_cast<int>(s.owner.size()),
                      s.owner.data(), 1, true);
  mosquitto_publish(m, nullptr, s.stateTopic.c_str(), 6, "online", 1, true);
  // At QoS 0: the session is clean, so a request made while this gateway is
  // away is lost either way, and a QoS 1 subscription of a clean session
  // makes a RabbitMQ cluster keep a queue on one node for it; with that node
  // dead, the other nodes refuse the subscription and close the connection,
  // and the gateway could publish nowhere.
  if (!s.replayTopic.empty()) mosquitto_subscribe(m, nullptr, s.replayTopic.c_str(), 0);
  p->connected_ = true;
  p->Wake();
}

void Publisher::OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
  auto *p = static_cast<Publisher *>(self);
  if (message == nullptr || message->topic == nullptr || !p->settings_.onReplay ||
      p->settings_.replayTopic != message->topic)
    return;
  std::string payload;
  if (message->payload != nullptr && message->payloadlen > 0)
    payload.assign(static_cast<const char *>(message->payload),
                   static_cast<std::size_t>(message->payloadlen));
  p->settings_.onReplay(payload);
  p->Wake();
}

void Publisher::OnDisconnect(mosquitto *, void *self, int) {
  static_cast<Publisher *>(self)->connected_ = false;
}

void Publisher::OnPublish(mosquitto *, void *self, int mid) {
  auto *p = static_cast<Publisher *>(self);
  bool first = false;
  {
    std::lock_guard lock(p->mutex_);
    first = p->acked_.empty();
    p->acked_.emplace_back(p->generation_.load(), mid);
    p->woken_ = true;
  }
  // The pump takes every acknowledgement waiting when it wakes; Stop waits
  // for one in particular.
  if (first || p->stopping_) p->wake_.notify_all();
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
      generation = generation_;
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
      if (connected_ && !stalled_) SendMore();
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
  std::lock_guard lock(clientMutex_);
  if (client_ == nullptr || generation_ != pumpGeneration_) return;
  // What the library queued goes out when the network thread wakes: once
  // for the batch, however it ends.
  struct WakeAtEnd {
    Publisher *p;
    bool any = false;
    ~WakeAtEnd() {
      if (any) p->WakeNetwork();
    }
  } wake{this};
  for (const Spooled &m : batch) {
    wake.any = true;
    int mid = 0;
    const int rc =
        mosquitto_publish(client_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                          m.payload.data(), m.qos, m.retain);
    if (rc == MOSQ_ERR_SUCCESS) {
      inFlight_[mid] = m.id;
      lastSent_ = m.id;
    } else if (RefusesTheMessage(rc)) {
      LogWarning("message on " + m.topic + " cannot be sent (" + Words(rc) +
                 "): kept in the spool's dead letters");
      spool_.DeadLetter(m.id, Words(rc));
      lastSent_ = m.id;
    } else {
      // Not handed over: it goes out on the next connection. Until then the
      // pump fetches nothing more (a fetch per turn that sends nothing
      // would read the spool over and over).
      LogDebug("publish deferred: " + Words(rc));
      stalled_ = true;
      return;
    }
  }
}

std::int64_t Publisher::InFlight() const { return inFlightCount_; }

void Publisher::PublishNow(const std::string &topic, const std::string &payload, int qos,
                           bool retain) {
  std::lock_guard lock(clientMutex_);
  if (!connected_ || client_ == nullptr) return;
  mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), qos, retain);
  WakeNetwork();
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
  if (!started_) return;
  // The pump ends first, so that every acknowledgement from here on stays in
  // acked_ where the wait below can see it.
  stopping_ = true;
  Wake();
  if (pump_.joinable()) pump_.join();
  int mid = 0;
  std::uint64_t generation = 0;
  bool sent = false;
  {
    std::lock_guard lock(clientMutex_);
    generation = generation_;
    sent = connected_ && client_ != nullptr &&
           mosquitto_publish(client_, &mid, settings_.stateTopic.c_str(), 7, "offline", 1, true) ==
               MOSQ_ERR_SUCCESS;
  }
  WakeNetwork();
  if (sent) {
    const std::pair<std::uint64_t, int> offline{generation, mid};
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [&] {
      return !connected_ || std::find(acked_.begin(), acked_.end(), offline) != acked_.end();
    });
  }
  EndNetwork();
  started_ = false;
  connected_ = false;
}

} // namespace zqgate
