// TCP links: connected on open, refused at once when nobody listens, and
// reconnected by themselves when the reader process restarts, with calls
// during the outage failing at once.
#include "link_session.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using linktest::Answered;
using linktest::LinkPtr;
using linktest::Open;
using zqtest::SimProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string Where(std::uint16_t port) { return "tcp:127.0.0.1:" + std::to_string(port); }

// A loopback port bound but not listening: connections to it are refused.
class RefusingPort {
public:
  // Binding to port 0 lets the system pick a free port, and getsockname then tells which. If
  // either call fails, port_ stays 0, which the test checks before connecting.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  // The socket stays open for the object's lifetime, so no other process can be given the port and
  // start listening on it.
  ~RefusingPort() { close(fd_); }
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TcpLink, OpenConnectsAndARefusedOpenFailsAtOnce) {
  SimProcess sim{{"--tcp", "0", "--id", "1"}};
  LinkPtr link = Open(Where(sim.tcpPort()));
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  EXPECT_EQ(std::string(zq_link_name(link.get())),
            "tcp 127.0.0.1:" + std::to_string(sim.tcpPort()));
  std::uint16_t id = 0;
  EXPECT_EQ(Answered([&] { return zq_reader_get_id(link.get(), 1, &id); }), ZQ_OK);
  EXPECT_EQ(id, 1);

  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  int code = 0;
  const auto t = Clock::now();
  // The limit below is half the 2000 ms allowed for connecting, so an open that waits out its time
  // cannot pass for a prompt refusal.
  EXPECT_EQ(Open(Where(refusing.port()) + "?connect_timeout=2000", &code), nullptr);
  EXPECT_EQ(code, ZQ_ENOTCONN);
  EXPECT_LT(MsSince(t), 1000) << "a refusal waited for the connect time-out";
}

TEST(TcpLink, ARestartedReaderIsReachedAgainBySameLink) {
  auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tcp", "0", "--id", "1"});
  // Kept because the restarted simulator must listen on the same port; asking for 0 again could
  // yield another one.
  const std::uint16_t port = sim->tcpPort();
  LinkPtr link = Open(Where(port));
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  zq_link *l = link.get();
  ASSERT_EQ(zq_link_set_timeout(l, ZQ_TIMEOUT_SEARCH, 1000), ZQ_OK);
  std::uint8_t uids[4 * 32];
  std::size_t n = 0;
  ASSERT_EQ(Answered([&] { return zq_search(l, 1, uids, 32, &n); }), ZQ_OK);

  sim.reset(); // the reader process ends
  auto t = Clock::now();
  // The order matters: the first call after the loss finds the dead connection, and the next one
  // already knows there is none. Both must return well within the 1000 ms search window.
  EXPECT_EQ(zq_search(l, 1, uids, 32, &n), ZQ_ECONNLOST) << "the call that notices";
  EXPECT_EQ(zq_search(l, 1, uids, 32, &n), ZQ_ENOTCONN) << "a call during the outage";
  EXPECT_LT(MsSince(t), 500) << "calls during the outage waited";

  // a while of outage, polled as a gateway would, lets the backoff grow
  for (int i = 0; i < 10; ++i) {
    t = Clock::now();
    const int r = zq_search(l, 1, uids, 32, &n);
    EXPECT_TRUE(r == ZQ_ENOTCONN) << zq_strerror(r);
    EXPECT_LT(MsSince(t), 500);
    std::this_thread::sleep_for(50ms);
  }

  sim = std::make_unique<SimProcess>(
      std::vector<std::string>{"--tcp", std::to_string(port), "--id", "1"});
  const auto restarted = Clock::now();
  int r = ZQ_ENOTCONN;
  int calls = 0;
  // The loop allows 10 s, more than the 5500 ms accepted below, so that a slow reconnect is
  // measured and reported as such instead of being cut off. The 10 ms pause keeps the polling from
  // spinning.
  while (r != ZQ_OK && MsSince(restarted) < 10000) {
    r = zq_search(l, 1, uids, 32, &n);
    ++calls;
    if (r != ZQ_OK) std::this_thread::sleep_for(10ms);
  }
  const long long delay = MsSince(restarted);
  EXPECT_EQ(r, ZQ_OK) << zq_last_error_message();
  // A full answer, not just a successful code: this simulator is given no tag list, and its search
  // yields five UIDs.
  EXPECT_EQ(n, 5u);
  EXPECT_LE(delay, static_cast<long long>(5000 + 500)) << "longer than the longest backoff";
  std::printf("first search after the reader's restart succeeded %lld ms later (%d calls)\n", delay,
              calls);
}

} // namespace
