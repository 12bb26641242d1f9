// A loopback TCP listener that plays a networked reader in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

class TcpPeer {
public:
  explicit TcpPeer(const char *ip = "127.0.0.1");
  ~TcpPeer();
  TcpPeer(const TcpPeer &) = delete;
  TcpPeer &operator=(const TcpPeer &) = delete;

  std::uint16_t port() const { return port_; }
  // Accepts the next connection if one arrives within limit.
  bool accept(std::chrono::milliseconds limit = std::chrono::seconds(2));
  void write(const std::vector<std::uint8_t> &bytes) const;
  std::vector<std::uint8_t> read(std::chrono::milliseconds quiet = std::chrono::milliseconds(20),
                                 std::chrono::milliseconds limit = std::chrono::seconds(2)) const;
  void closeClient();

private:
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

} // namespace zqtest
