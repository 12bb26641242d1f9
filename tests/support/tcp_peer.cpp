/*
 * Plays the far end of a TCP connection for a test, listening on a port the kernel picks and
 * holding one accepted client at a time. A successful accept sets client_, which write and read
 * then use until closeClient or the next accept ends it. Failing to listen or send throws, while a
 * timeout is an ordinary result.
 */
#include "tcp_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zqtest {

using Clock = std::chrono::steady_clock;

TcpPeer::TcpPeer(const char *ip) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen");
  }
  // Port 0 was bound, so getsockname has to tell which port the kernel chose.
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
}

TcpPeer::~TcpPeer() {
  closeClient();
  if (listener_ >= 0) close(listener_);
}

bool TcpPeer::accept(std::chrono::milliseconds limit) {
  pollfd p{listener_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  // Only now, so that a timeout leaves the previous client connected.
  closeClient();
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return client_ >= 0;
}

void TcpPeer::write(const std::vector<std::uint8_t> &bytes) const {
  // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a SIGPIPE that
  // would end the test program.
  if (::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("tcp write failed");
  }
}

std::vector<std::uint8_t> TcpPeer::read(std::chrono::milliseconds quiet,
                                        std::chrono::milliseconds limit) const {
  std::vector<std::uint8_t> out;
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || client_ < 0) break;
    pollfd p{client_, POLLIN, 0};
    // Waits for quiet at most: with 20 ms and 5 ms left it waits 5 ms. Silence that long ends the
    // read with what has come, possibly nothing.
    if (poll(&p, 1, static_cast<int>(std::min(left, quiet).count())) <= 0) break;
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void TcpPeer::closeClient() {
  if (client_ >= 0) close(client_);
  client_ = -1;
}

} // namespace zqtest
