// A TCP link asks the system to check the reader is alive: a reader that
// loses power sends no reset, and a link in stream mode never sends, so
// without probes its connection would look open for ever. Both the
// connection made at open and one remade after a loss carry the settings.
#include "link_session.h"
#include "tcp_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

using linktest::LinkPtr;
using linktest::Open;
using zqtest::TcpPeer;
using namespace std::chrono_literals;

namespace {

// The descriptor of this process's connection to port on the loopback
// (the link's own socket), or -1.
int ConnectionTo(std::uint16_t port) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent *e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) continue;
    sockaddr_in self{};
    len = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len) != 0) continue;
    if (ntohs(peer.sin_port) == port && ntohs(self.sin_port) != port) found = fd;
  }
  closedir(dir);
  return found;
}

struct Probes {
  int keepAlive = -1, idleS = -1, intervalS = -1, count = -1;
  unsigned userTimeoutMs = 0;
};

Probes ProbesOf(int fd) {
  Probes p;
  socklen_t len = sizeof(int);
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &p.keepAlive, &len);
  len = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &p.idleS, &len);
  len = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &p.intervalS, &len);
  len = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &p.count, &len);
  len = sizeof(unsigned);
  getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &p.userTimeoutMs, &len);
  return p;
}

void ExpectShortProbes(int fd) {
  ASSERT_GE(fd, 0) << "the link's connection was not found";
  const Probes p = ProbesOf(fd);
  EXPECT_EQ(p.keepAlive, 1);
  // A dead reader is noticed within seconds, not after the system's
  // default of more than two hours.
  EXPECT_GT(p.idleS, 0);
  EXPECT_LE(p.idleS + p.intervalS * p.count, 30);
  EXPECT_GT(p.userTimeoutMs, 0u);
  EXPECT_LE(p.userTimeoutMs, 30000u);
}

TEST(TcpLinkLife, TheConnectionIsProbedWhenOpenedAndWhenRemade) {
  TcpPeer peer;
  LinkPtr link = Open("tcp:127.0.0.1:" + std::to_string(peer.port()));
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  ASSERT_TRUE(peer.accept());
  ExpectShortProbes(ConnectionTo(peer.port()));

  peer.closeClient();
  std::this_thread::sleep_for(50ms);
  zq_tag_read reads[4];
  std::size_t n = 0;
  // the call that notices, then calls until the link has connected again
  int rc = zq_stream_read(link.get(), ZQ_STREAM_FRAMED, reads, 4, &n);
  EXPECT_EQ(rc, ZQ_ECONNLOST) << zq_last_error_message();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool accepted = false;
  while (!accepted && std::chrono::steady_clock::now() < deadline) {
    zq_stream_read(link.get(), ZQ_STREAM_FRAMED, reads, 4, &n);
    accepted = peer.accept(50ms);
  }
  ASSERT_TRUE(accepted) << "the link did not connect again";
  // The connect may still be finishing on the link's side.
  for (int i = 0; i < 10 && ConnectionTo(peer.port()) < 0; ++i)
    std::this_thread::sleep_for(20ms);
  ExpectShortProbes(ConnectionTo(peer.port()));
}

} // namespace
