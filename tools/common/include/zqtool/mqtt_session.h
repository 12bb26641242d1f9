// One MQTT session on libmosquitto that outlives its brokers, for zqgate's
// publisher and zqsite's ingest.
//
// Every connection gets a client object of its own, destroyed with it:
// whatever the library still held goes with the connection, and the owner
// decides what to send again. The attempt is asynchronous and has a
// deadline, so that a broker that takes the TCP connection and never answers
// holds neither the program nor its stop. The loop runs on a network thread
// of our own, in short turns, so that a stop is seen quickly. After a failed
// attempt or a lost connection the next broker of the ring is tried, after a
// pause that grows and starts over once a broker has accepted. An outage is
// told once, then only every so often; a stop says goodbye (DISCONNECT), so
// the broker keeps the will to itself.
//
// What the programs do on top (what they publish and subscribe on every
// connection, what a message or an acknowledgement means to them) comes in
// through hooks; how they tell it comes in through a voice, since each
// program's operators and tests know its own log lines.
#pragma once

#include <zqtool/broker_urls.h>
#include <zqtool/mqtt_client_settings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace zqtool {

struct MqttSessionSettings {
  std::vector<std::string> urls; // the ring, tried in this order
  MqttClientSettings client;
  int keepaliveS = 30;
  int maxInflight = 0; // QoS > 0 messages the library has out at once; 0: its default
  // Other threads publish on the connection (WithClient): the library locks
  // for them, and once the broker has accepted, a turn also ends when
  // WakeNetwork is called, so that what they queued goes out at once and a
  // batch in one pass (the library's own loop would wake once per message).
  bool publishFromOtherThreads = false;
  // A failed attempt's reason carries, in brackets, the library's own error
  // line (a TLS failure's words) or the broker's refusal. Without it the
  // reason is the library's result in words, and a refusal is told at once
  // as a failure of its own.
  bool detailedReasons = false;
  // A connection the broker has not accepted by then is given up.
  std::chrono::milliseconds connectDeadline{10000};
  // The pause before the next attempt, doubled each time up to longestPause.
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds longestPause{10000};
  // How often an outage that lasts is told again.
  std::chrono::milliseconds remindEvery{60000};
};

// Where an outage stands when a failed attempt is told.
enum class OutageStage {
  First,    // the first failure since the last connection: a warning
  Reminder, // remindEvery after the last one told: a warning again
  Between,  // the ones in between: debug
};

struct MqttFailure {
  std::string broker; // BrokerRing::Describe()
  bool severalBrokers = false;
  std::string why;
  OutageStage stage = OutageStage::First;
  std::int64_t attempts = 0; // failed since the last connection, this one included
};

// Every member must be set: the session has no words of its own.
struct MqttSessionVoice {
  // The owner's log, one callable per level the session uses.
  std::function<void(const std::string &)> warning, info, debug;
  // The line for a failed attempt (a warning, or debug Between).
  std::function<std::string(const MqttFailure &)> failed;
  // The line for a connection the broker accepted (info). outageTold: a
  // failure or a loss was told since the last connection; failures: the
  // attempts that failed since then.
  std::function<std::string(const std::string &broker, bool outageTold, std::int64_t failures)>
      connected;
  // The line for a connection lost (a warning); not said when stopping.
  std::function<std::string(const std::string &broker, bool severalBrokers, const std::string &why)>
      lost;
  // The reason of an attempt given up at the connect deadline.
  std::function<std::string(std::chrono::milliseconds deadline)> noAnswer;
  // The reason of an attempt the broker refused, from its CONNACK's words.
  std::function<std::string(const std::string &connack)> refused;
};

// Each is optional and runs on the network thread; none may call Stop.
struct MqttSessionHooks {
  // The broker accepted the connection. Runs before Connected() is true, so
  // that what it publishes goes out ahead of whatever other threads publish
  // once they see the connection.
  std::function<void(mosquitto *client)> onConnect{};
  // Then, with Connected() true: for whoever waits for the connection.
  std::function<void()> onConnected{};
  std::function<void(const std::string &topic, std::string payload)> onMessage{};
  // The broker acknowledged message mid of the connection generation.
  std::function<void(std::uint64_t generation, int mid)> onPublished{};
};

class MqttSession {
public:
  // Tries every setting with every broker once, so that a bad one stops the
  // start rather than every connection. Throws std::runtime_error (worded
  // with client.errorPrefix) when a URL is wrong or the library refuses a
  // setting, std::invalid_argument when the voice lacks a line.
  MqttSession(MqttSessionSettings settings, MqttSessionVoice voice, MqttSessionHooks hooks);
  ~MqttSession();
  MqttSession(const MqttSession &) = delete;
  MqttSession &operator=(const MqttSession &) = delete;

  // Start, Stop and Running belong to the owner's thread (one at a time).
  // Connects in the background and keeps connecting until Stop; nothing
  // when it already runs. A stopped session may start again, with the
  // broker it left.
  void Start();
  // Disconnects cleanly (within a second at most) and ends the network
  // thread.
  void Stop();
  bool Running() const { return network_.joinable(); }

  bool Connected() const { return connected_; }
  // Connections the brokers accepted since construction.
  std::int64_t Connections() const { return connections_; }
  // The brokers; their position moves on the network thread once started.
  const BrokerRing &Brokers() const { return ring_; }

  // One per client object, so one per connection attempt.
  std::uint64_t Generation() const { return generation_; }
  // Runs fn(client, generation) with the current connection's client
  // (nullptr between connections) and its generation (one per client
  // object), while the network thread cannot replace it. For threads other
  // than the network thread, with publishFromOtherThreads.
  template <class Fn> decltype(auto) WithClient(Fn &&fn) {
    std::lock_guard lock(clientMutex_);
    return std::forward<Fn>(fn)(client_, generation_.load());
  }
  // Has the network thread send what other threads queued.
  void WakeNetwork();

private:
  static void OnConnect(mosquitto *, void *self, int rc);
  static void OnDisconnect(mosquitto *, void *self, int rc);
  static void OnPublish(mosquitto *, void *self, int mid);
  static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);
  static void OnLog(mosquitto *, void *self, int level, const char *text);

  // A client for one broker with the callbacks and loop settings; throws
  // when the library refuses a setting.
  mosquitto *NewClient(const BrokerAddress &address);
  // Connects, runs the connection, and moves on to the next broker after
  // the pause.
  void Network();
  // One connection from its attempt to its end; true when the broker
  // accepted it.
  bool OneConnection(mosquitto *client);
  // One turn of the loop, waiting at most kLoopWaitMs; the library's result.
  int Turn(mosquitto *client, bool accepted);
  // The library's words for rc, with the detail when detailedReasons.
  std::string Reason(int rc);
  // A failed attempt, told by where the outage stands.
  void Failed(const std::string &why);
  // The broker accepted the attempt: told, and the outage over.
  void Accepted(mosquitto *client);
  bool Leaving();
  // Waits d, or less when told to leave; false then.
  bool Pause(std::chrono::milliseconds d);

  const MqttSessionSettings settings_;
  const MqttSessionVoice voice_;
  const MqttSessionHooks hooks_;
  BrokerRing ring_; // network thread only, once started
  int wakeFd_ = -1; // an eventfd, with publishFromOtherThreads

  // The current connection's client: made and destroyed by the network
  // thread, used by others under clientMutex_.
  std::mutex clientMutex_;
  mosquitto *client_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> connected_{false};
  std::atomic<std::int64_t> connections_{0};

  std::thread network_;
  std::mutex leaveMutex_;
  std::condition_variable leaveWake_;
  bool leaving_ = false; // under leaveMutex_

  // The outage (network thread only).
  bool outageTold_ = false;
  std::int64_t failures_ = 0;
  std::chrono::steady_clock::time_point lastTold_{};
  // What the library or the broker said about the current attempt, for
  // detailedReasons.
  std::mutex detailMutex_;
  std::string detail_;
};

} // namespace zqtool
