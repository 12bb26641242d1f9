// The broker side: one MQTT session (QoS 1, persistent, zqsite's own
// client ID) subscribed to every gateway's reads, availability and bridge
// state; each message goes to the pipeline as it arrives. While zqsite is
// away the broker keeps what comes for it.
//
// With several brokers (the nodes of one cluster) the session is the same
// on each: after a failed attempt or a lost connection the next broker is
// tried, and a cluster that keeps the session's queue hands over what came
// meanwhile.
#pragma once

#include "site_config.h"
#include "state/site.h"

#include <zqtool/broker_urls.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace zqsite {

class Ingest {
public:
  // Throws std::runtime_error when the client cannot be set up.
  Ingest(const BrokerSettings &broker, const std::string &password, Site &site);
  ~Ingest();
  Ingest(const Ingest &) = delete;
  Ingest &operator=(const Ingest &) = delete;

  void Start();
  void Stop();
  bool Connected() const { return connected_; }

private:
  static void OnConnect(mosquitto *, void *, int);
  static void OnMessage(mosquitto *, void *, const mosquitto_message *);

  // A client for one broker; throws std::runtime_error when the library
  // refuses a setting.
  mosquitto *NewClient(const zqtool::BrokerAddress &address);
  // Connects, runs the connection, and moves on to the next broker after a
  // pause that grows from 1 s to 10 s and starts over once a broker has
  // accepted.
  void Network();
  // One connection from its attempt to its end; true when the broker
  // accepted it.
  bool OneConnection(mosquitto *client);
  // A failed attempt or a lost connection: said once per outage, then only
  // every so often.
  void Failed(const std::string &why);
  bool Leaving();
  // Waits d, or less when told to leave; false then.
  bool Pause(std::chrono::milliseconds d);

  BrokerSettings broker_;
  std::string password_;
  Site &site_;
  zqtool::BrokerRing ring_; // network thread only, once started
  std::atomic<bool> connected_{false};
  std::thread network_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool leaving_ = false; // under mutex_
  bool outageSaid_ = false;
  std::chrono::steady_clock::time_point lastSaid_{};
};

// The first line of the broker's password file, or the reason it cannot be read.
std::string ReadFirstLine(const std::string &path, std::string &out);

} // namespace zqsite
