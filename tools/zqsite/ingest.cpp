/*
 * Keeps one MQTT client connected to the broker and passes each message on to the site. The
 * constructor splits the URL and sets up the client; Start connects and starts the library's
 * thread, which runs the callbacks and reconnects after a loss. OnConnect subscribes, and
 * OnMessage copies topic and payload into an Inbound for Site::Post. The callbacks get the object
 * as a plain pointer, so it must stay in place until Stop has ended that thread.
 */
#include "ingest.h"

#include "site_log.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zqsite {

// Returns the reason for a failure, or empty on success. An empty file is no failure and leaves
// the output empty; a carriage return from a Windows line ending is cut off.
std::string ReadFirstLine(const std::string &path, std::string &out) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path + ": " + std::strerror(errno);
  std::getline(in, out);
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return {};
}

Ingest::Ingest(const BrokerSettings &broker, const std::string &password, Site &site)
    : broker_(broker), site_(site) {
  // A function's static, so the library is initialised once per process however many objects are
  // made.
  static const int init = mosquitto_lib_init();
  (void)init;
  const bool tls = broker.url.rfind("mqtts://", 0) == 0;
  std::string rest = broker.url.substr(tls ? 8 : 7);
  port_ = tls ? 8883 : 1883;
  if (const auto colon = rest.rfind(':');
      colon != std::string::npos && rest.find(']') == std::string::npos) {
    port_ = std::atoi(rest.c_str() + colon + 1);
    rest.resize(colon);
  }
  host_ = rest;
  // Persistent session: subscriptions and unacknowledged messages survive
  // a restart of zqsite on the broker.
  mosq_ = mosquitto_new(broker.clientId.c_str(), false, this);
  if (mosq_ == nullptr) throw std::runtime_error("broker: cannot create the MQTT client");
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, &Ingest::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &Ingest::OnDisconnect);
  mosquitto_message_callback_set(mosq_, &Ingest::OnMessage);
  // Waits 1 second before reconnecting, growing with each failure up to 10.
  mosquitto_reconnect_delay_set(mosq_, 1, 10, true);
  if (!broker.username.empty())
    mosquitto_username_pw_set(mosq_, broker.username.c_str(), password.c_str());
  if (tls) {
    // Without a CA file of its own the broker is checked against the system's certificates; the
    // library needs one of the two.
    const int rc = mosquitto_tls_set(mosq_, broker.caFile.empty() ? nullptr : broker.caFile.c_str(),
                                     broker.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr,
                                     nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      throw std::runtime_error(std::string("broker: TLS: ") + mosquitto_strerror(rc));
  }
}

Ingest::~Ingest() {
  // The thread must have ended before the client it uses is destroyed.
  Stop();
  mosquitto_destroy(mosq_);
}

void Ingest::Start() {
  const int rc = mosquitto_connect_async(mosq_, host_.c_str(), port_, broker_.keepaliveS);
  // A system error, such as a broker that cannot be reached yet, is only logged and the loop still
  // starts. Other codes throw.
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO)
    throw std::runtime_error(std::string("broker: ") + mosquitto_strerror(rc));
  if (rc == MOSQ_ERR_ERRNO)
    LogWarning("broker " + broker_.url + ": " + std::strerror(errno) + " (trying again)");
  mosquitto_loop_start(mosq_);
  started_ = true;
}

void Ingest::Stop() {
  if (!started_) return;
  // Cleared first, so a second call, such as the destructor's, returns at once.
  started_ = false;
  // Has to come before the loop stop, which, when not forced, waits until the thread ends by
  // itself after a disconnect.
  mosquitto_disconnect(mosq_);
  // Not forced: a forced stop cancels the loop thread, and a cancellation
  // that unwinds through our C++ callbacks ends the process.
  mosquitto_loop_stop(mosq_, false);
}

void Ingest::OnConnect(mosquitto *m, void *self, int rc) {
  auto *in = static_cast<Ingest *>(self);
  if (rc != 0) {
    LogWarning("broker " + in->broker_.url + ": " + mosquitto_connack_string(rc));
    return;
  }
  in->connected_ = true;
  LogInfo("broker " + in->broker_.url + ": connected as " + in->broker_.clientId);
  // Runs after each successful connect, so the subscriptions are there even when the broker has
  // lost the session.
  const std::string base = in->broker_.base;
  for (const std::string &filter : {base + "/+/readers/+/reads", base + "/+/readers/+/availability",
                                    base + "/+/readers/+/status", base + "/+/bridge/state"})
    mosquitto_subscribe(m, nullptr, filter.c_str(), 1);
}

void Ingest::OnDisconnect(mosquitto *, void *self, int rc) {
  auto *in = static_cast<Ingest *>(self);
  in->connected_ = false;
  // A zero means that we asked for the disconnect ourselves.
  if (rc != 0) LogWarning("broker " + in->broker_.url + ": connection lost (trying again)");
}

void Ingest::OnMessage(mosquitto *, void *self, const mosquitto_message *msg) {
  auto *in = static_cast<Ingest *>(self);
  if (msg == nullptr || msg->topic == nullptr) return;
  Inbound m;
  m.topic = msg->topic;
  // The library frees the message after the callback, hence the copy. A message without payload is
  // still posted, with an empty one.
  if (msg->payload != nullptr && msg->payloadlen > 0)
    m.payload.assign(static_cast<const char *>(msg->payload),
                     static_cast<std::size_t>(msg->payloadlen));
  in->site_.Post(std::move(m));
}

} // namespace zqsite
