// A link takes as its answer only a reply to its own request: the same
// command and the address asked for (any with address 0), past noise before
// it. On a shared line a late reply from another reader must not become
// this one's tags. (The exports keep taking the first well-formed frame;
// their own tests hold them to that.)
#include "fake_reader.h"
#include "link_session.h"
#include "pty_peer.h"
#include "reader_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

using linktest::LinkPtr;
using linktest::Open;
using readertest::ByteVec;
using readertest::Cat;
using readertest::PtyAnswer;
using readertest::Reply;
using readertest::Report;
using readertest::Uids;
using zqtest::PtyPeer;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kSearch = 0xCF;
constexpr std::uint8_t kGetId = 0x03;

// Bytes a line picks up before a reply: ETX, DLE and a lone STX among them.
const ByteVec kNoise = {0x41, 0x03, 0x10, 0xFF, 0x00, 0x7E, 0x55,
                        0x10, 0x10, 0x20, 0x03, 0x33, 0x99};
const ByteVec kNoiseWithStx = {0x02, 0x41, 0x10, 0x03, 0x02, 0x00, 0x09, 0x03, 0x41};

struct SearchCase {
  const char *name;
  std::uint16_t asked;
  ByteVec reply;
  int code;
  std::size_t count;      // UIDs in the answer (code ZQ_OK)
  std::uint8_t firstByte; // of the first UID
  const char *inMessage;  // text the failure's details hold
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class SearchReply : public ::testing::TestWithParam<SearchCase> {
protected:
  void SetUp() override {
    ASSERT_NE(link, nullptr) << zq_last_error_message();
    ASSERT_EQ(zq_link_set_timeout(link.get(), ZQ_TIMEOUT_SEARCH, 1000), ZQ_OK);
  }
  PtyPeer peer;
  LinkPtr link = Open("serial:" + peer.path());
};

TEST_P(SearchReply, IsTakenOnlyWhenItAnswersTheRequest) {
  const SearchCase &c = GetParam();
  PtyAnswer reader(peer, c.reply);
  std::uint8_t uids[4 * 8] = {};
  std::size_t count = 99;
  EXPECT_EQ(zq_search(link.get(), c.asked, uids, 8, &count), c.code)
      << zq_strerror(c.code) << " expected; " << zq_last_error_message();
  if (c.code == ZQ_OK) {
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(uids[0], c.firstByte);
  } else {
    EXPECT_NE(std::strstr(zq_last_error_message(), c.inMessage), nullptr)
        << zq_last_error_message();
  }
  EXPECT_EQ(reader.request().size(), 8u) << "one search request on the line";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SearchReply,
    ::testing::Values(
        SearchCase{"TheAnswer", 9, Reply(9, kSearch, 0, Uids(2, 0x21)), ZQ_OK, 2, 0x21, ""},
        SearchCase{"FromAnotherAddress", 9, Reply(5, kSearch, 0, Uids(1, 0x51)), ZQ_ENOREPLY, 0, 0,
                   "from reader 5"},
        SearchCase{"WithAnotherCommand", 9, Reply(9, kGetId, 0, {0x00, 0x09}), ZQ_ENOREPLY, 0, 0,
                   "command 0x03"},
        SearchCase{"ALateOneFromAnotherReaderThenTheAnswer", 9,
                   Cat({Reply(5, kSearch, 0, Uids(1, 0x51)), Reply(9, kSearch, 0, Uids(3, 0x91))}),
                   ZQ_OK, 3, 0x91, ""},
        SearchCase{"NoiseFirst", 9, Cat({kNoise, Reply(9, kSearch, 0, Uids(2, 0x22))}), ZQ_OK, 2,
                   0x22, ""},
        SearchCase{"NoiseHoldingStxAndEtxFirst", 9,
                   Cat({kNoiseWithStx, Reply(9, kSearch, 0, Uids(1, 0x23))}), ZQ_OK, 1, 0x23, ""},
        SearchCase{"AddressZeroTakesAnyReader", 0, Reply(5, kSearch, 0, Uids(1, 0x24)), ZQ_OK, 1,
                   0x24, ""},
        SearchCase{"ItsOwnRefusal", 9, Reply(9, kSearch, 0x01), ZQ_EREFUSED, 0, 0, "STATUS 0x01"},
        SearchCase{"OnlyABadCheckByte", 9,
                   readertest::ReplyWithBadBcc(9, kSearch, 0, Uids(1, 0x25)), ZQ_EMALFORMED, 0, 0,
                   "checks"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CommandReply, AnActiveReportOnTheLineIsNotTheAnswer) {
  // A reader in a framed active mode pushes CMD 0xCF reports; one that
  // arrives before the reply to "get ID" is no ID.
  PtyPeer peer;
  LinkPtr link = Open("serial:" + peer.path());
  ASSERT_NE(link, nullptr) << zq_last_error_message();
  ASSERT_EQ(zq_link_set_timeout(link.get(), ZQ_TIMEOUT_COMMAND, 1000), ZQ_OK);
  PtyAnswer reader(peer,
                   Cat({Report(9, {0xAB, 0xCD, 0x00, 0x01}), Reply(9, kGetId, 0, {0x00, 0x09})}));
  std::uint16_t id = 0;
  EXPECT_EQ(zq_reader_get_id(link.get(), 9, &id), ZQ_OK) << zq_last_error_message();
  EXPECT_EQ(id, 9);
}

} // namespace
