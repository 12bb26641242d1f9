// The active stream through a link: every read with its own report's reader
// address, reads beyond the caller's capacity kept, reports cut at a call's
// end completed, partial UIDs dropped.
#include "link_session.h"
#include "pty_peer.h"
#include "reader_wire.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

using linktest::LinkPtr;
using linktest::Open;
using readertest::Ascii;
using readertest::ByteVec;
using readertest::Cat;
using readertest::Report;
using readertest::Slice;
using zqtest::PtyPeer;
using zqtest::SimProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Reads until a call delivers nothing.
std::vector<zq_tag_read> DrainLink(zq_link *link, int mode, std::size_t capacity) {
  std::vector<zq_tag_read> all;
  std::vector<zq_tag_read> reads(capacity);
  for (;;) {
    // 99 is above the capacities used here, so a call that returns without setting the count fails
    // the check below instead of passing for an empty read.
    std::size_t n = 99;
    // EXPECT is used because ASSERT returns without a value and cannot compile in a function that
    // returns a vector.
    EXPECT_EQ(zq_stream_read(link, mode, reads.data(), capacity, &n), ZQ_OK);
    EXPECT_LE(n, capacity);
    // Zero is the normal end. A count above the capacity also stops the loop, before the insert
    // could run past the end of reads.
    if (n == 0 || n > capacity) return all;
    all.insert(all.end(), reads.begin(), reads.begin() + static_cast<long>(n));
  }
}

// The test itself plays the readers here: bytes written to peer arrive at the link exactly as
// composed, cut or damaged. peer is declared first because the link opens its path.
class PeerStream : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(link, nullptr) << zq_last_error_message(); }
  std::vector<zq_tag_read> Drain(int mode, std::size_t capacity) {
    return DrainLink(link.get(), mode, capacity);
  }
  PtyPeer peer;
  LinkPtr link = Open("serial:" + peer.path());
};

// Takes exactly 8 characters without looking for the terminator, which the capacity test checks by
// itself.
std::string Text(const zq_tag_read &r) { return std::string(r.text, 8); }

TEST_F(PeerStream, EachReadCarriesItsOwnReportsReaderAndNothingIsLostBeyondCapacity) {
  // Five UIDs in three reports: two from reader 1, two from reader 2, one from reader 3. Read two
  // at a time, they come as 2, 2 and 1, so some must wait inside the link, each with its own
  // reader's address.
  peer.write(Cat({Report(1, {0x11, 0x11, 0x11, 0x11, 0x12, 0x12, 0x12, 0x12}),
                  Report(2, {0x21, 0x21, 0x21, 0x21, 0x22, 0x22, 0x22, 0x22}),
                  Report(3, {0xA3, 0x03, 0x10, 0x02})}));
  // Gives the bytes time to cross the pseudo-terminal, so that the next read finds the whole write
  // waiting.
  std::this_thread::sleep_for(30ms);
  std::vector<zq_tag_read> reads(2);
  std::size_t n = 0;
  ASSERT_EQ(zq_stream_read(link.get(), ZQ_STREAM_FRAMED, reads.data(), 2, &n), ZQ_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(reads[0].reader, 1);
  EXPECT_EQ(Text(reads[0]), "11111111");
  EXPECT_EQ(reads[1].reader, 1);
  EXPECT_EQ(Text(reads[1]), "12121212");
  const auto rest = Drain(ZQ_STREAM_FRAMED, 2);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].reader, 2);
  EXPECT_EQ(rest[1].reader, 2);
  EXPECT_EQ(Text(rest[1]), "22222222");
  EXPECT_EQ(rest[2].reader, 3);
  EXPECT_EQ(Text(rest[2]), "A3031002");
  // The UID A3 03 10 02 holds the very bytes used for framing, so it passes only if the link
  // undoes the stuffing before it cuts the data into UIDs.
  EXPECT_EQ(rest[2].uid[2], 0x10) << "stuffed bytes come back plain";
  EXPECT_EQ(rest[2].text[8], '\0');
}

TEST_F(PeerStream, AReportCutAtTheEndIsCompletedAndPartialUidsAreDropped) {
  const ByteVec report = Report(7, {0xCA, 0xFE, 0xBA, 0xBE, 0x0B, 0xAD, 0xF0, 0x0D});
  // The first report has 6 data bytes: one UID of 4 and a remainder of 2 that names no tag. Behind
  // it come the first 6 bytes of another report, which must yield nothing yet.
  peer.write(Cat({Report(5, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE}), Slice(report, 0, 6)}));
  std::this_thread::sleep_for(30ms);
  auto reads = Drain(ZQ_STREAM_FRAMED, 8);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(Text(reads[0]), "11223344");
  EXPECT_EQ(reads[0].reader, 5);
  // Sends the rest from byte 6 on. It forms a report only together with the bytes the link kept
  // from the earlier calls, even though the last of those delivered no reads.
  peer.write(Slice(report, 6, report.size()));
  std::this_thread::sleep_for(30ms);
  reads = Drain(ZQ_STREAM_FRAMED, 8);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(Text(reads[0]), "CAFEBABE");
  EXPECT_EQ(Text(reads[1]), "0BADF00D");
  EXPECT_EQ(reads[1].reader, 7);
}

TEST_F(PeerStream, ReportsFailingTheirChecksAreCountedNotDelivered) {
  std::uint64_t rejected = 99;
  ASSERT_EQ(zq_stream_rejected(link.get(), &rejected), ZQ_OK);
  EXPECT_EQ(rejected, 0u);
  // One wrong check byte, one report with STATUS 1, then a good one. The good report comes last to
  // show that the link finds the next frame after a bad one.
  peer.write(Cat({readertest::ReplyWithBadBcc(1, 0xCF, 0, {0x11, 0x11, 0x11, 0x11}),
                  Report(2, {0x22, 0x22, 0x22, 0x22}, 1), Report(3, {0x33, 0x33, 0x33, 0x33})}));
  std::this_thread::sleep_for(30ms);
  const auto reads = Drain(ZQ_STREAM_FRAMED, 8);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].reader, 3);
  ASSERT_EQ(zq_stream_rejected(link.get(), &rejected), ZQ_OK);
  EXPECT_EQ(rejected, 2u) << "a bad check byte and a refusing STATUS";
}

// A report whose check byte is 0x10 ends 10 10 03 on the wire: the first
// DLE stuffs the second, so the ETX is a real end. One in 256 numbered
// reports has such a check byte.
struct DleCheckCase {
  const char *name;
  std::vector<ByteVec> writes; // each written and read on its own
  std::string expected;        // reader:UID of every read, in order
};

// Flattens reads into one string, such as "1:000000D5 3:33333333 ", so a single comparison covers
// reader, UID, order and number. The space after each entry is why u1, u2 and u3 end in one.
std::string Texts(const std::vector<zq_tag_read> &reads) {
  std::string all;
  for (const zq_tag_read &r : reads)
    all += std::to_string(r.reader) + ":" + Text(r) + " ";
  return all;
}

TEST(LinkStream, AReportWhoseCheckByteIsDleIsDelivered) {
  const ByteVec d1 = readertest::ReportWithDleCheck(1, {0x00, 0x00, 0x00, 0x00});
  const ByteVec d2 = readertest::ReportWithDleCheck(2, {0x00, 0x00, 0x00, 0x00});
  const ByteVec r3 = Report(3, {0x33, 0x33, 0x33, 0x33});
  // Checks the premise first: without the ending 10 10 03 the cases below would pass without
  // touching the DLE rule.
  ASSERT_EQ(Slice(d1, d1.size() - 3, d1.size()), (ByteVec{0x10, 0x10, 0x03}));
  const std::string u1 = "1:000000D5 ";
  const std::string u2 = "2:000000D6 ";
  const std::string u3 = "3:33333333 ";
  // The cuts fall at the two awkward places. In CutBetweenItsTwoDles the first write ends after
  // one 0x10 and the second is 10 03, so the link must remember that a DLE is pending. In
  // CutBeforeItsEtx a lone 03 has to finish d2 before d1 begins.
  const DleCheckCase cases[] = {
      {"AloneAtTheEnd", {d1}, u1},
      {"FollowedByAnother", {Cat({d1, r3})}, u1 + u3},
      {"TwoInARowThenAnother", {Cat({d1, d2, r3})}, u1 + u2 + u3},
      {"AfterAnother", {Cat({r3, d2})}, u3 + u2},
      {"CutBetweenItsTwoDles",
       {Slice(d1, 0, d1.size() - 2), Slice(d1, d1.size() - 2, d1.size())},
       u1},
      {"CutBeforeItsEtx",
       {Cat({r3, Slice(d2, 0, d2.size() - 1)}), Cat({{0x03}, d1})},
       u3 + u2 + u1},
  };
  for (const DleCheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new line and link for each case keep unfinished bytes and the rejected count from carrying
    // over into the next.
    PtyPeer peer;
    LinkPtr link = Open("serial:" + peer.path());
    ASSERT_NE(link, nullptr) << zq_last_error_message();
    std::vector<zq_tag_read> reads;
    for (const ByteVec &w : c.writes) {
      peer.write(w);
      std::this_thread::sleep_for(30ms);
      // Drained after each write, so that a cut falls between two calls and not merely between two
      // writes read together.
      const auto got = DrainLink(link.get(), ZQ_STREAM_FRAMED, 8);
      reads.insert(reads.end(), got.begin(), got.end());
    }
    EXPECT_EQ(Texts(reads), c.expected);
    std::uint64_t rejected = 99;
    ASSERT_EQ(zq_stream_rejected(link.get(), &rejected), ZQ_OK);
    // A report that is only incomplete must not be counted as rejected while its end is awaited.
    EXPECT_EQ(rejected, 0u);
  }
}

TEST_F(PeerStream, AsciiRecordsGiveTextAndDecodedUidAndOnesNotHexAreCounted) {
  // The bad digit is last in 0000001Z and first in G0000000, so checking one end of the text is
  // not enough. Good records stand on both sides, so delivery must go on after a rejected one.
  peer.write(Cat({Ascii("0001", "1234ABCD"), Ascii("0002", "0000001Z"), Ascii("0003", "G0000000"),
                  Ascii("0004", "00c0ffee")}));
  std::this_thread::sleep_for(30ms);
  const auto reads = Drain(ZQ_STREAM_ASCII, 8);
  ASSERT_EQ(reads.size(), 2u) << "a UID that is not hex names no tag (not 00000000)";
  EXPECT_EQ(reads[0].reader, 1);
  EXPECT_EQ(Text(reads[0]), "1234ABCD");
  EXPECT_EQ(reads[0].uid[0], 0x12);
  EXPECT_EQ(reads[0].uid[3], 0xCD);
  EXPECT_EQ(reads[1].reader, 4);
  // The text keeps the lower case it arrived in, while uid holds the decoded bytes 00 C0 FF EE.
  EXPECT_EQ(Text(reads[1]), "00c0ffee") << "as received";
  EXPECT_EQ(reads[1].uid[3], 0xEE);
  std::uint64_t rejected = 0;
  ASSERT_EQ(zq_stream_rejected(link.get(), &rejected), ZQ_OK);
  EXPECT_EQ(rejected, 2u);
}

TEST(SimStream, ThreeReadersOnOneLineEachUidWithItsOwnReader) {
  SimProcess sim{{"--id", "1,2,3", "--mode", "1", "--interval-ms", "50", "--tags",
                  "1234ABCD,00000010,02031003,FFFFFFFF"}};
  LinkPtr link = Open("serial:" + sim.ptyPath() + "?baud=115200");
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  std::set<std::pair<int, std::string>> seen;
  std::map<int, int> perReader;
  const auto start = Clock::now();
  // Three readers with four tags make 12 pairs. The set absorbs repeated reports, and the 5 s
  // limit ends the loop if a pair never comes.
  while (seen.size() < 12 && Clock::now() - start < 5s) {
    zq_tag_read reads[64];
    std::size_t n = 0;
    ASSERT_EQ(zq_stream_read(link.get(), ZQ_STREAM_FRAMED, reads, 64, &n), ZQ_OK);
    for (std::size_t i = 0; i < n; ++i) {
      seen.insert({reads[i].reader, Text(reads[i])});
      ++perReader[reads[i].reader];
    }
  }
  const std::set<std::string> tags = {"1234ABCD", "00000010", "02031003", "FFFFFFFF"};
  for (const auto &[reader, uid] : seen) {
    EXPECT_TRUE(reader >= 1 && reader <= 3) << reader;
    EXPECT_TRUE(tags.count(uid)) << uid;
  }
  EXPECT_EQ(seen.size(), 12u) << "every tag from each of the three readers";
  EXPECT_EQ(perReader.size(), 3u);
}

TEST(SimStream, NumberedReportsFromTwoReadersArriveWithoutAGap) {
  // Reader 1 pushes the odd numbers, reader 2 the even ones; reader 1's 0xD5
  // and reader 2's 0xD6 have the check byte 0x10.
  SimProcess sim{{"--id", "1,2", "--mode", "1", "--interval-ms", "50", "--count-from", "000000C1"}};
  LinkPtr link = Open("serial:" + sim.ptyPath() + "?baud=115200");
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  std::set<std::uint32_t> seen;
  const auto start = Clock::now();
  // The set is ordered, so rbegin is the highest number so far; emptiness is tested first because
  // there is nothing to dereference before the first read.
  while ((seen.empty() || *seen.rbegin() < 0xE0) && Clock::now() - start < 5s) {
    zq_tag_read reads[64];
    std::size_t n = 0;
    ASSERT_EQ(zq_stream_read(link.get(), ZQ_STREAM_FRAMED, reads, 64, &n), ZQ_OK);
    for (std::size_t i = 0; i < n; ++i) {
      const zq_tag_read &r = reads[i];
      // Joins the UID with its first byte highest: 00 00 00 D5 gives 213, an odd number and so
      // reader 1's. The casts come before the shifts to keep them unsigned.
      const std::uint32_t number = static_cast<std::uint32_t>(r.uid[0]) << 24 |
                                   static_cast<std::uint32_t>(r.uid[1]) << 16 |
                                   static_cast<std::uint32_t>(r.uid[2]) << 8 | r.uid[3];
      EXPECT_EQ(r.reader, number % 2 == 1 ? 1 : 2) << number;
      seen.insert(number);
    }
  }
  ASSERT_FALSE(seen.empty());
  ASSERT_GE(*seen.rbegin(), 0xE0u);
  // The first pushes may go before the link listens; none after may be lost.
  ASSERT_LT(*seen.begin(), 0xD5u);
  std::vector<std::uint32_t> missing;
  for (std::uint32_t n = *seen.begin(); n <= *seen.rbegin(); ++n)
    if (seen.count(n) == 0) missing.push_back(n);
  // Comparing with an empty list makes a failure print the lost numbers themselves.
  EXPECT_EQ(missing, std::vector<std::uint32_t>{});
}

} // namespace
