// The reader commands against a reader played on a real pseudo-terminal: the
// exact request bytes of every command and every way of judging the reply.
#include "fake_reader.h"
#include "reader_wire.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace readertest;
using zqtest::Bytes;
using zqtest::Hex;

namespace {

// Gives each test its own pseudo-terminal with port 4 open on it. TearDown frees the port before
// the members go, so the library lets go of the line while the peer still exists.
class ReaderLine : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(ZQ_ComInitial(4, 9600), 1); }
  void TearDown() override { ZQ_ComFree(); }
  zqtest::PtyPeer peer;
  // Number 4 has to match the port SetUp opens, and peer has to stay declared above this member
  // because its path is read here.
  zqtest::ComOverride com{4, peer.path()};
};

// ---- request bytes ------------------------------------------------------

std::uint8_t g_block[ZQ_BLOCK_BUFFER_SIZE];
// The lambdas in the request table capture nothing, so the outputs they pass have to be globals
// like this one.
std::int32_t g_count = 0;
std::uint8_t g_tags[ZQ_TAG_BUFFER_SIZE];

struct RequestCase {
  const char *name;
  std::function<std::int32_t()> call;
  // Expected frame in hex: STX, two LEN bytes, two address bytes, command, data, check byte, ETX.
  // LEN counts itself through the check byte before stuffing, so one data byte gives 7. The check
  // byte is the XOR of those same bytes, e.g. 07 ^ 01 ^ 01 = 07 for 9600 baud. A 02, 03 or 10
  // between STX and ETX gets a 10 in front.
  const char *wire;
};

// The values are picked to hit cuts and stuffing. ChangeBaud sends address 0 whatever reader it is
// given, ID 0x51234 goes out as 12 34, and 0x10001 becomes address 00 01. In that last row the
// check byte is itself 03 (06 ^ 01 ^ 04), so the frame ends 10 03 03.
const RequestCase kRequests[] = {
    {"ChangeBaud9600", [] { return ZQ_ChangeBaud(7, 9600); }, "02 00 07 00 00 01 01 07 03"},
    {"ChangeBaud115200", [] { return ZQ_ChangeBaud(0x1234, 115200); },
     "02 00 07 00 00 01 07 01 03"},
    {"ChangeBaudUnknownRateSends19200", [] { return ZQ_ChangeBaud(1, 12345); },
     "02 00 07 00 00 01 10 03 05 03"},
    {"ChangeBaud4800", [] { return ZQ_ChangeBaud(0, 4800); }, "02 00 07 00 00 01 00 06 03"},
    {"SetReaderID", [] { return ZQ_SetReaderID(1, 0x51234); }, "02 00 08 00 01 10 02 12 34 2D 03"},
    {"GetReaderID", [] { return ZQ_GetReaderID(1); }, "02 00 06 00 01 10 03 04 03"},
    {"GetReaderVersionAddressCutTo16Bits", [] { return ZQ_GetReaderVersion(0x10001); },
     "02 00 06 00 01 04 10 03 03"},
    {"GetReaderSerial", [] { return ZQ_GetReaderSerial(2, g_block); },
     "02 00 06 00 10 02 05 01 03"},
    {"Buzzer", [] { return ZQ_Buzzer(0, 1, 2, 0x103); }, "02 00 09 00 00 06 01 10 02 10 03 0F 03"},
    {"LED", [] { return ZQ_LED(0, 1, 2, 3, 4, 0x7705); },
     "02 00 0B 00 00 07 01 10 02 10 03 04 05 0D 03"},
    {"GetReaderModel", [] { return ZQ_GetReaderModel(0x10, g_block); },
     "02 00 06 00 10 10 08 1E 03"},
    {"SetWorkMode", [] { return ZQ_SetWorkMode(0, 2); }, "02 00 07 00 00 C0 10 02 C5 03"},
    {"SetIntervalofReadTag", [] { return ZQ_SetIntervalofReadTag(0, 10); },
     "02 00 07 00 00 C4 0A C9 03"},
    {"SetReaderPower300SendsLowByte", [] { return ZQ_SetReaderPower(0, 300); },
     "02 00 07 00 00 C6 2C ED 03"},
    {"QueryParam", [] { return ZQ_QueryParam(3, g_block); }, "02 00 06 00 10 03 CE CB 03"},
    {"SearchTagByID", [] { return ZQ_SearchTagByID(5, &g_count, g_tags); },
     "02 00 06 00 05 CF CC 03"},
};

class RequestBytes : public ReaderLine, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBytes, AreExactlyOnTheWire) {
  // Status 0 with two data bytes satisfies each result rule at once: an acknowledgement, a status
  // of 0, a word of 1 or a two-byte block. One canned reply therefore serves the whole table, and
  // the check below asks just for a result that is not negative.
  PtyAnswer reader(peer, Reply(0, 0x00, 0, {0x00, 0x01}));
  const std::int32_t result = GetParam().call();
  EXPECT_EQ(Hex(reader.request()), Hex(Bytes(GetParam().wire)));
  EXPECT_GE(result, 0) << "an accepting reply was not taken";
}

// The name field becomes part of the gtest name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryCommand, RequestBytes, ::testing::ValuesIn(kRequests),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- result rules ------------------------------------------------------

enum class Answer { Frame, BadBcc, TrailingByte };

struct RuleCase {
  const char *name;
  // A plain function pointer, not std::function, because the test body compares it with Query to
  // know whether a block may be copied.
  std::int32_t (*call)();
  Answer answer;
  std::uint8_t status;
  ByteVec data;
  std::int32_t expected;
};

// None of these bytes equals the 0xEE filler, so a copied byte can be told from an untouched one.
const std::uint8_t kBlockBytes[] = {9, 8, 7, 6, 5, 4, 3, 2};
const ByteVec kBlock(kBlockBytes, kBlockBytes + 8);

// These wrappers stand for the ways of judging a reply: SetMode needs status 0, SetId takes a
// well-formed reply with whatever status, Baud returns the status itself, GetId and Version return
// a word, and Query returns a block length.
std::int32_t SetMode() { return ZQ_SetWorkMode(0, 1); }
std::int32_t SetId() { return ZQ_SetReaderID(0, 9); }
std::int32_t Baud() { return ZQ_ChangeBaud(0, 9600); }
std::int32_t GetId() { return ZQ_GetReaderID(0); }
std::int32_t Version() { return ZQ_GetReaderVersion(0); }
std::int32_t Query() { return ZQ_QueryParam(0, g_block); }

// Words are read high byte first, so 01 02 gives 1 * 256 + 2 = 258, and a third byte is ignored. A
// refused word gives 0, but a word with fewer than two bytes gives -1. A refused block still
// returns its length, 8, although nothing is copied.
const RuleCase kRules[] = {
    {"AckAccepted", SetMode, Answer::Frame, 0, {}, 1},
    {"AckRefused", SetMode, Answer::Frame, 1, {}, -1},
    {"AckBadBcc", SetMode, Answer::BadBcc, 0, {}, -1},
    {"AckTrailingByte", SetMode, Answer::TrailingByte, 0, {}, -1},
    {"ReplyAccepted", SetId, Answer::Frame, 0, {}, 1},
    {"ReplyRefusedStillOne", SetId, Answer::Frame, 5, {}, 1},
    {"ReplyBadBcc", SetId, Answer::BadBcc, 0, {}, -1},
    {"StatusZero", Baud, Answer::Frame, 0, {}, 0},
    {"StatusFive", Baud, Answer::Frame, 5, {}, 5},
    {"StatusMax", Baud, Answer::Frame, 255, {0x01}, 255},
    {"StatusBadBcc", Baud, Answer::BadBcc, 0, {}, -1},
    {"WordValue", GetId, Answer::Frame, 0, {0x01, 0x02}, 258},
    {"WordMax", Version, Answer::Frame, 0, {0xFF, 0xFF, 0x00}, 65535},
    {"WordRefusedIsZero", GetId, Answer::Frame, 1, {0x01, 0x02}, 0},
    {"WordOneByteIsMalformed", GetId, Answer::Frame, 0, {0x01}, -1},
    {"WordNoDataIsMalformed", Version, Answer::Frame, 0, {}, -1},
    {"WordBadBcc", GetId, Answer::BadBcc, 0, {0x01, 0x02}, -1},
    {"BlockAccepted", Query, Answer::Frame, 0, kBlock, 8},
    {"BlockRefusedGivesLength", Query, Answer::Frame, 1, kBlock, 8},
    {"BlockRefusedEmpty", Query, Answer::Frame, 1, {}, 0},
    {"BlockBadBcc", Query, Answer::BadBcc, 0, kBlock, -1},
};

class ResultRule : public ReaderLine, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ResultRule, JudgesTheReply) {
  const RuleCase &c = GetParam();
  ByteVec reply;
  switch (c.answer) {
  case Answer::Frame: reply = Reply(0, 0x11, c.status, c.data); break;
  case Answer::BadBcc: reply = ReplyWithBadBcc(0, 0x11, c.status, c.data); break;
  case Answer::TrailingByte: reply = Cat({Reply(0, 0x11, c.status, c.data), {0x00}}); break;
  }
  // The buffer is shared by the cases, so it is refilled each time; otherwise a block from an
  // earlier case could pass for a copy.
  std::memset(g_block, 0xEE, sizeof g_block);
  PtyAnswer reader(peer, reply);
  EXPECT_EQ(c.call(), c.expected);
  reader.request();
  // Only an accepted block may reach the buffer. The loop below then reads eight bytes of c.data,
  // so an accepted Query row needs at least eight data bytes.
  const bool copied = c.call == Query && c.answer == Answer::Frame && c.status == 0;
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(g_block[i], copied ? c.data[i] : 0xEE) << "block byte " << i;
  }
  EXPECT_EQ(g_block[8], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(EveryRule, ResultRule, ::testing::ValuesIn(kRules),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- windows and edges ---------------------------------------------------

TEST_F(ReaderLine, NoReplyFailsAfterTheFiftyMillisecondWindow) {
  // One command for each way of judging a reply, since silence has to give -1 under all of them,
  // even where a refusal gives 0 or 1.
  std::int32_t (*const calls[])() = {SetMode, SetId, Baud, GetId, Query};
  for (const auto &call : calls) {
    std::memset(g_block, 0xEE, sizeof g_block);
    PtyAnswer reader(peer, {});
    const auto t = Clock::now();
    EXPECT_EQ(call(), -1);
    const long long ms = MsSince(t);
    // The lower bound shows that the full window was waited out; the upper one leaves room for a
    // slow machine.
    EXPECT_GE(ms, 50);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(g_block[0], 0xEE);
  }
}

TEST_F(ReaderLine, AnyWellFormedReplyIsTheAnswer) {
  // Address 0x0777 and command 0x55 match neither the reader nor the command of the request, which
  // are 1 and 0x03.
  PtyAnswer reader(peer, Reply(0x0777, 0x55, 0, {0x12, 0x34}));
  EXPECT_EQ(ZQ_GetReaderID(1), 0x1234) << "another reader's reply to another command";
}

TEST_F(ReaderLine, LargestBlockIsCopiedAndALargerOneRefused) {
  // DATA of 761 bytes and more puts 0x03 in LEN's high byte, stuffed on the
  // wire, so 1014 bytes is the most a 1024-byte reply area holds.
  ByteVec largest(1014);
  // The pattern stays within 0x40 to 0x7F, so no data byte is stuffed and the wire length is
  // known: 1014 data bytes, 9 frame bytes and one stuffing byte make 1024.
  for (std::size_t i = 0; i < largest.size(); ++i)
    largest[i] = 0x40 + i % 0x40;
  // The 16 extra bytes lie past the documented buffer size and keep a small overrun inside the
  // vector.
  std::vector<std::uint8_t> buf(ZQ_BLOCK_BUFFER_SIZE + 16, 0xEE);
  {
    PtyAnswer reader(peer, Reply(0, 0xCE, 0, largest));
    EXPECT_EQ(ZQ_QueryParam(0, buf.data()), 1014);
  }
  EXPECT_TRUE(std::equal(largest.begin(), largest.end(), buf.begin()));
  EXPECT_EQ(buf[1014], 0xEE);

  std::fill(buf.begin(), buf.end(), 0xEE);
  // 1016 data bytes make 1026 on the wire, two more than the reply area holds, so the frame cannot
  // arrive whole.
  ByteVec over(1016, 0x41);
  {
    PtyAnswer reader(peer, Reply(0, 0xCE, 0, over));
    EXPECT_EQ(ZQ_GetReaderSerial(0, buf.data()), -1);
  }
  EXPECT_EQ(buf[0], 0xEE);
}

TEST_F(ReaderLine, LateReplyIsLeftForNobody) {
  // A reply after the window is not taken by this command, and the next
  // command's request clears it from the line before its own exchange.
  {
    PtyAnswer reader(peer, {});
    EXPECT_EQ(ZQ_GetReaderID(0), -1);
  }
  // Written with no command running, so the bytes wait on the line as a late reply would. The
  // stale value 7 differs from the 9 answered below, which shows which reply was taken.
  peer.write(Reply(0, 0x03, 0, {0x00, 0x07}));
  // Gives the stale bytes time to reach the library's end before the next request goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PtyAnswer reader(peer, Reply(0, 0x03, 0, {0x00, 0x09}));
  EXPECT_EQ(ZQ_GetReaderID(0), 9);
}

TEST(ReaderCommandsWithoutPort, FailAtOnce) {
  // There is no fixture here, so a port left open by an earlier test has to be closed by hand.
  ZQ_ComFree();
  std::uint8_t buf[ZQ_BLOCK_BUFFER_SIZE];
  std::memset(buf, 0xEE, sizeof buf);
  const auto t = Clock::now();
  EXPECT_EQ(ZQ_ChangeBaud(0, 9600), -1);
  EXPECT_EQ(ZQ_SetReaderID(0, 1), -1);
  EXPECT_EQ(ZQ_GetReaderID(0), -1);
  EXPECT_EQ(ZQ_GetReaderVersion(0), -1);
  EXPECT_EQ(ZQ_GetReaderSerial(0, buf), -1);
  EXPECT_EQ(ZQ_GetReaderModel(0, buf), -1);
  EXPECT_EQ(ZQ_QueryParam(0, buf), -1);
  EXPECT_EQ(ZQ_Buzzer(0, 1, 2, 3), -1);
  EXPECT_EQ(ZQ_LED(0, 1, 2, 3, 4, 5), -1);
  EXPECT_EQ(ZQ_SetWorkMode(0, 1), -1);
  EXPECT_EQ(ZQ_SetIntervalofReadTag(0, 1), -1);
  EXPECT_EQ(ZQ_SetReaderPower(0, 1), -1);
  // 40 ms is less than a single 50 ms window, so even one command that waited for a reply would
  // break the limit.
  EXPECT_LT(MsSince(t), 40) << "a command without a port waited for a reply";
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(ZQ_GetDLLVersion(), 4);
}

TEST(ReaderCommandsOverNetwork, RequestsStillGoToTheSerialLineOnly) {
  // Commands address readers on the serial line; with only the network
  // transport open there is nowhere to write them.
  zqtest::TcpPeer host;
  // Port 0 opens the network transport instead of a serial line.
  ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
  EXPECT_EQ(ZQ_GetReaderID(0), -1);
  EXPECT_EQ(ZQ_SetWorkMode(0, 1), -1);
  ZQ_ComFree();
}

} // namespace
