/*
 * Subscribes to the filters and records messages in libmosquitto callbacks, which run on the
 * library's network thread while the test queries from its own. mutex_ guards messages_ and
 * subscribed_, and changed_ wakes waiters after each change. Queries return copies of the record,
 * which only grows.
 */
#include "mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>

namespace zqtest {

MqttClient::MqttClient(const std::string &url, std::vector<std::string> filters,
                       MqttClientOptions options)
    : filters_(std::move(filters)) {
  // A static initialiser runs once per process, even with several clients made at the same time.
  static const int init = mosquitto_lib_init();
  (void)init;
  const bool tls = url.rfind("mqtts://", 0) == 0;
  const std::string rest = url.substr(tls ? 8 : 7);
  const std::string host = rest.substr(0, rest.rfind(':'));
  const int port = std::stoi(rest.substr(rest.rfind(':') + 1));
  const bool named = !options.clientId.empty();
  // this comes back to the callbacks as self. libmosquitto makes up an id for null only with a
  // clean session, so a persistent client needs a clientId.
  mosq_ = mosquitto_new(named ? options.clientId.c_str() : nullptr, !options.persistent, this);
  if (mosq_ == nullptr) throw std::runtime_error("test client: mosquitto_new failed");
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, &MqttClient::OnConnect);
  mosquitto_subscribe_callback_set(mosq_, &MqttClient::OnSubscribe);
  mosquitto_message_callback_set(mosq_, &MqttClient::OnMessage);
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (!options.username.empty())
    mosquitto_username_pw_set(mosq_, options.username.c_str(), options.password.c_str());
  if (tls) mosquitto_tls_set(mosq_, options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
  // Only prepares the connection; the network thread carries it out, so callbacks, login and TLS
  // have to be set before the loop starts.
  mosquitto_connect_async(mosq_, host.c_str(), port, 30);
  mosquitto_loop_start(mosq_);
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return subscribed_ > 0; })) {
    // Stopping the loop joins the network thread, which may be waiting for mutex_ in a callback,
    // so the lock goes first. The destructor does not run after a throw here, hence the full
    // teardown.
    lock.unlock();
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
    throw std::runtime_error("test client: not subscribed at " + url);
  }
}

MqttClient::~MqttClient() {
  mosquitto_disconnect(mosq_);
  // The network thread has to end before the client and the members its callbacks use go away.
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

void MqttClient::OnConnect(mosquitto *m, void *self, int rc) {
  auto *c = static_cast<MqttClient *>(self);
  if (rc != 0) return;
  // Subscribing here rather than in the constructor covers reconnections: a broker forgets a clean
  // session's subscriptions when the connection drops.
  for (const auto &f : c->filters_)
    mosquitto_subscribe(m, nullptr, f.c_str(), 1);
}

void MqttClient::OnSubscribe(mosquitto *, void *self, int, int, const int *) {
  auto *c = static_cast<MqttClient *>(self);
  {
    std::lock_guard lock(c->mutex_);
    ++c->subscribed_;
  }
  c->changed_.notify_all();
}

void MqttClient::OnMessage(mosquitto *, void *self, const mosquitto_message *m) {
  auto *c = static_cast<MqttClient *>(self);
  // Copied because the library frees the message once the callback returns.
  MqttMessage msg{
      m->topic,
      std::string(static_cast<const char *>(m->payload), static_cast<std::size_t>(m->payloadlen)),
      m->retain, std::chrono::steady_clock::now()};
  {
    std::lock_guard lock(c->mutex_);
    c->messages_.push_back(std::move(msg));
  }
  c->changed_.notify_all();
}

std::vector<MqttMessage> MqttClient::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<MqttMessage> MqttClient::On(const std::string &topic) const {
  std::lock_guard lock(mutex_);
  std::vector<MqttMessage> out;
  for (const auto &m : messages_)
    if (m.topic == topic) out.push_back(m);
  return out;
}

std::size_t MqttClient::Count(const std::string &topic, const std::string &payload) const {
  std::size_t n = 0;
  // On takes the lock itself; holding mutex_ here too would deadlock.
  for (const auto &m : On(topic))
    n += m.payload == payload ? 1 : 0;
  return n;
}

bool MqttClient::WaitFor(const std::function<bool(const std::vector<MqttMessage> &)> &pred,
                         std::chrono::milliseconds limit) {
  // pred runs on a copy, without the lock, so it may look at this or other
  // clients freely.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<MqttMessage> copy;
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      copy = messages_;
      seen = copy.size();
    }
    if (pred(copy)) return true;
    std::unique_lock lock(mutex_);
    // Comparing with seen catches a message that came while pred ran. A turn sleeps at most 100
    // ms, so a pred that looks at other clients is tried again even when nothing arrives here.
    if (!changed_.wait_until(
            lock,
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
            [&] { return messages_.size() != seen; }) &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred(Messages());
    }
  }
}

std::optional<MqttMessage> MqttClient::WaitOn(const std::string &topic,
                                              const std::string &containing,
                                              std::chrono::milliseconds limit) {
  std::optional<MqttMessage> found;
  // Each turn searches from the oldest message, so one that came before the call counts too. On
  // time-out found stays empty.
  WaitFor(
      [&](const std::vector<MqttMessage> &all) {
        for (const auto &m : all) {
          if (m.topic == topic && m.payload.find(containing) != std::string::npos) {
            found = m;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

void MqttClient::Publish(const std::string &topic, const std::string &payload, bool retain) {
  // Does not wait for the broker's acknowledgement (QoS 1).
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                    1, retain);
}

} // namespace zqtest
