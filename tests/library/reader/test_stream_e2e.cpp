// ZQ_SearchTagActive_ polled the way the demo's timer polls it, against
// readersim pushing reports in both active modes over its pseudo-terminal
// and over loopback TCP, with faults injected into the reports.
#include "Untreader.h"
#include "fake_reader.h"
#include "sim_process.h"
#include "sim_tags.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace readertest;
using zqtest::Hex;
using zqtest::SimProcess;
using namespace std::chrono_literals;

namespace {

// The simulator is started with this interval and pushedAtLeast() divides by it, so the expected
// counts follow when it changes.
constexpr int kIntervalMs = 100;

// One call that returned 1. The count is in UIDs (mode 1) or records (mode 0), not in bytes, and
// the address is the last one the call wrote.
struct Delivery {
  std::int32_t address;
  std::int32_t count;
  ByteVec bytes;
};

// Every call's result, and what the calls that delivered handed over.
struct Polling {
  std::vector<std::int32_t> results;
  std::vector<Delivery> deliveries;
  std::set<std::int32_t> addresses() const {
    std::set<std::int32_t> a;
    for (const auto &d : deliveries)
      a.insert(d.address);
    return a;
  }
  // Adds up whole units delivery by delivery: pass the size of a framed report in mode 1, or 8 to
  // count single ASCII records in mode 0. The division drops a remainder, so callers check the
  // framing separately.
  std::size_t reports(std::size_t bytesPerReport) const {
    std::size_t n = 0;
    for (const auto &d : deliveries)
      n += d.bytes.size() / bytesPerReport;
    return n;
  }
  // Reports the readers surely pushed while the polling ran: one per reader
  // and interval, less a tenth for a simulator running late on a loaded
  // machine and two for the ends.
  std::size_t pushedAtLeast(std::size_t readers) const {
    // A 1500 ms run spans 15 intervals; 15 * 9 / 10 gives 13, less 2 is 11, so three readers must
    // have pushed at least 33 reports. The test for more than 2 keeps the unsigned subtraction
    // from wrapping on a short run.
    const auto span =
        std::chrono::duration_cast<std::chrono::milliseconds>(finished - started).count();
    const auto intervals = static_cast<std::size_t>(span / kIntervalMs) * 9 / 10;
    return intervals > 2 ? (intervals - 2) * readers : 0;
  }
  // Poll() sets both times. The measured span is used instead of the requested duration because
  // the last call may finish after the deadline.
  Clock::time_point started;
  Clock::time_point finished;
};

// Calls follow each other with no sleep between them; the waiting happens inside the library call.
// The deadline is checked between calls only, so a call already begun is allowed to finish and its
// delivery is kept.
Polling Poll(std::int32_t mode, std::chrono::milliseconds duration) {
  Polling p;
  std::uint8_t buf[ZQ_TAG_BUFFER_SIZE];
  p.started = Clock::now();
  const auto end = p.started + duration;
  while (Clock::now() < end) {
    // These values cannot come from a correct call. An address left at -7 on a delivery would show
    // up in addresses(), and a count left at -1 fails the check for zero below.
    std::int32_t address = -7;
    std::int32_t count = -1;
    std::memset(buf, 0, sizeof buf);
    const std::int32_t r = ZQ_SearchTagActive_(&address, mode, &count, buf);
    p.results.push_back(r);
    if (r == 1) {
      // A UID takes 4 bytes in mode 1 and 8 hex characters in mode 0, so a count of 3 is 12 or 24
      // bytes.
      const std::size_t n = static_cast<std::size_t>(count) * (mode == 1 ? 4 : 8);
      p.deliveries.push_back({address, count, ByteVec(buf, buf + n)});
    } else {
      EXPECT_EQ(count, 0);
    }
  }
  p.finished = Clock::now();
  return p;
}

// Each delivery is whole reports of every tag, in the reader's order.
void ExpectWholeFramedReports(const Polling &p) {
  for (const Delivery &d : p.deliveries) {
    // The length is checked first so that the slices below end inside the delivery. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(d.bytes.size() % kSimTagBytes.size(), 0u) << Hex(d.bytes);
    for (std::size_t at = 0; at < d.bytes.size(); at += kSimTagBytes.size()) {
      EXPECT_EQ(Hex(Slice(d.bytes, at, at + kSimTagBytes.size())), Hex(kSimTagBytes));
    }
  }
}

// Each delivery is records of the readers' tags, 8 characters each.
void ExpectKnownRecords(const Polling &p) {
  for (const Delivery &d : p.deliveries) {
    // Poll() stored count * 8 bytes, so the last record is whole and at + 8 stays within the
    // vector.
    for (std::size_t at = 0; at < d.bytes.size(); at += 8) {
      const std::string uid(d.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            d.bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
      EXPECT_TRUE(kSimTagTexts.count(uid)) << uid;
    }
  }
}

// In the framed mode -3 means that bytes are held but no report is complete yet, and -1 that
// nothing came. The ASCII mode answers -1 in both situations, so its tests do not allow -3.
void ExpectOnly(const Polling &p, std::set<std::int32_t> allowed) {
  for (const std::int32_t r : p.results)
    EXPECT_TRUE(allowed.count(r)) << r;
}

// The member order matters: com takes its path from sim, so sim must be declared first. TearDown()
// closes the port while both still exist.
class SimStream : public ::testing::Test {
protected:
  explicit SimStream(const std::string &mode, std::vector<std::string> extra = {})
      : sim([&] {
          std::vector<std::string> args{
              "--mode", mode, "--interval-ms", std::to_string(kIntervalMs), "--tags", kSimTagList};
          args.insert(args.end(), extra.begin(), extra.end());
          return args;
        }()) {}
  void SetUp() override {
    // The carry-over belongs to the process and not to a connection, so bytes left by an earlier
    // test would be put in front of this test's first report.
    zq83k::StreamCarryOver().count = 0;
    // The port number must be the one given to com below, which ties it to the simulator's
    // pseudo-terminal.
    ASSERT_EQ(ZQ_ComInitial(8, 115200), 1);
  }
  void TearDown() override { ZQ_ComFree(); }
  SimProcess sim;
  zqtest::ComOverride com{8, sim.ptyPath()};
};

class FramedFromThreeReaders : public SimStream {
protected:
  FramedFromThreeReaders() : SimStream("1", {"--id", "1,5,7"}) {}
};

TEST_F(FramedFromThreeReaders, EveryReportArrivesWholeAndSeveralShareACall) {
  const Polling p = Poll(1, 1500ms);
  ExpectOnly(p, {1, -3, -1});
  ExpectWholeFramedReports(p);
  // The three push at the same moments, so a call that takes all of them
  // ends with the last reader's address.
  const std::set<std::int32_t> readers{1, 5, 7};
  for (const std::int32_t a : p.addresses())
    EXPECT_TRUE(readers.count(a)) << a;
  EXPECT_TRUE(p.addresses().count(7));
  EXPECT_GE(p.reports(kSimTagBytes.size()), p.pushedAtLeast(3));
  // Both readers and tags are fixed, and a report holds four UIDs, so a count of 8 takes two
  // reports.
  bool shared = false;
  for (const Delivery &d : p.deliveries)
    shared = shared || d.count >= 8;
  EXPECT_TRUE(shared) << "no call delivered reports of two readers";
}

class FramedSplit : public SimStream {
protected:
  FramedSplit() : SimStream("1", {"--fault-split", "1"}) {}
};

TEST_F(FramedSplit, ReportsCutAcrossCallsAreCompletedAndNoneIsLost) {
  const Polling p = Poll(1, 1500ms);
  ExpectOnly(p, {1, -3, -1});
  ExpectWholeFramedReports(p);
  EXPECT_GE(p.reports(kSimTagBytes.size()), p.pushedAtLeast(1));
  // Without this count the test would also pass if no report had been cut at a call's end, and
  // completion across calls would go untested.
  std::size_t cut = 0;
  for (const std::int32_t r : p.results)
    cut += r == -3 ? 1 : 0;
  EXPECT_GT(cut, 0u) << "no call ended inside a report";
}

// The name becomes the test's suffix; option and rate go to the simulator's command line
// unchanged.
struct DamageCase {
  const char *name;
  const char *option;
  const char *rate;
};

// SimStream is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base. GoogleTest sets the parameter before it constructs the
// fixture, so the constructor may read it.
class FramedDamaged : public SimStream, public ::testing::WithParamInterface<DamageCase> {
protected:
  FramedDamaged() : SimStream("1", {GetParam().option, GetParam().rate, "--seed", "11"}) {}
};

TEST_P(FramedDamaged, BadReportsAreSkippedAndGoodOnesAroundThemDelivered) {
  const Polling p = Poll(1, 1500ms);
  ExpectOnly(p, {1, -3, -1});
  ExpectWholeFramedReports(p);
  // The number of reports that survive the faults is not known, so the bound is far below the 15
  // or so that are pushed.
  EXPECT_GE(p.deliveries.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Faults, FramedDamaged,
                         ::testing::Values(DamageCase{"BadCheck", "--fault-bcc", "0.5"},
                                           DamageCase{"Refused", "--fault-refuse", "0.5"},
                                           DamageCase{"Garbage", "--fault-garbage", "0.7"},
                                           DamageCase{"Dropped", "--fault-drop", "0.5"},
                                           DamageCase{"Delayed", "--fault-delay", "0.5"}),
                         [](const auto &info) { return std::string(info.param.name); });

class AsciiFromTwoReaders : public SimStream {
protected:
  AsciiFromTwoReaders() : SimStream("0", {"--id", "0x1A2,0x00FF"}) {}
};

TEST_F(AsciiFromTwoReaders, RecordsOfKnownTagsFromBothReaders) {
  const Polling p = Poll(0, 1500ms);
  ExpectOnly(p, {1, -1});
  ExpectKnownRecords(p);
  // When both readers' records land in one call, the call reports the last
  // one's address only, so which addresses show depends on timing; the
  // record count shows both readers were heard.
  const auto seen = p.addresses();
  EXPECT_FALSE(seen.empty());
  for (const std::int32_t a : seen) EXPECT_TRUE(a == 0x1A2 || a == 0xFF) << a;
  // Each report is four ASCII records here: 11 intervals times 2 readers times 4 makes 88 records
  // for a 1500 ms run.
  EXPECT_GE(p.reports(8), 4 * p.pushedAtLeast(2));
}

class AsciiDamaged : public SimStream, public ::testing::WithParamInterface<DamageCase> {
protected:
  AsciiDamaged() : SimStream("0", {GetParam().option, GetParam().rate, "--seed", "5"}) {}
};

TEST_P(AsciiDamaged, BadRecordsAreSkippedAndGoodOnesDelivered) {
  const Polling p = Poll(0, 1500ms);
  ExpectOnly(p, {1, -1});
  ExpectKnownRecords(p);
  EXPECT_GE(p.deliveries.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Faults, AsciiDamaged,
                         ::testing::Values(DamageCase{"BadCheck", "--fault-bcc", "0.5"},
                                           DamageCase{"Split", "--fault-split", "1"},
                                           DamageCase{"Garbage", "--fault-garbage", "0.7"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StreamOverNetwork, ReportsOnTheSearchedConnection) {
  zq83k::StreamCarryOver().count = 0;
  SimProcess sim({"--tcp", "127.0.0.1:0", "--mode", "1", "--interval-ms",
                  std::to_string(kIntervalMs), "--id", "9", "--tags", kSimTagList});
  ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
  // The order matters: ZQ_ComInitial with port 0 creates the socket table, the port is stored in
  // that table, and the search then connects with it. The stream reader has no address argument
  // and reads the connection of that last search.
  ASSERT_EQ(ZQ_SetSocketPort(sim.tcpPort()), 1);
  std::int32_t count = 0;
  std::uint8_t tags[ZQ_TAG_BUFFER_SIZE];
  EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &count, tags), -1) << "only starts the connection";
  const Polling p = Poll(1, 1000ms);
  ExpectOnly(p, {1, -3, -1});
  ExpectWholeFramedReports(p);
  EXPECT_EQ(p.addresses(), (std::set<std::int32_t>{9}));
  EXPECT_GE(p.reports(kSimTagBytes.size()), p.pushedAtLeast(1));
  ZQ_ComFree();
}

} // namespace
