// A libmosquitto client set up for one broker: its identity, its will, its
// credentials and TLS. Shared by the session (tools/common's MqttSession)
// and by the one-off clients zqgate makes to look at the broker first.
#pragma once

#include <zqtool/broker_urls.h>

#include <optional>
#include <string>

struct mosquitto;

namespace zqtool {

struct MqttClientSettings {
  std::string clientId;
  // false: a persistent session, whose subscriptions and queue the broker
  // keeps while the client is away (under the same client ID).
  bool cleanSession = true;
  // MQTT_PROTOCOL_V31 (3) or MQTT_PROTOCOL_V311 (4); 0 keeps the library's
  // default (3.1).
  int protocolVersion = 0;
  // Published by the broker when the connection ends without a DISCONNECT;
  // none when willTopic is empty.
  std::string willTopic;
  std::string willPayload;
  int willQos = 1;
  bool willRetain = true;
  // No credentials when username is empty. A password that is set goes with
  // the user name even when it is empty; one that is not set is left out.
  std::string username;
  std::optional<std::string> password;
  // For mqtts:// brokers: the CA file, or the system's certificates when it
  // is empty; a client certificate when certFile is set.
  std::string caFile, certFile, keyFile;
  // Starts the words of a setting the library refuses ("mqtt: ", "broker: "),
  // so that the program's complaint says where it comes from.
  std::string errorPrefix;
};

// The words for a libmosquitto result code (errno's when it says ERRNO).
std::string MqttErrorWords(int rc);

// A new client for address with every setting applied; userdata goes to its
// callbacks. Throws std::runtime_error naming the setting the library
// refused (a TLS file it cannot read, for one).
mosquitto *NewMqttClient(const MqttClientSettings &settings, const BrokerAddress &address,
                         void *userdata);

} // namespace zqtool
