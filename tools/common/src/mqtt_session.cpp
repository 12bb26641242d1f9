#include <zqtool/mqtt_session.h>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zqtool {

namespace {

// How long one turn of the loop may wait for the socket: bounds how late the
// network thread sees that it must leave.
constexpr int kLoopWaitMs = 100;
// How long a stop waits for its DISCONNECT to go out.
constexpr auto kDisconnectGrace = std::chrono::seconds(1);

BrokerRing RingOf(const MqttSessionSettings &s) {
  try {
    return BrokerRing(s.urls);
  } catch (const std::invalid_argument &e) {
    throw std::runtime_error(s.client.errorPrefix + "broker URLs: " + e.what());
  }
}

void CheckVoice(const MqttSessionVoice &v) {
  if (!v.warning || !v.info || !v.debug || !v.failed || !v.connected || !v.lost || !v.noAnswer ||
      !v.refused)
    throw std::invalid_argument("MqttSession: the voice needs every one of its lines");
}

} // namespace

MqttSession::MqttSession(MqttSessionSettings settings, MqttSessionVoice voice,
                         MqttSessionHooks hooks)
    : settings_(std::move(settings)), voice_(std::move(voice)), hooks_(std::move(hooks)),
      ring_(RingOf(settings_)) {
  CheckVoice(voice_);
  if (settings_.publishFromOtherThreads) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
      throw std::runtime_error(settings_.client.errorPrefix + "eventfd: " + std::strerror(errno));
  }
  try {
    for (const BrokerAddress &address : ring_.Addresses())
      mosquitto_destroy(NewClient(address));
  } catch (...) {
    if (wakeFd_ >= 0) close(wakeFd_);
    throw;
  }
}

MqttSession::~MqttSession() {
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

mosquitto *MqttSession::NewClient(const BrokerAddress &address) {
  mosquitto *m = NewMqttClient(settings_.client, address, this);
  mosquitto_connect_callback_set(m, &MqttSession::OnConnect);
  mosquitto_disconnect_callback_set(m, &MqttSession::OnDisconnect);
  mosquitto_message_callback_set(m, &MqttSession::OnMessage);
  if (hooks_.onPublished) mosquitto_publish_callback_set(m, &MqttSession::OnPublish);
  if (settings_.detailedReasons) mosquitto_log_callback_set(m, &MqttSession::OnLog);
  if (settings_.maxInflight > 0)
    mosquitto_max_inflight_messages_set(m, static_cast<unsigned>(settings_.maxInflight));
  if (settings_.publishFromOtherThreads) mosquitto_threaded_set(m, true);
  return m;
}

void MqttSession::Start() {
  if (network_.joinable()) return;
  {
    std::lock_guard lock(leaveMutex_);
    leaving_ = false;
  }
  network_ = std::thread([this] { Network(); });
}

void MqttSession::Stop() {
  if (!network_.joinable()) return;
  {
    std::lock_guard lock(leaveMutex_);
    leaving_ = true;
  }
  leaveWake_.notify_all();
  WakeNetwork();
  network_.join();
  connected_ = false;
}

void MqttSession::WakeNetwork() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  // Full (it never is in practice) means a wake-up is pending anyway.
  (void)!write(wakeFd_, &one, sizeof one);
}

bool MqttSession::Leaving() {
  std::lock_guard lock(leaveMutex_);
  return leaving_;
}

bool MqttSession::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(leaveMutex_);
  return !leaveWake_.wait_for(lock, d, [this] { return leaving_; });
}

void MqttSession::Failed(const std::string &why) {
  ++failures_;
  const auto now = std::chrono::steady_clock::now();
  MqttFailure f{ring_.Describe(), ring_.Size() > 1, why, OutageStage::Between, failures_};
  if (!outageTold_)
    f.stage = OutageStage::First;
  else if (now - lastTold_ >= settings_.remindEvery)
    f.stage = OutageStage::Reminder;
  if (f.stage != OutageStage::Between) {
    outageTold_ = true;
    lastTold_ = now;
  }
  const auto &log = f.stage == OutageStage::Between ? voice_.debug : voice_.warning;
  log(voice_.failed(f));
}

std::string MqttSession::Reason(int rc) {
  if (!settings_.detailedReasons) return MqttErrorWords(rc);
  std::lock_guard lock(detailMutex_);
  return MqttErrorWords(rc) + (detail_.empty() ? "" : " (" + detail_ + ")");
}

// Not the library's own reconnecting thread: its pauses are its own (1, 4,
// 5, 5 s), it stays with one broker, and it ends for good on errors it takes
// as fatal (a protocol error, for one). Here no failure ends the attempts.
void MqttSession::Network() {
  auto pause = settings_.firstPause;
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
      mosquitto_destroy(client);
      if (accepted) pause = settings_.firstPause;
    }
    // A session started again goes back to the broker it left.
    if (Leaving()) break;
    // A broker that failed or was lost is tried again only after the others.
    ring_.Next();
    if (!Pause(pause)) break;
    pause = std::min(pause * 2, settings_.longestPause);
  }
}

int MqttSession::Turn(mosquitto *client, bool accepted) {
  // Until the broker accepted the connection (the TCP and TLS handshakes),
  // the library's own turn: it knows the states of a handshake.
  if (!accepted || !settings_.publishFromOtherThreads)
    return mosquitto_loop(client, kLoopWaitMs, 1);
  // Then a turn of our own. The library's wakes its thread once per message
  // published from another thread (a byte on a socket pair, read back one
  // per turn): with 2,000 messages a second that was a select, a read and a
  // thread switch per message. Here the publisher wakes this thread once per
  // batch, and the batch goes out in one pass.
  const int sock = mosquitto_socket(client);
  if (sock < 0) return MOSQ_ERR_NO_CONN;
  pollfd fds[2] = {
      {sock, static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0},
      {wakeFd_, POLLIN, 0}};
  if (poll(fds, 2, kLoopWaitMs) < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!read(wakeFd_, &count, sizeof count);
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

void MqttSession::Accepted(mosquitto *client) {
  ++connections_;
  // The library's lines tell why an attempt fails (TLS above all); once
  // connected, it would format two debug lines per message (sent,
  // acknowledged) only for OnLog to drop them.
  if (settings_.detailedReasons) mosquitto_log_callback_set(client, nullptr);
  voice_.info(voice_.connected(ring_.Describe(), outageTold_, failures_));
  outageTold_ = false;
  failures_ = 0;
}

bool MqttSession::OneConnection(mosquitto *client) {
  {
    std::lock_guard lock(detailMutex_);
    detail_.clear();
  }
  // Not mosquitto_connect: it waits for the TCP handshake, over two minutes
  // for a host that never answers, and nothing can stop it meanwhile.
  const BrokerAddress &address = ring_.Address();
  int rc =
      mosquitto_connect_async(client, address.host.c_str(), address.port, settings_.keepaliveS);
  if (rc != MOSQ_ERR_SUCCESS) {
    Failed(Reason(rc));
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + settings_.connectDeadline;
  bool accepted = false;
  bool goodbyeSent = false;
  std::chrono::steady_clock::time_point leaveBy{};
  for (;;) {
    rc = Turn(client, accepted);
    if (connected_ && !accepted) {
      accepted = true;
      Accepted(client);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      if (Leaving()) return accepted;
      if (accepted) {
        voice_.warning(voice_.lost(ring_.Describe(), ring_.Size() > 1, Reason(rc)));
        // The outage is told; the attempts that follow say it only as
        // reminders.
        outageTold_ = true;
        lastTold_ = std::chrono::steady_clock::now();
      } else {
        Failed(Reason(rc));
      }
      return accepted;
    }
    const auto now = std::chrono::steady_clock::now();
    if (Leaving()) {
      if (!connected_) return accepted;
      // Said from here, the network thread, whatever the threading: the
      // DISCONNECT goes out on the next turn, and the broker keeps the will
      // to itself.
      if (!goodbyeSent) {
        goodbyeSent = true;
        leaveBy = now + kDisconnectGrace;
        mosquitto_disconnect(client);
      }
      if (now >= leaveBy) return accepted;
    } else if (!accepted && now >= deadline) {
      Failed(voice_.noAnswer(settings_.connectDeadline));
      return false;
    }
  }
}

void MqttSession::OnLog(mosquitto *, void *self, int level, const char *text) {
  if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) return;
  auto *s = static_cast<MqttSession *>(self);
  std::lock_guard lock(s->detailMutex_);
  // TLS failures come as several lines, the most telling first.
  if (s->detail_.empty()) s->detail_ = text;
}

void MqttSession::OnConnect(mosquitto *m, void *self, int rc) {
  auto *s = static_cast<MqttSession *>(self);
  if (rc != 0) {
    const std::string refusal = s->voice_.refused(mosquitto_connack_string(rc));
    if (s->settings_.detailedReasons) {
      std::lock_guard lock(s->detailMutex_);
      s->detail_ = refusal;
    } else {
      s->Failed(refusal);
    }
    return;
  }
  if (s->hooks_.onConnect) s->hooks_.onConnect(m);
  s->connected_ = true;
  if (s->hooks_.onConnected) s->hooks_.onConnected();
}

void MqttSession::OnDisconnect(mosquitto *, void *self, int) {
  static_cast<MqttSession *>(self)->connected_ = false;
}

void MqttSession::OnPublish(mosquitto *, void *self, int mid) {
  auto *s = static_cast<MqttSession *>(self);
  s->hooks_.onPublished(s->generation_.load(), mid);
}

void MqttSession::OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
  auto *s = static_cast<MqttSession *>(self);
  if (message == nullptr || message->topic == nullptr || !s->hooks_.onMessage) return;
  std::string payload;
  if (message->payload != nullptr && message->payloadlen > 0)
    payload.assign(static_cast<const char *>(message->payload),
                   static_cast<std::size_t>(message->payloadlen));
  s->hooks_.onMessage(message->topic, std::move(payload));
}

} // namespace zqtool
