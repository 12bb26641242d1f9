/*
 * Opens a non-blocking IPv4 listening socket and accepts clients from it, one per call; the caller
 * owns both kinds of descriptor and must close them.
 */
#include "tcp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace readersim {

int OpenTcpListener(const std::string &host, std::uint16_t port, std::uint16_t &boundPort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + host);
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  // Lets a restarted simulator bind its port while old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(fd, 16) != 0) {
    // Worded before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    close(fd);
    throw std::runtime_error("listen on " + host + ":" + std::to_string(port) + ": " + why);
  }
  // With port 0 the kernel picks the port, so the real one is read back from the socket.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  return fd;
}

int AcceptClient(int listener) {
  // Also -1 when no connection is pending, since the listener does not block.
  const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    // Each reply goes out as soon as it is written, as on a serial line.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

} // namespace readersim
