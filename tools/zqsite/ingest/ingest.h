// The broker side: one MQTT session (QoS 1, persistent, zqsite's own
// client ID) subscribed to every gateway's reads, availability and bridge
// state; each message goes to the pipeline as it arrives. While zqsite is
// away the broker keeps what comes for it.
//
// With several brokers (the nodes of one cluster) the session is the same
// on each: after a failed attempt or a lost connection the next broker is
// tried, and a cluster that keeps the session's queue hands over what came
// meanwhile. The connecting itself is the tools' MqttSession, as zqgate's;
// what is here is what the site asks of each connection.
#pragma once

#include "site_config.h"
#include "state/site.h"

#include <zqtool/mqtt_session.h>

#include <string>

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
  bool Connected() const { return session_.Connected(); }

private:
  // On every connection: the subscriptions, then the replay requests.
  void Subscribe(mosquitto *client);

  BrokerSettings broker_;
  Site &site_;
  // Last: its hooks use the members above, and it ends before they do.
  zqtool::MqttSession session_;
};

// The first line of the broker's password file, or the reason it cannot be read.
std::string ReadFirstLine(const std::string &path, std::string &out);

} // namespace zqsite
