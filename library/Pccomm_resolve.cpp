// Host names to dotted IPv4 text. getaddrinfo and inet_ntop are the same
// calls on both systems; only their headers differ, and Winsock must have
// been started first (SocketsReady).
#include "Pccomm.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

namespace zq83k::net {

bool ResolveIPv4(const char *host, std::string &ip) {
  if (host == nullptr || host[0] == '\0' || !SocketsReady()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  char text[INET_ADDRSTRLEN] = {};
  const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  if (ok) ip = text;
  return ok;
}

} // namespace zq83k::net
