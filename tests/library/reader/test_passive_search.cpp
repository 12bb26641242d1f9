// Passive searches against a reader played on a pseudo-terminal
// (ZQ_SearchTagByID) and on a loopback connection (ZQ_SearchTag): result
// codes, what reaches the caller, and that a failure leaves it untouched.
#include "Untfunction.h"
#include "fake_reader.h"
#include "reader_wire.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace readertest;
using zqtest::Hex;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t kOldCount = 77;
constexpr std::uint8_t kOld = 0xEE;

// The caller's side: a count and a tag buffer with a guard behind it.
struct Outputs {
  Outputs() { std::memset(buf, kOld, sizeof buf); }
  bool untouched() const {
    for (const std::uint8_t b : buf) {
      if (b != kOld) return false;
    }
    return count == kOldCount;
  }
  bool holds(const ByteVec &data) const {
    for (std::size_t i = 0; i < sizeof buf; ++i) {
      if (buf[i] != (i < data.size() ? data[i] : kOld)) return false;
    }
    return true;
  }
  std::int32_t count = kOldCount;
  std::uint8_t buf[ZQ_TAG_BUFFER_SIZE + 64];
};

// ---- by reader address, on the serial line ----------------------------------

class SearchById : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(ZQ_ComInitial(5, 115200), 1); }
  void TearDown() override { ZQ_ComFree(); }
  zqtest::PtyPeer peer;
  zqtest::ComOverride com{5, peer.path()};
  Outputs out;
};

struct DeliveredCase {
  const char *name;
  std::size_t dataBytes;
  std::int32_t count;
};

class SearchByIdDelivers : public SearchById,
                           public ::testing::WithParamInterface<DeliveredCase> {};

TEST_P(SearchByIdDelivers, CountAndWholeData) {
  // with the check byte clear of stuffing the largest reply is exactly as
  // long as the parsing area
  const std::size_t n = GetParam().dataBytes;
  const ByteVec report = ReportOfSize(9, n, n + 9);
  ASSERT_EQ(report.size(), n + 9);
  const ByteVec data = Slice(report, 7, 7 + n);
  PtyAnswer reader(peer, report);
  const auto t = Clock::now();
  EXPECT_EQ(ZQ_SearchTagByID(9, &out.count, out.buf), 1);
  EXPECT_LT(MsSince(t), 2000) << "waited on after a complete reply";
  EXPECT_EQ(out.count, GetParam().count);
  EXPECT_TRUE(out.holds(data));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SearchByIdDelivers,
    ::testing::Values(DeliveredCase{"NoTags", 0, 0}, DeliveredCase{"TwoTags", 8, 2},
                      DeliveredCase{"TwoTagsAndTwoSpareBytes", 10, 2},
                      // LEN 0x0FFE, 4096 wire bytes: the most a reply can carry
                      DeliveredCase{"Largest", ZQ_MAX_SEARCH_DATA, 1021}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SearchById, AnyWellFormedReplyIsTheAnswer) {
  PtyAnswer reader(peer, Reply(0x0042, 0x99, 0, Uids(1)));
  EXPECT_EQ(ZQ_SearchTagByID(9, &out.count, out.buf), 1);
  EXPECT_EQ(out.count, 1);
}

struct FailureCase {
  const char *name;
  ByteVec reply;
  std::int32_t code;
};

class SearchByIdFails : public SearchById, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SearchByIdFails, WithItsCodeAndLeavesTheCallerAlone) {
  PtyAnswer reader(peer, GetParam().reply);
  EXPECT_EQ(ZQ_SearchTagByID(9, &out.count, out.buf), GetParam().code);
  EXPECT_TRUE(out.untouched());
}

// A complete reply longer than the parsing area: 4097 wire bytes.
ByteVec Oversized() {
  ByteVec data = Uids(1022);
  data.resize(ZQ_MAX_SEARCH_DATA + 1);
  return Report(9, data);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SearchByIdFails,
    ::testing::Values(FailureCase{"Refused", Report(9, Uids(2), 1), -4},
                      FailureCase{"BadBcc", ReplyWithBadBcc(9, 0xCF, 0, Uids(2)), -3},
                      FailureCase{"TrailingGarbage", Cat({Report(9, Uids(2)), {0x41}}), -3},
                      FailureCase{"TooLong", Oversized(), -3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SearchById, NoReplyFailsAfterSevenAndAHalfSeconds) {
  PtyAnswer reader(peer, {});
  const auto t = Clock::now();
  EXPECT_EQ(ZQ_SearchTagByID(9, &out.count, out.buf), -1);
  const long long ms = MsSince(t);
  EXPECT_GE(ms, 7500);
  EXPECT_LT(ms, 10000);
  EXPECT_TRUE(out.untouched());
}

TEST(SearchByIdWithoutPort, FailsToSendAtOnce) {
  ZQ_ComFree();
  Outputs out;
  const auto t = Clock::now();
  EXPECT_EQ(ZQ_SearchTagByID(1, &out.count, out.buf), -2);
  EXPECT_LT(MsSince(t), 40);
  EXPECT_TRUE(out.untouched());
}

// ---- by host address, over the network -------------------------------------

class SearchByHost : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
    ASSERT_EQ(ZQ_SetSocketPort(host.port()), 1);
  }
  void TearDown() override { ZQ_ComFree(); }
  // The first search only starts the connection; returns once the reader has
  // accepted it and a search's send gets through.
  void Connect() {
    Outputs first;
    const auto t = Clock::now();
    EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &first.count, first.buf), -1);
    EXPECT_LT(MsSince(t), 100) << "the first search waited";
    EXPECT_TRUE(first.untouched());
    ASSERT_TRUE(host.accept());
    // A receive looks at the connection without waiting; once it is seen
    // established, the next search's request goes out.
    zq83k::SocketTable &table = *zq83k::Connection().socketTable;
    for (int i = 0; i < 400 && table.StateOf(0) != zq83k::SocketState::Established; ++i) {
      std::uint8_t none[1];
      table.NetReceive(none, 1);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(table.StateOf(0), zq83k::SocketState::Established);
  }
  std::int32_t Search(const ByteVec &reply, ByteVec *request = nullptr) {
    TcpAnswer reader(host, reply);
    const std::int32_t r = ZQ_SearchTag("127.0.0.1", &out.count, out.buf);
    if (request != nullptr) *request = reader.request();
    return r;
  }
  zqtest::TcpPeer host;
  Outputs out;
};

TEST_F(SearchByHost, FirstSearchFailsAtOnceThenALaterOneDelivers) {
  Connect();
  ByteVec request;
  const ByteVec data = Uids(3);
  EXPECT_EQ(Search(Report(0x0001, data), &request), 1);
  EXPECT_EQ(Hex(request), "02 00 06 00 01 CF C8 03");
  EXPECT_EQ(out.count, 3);
  EXPECT_TRUE(out.holds(data));
}

TEST_F(SearchByHost, EveryFailureIsMinusOneAndLeavesTheCallerAlone) {
  Connect();
  const ByteVec replies[] = {Report(1, Uids(2), 1), ReplyWithBadBcc(1, 0xCF, 0, Uids(2))};
  for (const ByteVec &reply : replies) {
    EXPECT_EQ(Search(reply), -1);
    EXPECT_TRUE(out.untouched());
  }
}

TEST(SearchByHostWithoutNetwork, FailsAtOnce) {
  ZQ_ComFree();
  Outputs out;
  EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &out.count, out.buf), -1);
  EXPECT_TRUE(out.untouched());
}

} // namespace
