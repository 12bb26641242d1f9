// Request building, stuffing and reply parsing, checked against hand-worked
// frames.
#include "Untfunction.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zq83k;
using zqtest::Bytes;
using zqtest::Hex;

namespace {

// Returns the stuffed frame, or an empty vector when BuildRequest refuses. The two cannot be
// confused, because even a request without data has 8 bytes.
std::vector<std::uint8_t> Wire(std::uint8_t cmd, std::uint16_t addr,
                               const std::vector<std::uint8_t> &data) {
  std::uint8_t wire[kWorkArea];
  const std::int32_t n = BuildRequest(cmd, addr, static_cast<std::int32_t>(data.size()),
                                      data.data(), wire);
  if (n < 0) return {};
  return {wire, wire + n};
}

// Removing stuffing never lengthens a frame, so an output as long as the input is enough; it is
// then cut to the returned length.
std::vector<std::uint8_t> Unescape(const std::vector<std::uint8_t> &in) {
  std::vector<std::uint8_t> out(in.size());
  out.resize(static_cast<std::size_t>(
      UnescapeFrame(static_cast<std::int32_t>(in.size()), in.data(), out.data())));
  return out;
}

struct RequestCase {
  std::uint8_t cmd;
  std::uint16_t addr;
  const char *data;
  const char *wire;
};

class RequestWire : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestWire, MatchesWorkedFrame) {
  const RequestCase &c = GetParam();
  // LEN is 6 plus the data length, counted before stuffing and without STX and ETX. The BCC is the
  // XOR from LEN through the last data byte: for the tag search 00 ^ 06 ^ 00 ^ 01 ^ CF = C8. A BCC
  // of 0x10, as in the last two cases, gets its own DLE.
  EXPECT_EQ(Hex(Wire(c.cmd, c.addr, Bytes(c.data))), c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RequestWire,
    ::testing::Values(
        // get reader ID: CMD 0x03 equals ETX and is stuffed
        RequestCase{0x03, 1, "", "02 00 06 00 01 10 03 04 03"},
        // tag search to a host: nothing to stuff
        RequestCase{0xCF, 1, "", "02 00 06 00 01 CF C8 03"},
        // CMD 0x02 and the DATA byte 0x10 are both stuffed
        RequestCase{0x02, 0, "00 10", "02 00 08 00 00 10 02 00 10 10 1A 03"},
        // an address byte equal to STX and a BCC equal to DLE are stuffed too
        RequestCase{0x04, 0x0202, "", "02 00 06 10 02 10 02 04 10 02 03"},
        RequestCase{0x16, 0, "", "02 00 06 00 00 16 10 10 03"}));

TEST(FrameCodec, AddressIsCutToSixteenBits) {
  std::uint8_t wire[kWorkArea];
  // SendToReader takes an int32 and keeps its low 16 bits
  const std::int32_t n = BuildRequest(0xCF, static_cast<std::uint16_t>(0x10001 & 0xFFFF), 0,
                                      nullptr, wire);
  EXPECT_EQ(Hex({wire, wire + n}), "02 00 06 00 01 CF C8 03");
}

TEST(FrameCodec, UnescapeRules) {
  // A DLE is dropped and the byte after it is taken as it stands, even one such as 0x41 that
  // needed no stuffing. The second case shows that this also keeps a doubled DLE from being
  // dropped twice.
  EXPECT_EQ(Hex(Unescape(Bytes("02 10 41 03"))), "02 41 03");
  EXPECT_EQ(Hex(Unescape(Bytes("02 10 10 03"))), "02 10 03");
  // the last byte is never examined: a DLE before it is dropped
  EXPECT_EQ(Hex(Unescape(Bytes("02 41 10 03"))), "02 41 03");
  // first and last bytes are copied whatever they hold
  EXPECT_EQ(Hex(Unescape(Bytes("10 10"))), "10 10");
}

TEST(FrameCodec, EscapeThenUnescapeRoundTripsEveryByte) {
  std::vector<std::uint8_t> data;
  for (int b = 0; b < 256; ++b) data.push_back(static_cast<std::uint8_t>(b));
  const auto wire = Wire(0x10, 0x0310, data);
  std::uint8_t frame[kWorkArea];
  const std::int32_t m = UnescapeFrame(static_cast<std::int32_t>(wire.size()), wire.data(), frame);
  // The 8 bytes around the data are STX, two of LEN, two of address, the command, BCC and ETX, so
  // the data starts at offset 6.
  ASSERT_EQ(m, 256 + 8);
  EXPECT_EQ(0, std::memcmp(frame + 6, data.data(), data.size()));
}

TEST(FrameCodec, RequestThatDoesNotFitTheWorkAreaIsRefused) {
  // 2041 bytes always fit, even when every one is stuffed
  std::vector<std::uint8_t> fits(2041, 0x10);
  const auto fitted = Wire(0x10, 0x1010, fits);
  EXPECT_EQ(fitted.size(), 2049u + 3 + 2041) << "address, command and every DATA byte stuffed";
  std::vector<std::uint8_t> tooMany(2100, 0x10);
  EXPECT_TRUE(Wire(0x01, 0, tooMany).empty());
  std::uint8_t wire[kWorkArea];
  // 4089 + 8 is 4097 bytes before any stuffing, so the length alone rules this request out.
  EXPECT_EQ(BuildRequest(0x01, 0, 4089, tooMany.data(), wire), -1);
}

// The result is the number of data bytes, or -1 for a wrong length or shape and -2 for a wrong
// BCC. The fields after it are compared only when the result is not negative.
struct ParseCase {
  const char *name;
  const char *wire;
  std::int32_t result;
  std::int32_t address;
  std::uint8_t command;
  std::uint8_t status;
  const char *data;
};

class ParseReplyTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseReplyTable, Judges) {
  const ParseCase &c = GetParam();
  const auto wire = Bytes(c.wire);
  // Starting values that no case expects, so a failed parse that wrote an output is noticed.
  std::int32_t address = -7;
  std::uint8_t command = 0xEE;
  std::uint8_t status = 0xEE;
  std::uint8_t data[kWorkArea];
  const std::int32_t r = ParseReply(&address, &command, &status,
                                    static_cast<std::int32_t>(wire.size()), wire.data(), data);
  EXPECT_EQ(r, c.result);
  if (r < 0) {
    // outputs untouched on failure
    EXPECT_EQ(address, -7);
    EXPECT_EQ(command, 0xEE);
    EXPECT_EQ(status, 0xEE);
    return;
  }
  EXPECT_EQ(address, c.address);
  EXPECT_EQ(command, c.command);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(Hex({data, data + r}), c.data);
}

// A reply has a status byte that a request lacks, so LEN is 7 plus the data length: 9 for the two
// bytes of WorkedGetId, whose BCC is 09 ^ 01 ^ 03 ^ 01 = 0A. LenOneTooLarge carries a BCC
// recomputed to 0B, so the length is its only error. DataBitFlipped keeps 0A where the data now
// gives 08. TooShort is a request, one byte under the smallest reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, ParseReplyTable,
    ::testing::Values(
        ParseCase{"WorkedGetId", "02 00 09 00 01 10 03 00 00 01 0A 03", 2, 1, 0x03, 0, "00 01"},
        ParseCase{"NoData", "02 00 07 00 05 CE 00 CC 03", 0, 5, 0xCE, 0, ""},
        ParseCase{"RefusalStillParses", "02 00 07 00 05 CE 01 CD 03", 0, 5, 0xCE, 1, ""},
        ParseCase{"BccIsDle", "02 00 07 00 00 17 00 10 10 03", 0, 0, 0x17, 0, ""},
        ParseCase{"LenOneTooLarge", "02 00 0A 00 01 10 03 00 00 01 0B 03", -1, 0, 0, 0, ""},
        ParseCase{"DataBitFlipped", "02 00 09 00 01 10 03 00 00 03 0A 03", -2, 0, 0, 0, ""},
        ParseCase{"TooShort", "02 00 06 00 01 CF C8 03", -1, 0, 0, 0, ""},
        ParseCase{"TrailingByte", "02 00 07 00 05 CE 00 CC 03 02", -1, 0, 0, 0, ""},
        ParseCase{"TwoFrames", "02 00 07 00 05 CE 00 CC 03 02 00 07 00 05 CE 00 CC 03", -1, 0, 0,
                  0, ""}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.name); });

TEST(FrameCodec, ReplyOverWorkAreaIsRefused) {
  // a well-formed reply of 4097 wire bytes (no stuffing needed)
  const std::int32_t dataLen = 4097 - 9;
  // The filler 0x41 needs no stuffing, and LEN becomes 4088 + 7 = 4095, or 0x0FFF, so the frame
  // stays exactly 4097 bytes long.
  std::vector<std::uint8_t> f(4097, 0x41);
  f[0] = STX;
  f[1] = static_cast<std::uint8_t>((dataLen + 7) >> 8);
  f[2] = static_cast<std::uint8_t>((dataLen + 7) & 0xFF);
  f[3] = 0;
  f[4] = 1;
  f[5] = 0xCF;
  f[6] = 0;
  std::uint8_t x = 0;
  // Covers LEN through the last data byte and leaves out STX and the places for BCC and ETX.
  for (std::size_t i = 1; i < f.size() - 2; ++i) x ^= f[i];
  f[f.size() - 2] = x;
  f.back() = ETX;
  // A BCC equal to STX, ETX or DLE would need stuffing and make the frame malformed, and the
  // refusal would then not be due to its size.
  ASSERT_NE(x, 0x02);
  ASSERT_NE(x, 0x03);
  ASSERT_NE(x, 0x10);
  std::int32_t a = 0;
  std::uint8_t c = 0, s = 0;
  std::vector<std::uint8_t> data(8192);
  EXPECT_EQ(ParseReply(&a, &c, &s, 4097, f.data(), data.data()), -1);
}

TEST(FrameCodec, DataBeyondCallersAreaIsRefused) {
  const auto wire = Bytes("02 00 09 00 01 10 03 00 00 01 0A 03");
  std::int32_t a = 0;
  std::uint8_t c = 0, s = 0;
  std::uint8_t data[2] = {0, 0};
  // The last argument is the room for data. The reply carries two bytes, so 1 refuses it and 2, an
  // exact fit, accepts it.
  EXPECT_EQ(ParseReply(&a, &c, &s, static_cast<std::int32_t>(wire.size()), wire.data(), data, 1),
            -1);
  EXPECT_EQ(ParseReply(&a, &c, &s, static_cast<std::int32_t>(wire.size()), wire.data(), data, 2),
            2);
}

} // namespace
