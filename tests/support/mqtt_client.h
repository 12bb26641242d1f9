// A small MQTT client for tests (libmosquitto): subscribes, records every
// message, and waits for what a test expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace zqtest {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::chrono::steady_clock::time_point arrived{}; // when the callback got it
};

struct MqttClientOptions {
  std::string clientId;    // empty: a random one, clean session
  bool persistent = false; // keep the session (and its queue) on the broker
  std::string username, password;
  std::string caFile; // for mqtts://
};

class MqttClient {
public:
  // Connects and subscribes to each filter with QoS 1 (again after every
  // reconnection). Throws std::runtime_error if not subscribed within 10 s.
  MqttClient(const std::string &url, std::vector<std::string> filters,
             MqttClientOptions options = {});
  ~MqttClient();
  MqttClient(const MqttClient &) = delete;
  MqttClient &operator=(const MqttClient &) = delete;

  std::vector<MqttMessage> Messages() const;
  std::vector<MqttMessage> On(const std::string &topic) const;
  // How many messages on topic had exactly payload.
  std::size_t Count(const std::string &topic, const std::string &payload) const;
  // Waits until pred holds for the messages so far; false on time-out.
  bool WaitFor(const std::function<bool(const std::vector<MqttMessage> &)> &pred,
               std::chrono::milliseconds limit);
  // Waits for a message on topic (optionally with a payload containing
  // text) and returns the first such.
  std::optional<MqttMessage> WaitOn(const std::string &topic, const std::string &containing,
                                    std::chrono::milliseconds limit);
  void Publish(const std::string &topic, const std::string &payload, bool retain);

private:
  static void OnConnect(mosquitto *, void *, int);
  static void OnSubscribe(mosquitto *, void *, int, int, const int *);
  static void OnMessage(mosquitto *, void *, const mosquitto_message *);

  mosquitto *mosq_ = nullptr;
  std::vector<std::string> filters_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MqttMessage> messages_;
  int subscribed_ = 0;
};

} // namespace zqtest
