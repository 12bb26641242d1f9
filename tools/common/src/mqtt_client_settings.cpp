/*
 * Builds a libmosquitto client for one broker and hands it over configured but not yet connected.
 * The library is initialised first, then the settings are applied in a fixed order up to the first
 * one refused. A refusal destroys the client and throws the reason behind the caller's prefix;
 * otherwise the caller owns the pointer.
 */
#include <zqtool/mqtt_client_settings.h>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zqtool {

namespace {

void InitLibrary() {
  // A static local is initialised once even when several threads arrive together, so later calls
  // cost nothing.
  static const int once = mosquitto_lib_init();
  (void)once;
}

// The first setting the library refuses, in words; empty when it took all.
std::string Refusal(mosquitto *m, const MqttClientSettings &s, const BrokerAddress &address) {
  int rc = MOSQ_ERR_SUCCESS;
  if (s.protocolVersion != 0) {
    rc = mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, s.protocolVersion);
    if (rc != MOSQ_ERR_SUCCESS) return "protocol version: " + MqttErrorWords(rc);
  }
  if (!s.willTopic.empty()) {
    // The length is passed separately, so a payload may contain zero bytes.
    rc = mosquitto_will_set(m, s.willTopic.c_str(), static_cast<int>(s.willPayload.size()),
                            s.willPayload.data(), s.willQos, s.willRetain);
    if (rc != MOSQ_ERR_SUCCESS) return "will: " + MqttErrorWords(rc);
  }
  if (!s.username.empty()) {
    rc = mosquitto_username_pw_set(m, s.username.c_str(),
                                   s.password ? s.password->c_str() : nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return "user name: " + MqttErrorWords(rc);
  }
  if (address.tls) {
    // Without a CA file of its own, the client trusts what the system does.
    rc = mosquitto_tls_set(m, s.caFile.empty() ? nullptr : s.caFile.c_str(),
                           s.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                           s.certFile.empty() ? nullptr : s.certFile.c_str(),
                           s.keyFile.empty() ? nullptr : s.keyFile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return "TLS files: " + MqttErrorWords(rc);
  }
  return {};
}

} // namespace

// For MOSQ_ERR_ERRNO the words come from errno, so call this right after the failing call, before
// another one overwrites it.
std::string MqttErrorWords(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc);
}

mosquitto *NewMqttClient(const MqttClientSettings &settings, const BrokerAddress &address,
                         void *userdata) {
  InitLibrary();
  mosquitto *m = mosquitto_new(settings.clientId.c_str(), settings.cleanSession, userdata);
  if (m == nullptr) throw std::runtime_error(settings.errorPrefix + "cannot create a client");
  if (std::string why = Refusal(m, settings, address); !why.empty()) {
    // The reason is a string of its own, so it outlives the client destroyed here.
    mosquitto_destroy(m);
    throw std::runtime_error(settings.errorPrefix + why);
  }
  return m;
}

} // namespace zqtool
