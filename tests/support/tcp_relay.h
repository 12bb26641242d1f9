// A loopback TCP relay that stands for a WAN link in tests: it carries bytes
// both ways between its port and a target port, and a test can cut it (every
// connection reset, new ones refused) and restore it on the same port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zqtest {

class TcpRelay {
public:
  // Listens on a free 127.0.0.1 port and relays to 127.0.0.1:targetPort.
  // Throws std::runtime_error when it cannot listen.
  explicit TcpRelay(int targetPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay &) = delete;
  TcpRelay &operator=(const TcpRelay &) = delete;

  int port() const { return port_; }
  // Resets every relayed connection and stops listening: the far side sees
  // the link go, and new connections are refused.
  void Cut();
  // Listens on the same port again. Throws std::runtime_error when it cannot.
  void Restore();
  // Connections accepted so far.
  int accepted() const { return accepted_; }

private:
  struct Pair {
    int a = -1, b = -1;
  };
  enum class Request { none, cut, restore };
  void Listen();
  void Run();
  void Serve(Request request);
  void Ask(Request request);
  void Relay(std::size_t pair, bool fromA);
  void Drop(std::size_t pair);
  void CloseAll();

  const int targetPort_;
  int port_ = 0;
  // Sockets are opened and closed by the relay's thread only: Cut and
  // Restore ask it (through the pipe) and wait until it has done so, so no
  // descriptor is closed under its poll.
  int listener_ = -1;
  std::vector<Pair> pairs_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable done_;
  Request pending_ = Request::none;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

} // namespace zqtest
