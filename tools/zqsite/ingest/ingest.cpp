#include "ingest/ingest.h"

#include "site_log.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zqsite {

namespace {

// The pauses the library's own reconnecting used here before: 1 s, doubling
// to 10 s.
constexpr auto kFirstRetry = std::chrono::milliseconds(1000);
constexpr auto kLongestRetry = std::chrono::milliseconds(10000);
// A broker that takes the TCP connection but never answers must not hold
// zqsite away from the others.
constexpr auto kConnectDeadline = std::chrono::seconds(10);
// How late a turn of the loop sees that it must leave.
constexpr int kLoopWaitMs = 100;
constexpr auto kStillFailingEvery = std::chrono::seconds(60);

std::string Words(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
}

zqtool::BrokerRing RingOf(const std::vector<std::string> &urls) {
  try {
    return zqtool::BrokerRing(urls);
  } catch (const std::invalid_argument &e) {
    throw std::runtime_error(std::string("broker URLs: ") + e.what());
  }
}

} // namespace

std::string ReadFirstLine(const std::string &path, std::string &out) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path + ": " + std::strerror(errno);
  std::getline(in, out);
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return {};
}

Ingest::Ingest(const BrokerSettings &broker, const std::string &password, Site &site)
    : broker_(broker), password_(password), site_(site), ring_(RingOf(broker.urls)) {
  static const int init = mosquitto_lib_init();
  (void)init;
  // Every broker's settings once here, so that a bad one stops the start.
  for (const auto &address : ring_.Addresses())
    mosquitto_destroy(NewClient(address));
}

Ingest::~Ingest() { Stop(); }

mosquitto *Ingest::NewClient(const zqtool::BrokerAddress &address) {
  // Persistent session under a fixed client ID: subscriptions and
  // unacknowledged messages survive a restart of zqsite, and a move to
  // another node of the same cluster.
  mosquitto *m = mosquitto_new(broker_.clientId.c_str(), false, this);
  if (m == nullptr) throw std::runtime_error("broker: cannot create the MQTT client");
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(m, &Ingest::OnConnect);
  mosquitto_message_callback_set(m, &Ingest::OnMessage);
  if (!broker_.username.empty())
    mosquitto_username_pw_set(m, broker_.username.c_str(), password_.c_str());
  if (address.tls) {
    const int rc = mosquitto_tls_set(m, broker_.caFile.empty() ? nullptr : broker_.caFile.c_str(),
                                     broker_.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr,
                                     nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(m);
      throw std::runtime_error(std::string("broker: TLS: ") + mosquitto_strerror(rc));
    }
  }
  return m;
}

void Ingest::Start() {
  if (network_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    leaving_ = false;
  }
  if (ring_.Size() > 1) LogInfo("brokers, tried in turn: " + ring_.All());
  network_ = std::thread([this] { Network(); });
}

void Ingest::Stop() {
  if (!network_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    leaving_ = true;
  }
  wake_.notify_all();
  network_.join();
  connected_ = false;
}

bool Ingest::Leaving() {
  std::lock_guard lock(mutex_);
  return leaving_;
}

bool Ingest::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return leaving_; });
}

void Ingest::Failed(const std::string &why) {
  const auto now = std::chrono::steady_clock::now();
  const std::string next = ring_.Size() > 1 ? " (trying the next broker)" : " (trying again)";
  if (!outageSaid_ || now - lastSaid_ >= kStillFailingEvery) {
    LogWarning("broker " + ring_.Describe() + ": " + why + next);
    outageSaid_ = true;
    lastSaid_ = now;
  } else {
    LogDebug("broker " + ring_.Describe() + ": " + why + next);
  }
}

void Ingest::Network() {
  auto pause = kFirstRetry;
  while (!Leaving()) {
    mosquitto *client = nullptr;
    try {
      client = NewClient(ring_.Address());
    } catch (const std::exception &e) {
      Failed(e.what());
    }
    if (client != nullptr) {
      const bool accepted = OneConnection(client);
      connected_ = false;
      mosquitto_destroy(client);
      if (accepted) pause = kFirstRetry;
    }
    if (Leaving()) break;
    // A broker that failed or was lost is tried again only after the others.
    ring_.Next();
    if (!Pause(pause)) break;
    pause = std::min(pause * 2, kLongestRetry);
  }
}

bool Ingest::OneConnection(mosquitto *client) {
  const zqtool::BrokerAddress &address = ring_.Address();
  // Not mosquitto_connect: a host that never answers would hold it for
  // minutes, and Stop with it.
  int rc = mosquitto_connect_async(client, address.host.c_str(), address.port, broker_.keepaliveS);
  if (rc != MOSQ_ERR_SUCCESS) {
    Failed(Words(rc));
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectDeadline;
  bool accepted = false;
  for (;;) {
    rc = mosquitto_loop(client, kLoopWaitMs, 1);
    if (connected_ && !accepted) {
      accepted = true;
      outageSaid_ = false;
      LogInfo("broker " + ring_.Describe() + ": connected as " + broker_.clientId);
    }
    if (Leaving()) {
      if (accepted && rc == MOSQ_ERR_SUCCESS) {
        mosquitto_disconnect(client);
        mosquitto_loop(client, kLoopWaitMs, 1);
      }
      return accepted;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      if (accepted) {
        LogWarning("broker " + ring_.Describe() + ": connection lost (" + Words(rc) + ")" +
                   (ring_.Size() > 1 ? "; trying the next broker" : "; trying again"));
        outageSaid_ = true;
        lastSaid_ = std::chrono::steady_clock::now();
      } else {
        Failed(Words(rc));
      }
      return accepted;
    }
    if (!accepted && std::chrono::steady_clock::now() >= deadline) {
      Failed("no answer within " + std::to_string(kConnectDeadline.count()) + " s");
      return false;
    }
  }
}

void Ingest::OnConnect(mosquitto *m, void *self, int rc) {
  auto *in = static_cast<Ingest *>(self);
  if (rc != 0) {
    in->Failed(std::string("refused: ") + mosquitto_connack_string(rc));
    return;
  }
  in->connected_ = true;
  const std::string base = in->broker_.base;
  for (const std::string &filter : {base + "/+/readers/+/reads", base + "/+/readers/+/availability",
                                    base + "/+/readers/+/status", base + "/+/bridge/state"})
    mosquitto_subscribe(m, nullptr, filter.c_str(), 1);
  // The library acknowledges a message as it arrives, before the pass
  // holding it is committed: after a start or a takeover, the gateways send
  // again what came after the marks committed last (they keep what they
  // sent for a while). Asked once per activation; a gateway that is away
  // then leaves a gap that the sequencer gives up on in time.
  for (const auto &[key, seq] : in->site_.TakeReplayRequests()) {
    const std::string topic = base + "/" + key.first + "/replay";
    const std::string request = nlohmann::json{{"epoch", key.second}, {"after", seq}}.dump();
    const int sent = mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(request.size()),
                                       request.data(), 1, false);
    if (sent != MOSQ_ERR_SUCCESS)
      LogWarning(topic + ": replay request not sent: " + Words(sent));
    else
      LogInfo("asked " + key.first + " to send again its reads of epoch " +
              (key.second.empty() ? "(none)" : key.second) + " after " + std::to_string(seq));
  }
}

void Ingest::OnMessage(mosquitto *, void *self, const mosquitto_message *msg) {
  auto *in = static_cast<Ingest *>(self);
  if (msg == nullptr || msg->topic == nullptr) return;
  Inbound m;
  m.topic = msg->topic;
  if (msg->payload != nullptr && msg->payloadlen > 0)
    m.payload.assign(static_cast<const char *>(msg->payload),
                     static_cast<std::size_t>(msg->payloadlen));
  in->site_.Post(std::move(m));
}

} // namespace zqsite
