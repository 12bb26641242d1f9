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

class PeerStream : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(link, nullptr) << zq_last_error_message(); }
  // Reads until a call delivers nothing.
  std::vector<zq_tag_read> Drain(int mode, std::size_t capacity) {
    std::vector<zq_tag_read> all;
    std::vector<zq_tag_read> reads(capacity);
    for (;;) {
      std::size_t n = 99;
      EXPECT_EQ(zq_stream_read(link.get(), mode, reads.data(), capacity, &n), ZQ_OK);
      EXPECT_LE(n, capacity);
      if (n == 0 || n > capacity) return all;
      all.insert(all.end(), reads.begin(), reads.begin() + static_cast<long>(n));
    }
  }
  PtyPeer peer;
  LinkPtr link = Open("serial:" + peer.path());
};

std::string Text(const zq_tag_read &r) { return std::string(r.text, 8); }

TEST_F(PeerStream, EachReadCarriesItsOwnReportsReaderAndNothingIsLostBeyondCapacity) {
  peer.write(Cat({Report(1, {0x11, 0x11, 0x11, 0x11, 0x12, 0x12, 0x12, 0x12}),
                  Report(2, {0x21, 0x21, 0x21, 0x21, 0x22, 0x22, 0x22, 0x22}),
                  Report(3, {0xA3, 0x03, 0x10, 0x02})}));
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
  EXPECT_EQ(rest[2].uid[2], 0x10) << "stuffed bytes come back plain";
  EXPECT_EQ(rest[2].text[8], '\0');
}

TEST_F(PeerStream, AReportCutAtTheEndIsCompletedAndPartialUidsAreDropped) {
  const ByteVec report = Report(7, {0xCA, 0xFE, 0xBA, 0xBE, 0x0B, 0xAD, 0xF0, 0x0D});
  peer.write(Cat({Report(5, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE}), Slice(report, 0, 6)}));
  std::this_thread::sleep_for(30ms);
  auto reads = Drain(ZQ_STREAM_FRAMED, 8);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(Text(reads[0]), "11223344");
  EXPECT_EQ(reads[0].reader, 5);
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
  peer.write(Cat({readertest::ReplyWithBadBcc(1, 0xCF, 0, {0x11, 0x11, 0x11, 0x11}),
                  Report(2, {0x22, 0x22, 0x22, 0x22}, 1), Report(3, {0x33, 0x33, 0x33, 0x33})}));
  std::this_thread::sleep_for(30ms);
  const auto reads = Drain(ZQ_STREAM_FRAMED, 8);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].reader, 3);
  ASSERT_EQ(zq_stream_rejected(link.get(), &rejected), ZQ_OK);
  EXPECT_EQ(rejected, 2u) << "a bad check byte and a refusing STATUS";
}

TEST_F(PeerStream, AsciiRecordsGiveTextAndDecodedUid) {
  peer.write(Cat({Ascii("0001", "1234ABCD"), Ascii("0002", "0000001Z")}));
  std::this_thread::sleep_for(30ms);
  const auto reads = Drain(ZQ_STREAM_ASCII, 8);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].reader, 1);
  EXPECT_EQ(Text(reads[0]), "1234ABCD");
  EXPECT_EQ(reads[0].uid[0], 0x12);
  EXPECT_EQ(reads[0].uid[3], 0xCD);
  EXPECT_EQ(reads[1].reader, 2);
  EXPECT_EQ(Text(reads[1]), "0000001Z");
  EXPECT_EQ(reads[1].uid[3], 0) << "not hex: zero";
}

TEST(SimStream, ThreeReadersOnOneLineEachUidWithItsOwnReader) {
  SimProcess sim{{"--id", "1,2,3", "--mode", "1", "--interval-ms", "50", "--tags",
                  "1234ABCD,00000010,02031003,FFFFFFFF"}};
  LinkPtr link = Open("serial:" + sim.ptyPath() + "?baud=115200");
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  std::set<std::pair<int, std::string>> seen;
  std::map<int, int> perReader;
  const auto start = Clock::now();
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

} // namespace
