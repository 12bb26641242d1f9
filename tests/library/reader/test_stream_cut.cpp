// Cutting and checking the active stream in memory: boundaries, which
// reports are delivered, what is carried to the next call, and the output
// limits of one call.
#include "Untreader.h"
#include "pty_peer.h"
#include "reader_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace readertest;
using zq83k::CarryOver;
using zq83k::CutStream;
using zqtest::Bytes;
using zqtest::Hex;

namespace {

constexpr std::int32_t kUntouchedAddress = -7;
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 256;

// One call's outputs, with a guard region behind the largest output.
struct Cut {
  explicit Cut(std::int32_t mode) : mode(mode), out(zq83k::kMaxActiveOutput + kGuardBytes, kGuard) {
    carry.count = 1;
    carry.bytes[0] = 0xEE; // replaced by every call that has bytes
  }
  std::int32_t run(const ByteVec &scan) {
    std::fill(out.begin(), out.end(), kGuard);
    count = 99;
    return CutStream(scan.data(), static_cast<std::int32_t>(scan.size()), mode, &address, &count,
                     out.data(), carry);
  }
  // What the next call starts from.
  ByteVec carried() const { return {carry.bytes, carry.bytes + carry.count}; }
  ByteVec delivered(std::size_t n) const { return Slice(out, 0, n); }
  bool guardIntactFrom(std::size_t n) const {
    for (std::size_t i = n; i < out.size(); ++i) {
      if (out[i] != kGuard) return false;
    }
    return true;
  }

  std::int32_t mode;
  std::int32_t address = kUntouchedAddress;
  std::int32_t count = 99;
  std::vector<std::uint8_t> out;
  CarryOver carry{};
};

struct CutCase {
  const char *name;
  std::int32_t mode;
  ByteVec scan;
  std::int32_t result;
  std::int32_t count;
  std::int32_t address;
  ByteVec out;
  ByteVec carry;
};

const ByteVec kD5 = Uids(2, 0x20);
const ByteVec kD7 = Uids(1, 0x60);
const ByteVec kR5 = Report(5, kD5);
const ByteVec kR7 = Report(7, kD7);
const ByteVec kSix = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
const ByteVec kControlBytes = {0x02, 0x03, 0x10, 0x20};

// A report whose check byte is 0x10: on the wire it ends 10 10 03, so its ETX
// follows a DLE and is no boundary.
ByteVec ReportWithDleBcc() { return ReportWithDleCheck(9, Uids(1, 0x30)); }

ByteVec LenOneTooLarge() {
  ByteVec r = Report(5, kD7);
  r[2] = static_cast<std::uint8_t>(r[2] + 1); // 0x0B -> 0x0C, no stuffing either way
  return r;
}

const ByteVec kA1 = Bytes("02 30 30 30 31 31 32 33 34 41 42 43 44 30 31 30 30 03");
const ByteVec kA2 = Ascii("0102", "CAFEBABE", "XY");
const ByteVec kBadA = Ascii("0003", "DEADBEEF", "", "00");
const ByteVec kDleBeforeEtx = Bytes("02 30 30 30 31 31 32 33 34 41 42 43 44 30 31 30 10 03");

const CutCase kCases[] = {
    // framed reports
    {"OneReport", 1, kR5, 1, 2, 5, kD5, {}},
    {"TwoReadersBackToBack", 1, Cat({kR5, kR7}), 1, 3, 7, Cat({kD5, kD7}), {}},
    {"RefusedReportStillSetsAddress", 1, Cat({kR5, Report(7, kD7, 1)}), 1, 2, 7, kD5, {}},
    {"OtherCommandIsRefused", 1, Reply(5, 0x03, 0, kD5), -3, 0, 5, {}, {}},
    // A remainder of 1 to 3 DATA bytes is no UID: it is dropped, so the
    // next report's UIDs stay on 4-byte boundaries.
    {"SixDataBytesDeliverOneUidAndDropTheRest",
     1,
     Cat({Report(5, kSix), kR7}),
     1,
     2,
     7,
     Cat({Slice(kSix, 0, 4), kD7}),
     {}},
    {"OddDataBetweenReportsShiftsNoUid",
     1,
     Cat({Report(5, Bytes("11 22 33 44 EE EE")), Report(6, Bytes("CA FE BA BE")),
          Report(7, Bytes("0B AD F0 0D"))}),
     1,
     3,
     7,
     Bytes("11 22 33 44 CA FE BA BE 0B AD F0 0D"),
     {}},
    {"ThreeDataBytesAreNoUid", 1, Cat({Report(5, Bytes("01 02 04")), kR7}), 1, 1, 7, kD7, {}},
    {"EmptyReportIsAccepted", 1, Report(5, {}), 1, 0, 5, {}, {}},
    {"StuffedControlBytesAreData", 1, Report(5, kControlBytes), 1, 1, 5, kControlBytes, {}},
    {"HalfAReportIsCarried", 1, Slice(kR5, 0, 7), -3, 0, kUntouchedAddress, {}, Slice(kR5, 0, 7)},
    {"ReportThenHalfOfTheNext", 1, Cat({kR5, Slice(kR7, 0, 5)}), 1, 2, 5, kD5, Slice(kR7, 0, 5)},
    {"NoBoundariesAreAllCarried",
     1,
     Text("ABCDEFG"),
     -3,
     0,
     kUntouchedAddress,
     {},
     Text("ABCDEFG")},
    {"EtxAfterDleIsNoEnd", 1, ReportWithDleBcc(), -3, 0, kUntouchedAddress, {}, ReportWithDleBcc()},
    {"ReportAfterAHiddenEndIsCutOnItsOwn", 1, Cat({ReportWithDleBcc(), kR7}), 1, 1, 7, kD7, {}},
    {"BadBccIsSkippedGoodOneDelivered",
     1,
     Cat({ReplyWithBadBcc(5, 0xCF, 0, kD5), kR7}),
     1,
     1,
     7,
     kD7,
     {}},
    {"LengthErrorWritesNoAddress", 1, LenOneTooLarge(), -3, 0, kUntouchedAddress, {}, {}},
    {"EndWithoutStartIsSkipped", 1, Text("AB\x03"), -3, 0, kUntouchedAddress, {}, {}},
    {"LoneEtx", 1, {0x03}, -3, 0, kUntouchedAddress, {}, {}},
    {"GarbageAroundAReport", 1,
     Cat({Text("A\x03"
               "B"),
          kR5, Text("C")}),
     1, 2, 5, kD5, Text("C")},
    {"StartAtTheVeryEndIsCarried", 1, Cat({kR5, {0x02}}), 1, 2, 5, kD5, {0x02}},
    // ASCII records
    {"AsciiExample", 0, kA1, 1, 1, 1, Text("1234ABCD"), {}},
    {"AsciiWrongCheck", 0, Ascii("0001", "1234ABCD", "", "02"), -1, 0, kUntouchedAddress, {}, {}},
    {"AsciiTwoReaders", 0, Cat({kA1, kA2}), 1, 2, 258, Text("1234ABCDCAFEBABE"), {}},
    {"AsciiBadRecordSkipped", 0, Cat({kA1, kBadA, kA2}), 1, 2, 258, Text("1234ABCDCAFEBABE"), {}},
    {"AsciiDleMeansNothing", 0, kDleBeforeEtx, 1, 1, 1, Text("1234ABCD"), {}},
    {"AsciiShortRecordRefused",
     0,
     Cat({{0x02}, Slice(kA1, 2, 18)}),
     -1,
     0,
     kUntouchedAddress,
     {},
     {}},
    {"AsciiHalfRecordCarried", 0, Slice(kA2, 0, 9), -1, 0, kUntouchedAddress, {}, Slice(kA2, 0, 9)},
    {"AsciiRecordThenHalf", 0, Cat({kA1, Slice(kA2, 0, 9)}), 1, 1, 1, Text("1234ABCD"),
     Slice(kA2, 0, 9)},
    {"AsciiNoBoundaries", 0, Text("1234"), -1, 0, kUntouchedAddress, {}, Text("1234")},
    {"AsciiFramedReportIsNoRecord", 0, kR5, -1, 0, kUntouchedAddress, {}, {}},
};

class CutStreamCase : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutStreamCase, DeliversAndCarries) {
  const CutCase &c = GetParam();
  ASSERT_FALSE(c.scan.empty());
  Cut cut(c.mode);
  EXPECT_EQ(cut.run(c.scan), c.result);
  EXPECT_EQ(cut.count, c.count);
  EXPECT_EQ(cut.address, c.address);
  EXPECT_EQ(Hex(cut.delivered(c.out.size())), Hex(c.out));
  EXPECT_TRUE(cut.guardIntactFrom(c.out.size())) << "bytes written after the reports";
  EXPECT_EQ(Hex(cut.carried()), Hex(c.carry));
}

INSTANTIATE_TEST_SUITE_P(Streams, CutStreamCase, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CutStream, SplitReportIsDeliveredOnceByTheNextCall) {
  for (std::int32_t mode : {1, 0}) {
    const ByteVec report = mode == 1 ? kR5 : kA2;
    const ByteVec data = mode == 1 ? kD5 : Text("CAFEBABE");
    for (std::size_t split = 1; split < report.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " split " << split);
      Cut cut(mode);
      const std::int32_t first = cut.run(Slice(report, 0, split));
      EXPECT_EQ(cut.count, 0);
      // bytes before the split's STX, if the first piece ends inside it, are
      // carried whole; the second call sees the report complete
      ByteVec next = Cat({cut.carried(), Slice(report, split, report.size())});
      EXPECT_EQ(cut.run(next), 1);
      EXPECT_EQ(Hex(cut.delivered(data.size())), Hex(data));
      EXPECT_EQ(cut.carry.count, 0);
      EXPECT_LT(first, 0);
    }
  }
}

TEST(CutStream, OtherModesAndNoBytesTouchNothing) {
  for (std::int32_t mode : {2, -1, 0x101}) {
    Cut cut(mode);
    EXPECT_EQ(cut.run(kR5), -1);
    EXPECT_EQ(cut.count, 0);
    EXPECT_EQ(cut.address, kUntouchedAddress);
    EXPECT_EQ(Hex(cut.carried()), "EE");
    EXPECT_TRUE(cut.guardIntactFrom(0));
  }
  Cut cut(1);
  std::int32_t count = 99;
  EXPECT_EQ(CutStream(kR5.data(), 0, 1, &cut.address, &count, cut.out.data(), cut.carry), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Hex(cut.carried()), "EE");
}

TEST(CutStream, UnfinishedTailLongerThanAFrameKeepsTheNewestBytes) {
  for (std::int32_t mode : {1, 0}) {
    ByteVec noise(6000);
    for (std::size_t i = 0; i < noise.size(); ++i)
      noise[i] = static_cast<std::uint8_t>(0x40 + i % 61);
    noise[0] = 0x02;
    Cut cut(mode);
    EXPECT_EQ(cut.run(noise), mode == 1 ? -3 : -1);
    ASSERT_EQ(cut.carry.count, 4096) << "more than the longest frame the library accepts";
    EXPECT_EQ(Hex(cut.carried()), Hex(Slice(noise, noise.size() - 4096, noise.size())));
  }
}

// Reports longer than a quarter of the work area, as readers with many tags
// in the field send them.
const ByteVec kLong742 = Report(5, Uids(742, 0x21));
const ByteVec kLong571 = Report(7, Uids(571, 0x31));

TEST(CutStream, LongReportCutOffIsCompletedByTheNextCall) {
  // Where a read happens to cut the second report: just after its start,
  // past the old 1024-byte carry-over, and one byte before its end.
  for (std::size_t cutAt : {std::size_t{1}, std::size_t{1100}, kLong571.size() - 1}) {
    SCOPED_TRACE(cutAt);
    Cut cut(1);
    EXPECT_EQ(cut.run(Cat({kLong742, Slice(kLong571, 0, cutAt)})), 1);
    EXPECT_EQ(cut.count, 742);
    EXPECT_EQ(Hex(cut.carried()), Hex(Slice(kLong571, 0, cutAt)));
    EXPECT_EQ(cut.run(Cat({cut.carried(), Slice(kLong571, cutAt, kLong571.size())})), 1);
    EXPECT_EQ(cut.count, 571);
    EXPECT_EQ(cut.address, 7);
    EXPECT_EQ(Hex(cut.delivered(16)), Hex(Slice(kLong571, 7, 23)));
  }
}

// ---- output limits ---------------------------------------------------------

TEST(CutStreamLimit, FramedOutputStopsBeforeFiveThousandBytes) {
  // 1021 + 230 UIDs (5004 bytes) in 5022 wire bytes: the second report would
  // overflow the caller's 5001-byte buffer and waits for the next call.
  const ByteVec a = ReportOfSize(5, 4084, 4093);
  const ByteVec b = ReportOfSize(7, 920, 930); // LEN 0x039F: its 03 is stuffed
  ASSERT_EQ(a.size(), 4093u);
  ASSERT_EQ(b.size(), 930u);
  Cut cut(1);
  EXPECT_EQ(cut.run(Cat({a, b})), 1);
  EXPECT_EQ(cut.count, 1021);
  EXPECT_EQ(cut.address, 5) << "the held-back report set the address";
  EXPECT_EQ(Hex(cut.delivered(16)), Hex(Slice(a, 7, 23)));
  EXPECT_TRUE(cut.guardIntactFrom(4084));
  EXPECT_EQ(Hex(cut.carried()), Hex(b));

  EXPECT_EQ(cut.run(cut.carried()), 1);
  EXPECT_EQ(cut.count, 230);
  EXPECT_EQ(cut.address, 7);
  EXPECT_TRUE(cut.guardIntactFrom(920));
  EXPECT_EQ(cut.carry.count, 0);
}

TEST(CutStreamLimit, HeldBackLongReportIsCarriedWhole) {
  // 742 + 571 UIDs are 5252 bytes of output: the second waits, whole.
  Cut cut(1);
  EXPECT_EQ(cut.run(Cat({kLong742, kLong571})), 1);
  EXPECT_EQ(cut.count, 742);
  EXPECT_TRUE(cut.guardIntactFrom(742 * 4));
  EXPECT_EQ(Hex(cut.carried()), Hex(kLong571));
  EXPECT_EQ(cut.run(cut.carried()), 1);
  EXPECT_EQ(cut.count, 571);
  EXPECT_EQ(cut.address, 7);
  EXPECT_EQ(cut.carry.count, 0);
}

TEST(CutStreamLimit, EveryReportHeldBackIsCarriedHoweverLong) {
  // 1021 UIDs fill the output; the four reports behind them (4845 bytes,
  // more than a frame) all wait for the next call, which delivers them all.
  const ByteVec first = Report(1, Uids(1021, 0x21));
  const ByteVec rest = Cat({Report(2, Uids(250, 0x22)), Report(3, Uids(250, 0x23)),
                            Report(4, Uids(250, 0x24)), Report(6, Uids(449, 0x25))});
  ASSERT_GT(rest.size(), 4096u);
  ASSERT_LE(first.size() + rest.size(), static_cast<std::size_t>(zq83k::kStreamScanArea));
  Cut cut(1);
  EXPECT_EQ(cut.run(Cat({first, rest})), 1);
  EXPECT_EQ(cut.count, 1021);
  EXPECT_EQ(Hex(cut.carried()), Hex(rest));
  EXPECT_EQ(cut.run(cut.carried()), 1);
  EXPECT_EQ(cut.count, 250 * 3 + 449);
  EXPECT_EQ(cut.address, 6);
  EXPECT_EQ(cut.carry.count, 0);
}

// One STX followed by ETX characters only: reader ID "0000" and UID
// "11223344" XOR to 0, the check digits (ETX) give 0, so every second ETX
// from position 17 on ends a record that passes.
ByteVec SharedStartChain(std::size_t records) {
  ByteVec chain = Cat({{0x02}, Text("000011223344")});
  chain.insert(chain.end(), 5 + 2 * (records - 1), 0x03);
  return chain;
}

TEST(CutStreamLimit, AsciiOutputStopsAtSixHundredTwentyFiveRecords) {
  const ByteVec next = Ascii("0002", "CAFEBABE");
  Cut cut(0);
  EXPECT_EQ(cut.run(Cat({SharedStartChain(700), next})), 1);
  EXPECT_EQ(cut.count, 625);
  EXPECT_EQ(cut.address, 0);
  std::string expected;
  for (int i = 0; i < 625; ++i)
    expected += "11223344";
  EXPECT_EQ(Hex(cut.delivered(5000)), Hex(Text(expected)));
  EXPECT_TRUE(cut.guardIntactFrom(5000));
  // The records held back share their start with delivered ones, so only the
  // bytes behind the last delivered one are kept: the next call delivers the
  // record after them, and no record twice.
  EXPECT_EQ(cut.run(cut.carried()), 1);
  EXPECT_EQ(cut.count, 1);
  EXPECT_EQ(cut.address, 2);
  EXPECT_EQ(Hex(cut.delivered(8)), Hex(Text("CAFEBABE")));
}

TEST(CutStreamLimit, AsciiRecordHeldBackIsNeverDeliveredTwice) {
  // 234 records of their own and a chain of 393: the limit falls inside the
  // chain, whose start is short enough to be carried over; going back to it
  // would deliver 391 records again.
  ByteVec scan;
  for (int i = 0; i < 234; ++i)
    scan = Cat({scan, Ascii("0001", "1234ABCD")});
  scan = Cat({scan, SharedStartChain(393)});
  ASSERT_LE(scan.size(), static_cast<std::size_t>(zq83k::kSearchArea));
  Cut cut(0);
  EXPECT_EQ(cut.run(scan), 1);
  EXPECT_EQ(cut.count, 625);
  EXPECT_EQ(cut.run(cut.carried()), -1);
  EXPECT_EQ(cut.count, 0);
}

TEST(CutStreamLimit, AsciiRecordsUpToTheLimitAreAllDelivered) {
  Cut cut(0);
  EXPECT_EQ(cut.run(SharedStartChain(625)), 1);
  EXPECT_EQ(cut.count, 625);
  EXPECT_TRUE(cut.guardIntactFrom(5000));
  EXPECT_EQ(cut.carry.count, 0);
}

} // namespace
