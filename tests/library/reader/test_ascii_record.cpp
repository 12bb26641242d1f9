// Checking one ASCII record: the check value, the reader ID built from digit
// values, and the characters that are not upper-case hex.
#include "Untreader.h"
#include "pty_peer.h"
#include "reader_wire.h"

#include <gtest/gtest.h>

#include <string>

using namespace readertest;
using zqtest::Bytes;

namespace {

struct RecordCase {
  const char *name;
  ByteVec record;
  bool passes;
  std::int32_t readerId;
};

// 0x01 is the XOR of "0001" and "1234ABCD"; one byte 0xAB among the further
// characters makes the check value 0xAA, whose two digits are letters.
const ByteVec kAaTail = {0xAB};
ByteVec WithCheck(const char *check) {
  return Ascii("0001", "1234ABCD", std::string(kAaTail.begin(), kAaTail.end()), check);
}

const RecordCase kRecords[] = {
    {"Example", Bytes("02 30 30 30 31 31 32 33 34 41 42 43 44 30 31 30 30 03"), true, 1},
    {"WrongCheck", Ascii("0001", "1234ABCD", "", "02"), false, 0},
    {"ExtraCharactersAreChecked", Ascii("0007", "CAFEBABE", "XY"), true, 7},
    {"ExtraCharactersLeftOutOfTheCheck",
     Ascii("0007", "CAFEBABE", "XY", AsciiCheck("0007", "CAFEBABE").c_str()), false, 0},
    {"Id00FF", Ascii("00FF", "00000001"), true, 255},
    {"Id0102", Ascii("0102", "00000001"), true, 258},
    {"IdFFFF", Ascii("FFFF", "00000001"), true, 65535},
    {"LowerCaseIdKeepsItsDigitValues", Ascii("00ff", "00000001"), true, 799},
    {"ColonIsTen", Ascii("000:", "00000001"), true, 10},
    {"BelowZeroIsZero", Ascii(" !/1", "00000001"), true, 1},
    {"IdIsNotCutToBytes", Ascii("zzzz", "00000001"), true, (16 * 67 + 67) * 256 + 16 * 67 + 67},
    {"HighBytesAreBelowZero", Ascii("\x80\xff\x81\x90", "00000001"), true, 0},
    {"UpperCaseLetterCheck", WithCheck("AA"), true, 1},
    {"LowerCaseHighCheckDigitWraps", WithCheck("aA"), true, 1},
    {"LowerCaseLowCheckDigitFails", WithCheck("Aa"), false, 0},
};

class AsciiRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(AsciiRecord, IsJudgedByItsCheckValue) {
  const RecordCase &c = GetParam();
  std::int32_t id = -5;
  std::uint8_t uid[8] = {};
  const bool passed = zq83k::ParseAsciiRecord(c.record.data(),
                                              static_cast<std::int32_t>(c.record.size()), &id, uid);
  EXPECT_EQ(passed, c.passes);
  if (c.passes) {
    EXPECT_EQ(id, c.readerId);
    EXPECT_EQ(std::string(uid, uid + 8), std::string(c.record.begin() + 5, c.record.begin() + 13));
  } else {
    EXPECT_EQ(id, -5) << "a failed record wrote its reader ID";
  }
}

INSTANTIATE_TEST_SUITE_P(Records, AsciiRecord, ::testing::ValuesIn(kRecords),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AsciiRecordLength, BelowEighteenBytesIsRefusedWithoutReadingOutside) {
  // Records of '0' characters pass their check from 18 bytes on; shorter ones
  // of even length would pass too if their overlapping layout were read.
  for (std::size_t length = 2; length <= 18; ++length) {
    ByteVec r(length, '0');
    r.front() = 0x02;
    r.back() = 0x03;
    std::int32_t id = -5;
    std::uint8_t uid[8] = {};
    EXPECT_EQ(zq83k::ParseAsciiRecord(r.data(), static_cast<std::int32_t>(length), &id, uid),
              length == 18)
        << length;
  }
}

} // namespace
