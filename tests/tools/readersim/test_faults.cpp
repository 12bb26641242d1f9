// Each injected fault, seen on the wire.
#include "Untfunction.h"
#include "pty_peer.h"
#include "sim_process.h"
#include "sim_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace std::chrono_literals;
using namespace simtest;
using zqtest::Hex;
using zqtest::SimProcess;

namespace {

bool IsFrameByte(std::uint8_t b) { return b == 0x02 || b == 0x03 || b == 0x10; }

// Keeps the library's own result, which Parse turns into an empty optional, so a wrong check byte
// (-2) can be told from other rejections.
std::int32_t ParseResult(const Bytes &wire) {
  std::int32_t address = 0;
  std::uint8_t command = 0, status = 0, data[1024];
  return zq83k::ParseReply(&address, &command, &status, static_cast<std::int32_t>(wire.size()),
                           wire.data(), data, sizeof data);
}

// What the host sees of the reply to one get-ID request.
struct Seen {
  // Stays zero when nothing arrived, so the delay check then fails as it should.
  Clock::duration firstByteAfter{};
  std::vector<Arrival> arrivals;
  Bytes stream;
};

// Expects what the fault must do to every reply; returns whether the fault
// could be seen this time (a loaded machine may read the pieces of a split
// reply in one go).
using Check = bool (*)(const Seen &);

struct ReplyFault {
  const char *name;
  const char *option;
  Check check;
};

const ReplyFault kReplyFaults[] = {
    {"BadCheck", "--fault-bcc",
     [](const Seen &s) {
       // The frame must still be complete and readable apart from its check byte, otherwise the
       // result would be another one.
       EXPECT_EQ(ParseResult(s.stream), -2) << Hex(s.stream);
       return true;
     }},
    {"Refuse", "--fault-refuse",
     [](const Seen &s) {
       const auto p = Parse(s.stream);
       EXPECT_TRUE(p && p->status == 1) << Hex(s.stream);
       return true;
     }},
    {"Split", "--fault-split",
     [](const Seen &s) {
       EXPECT_TRUE(Parse(s.stream)) << Hex(s.stream);
       // Two reads with at least 4 ms between the first and the last show the split. False is not
       // a failure, it only leaves this round uncounted.
       return s.arrivals.size() >= 2 && s.arrivals.back().at - s.arrivals.front().at >= 4ms;
     }},
    {"Delay", "--fault-delay",
     [](const Seen &s) {
       // The time runs from just before the write to just after the first read, so a slow machine
       // can only lengthen it and never hides a missing delay.
       EXPECT_GE(s.firstByteAfter, 75ms) << "inside the host's 50 ms window";
       EXPECT_TRUE(Parse(s.stream)) << Hex(s.stream);
       return true;
     }},
    {"Garbage", "--fault-garbage",
     [](const Seen &s) {
       // The noise may hold no framing byte, so the first STX found is the start of the reply.
       // With an empty stream both iterators are equal and the next check fails.
       const auto stx = std::find(s.stream.begin(), s.stream.end(), 0x02);
       EXPECT_NE(stx, s.stream.begin()) << "no noise before the reply";
       EXPECT_TRUE(std::none_of(s.stream.begin(), stx, IsFrameByte)) << Hex(s.stream);
       EXPECT_TRUE(Parse(Bytes(stx, s.stream.end()))) << Hex(s.stream);
       return true;
     }},
    {"Drop", "--fault-drop",
     [](const Seen &s) {
       EXPECT_TRUE(s.stream.empty()) << Hex(s.stream);
       return true;
     }},
    // On a serial line there is no connection to close: the reply goes out.
    {"CloseOnSerialLine", "--fault-close",
     [](const Seen &s) {
       EXPECT_TRUE(Parse(s.stream)) << Hex(s.stream);
       return true;
     }},
};

void PrintTo(const ReplyFault &f, std::ostream *os) { *os << f.name; }

class SimReplyFaults : public ::testing::TestWithParam<ReplyFault> {};

// Each check states its expectations in every round, while the count records only the rounds where
// the fault could be seen. One sighting in four is enough, which a split reply on a busy machine
// may need.
TEST_P(SimReplyFaults, ShowOnEveryReplyAtRateOne) {
  SimProcess sim({GetParam().option, "1"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  int seen = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Taken before the write, so that the delay is never measured too short.
    const auto sent = Clock::now();
    line.write(Request(0x03, 1));
    Seen reply;
    reply.arrivals = line.readFor(300ms);
    reply.stream = Joined(reply.arrivals);
    if (!reply.arrivals.empty()) reply.firstByteAfter = reply.arrivals.front().at - sent;
    if (GetParam().check(reply)) ++seen;
  }
  EXPECT_GT(seen, 0) << "the fault never showed";
}

INSTANTIATE_TEST_SUITE_P(Readersim, SimReplyFaults, ::testing::ValuesIn(kReplyFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// About 10 of 20 requests should be answered. Accepting 3 to 17 allows for chance but still
// catches a rate that works like 0 or 1. Only a dropped reply costs the full 150 ms, since
// readFrame returns with the first frame.
TEST(SimFaultRates, HalfHitsSomeRepliesAndSparesOthers) {
  SimProcess sim({"--fault-drop", "0.5", "--seed", "11"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    line.write(Request(0x03, 1));
    if (!line.readFrame(150ms).empty()) ++answered;
  }
  EXPECT_GT(answered, 2);
  EXPECT_LT(answered, 18);
}

TEST(SimReportFaults, SpoilFramedReportsAndAsciiRecords) {
  {
    SimProcess sim({"--mode", "1", "--interval-ms", "50", "--fault-bcc", "1"});
    const SimWire line = SimWire::Terminal(sim.ptyPath());
    const auto frames = CutFrames(Joined(line.readFor(300ms)));
    ASSERT_FALSE(frames.empty());
    for (const auto &f : frames)
      EXPECT_EQ(ParseResult(f), -2) << Hex(f);
  }
  {
    SimProcess sim({"--mode", "1", "--interval-ms", "50", "--fault-refuse", "1"});
    const SimWire line = SimWire::Terminal(sim.ptyPath());
    const auto frames = CutFrames(Joined(line.readFor(300ms)));
    ASSERT_FALSE(frames.empty());
    for (const auto &f : frames)
      EXPECT_EQ(Parse(f)->status, 1);
  }
  {
    SimProcess sim({"--mode", "0", "--interval-ms", "50", "--fault-bcc", "1"});
    const SimWire line = SimWire::Terminal(sim.ptyPath());
    const auto records = CutRecords(Joined(line.readFor(300ms)));
    ASSERT_FALSE(records.empty());
    for (const auto &r : records) {
      ASSERT_EQ(r.size(), 18u);
      std::uint8_t x = 0;
      for (std::size_t k = 1; k <= 12; ++k)
        x ^= r[k];
      // Characters 13 and 14 are the check in hex. It must differ from the XOR worked out here
      // over the 12 characters before it.
      EXPECT_NE(std::stoi(std::string(r.begin() + 13, r.begin() + 15), nullptr, 16), x);
    }
  }
  {
    SimProcess sim({"--mode", "0", "--interval-ms", "50", "--fault-garbage", "1"});
    const SimWire line = SimWire::Terminal(sim.ptyPath());
    const Bytes stream = Joined(line.readFor(300ms));
    const auto records = CutRecords(stream);
    ASSERT_FALSE(records.empty());
    std::size_t inRecords = 0;
    for (const auto &r : records)
      inRecords += r.size();
    // At least one extra byte for each record: three records of 18 bytes need a stream of 57 or
    // more.
    EXPECT_GE(stream.size(), inRecords + records.size()) << "noise before every record";
    // An STX in the noise would raise this count above the number of records and could move the
    // place where a host sees one start.
    EXPECT_EQ(static_cast<std::size_t>(std::count(stream.begin(), stream.end(), 0x02)),
              records.size())
        << "the noise holds no STX";
  }
}

TEST(SimTcpFaults, CloseEndsTheConnectionInsteadOfReplying) {
  SimProcess sim({"--tcp", "0", "--fault-close", "1"});
  // The second client shows that the fault ends one connection and not the listening port.
  for (int client = 0; client < 2; ++client) {
    SCOPED_TRACE(client);
    const SimWire tcp = SimWire::Tcp(sim.tcpPort());
    tcp.write(Request(0xCF, 1));
    EXPECT_TRUE(tcp.closedWithin(1s));
  }
}

} // namespace
