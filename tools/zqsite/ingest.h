// The broker side: one MQTT session (QoS 1, persistent, zqsite's own
// client ID) subscribed to every gateway's reads, availability and bridge
// state; each message goes to the pipeline as it arrives. While zqsite is
// away the broker keeps what comes for it.
#pragma once

#include "site.h"
#include "site_config.h"

#include <atomic>
#include <string>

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
  static void OnDisconnect(mosquitto *, void *, int);
  static void OnMessage(mosquitto *, void *, const mosquitto_message *);

  BrokerSettings broker_;
  Site &site_;
  mosquitto *mosq_ = nullptr;
  std::string host_;
  int port_ = 1883;
  std::atomic<bool> connected_{false};
  bool started_ = false;
};

// The first line of the broker's password file, or the reason it cannot be read.
std::string ReadFirstLine(const std::string &path, std::string &out);

} // namespace zqsite
