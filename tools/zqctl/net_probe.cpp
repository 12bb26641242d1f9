/*
 * Makes a throwaway TCP connection to find out why an address cannot be reached. Both versions
 * start a non-blocking connect, wait up to the limit for it to finish, read the socket's pending
 * error and close the socket again. No data is sent. An empty result means the connection was
 * made; otherwise the text is ready to stand after a colon in a message.
 */
#include "net_probe.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zqctl {

namespace {

const char *kNoAnswer = "no answer to the connection attempt";

} // namespace

#ifdef _WIN32

std::string TcpConnectProblem(const std::string &ip, int port, std::chrono::milliseconds limit) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "Windows sockets unavailable";
  std::string problem;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  u_long nonBlocking = 1;
  // The address is parsed here too, so a malformed one shares this branch. Non-blocking mode must
  // be set before connect, or the limit would have no effect.
  if (s == INVALID_SOCKET || inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1 ||
      ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    problem = "no socket to be had";
  } else if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
             WSAGetLastError() != WSAEWOULDBLOCK) {
    problem = "Windows socket error " + std::to_string(WSAGetLastError());
  } else {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval wait{static_cast<long>(limit.count() / 1000),
                 static_cast<long>((limit.count() % 1000) * 1000)};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    int error = 0;
    int size = sizeof error;
    if (ready <= 0) {
      // Winsock reports a failed connect in the exception set and a successful one in the writable
      // set, so both are watched.
      problem = kNoAnswer;
    } else if (FD_ISSET(s, &failed)) {
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size);
      problem = error == WSAECONNREFUSED ? "connection refused"
                                         : "Windows socket error " + std::to_string(error);
    }
  }
  // Closing comes before WSACleanup, which balances the WSAStartup above.
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return problem;
}

#else

std::string TcpConnectProblem(const std::string &ip, int port, std::chrono::milliseconds limit) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return "not an IPv4 address";
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  std::string problem;
  // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on and poll waits
  // for its end.
  if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
      errno != EINPROGRESS) {
    problem = std::strerror(errno);
  } else {
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    // A signal interrupting poll says nothing about the connection, so the wait is started again.
    do {
      ready = poll(&p, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    if (ready <= 0) {
      problem = kNoAnswer;
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
      problem = std::strerror(error);
    }
  }
  close(fd);
  // strerror capitalises; the reason stands after a colon in the message.
  if (!problem.empty())
    problem[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(problem[0])));
  return problem;
}

#endif

} // namespace zqctl
