#include "network_search.h"

#include "net_probe.h"
#include "outcome.h"

#include <chrono>
#include <thread>

namespace zqctl {

namespace {

using std::chrono::milliseconds;

// How long a new connection gets before the search is given up, and the
// pause between attempts; a reader on a LAN connects in a few milliseconds.
constexpr milliseconds kConnectBudget{1000};
constexpr milliseconds kRetryPause{50};

Failure NoConnection(const PortChoice &port, const std::string &why) {
  return {Exit::PortNotOpened, "connection to " + port.label(), why};
}

} // namespace

Outcome SearchOverNetwork(const PortChoice &port, FoundTags &result) {
  const std::string what = "tag search at " + port.label();
  const auto giveUp = std::chrono::steady_clock::now() + kConnectBudget;
  for (;;) {
    const Timed call =
        TimeCall([&] { return ZQ_SearchTag(port.ip.c_str(), &result.count, result.tags.data()); });
    if (call.result == 1) return std::nullopt;
    // A search that was sent waits for its reply; one that returns at once
    // found no established connection (or got a refusal, see below).
    if (WaitedOut(call.elapsed, kSearchWindow)) {
      return Failure{Exit::NoReply, what, "no reply within " + FormatDuration(kSearchWindow)};
    }
    if (std::chrono::steady_clock::now() >= giveUp) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  const std::string problem = TcpConnectProblem(port.ip, port.tcpPort, kConnectBudget);
  if (!problem.empty()) return NoConnection(port, problem);
  return Failure{Exit::Refused, what, "the reader refused or its reply was malformed"};
}

Outcome ConnectForStream(const PortChoice &port) {
  // Checked first with a connection of our own: the stream cannot tell a
  // silent reader from an unreachable one.
  const std::string problem = TcpConnectProblem(port.ip, port.tcpPort, kConnectBudget);
  if (!problem.empty()) return NoConnection(port, problem);
  // The first request to a new address sends nothing: it creates the
  // connection and makes it the one the stream reads from.
  std::int32_t count = 0;
  std::array<std::uint8_t, ZQ_TAG_BUFFER_SIZE> unused{};
  ZQ_SearchTag(port.ip.c_str(), &count, unused.data());
  return std::nullopt;
}

} // namespace zqctl
