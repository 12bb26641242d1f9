// What readersim pushes unasked in the two active work modes.
#include "pty_peer.h"
#include "sim_process.h"
#include "sim_wire.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <thread>

using namespace std::chrono_literals;
using namespace simtest;
using zqtest::SimProcess;

namespace {

// The third UID consists of the framing values 02, 03 and 10, so a frame that carries it must be
// stuffed and unstuffed correctly. The byte list below must keep the same order.
const std::vector<std::string> kTags{"1234ABCD", "00000010", "02031003", "FFFFFFFF"};
const Bytes kTagBytes{0x12, 0x34, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x10,
                      0x02, 0x03, 0x10, 0x03, 0xFF, 0xFF, 0xFF, 0xFF};

std::string TagList() {
  std::string s;
  for (const auto &t : kTags)
    s += (s.empty() ? "" : ",") + t;
  return s;
}

// Takes upper-case digits only: 'B' gives 11, but 'b' would give 43.
int HexDigit(std::uint8_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

TEST(SimProtocolMode, PushesOneCheckedFramePerReaderAndInterval) {
  SimProcess sim({"--mode", "1", "--interval-ms", "50", "--id", "7,0x0302", "--tags", TagList()});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  const auto frames = CutFrames(Joined(line.readFor(600ms)));
  std::set<int> senders;
  for (const Bytes &f : frames) {
    const auto p = Parse(f);
    ASSERT_TRUE(p) << zqtest::Hex(f);
    EXPECT_EQ(p->command, 0xCF);
    EXPECT_EQ(p->status, 0);
    EXPECT_EQ(p->data, kTagBytes);
    senders.insert(p->address);
  }
  // Two readers at 50 ms could send some 24 frames in 600 ms. Asking for only 4 keeps a slow
  // machine from failing the test.
  EXPECT_GE(frames.size(), 4u);
  EXPECT_EQ(senders, (std::set<int>{7, 0x0302}));
}

// With 4 bytes a UID, 600 tags must come as 250, 250 and 100, that is 1000, 1000 and 400 bytes of
// data.
TEST(SimProtocolMode, SplitsLargePopulationsIntoFramesOf250Tags) {
  SimProcess sim({"--mode", "1", "--interval-ms", "200", "--random", "600", "--seed", "3"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  const auto frames = CutFrames(Joined(line.readFor(500ms)));
  ASSERT_GE(frames.size(), 3u);
  // One interval's reports, whichever interval the reading started in.
  std::size_t first = 0;
  // A 400-byte frame at the front is the tail of an earlier interval and is passed over, so that
  // counting begins with a full frame.
  while (first < frames.size() && Parse(frames[first])->data.size() != 1000)
    ++first;
  // Guards the indexing below: three frames must be left from the chosen one on.
  ASSERT_LE(first + 3, frames.size());
  std::set<Bytes> uids;
  std::vector<std::size_t> sizes;
  for (std::size_t i = first; i < first + 3; ++i) {
    const auto p = Parse(frames[i]);
    ASSERT_TRUE(p);
    sizes.push_back(p->data.size());
    for (std::size_t k = 0; k + 4 <= p->data.size(); k += 4)
      uids.insert(Bytes(p->data.begin() + static_cast<std::ptrdiff_t>(k),
                        p->data.begin() + static_cast<std::ptrdiff_t>(k + 4)));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 400}));
  // The set spans all three frames, so a UID sent in two of them would bring the count below 600.
  EXPECT_EQ(uids.size(), 600u);
}

TEST(SimProtocolMode, CountFromNumbersEveryPushWithoutGaps) {
  SimProcess sim({"--mode", "1", "--interval-ms", "50", "--id", "1,2", "--count-from", "000000F0"});
  // Nobody has the line open yet: no number is used up meanwhile.
  std::this_thread::sleep_for(300ms);
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  const auto frames = CutFrames(Joined(line.readFor(500ms)));
  ASSERT_GE(frames.size(), 8u);
  // One counter runs over the frames of both readers in the order they arrive, so the readers must
  // share a single number sequence. Had the six intervals before the line was opened used up
  // numbers, the first frame would already differ from F0.
  std::uint32_t expected = 0xF0;
  std::set<int> senders;
  for (const Bytes &f : frames) {
    const auto p = Parse(f);
    ASSERT_TRUE(p) << zqtest::Hex(f);
    ASSERT_EQ(p->data.size(), 4u);
    // The number is sent high byte first: 00 00 00 F0 is 240. The bytes are widened to unsigned
    // before shifting, since a promoted int could be shifted into its sign bit.
    const std::uint32_t n = (std::uint32_t{p->data[0]} << 24) | (std::uint32_t{p->data[1]} << 16) |
                            (std::uint32_t{p->data[2]} << 8) | p->data[3];
    EXPECT_EQ(n, expected++);
    senders.insert(p->address);
  }
  EXPECT_EQ(senders, (std::set<int>{1, 2}));
}

TEST(SimAsciiMode, PushesOneCheckedRecordPerTag) {
  SimProcess sim({"--mode", "0", "--interval-ms", "60", "--id", "0x1A2", "--tags", TagList()});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  const Bytes stream = Joined(line.readFor(400ms));
  const auto records = CutRecords(stream);
  // Two full rounds of the tag list, so that the order is also checked where the list starts over.
  ASSERT_GE(records.size(), 2 * kTags.size());
  std::size_t bytesInRecords = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Bytes &r = records[i];
    bytesInRecords += r.size();
    // STX, 4 characters of reader ID, 8 of UID, 2 of check, CR, LF and ETX make 18 bytes.
    ASSERT_EQ(r.size(), 18u);
    const std::string text(r.begin() + 1, r.begin() + 17);
    std::uint8_t x = 0;
    // The check is the XOR of the 12 ID and UID characters. For 01A2 with 1234ABCD the ID gives
    // 0x72 and the UID's two halves give 0x04 each and cancel out, so the record carries the
    // characters 72.
    for (int k = 1; k <= 12; ++k)
      x ^= r[static_cast<std::size_t>(k)];
    EXPECT_EQ(HexDigit(r[13]) * 16 + HexDigit(r[14]), x) << text;
    EXPECT_EQ(text.substr(0, 4), "01A2");
    EXPECT_EQ(text.substr(14, 2), "\r\n");
    // The modulo holds only if the first record read is the first tag of the list, so a stream
    // that began in the middle of a push would fail here.
    EXPECT_EQ(text.substr(4, 8), kTags[i % kTags.size()]) << "records in tag order, whole";
  }
  // A cut-off record or stray bytes anywhere would make the stream longer than its records
  // together.
  EXPECT_EQ(bytesInRecords, stream.size()) << "nothing between records";
}

TEST(SimReadingInterval, ComesFromTheIntervalByteInTenthsOfASecond) {
  SimProcess sim({"--mode", "1", "--interval", "3"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  const auto arrivals = line.readFor(1500ms);
  std::vector<Clock::time_point> starts;
  // A read that begins with STX is taken as the start of a push; a read that continues one is
  // passed over, so a push split over several reads is not counted twice.
  for (const auto &a : arrivals)
    if (!a.bytes.empty() && a.bytes[0] == 0x02) starts.push_back(a.at);
  // An interval byte of 3 means 300 ms, so 1500 ms hold about 5 pushes. The limits of 3 and 7, and
  // the 200 ms gap below, leave room for scheduling delays.
  ASSERT_GE(starts.size(), 3u);
  EXPECT_LE(starts.size(), 7u);
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], 200ms) << "pushes every 300 ms";
}

TEST(SimWorkModeCommand, StartsAndStopsThePushes) {
  SimProcess sim({"--interval-ms", "50"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  EXPECT_TRUE(line.readFor(300ms).empty()) << "passive readers push nothing";

  line.write(Request(0xC0, 1, {0x01}));
  // Reading the acknowledgement may also take in the first report and lose it, which does no harm
  // because the counting starts afresh below.
  ASSERT_EQ(Parse(line.readFrame())->status, 0);
  const auto frames = CutFrames(Joined(line.readFor(400ms)));
  EXPECT_GE(frames.size(), 3u);

  line.write(Request(0xC0, 1, {0x02}));
  // The result is dropped on purpose: without this pause a report already on its way would make
  // the silence check below fail.
  line.readFor(200ms); // the acknowledgement and any report already under way
  EXPECT_TRUE(line.readFor(300ms).empty());
}

TEST(SimSerialLine, LosesWhatIsPushedWhileNobodyHasItOpen) {
  SimProcess sim({"--mode", "1", "--interval-ms", "50"});
  for (int session = 0; session < 2; ++session) {
    std::this_thread::sleep_for(400ms); // eight intervals with the line closed
    const SimWire line = SimWire::Terminal(sim.ptyPath());
    int queued = -1;
    ASSERT_EQ(ioctl(line.fd(), FIONREAD, &queued), 0);
    // A report of the five default tags takes about 32 bytes: 20 of UIDs, 9 around them and 3 of
    // stuffing. The limit therefore allows one that slipped in while opening, while eight queued
    // ones would be some 250 bytes.
    EXPECT_LT(queued, 60) << "session " << session << " found reports queued for nobody";
    EXPECT_FALSE(CutFrames(Joined(line.readFor(200ms))).empty()) << "pushes reach an open line";
  }
}

// The push log is what latency figures are made of: a line for every push a
// host got, stamped on the clock this process shares, and none for pushes
// made while nobody was connected.
TEST(SimPushLog, StampsEveryPushThatReachedAHost) {
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("readersim-pushes-" + std::to_string(getpid()));
  std::vector<std::pair<long long, std::size_t>> stamps;
  std::size_t frames = 0;
  Clock::time_point connected, firstArrival;
  {
    SimProcess sim({"--tcp", "0", "--mode", "1", "--interval-ms", "50", "--tags", TagList(),
                    "--push-log", log.string()});
    // Six intervals pass with nobody connected, and none of them may show up in the log.
    std::this_thread::sleep_for(300ms);
    connected = Clock::now();
    {
      const SimWire wire = SimWire::Tcp(sim.tcpPort());
      const auto arrivals = wire.readFor(500ms);
      ASSERT_FALSE(arrivals.empty());
      firstArrival = arrivals.front().at;
      frames = CutFrames(Joined(arrivals)).size();
    }
    ASSERT_EQ(sim.stop(), 0); // the log is complete once readersim has ended
    std::ifstream in(log);
    long long ns = 0;
    std::size_t reads = 0;
    while (in >> ns >> reads)
      stamps.emplace_back(ns, reads);
  }
  std::filesystem::remove(log);
  ASSERT_GE(frames, 4u);
  // The connection's end may race one more push.
  EXPECT_GE(stamps.size(), frames);
  EXPECT_LE(stamps.size(), frames + 1);
  // Both sides count nanoseconds from the same epoch: on Linux steady_clock reads the monotonic
  // clock, which is common to all processes, so the log's stamps can be compared with times taken
  // here.
  const auto nanos = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  ASSERT_FALSE(stamps.empty());
  EXPECT_GE(stamps.front().first, nanos(connected)) << "a push to nobody was logged";
  // The arrival is stamped after the read returns, so a stamp made when the push was sent cannot
  // be later.
  EXPECT_LE(stamps.front().first, nanos(firstArrival)) << "stamped after it arrived";
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    // The second column is the number of tags in the push, here the four of the list.
    EXPECT_EQ(stamps[i].second, kTags.size());
    if (i > 0) {
      EXPECT_GT(stamps[i].first, stamps[i - 1].first);
    }
  }
}

} // namespace
