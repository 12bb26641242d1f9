#include "ingest/ingest.h"

#include "site_log.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zqsite {

namespace {

// The pauses the library's own reconnecting used here before: 1 s, doubling
// to 10 s.
constexpr auto kFirstRetry = std::chrono::milliseconds(1000);
constexpr auto kLongestRetry = std::chrono::milliseconds(10000);
// A broker that takes the TCP connection but never answers must not hold
// zqsite away from the others.
constexpr auto kConnectDeadline = std::chrono::seconds(10);
constexpr auto kStillFailingEvery = std::chrono::seconds(60);

zqtool::MqttSessionSettings IngestSessionSettings(const BrokerSettings &broker,
                                                  const std::string &password) {
  zqtool::MqttSessionSettings s;
  s.urls = broker.urls;
  // Persistent session under a fixed client ID: subscriptions and
  // unacknowledged messages survive a restart of zqsite, and a move to
  // another node of the same cluster.
  s.client.clientId = broker.clientId;
  s.client.cleanSession = false;
  s.client.protocolVersion = MQTT_PROTOCOL_V311;
  s.client.username = broker.username;
  s.client.password = password;
  s.client.caFile = broker.caFile;
  s.client.errorPrefix = "broker: ";
  s.keepaliveS = broker.keepaliveS;
  s.connectDeadline = kConnectDeadline;
  s.firstPause = kFirstRetry;
  s.longestPause = kLongestRetry;
  s.remindEvery = kStillFailingEvery;
  return s;
}

// The site's lines about its broker, as its operators know them.
zqtool::MqttSessionVoice IngestVoice(const std::string &clientId) {
  zqtool::MqttSessionVoice v;
  v.warning = LogWarning;
  v.info = LogInfo;
  v.debug = LogDebug;
  v.failed = [](const zqtool::MqttFailure &f) {
    return "broker " + f.broker + ": " + f.why +
           (f.severalBrokers ? " (trying the next broker)" : " (trying again)");
  };
  v.connected = [clientId](const std::string &broker, bool, std::int64_t) {
    return "broker " + broker + ": connected as " + clientId;
  };
  v.lost = [](const std::string &broker, bool several, const std::string &why) {
    return "broker " + broker + ": connection lost (" + why + ")" +
           (several ? "; trying the next broker" : "; trying again");
  };
  v.noAnswer = [](std::chrono::milliseconds deadline) {
    return "no answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()) +
           " s";
  };
  v.refused = [](const std::string &connack) { return "refused: " + connack; };
  return v;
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
    : broker_(broker), site_(site),
      session_(IngestSessionSettings(broker, password), IngestVoice(broker.clientId),
               {.onConnect = [this](mosquitto *client) { Subscribe(client); },
                .onMessage =
                    [this](const std::string &topic, std::string payload) {
                      site_.Post(Inbound{topic, std::move(payload)});
                    }}) {}

Ingest::~Ingest() { Stop(); }

void Ingest::Start() {
  if (session_.Running()) return;
  const zqtool::BrokerRing &ring = session_.Brokers();
  if (ring.Size() > 1) LogInfo("brokers, tried in turn: " + ring.All());
  session_.Start();
}

void Ingest::Stop() { session_.Stop(); }

void Ingest::Subscribe(mosquitto *client) {
  const std::string &base = broker_.base;
  for (const std::string &filter : {base + "/+/readers/+/reads", base + "/+/readers/+/availability",
                                    base + "/+/readers/+/status", base + "/+/bridge/state"})
    mosquitto_subscribe(client, nullptr, filter.c_str(), 1);
  // The library acknowledges a message as it arrives, before the pass
  // holding it is committed: after a start or a takeover, the gateways send
  // again what came after the marks committed last (they keep what they
  // sent for a while). Asked once per activation; a gateway that is away
  // then leaves a gap that the sequencer gives up on in time.
  for (const auto &[key, seq] : site_.TakeReplayRequests()) {
    const std::string topic = base + "/" + key.first + "/replay";
    const std::string request = nlohmann::json{{"epoch", key.second}, {"after", seq}}.dump();
    const int sent = mosquitto_publish(client, nullptr, topic.c_str(),
                                       static_cast<int>(request.size()), request.data(), 1, false);
    if (sent != MOSQ_ERR_SUCCESS)
      LogWarning(topic + ": replay request not sent: " + zqtool::MqttErrorWords(sent));
    else
      LogInfo("asked " + key.first + " to send again its reads of epoch " +
              (key.second.empty() ? "(none)" : key.second) + " after " + std::to_string(seq));
  }
}

} // namespace zqsite
