// ZQ_SearchTagActive_ on a real pseudo-terminal and a loopback connection:
// reports pushed by the reader side, cut across calls, and the limits of one
// call's output.
#include "Untfunction.h"
#include "Untreader.h"
#include "fake_reader.h"
#include "reader_wire.h"
#include "thread_cpu.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace readertest;
using zqtest::Hex;
using namespace std::chrono_literals;

namespace {

// It differs from the zero fill of the buffer proper, so even a zero written past the end is
// noticed.
constexpr std::uint8_t kGuard = 0xA5;

// The caller of the stream reader, with a guard region behind its buffer.
struct Caller {
  // Fills the buffer and count afresh so that leftovers of the previous call cannot pass for
  // output. The address is left alone on purpose of the checks: it keeps its value from call to
  // call until the library writes it.
  std::int32_t call(std::int32_t mode) {
    std::memset(buf, 0, ZQ_TAG_BUFFER_SIZE);
    std::memset(buf + ZQ_TAG_BUFFER_SIZE, kGuard, sizeof buf - ZQ_TAG_BUFFER_SIZE);
    count = 99;
    return ZQ_SearchTagActive_(&address, mode, &count, buf);
  }
  ByteVec delivered(std::size_t n) const { return {buf, buf + n}; }
  // Checks that nothing was written from byte n on: zeros up to ZQ_TAG_BUFFER_SIZE, then the guard
  // value to the end of the array.
  bool intactFrom(std::size_t n) const {
    for (std::size_t i = n; i < sizeof buf; ++i) {
      if (buf[i] != (i < ZQ_TAG_BUFFER_SIZE ? 0 : kGuard)) return false;
    }
    return true;
  }
  std::int32_t address = -7;
  std::int32_t count = 99;
  std::uint8_t buf[ZQ_TAG_BUFFER_SIZE + 128];
};

class StreamOnLine : public ::testing::Test {
protected:
  void SetUp() override {
    // The carry-over outlives ZQ_ComFree(), so each test has to start by emptying it.
    zq83k::StreamCarryOver().count = 0;
    ASSERT_EQ(ZQ_ComInitial(6, 115200), 1);
  }
  void TearDown() override { ZQ_ComFree(); }
  // Puts bytes on the line and lets them reach the port's queue.
  void push(const ByteVec &bytes) {
    peer.write(bytes);
    std::this_thread::sleep_for(20ms);
  }
  // The peer must be declared before com, which takes the terminal's path from it.
  zqtest::PtyPeer peer;
  zqtest::ComOverride com{6, peer.path()};
  Caller caller;
};

TEST_F(StreamOnLine, NothingOnTheLine) {
  for (std::int32_t mode : {1, 0}) {
    const auto t = Clock::now();
    EXPECT_EQ(caller.call(mode), -1);
    EXPECT_GE(MsSince(t), 50) << "did not wait its window";
    EXPECT_EQ(caller.count, 0);
    EXPECT_EQ(caller.address, -7);
  }
}

TEST_F(StreamOnLine, ReportSplitAcrossCallsIsDeliveredOnce) {
  const ByteVec data = Uids(3);
  const ByteVec report = Report(5, data);
  // The data starts at byte 7, so a cut at 10 leaves the first UID one byte short.
  push(Slice(report, 0, 10));
  EXPECT_EQ(caller.call(1), -3);
  EXPECT_EQ(caller.count, 0);
  push(Slice(report, 10, report.size()));
  EXPECT_EQ(caller.call(1), 1);
  EXPECT_EQ(caller.count, 3);
  EXPECT_EQ(caller.address, 5);
  EXPECT_EQ(Hex(caller.delivered(12)), Hex(data));
  EXPECT_TRUE(caller.intactFrom(12));
  EXPECT_EQ(caller.call(1), -1) << "delivered again";
}

TEST_F(StreamOnLine, TwoReadersInOneCallAndARefusedReportLast) {
  const ByteVec d5 = Uids(2, 0x20);
  const ByteVec d7 = Uids(1, 0x70);
  push(Cat({Report(5, d5), Report(7, d7), Report(9, Uids(4), 1)}));
  EXPECT_EQ(caller.call(1), 1);
  // The two accepted reports give 2 + 1 UIDs; the refused one's 4 are not counted, though its
  // address is still written.
  EXPECT_EQ(caller.count, 3);
  EXPECT_EQ(Hex(caller.delivered(12)), Hex(Cat({d5, d7})));
  EXPECT_EQ(caller.address, 9) << "the refused report's address is the last one written";
}

TEST_F(StreamOnLine, OddDataLengthShiftsNoLaterUid) {
  // Six data bytes hold one whole UID and two bytes over. The output must advance by 4 and not by
  // 6, or both later UIDs would land two bytes too far on.
  push(Cat({Report(5, zqtest::Bytes("11 22 33 44 EE EE")), Report(5, zqtest::Bytes("CA FE BA BE")),
            Report(5, zqtest::Bytes("0B AD F0 0D"))}));
  EXPECT_EQ(caller.call(1), 1);
  EXPECT_EQ(caller.count, 3);
  EXPECT_EQ(Hex(caller.delivered(12)), "11 22 33 44 CA FE BA BE 0B AD F0 0D");
  EXPECT_TRUE(caller.intactFrom(12)) << "the dropped remainder was written";
}

TEST_F(StreamOnLine, AsciiRecords) {
  push(Cat(
      {Ascii("0001", "1234ABCD"), Ascii("0001", "DEADBEEF", "", "0x"), Ascii("00ff", "CAFEBABE")}));
  EXPECT_EQ(caller.call(0), 1);
  EXPECT_EQ(caller.count, 2);
  // The ID is sent as "00ff" but 799 is expected, not 255. Valuing a digit as its code less 'A'
  // plus 10 makes 'f' 102 - 65 + 10 = 47, and 47 * 16 + 47 = 799.
  EXPECT_EQ(caller.address, 799);
  // The string ends after the 16 characters because call() zeroed the buffer beforehand.
  EXPECT_STREQ(reinterpret_cast<const char *>(caller.buf), "1234ABCDCAFEBABE");
}

TEST_F(StreamOnLine, AsciiRecordSplitAcrossCalls) {
  const ByteVec record = Ascii("0102", "0000BEEF");
  push(Cat({Text("\x03noise"), Slice(record, 0, 6)}));
  // Mode 0 reports a held partial record as -1, where mode 1 would give -3. The next call proves
  // that the six bytes were kept. The ID 0102 is hexadecimal, hence 258.
  EXPECT_EQ(caller.call(0), -1);
  push(Slice(record, 6, record.size()));
  EXPECT_EQ(caller.call(0), 1);
  EXPECT_EQ(caller.address, 258);
  EXPECT_STREQ(reinterpret_cast<const char *>(caller.buf), "0000BEEF");
}

TEST_F(StreamOnLine, OtherModeReadsNothing) {
  push(Report(5, Uids(1)));
  const auto t = Clock::now();
  // An unsupported mode must return at once and leave the line's queue untouched, so that the
  // following call in mode 1 still finds the report.
  EXPECT_EQ(caller.call(2), -1);
  EXPECT_LT(MsSince(t), 40) << "waited for bytes it does not read";
  EXPECT_EQ(caller.count, 0);
  EXPECT_EQ(caller.call(1), 1) << "the waiting report was taken";
  EXPECT_EQ(caller.count, 1);
}

TEST_F(StreamOnLine, CarryOverSurvivesAChangeOfMode) {
  const ByteVec record = Ascii("0003", "11112222");
  push(Slice(record, 0, 8));
  // Mode 1 finds no frame in the start of an ASCII record but keeps the bytes. Both modes share
  // one carry-over, so the mode 0 call can finish the record.
  EXPECT_EQ(caller.call(1), -3);
  push(Slice(record, 8, record.size()));
  EXPECT_EQ(caller.call(0), 1);
  EXPECT_EQ(caller.address, 3);
}

TEST_F(StreamOnLine, CarryOverKeepsTheNewestBytes) {
  ByteVec noise(2500);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>(0x41 + i % 26);
  push(noise);
  EXPECT_EQ(caller.call(1), -3);
  EXPECT_EQ(zq83k::StreamCarryOver().count, 2500);
  push(noise);
  EXPECT_EQ(caller.call(1), -3);
  const ByteVec both = Cat({noise, noise});
  const zq83k::CarryOver &carry = zq83k::StreamCarryOver();
  ASSERT_EQ(carry.count, 4096);
  EXPECT_EQ(Hex({carry.bytes, carry.bytes + carry.count}),
            Hex(Slice(both, both.size() - 4096, both.size())));
}

TEST_F(StreamOnLine, LongReportsBackToBackAreBothDelivered) {
  // 742 and 571 UIDs. A terminal hands over at most about 4 KiB at a time,
  // so a read cuts the second report; here the cut falls 1100 bytes into it.
  const ByteVec a = Report(5, Uids(742, 0x21));
  const ByteVec b = Report(7, Uids(571, 0x31));
  // With nothing stuffed, the first report is 742 * 4 + 9 = 2977 bytes, so this push is 4077 bytes
  // and stays below the terminal's limit.
  push(Cat({a, Slice(b, 0, 1100)}));
  EXPECT_EQ(caller.call(1), 1);
  EXPECT_EQ(caller.count, 742);
  push(Slice(b, 1100, b.size()));
  EXPECT_EQ(caller.call(1), 1);
  EXPECT_EQ(caller.count, 571);
  EXPECT_EQ(caller.address, 7);
  EXPECT_EQ(Hex(caller.delivered(571 * 4)), Hex(Slice(b, 7, 7 + 571 * 4)));
  EXPECT_TRUE(caller.intactFrom(571 * 4));
}

TEST_F(StreamOnLine, FramedOutputLimitLeavesTheRestForTheNextCall) {
  // A report is its data plus 9 bytes: 4084 + 9 = 4093. The second takes 930 and not 929 because
  // its LEN, 920 + 7 = 927, is 0x039F, and the byte 0x03 equals ETX and is stuffed.
  const ByteVec a = ReportOfSize(5, 4084, 4093);
  const ByteVec b = ReportOfSize(7, 920, 930);
  const ByteVec both = Cat({a, b});
  ASSERT_EQ(both.size(), 5023u);
  // The first piece is carried over, so that the next call's bytes do not
  // start a frame: reception then fills the whole scan buffer.
  push(Slice(both, 0, 600));
  EXPECT_EQ(caller.call(1), -3);
  // The remaining 4423 bytes are more than the terminal holds, so the write may block until the
  // call below reads. It therefore needs its own thread.
  std::thread writer([&] { peer.write(Slice(both, 600, both.size())); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(caller.call(1), 1);
  writer.join();
  // 4084 / 4 is 1021. Together with the second report's 230 UIDs the output would be 5004 bytes,
  // more than one call hands out, so the second report must wait whole for the next call.
  EXPECT_EQ(caller.count, 1021);
  EXPECT_EQ(caller.address, 5);
  EXPECT_TRUE(caller.intactFrom(4084)) << "wrote past the delivered reports";
  EXPECT_EQ(caller.call(1), 1);
  EXPECT_EQ(caller.count, 230);
  EXPECT_EQ(caller.address, 7);
  EXPECT_TRUE(caller.intactFrom(920));
}

TEST_F(StreamOnLine, AsciiOutputLimitLeavesTheRestForTheNextCall) {
  // One STX and ETX characters only: every second ETX ends a record that
  // passes (ID "0000" and UID "11223344" XOR to 0, ETX digits are 0).
  ByteVec chain = Cat({{0x02}, Text("000011223344")});
  // Each added pair of ETX yields one more record, and 699 pairs exceed the 625 records, 5000
  // characters, that one call delivers.
  chain.insert(chain.end(), 5 + 2 * 699, 0x03);
  push(Cat({chain, Ascii("0004", "ABCDEF01")}));
  EXPECT_EQ(caller.call(0), 1);
  EXPECT_EQ(caller.count, 625);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(caller.buf)), 5000u)
      << "the zeroed buffer's last byte was written";
  EXPECT_TRUE(caller.intactFrom(5000));
  // What remains of the chain has no STX in front of it, so only the separate record with ID 0004
  // is left to deliver.
  EXPECT_EQ(caller.call(0), 1);
  EXPECT_EQ(caller.count, 1);
  EXPECT_EQ(caller.address, 4);
}

TEST_F(StreamOnLine, HungUpLineIsSilenceWithoutSpinning) {
  push(Report(5, Uids(1)));
  EXPECT_EQ(caller.call(1), 1);
  peer.hangUp();
  const auto t = Clock::now();
  const long long cpu = zqtest::ThreadCpuMs();
  // A terminal whose other end is gone reports itself ready at once, so a careless wait would
  // either return early or loop. Twelve calls must together last at least 540 ms and use less than
  // a quarter of that time as CPU.
  for (int i = 0; i < 6; ++i) {
    for (std::int32_t mode : {1, 0}) {
      EXPECT_EQ(caller.call(mode), -1);
      EXPECT_EQ(caller.count, 0);
    }
  }
  const long long wall = MsSince(t);
  const long long used = zqtest::ThreadCpuMs() - cpu;
  EXPECT_GE(wall, 12 * 45) << "calls ended their windows early";
  EXPECT_LT(used * 4, wall) << used << " ms of CPU in " << wall << " ms: the calls spun";
}

// ---- over the network --------------------------------------------------------

TEST(StreamOnNetwork, ReadsTheConnectionOfTheLastSearch) {
  zq83k::StreamCarryOver().count = 0;
  zqtest::TcpPeer host;
  ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
  ASSERT_EQ(ZQ_SetSocketPort(host.port()), 1);
  Caller caller;
  EXPECT_EQ(caller.call(1), -1) << "no search yet: no connection to read";

  std::int32_t count = 0;
  std::uint8_t tags[ZQ_TAG_BUFFER_SIZE];
  // This call only starts the connection, and the peer can accept it from here on.
  EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &count, tags), -1);
  ASSERT_TRUE(host.accept());
  const ByteVec d = Uids(2);
  const ByteVec report = Report(0x0011, d);
  host.write(Slice(report, 0, 5));
  // The connection is noticed as established by the stream reader's own
  // reads; the first piece may come in the same call or the next.
  std::int32_t r = -1;
  // Stops as soon as a call has stored bytes, so r is the result of the call that took the first
  // piece. The limit of 20 calls keeps a lost connection from hanging the test.
  for (int i = 0; i < 20 && zq83k::StreamCarryOver().count == 0; ++i)
    r = caller.call(1);
  EXPECT_EQ(r, -3);
  host.write(Slice(report, 5, report.size()));
  EXPECT_EQ(caller.call(1), 1);
  EXPECT_EQ(caller.count, 2);
  EXPECT_EQ(caller.address, 0x11);
  EXPECT_EQ(Hex(caller.delivered(8)), Hex(d));
  ZQ_ComFree();
}

} // namespace
