// A loopback port that never answers, for what a client does with a broker
// that is there and says nothing: either the connection is never made (a
// host down behind a firewall) or it is made and nothing ever comes back (a
// process hung after taking it).
#pragma once

#include <vector>

namespace zqtest {

enum class Silence {
  // The listener never accepts and its backlog is full: the SYN is dropped.
  NoHandshake,
  // The kernel completes the handshake and keeps what the client sends; the
  // listener never reads it nor answers.
  NoAnswer,
};

class SilentListener {
public:
  // Throws std::runtime_error when the port cannot be set up.
  explicit SilentListener(Silence silence = Silence::NoHandshake);
  ~SilentListener();
  SilentListener(const SilentListener &) = delete;
  SilentListener &operator=(const SilentListener &) = delete;
  int port() const { return port_; }

private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

} // namespace zqtest
