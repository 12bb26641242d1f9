// The UID texts every program shows, through the zq_uid_* exports as a
// caller sees them, and their buffer contract.
#include "UidFormat.h"
#include "zqlink.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What zq_uid_format gives, in a buffer of exactly the documented size.
std::string Formatted(const std::string &raw, int format) {
  // The fill is not NUL, so a missing terminator shows up in the check of out[written]. The extra
  // byte is for that terminator, which ZQ_UID_FORMATTED_MAX does not count.
  std::vector<char> out(ZQ_UID_FORMATTED_MAX(raw.size()) + 1, '\x7F');
  std::size_t written = 0;
  const int rc = zq_uid_format(raw.data(), raw.size(), format, out.data(), out.size(), &written);
  // EXPECT and not ASSERT: gtest's fatal assertions return without a value and do not compile in a
  // function that returns a string.
  EXPECT_EQ(rc, ZQ_OK) << zq_last_error_message();
  EXPECT_LT(written, out.size());
  EXPECT_EQ(out[written], '\0');
  // Built from the count and not from the terminator, so a NUL inside the text survives into the
  // comparison.
  return std::string(out.data(), written);
}

TEST(UidText, TwoUpperCaseDigitsPerByteInBufferOrder) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x3C};
  // One byte more than the export may use; it keeps its 'x' unless the call writes too far.
  char text[ZQ_UID_TEXT_SIZE + 1];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(zq_uid_text(bytes, text), ZQ_OK);
  EXPECT_STREQ(text, "0AFF003C");
  EXPECT_EQ(text[ZQ_UID_TEXT_SIZE], 'x') << "writes past ZQ_UID_TEXT_SIZE";
  EXPECT_EQ(zq83k::BytesToHex(bytes, 0), "");
}

// One raw text and its four renderings. hex swaps the order of the digit pairs and hexReversed
// leaves the text as it came: 0A1B2C3D gives 3D2C1B0A and 0A1B2C3D. The decimals are those two
// read as unsigned numbers, padded to ten digits: 1026300682 and 0169552957. std::string lets a
// row hold a NUL, which a plain C string would end at.
struct FormatCase {
  std::string raw;
  std::string hex;
  std::string hexReversed;
  std::string dec;
  std::string decReversed;
};

class UidFormatTable : public testing::TestWithParam<FormatCase> {};

// Where the text is not hex, the two hex formats still only move or keep characters, so 12G45678
// gives 7856G412, while both decimal formats fall back to the raw text. The count returned by the
// export has to fit each of these.
TEST_P(UidFormatTable, AllFourFormats) {
  const FormatCase &c = GetParam();
  EXPECT_EQ(Formatted(c.raw, ZQ_UID_HEX), c.hex);
  EXPECT_EQ(Formatted(c.raw, ZQ_UID_HEX_REVERSED), c.hexReversed);
  EXPECT_EQ(Formatted(c.raw, ZQ_UID_DEC), c.dec);
  EXPECT_EQ(Formatted(c.raw, ZQ_UID_DEC_REVERSED), c.decReversed);
}

// 80000000 must come out as 2147483648, which a signed 32-bit value could not hold. ABC splits
// from the left into AB and C, so swapping gives CAB, or 3243, and the unswapped ABC is 2748.
// Swapping keeps the case of the letters.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, UidFormatTable,
    testing::Values(FormatCase{"00000001", "01000000", "00000001", "0016777216", "0000000001"},
                    FormatCase{"80000000", "00000080", "80000000", "0000000128", "2147483648"},
                    FormatCase{"FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "4294967295", "4294967295"},
                    FormatCase{"0A1B2C3D", "3D2C1B0A", "0A1B2C3D", "1026300682", "0169552957"},
                    // Short texts from the ASCII stream: a missing pair adds nothing.
                    FormatCase{"ABC", "CAB", "ABC", "0000003243", "0000002748"},
                    FormatCase{"7", "7", "7", "0000000007", "0000000007"},
                    // Lower-case hex digits are read as hex too.
                    FormatCase{"ffffffff", "ffffffff", "ffffffff", "4294967295", "4294967295"}));

// A text with no hex value must still give a text: the raw text itself, to
// the last byte, even one the reader sent as NUL.
INSTANTIATE_TEST_SUITE_P(
    NotHex, UidFormatTable,
    testing::Values(FormatCase{"12G45678", "7856G412", "12G45678", "12G45678", "12G45678"},
                    FormatCase{"", "", "", "", ""},
                    FormatCase{"AB CD", "D CAB", "AB CD", "AB CD", "AB CD"},
                    FormatCase{std::string("1\0003", 3), std::string("31\0", 3),
                               std::string("1\0003", 3), std::string("1\0003", 3),
                               std::string("1\0003", 3)},
                    // Longer than the decimal digits: the bound is the text's length.
                    FormatCase{"0123456789ABCDEF", "67452301", "0123456789ABCDEF", "1732584193",
                               "0123456789ABCDEF"}));

TEST(UidFormat, TextBeyondEightCharactersIsDroppedByTheForwardFormats) {
  // Only the first eight characters, 00000001, are swapped; the closing 00 is left out. The result
  // 01000000 is 16777216 in decimal.
  EXPECT_EQ(Formatted("0000000100", ZQ_UID_HEX), "01000000");
  EXPECT_EQ(Formatted("0000000100", ZQ_UID_DEC), "0016777216");
  // Ten digits are no 32-bit pattern.
  EXPECT_EQ(Formatted("0000000100", ZQ_UID_DEC_REVERSED), "0000000100");
}

TEST(UidFormat, ABufferOneShortIsRefusedUntouchedAndSaysWhatItNeeds) {
  // Ten decimal digits need 11 bytes with the terminator, so this buffer is exactly one short.
  char out[10];
  std::memset(out, 'x', sizeof out);
  std::size_t written = 0;
  EXPECT_EQ(zq_uid_format("0A1B2C3D", 8, ZQ_UID_DEC, out, sizeof out, &written), ZQ_ETOOSMALL);
  // Even on refusal written holds the text's length, without the terminator, so a caller can
  // allocate written + 1 bytes and call again.
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(std::string(out, sizeof out), std::string(10, 'x'));
  EXPECT_NE(std::string(zq_last_error_message()).find("11 bytes"), std::string::npos)
      << zq_last_error_message();
  // The same text in hex has eight digits, so a size of 9 is an exact fit and must be accepted.
  EXPECT_EQ(zq_uid_format("0A1B2C3D", 8, ZQ_UID_HEX, out, 9, &written), ZQ_OK);
  EXPECT_STREQ(out, "3D2C1B0A");
}

TEST(UidFormat, BadArgumentsAreRefusedInWords) {
  char out[32];
  std::size_t written = 0;
  std::uint8_t uid[4];
  struct Case {
    const char *name;
    int rc;
  };
  // The calls run while this array is being filled; the loop below only compares the stored codes
  // and names the row that differs.
  const Case cases[] = {
      {"format 0", zq_uid_format("0A", 2, 0, out, sizeof out, &written)},
      {"format 5", zq_uid_format("0A", 2, 5, out, sizeof out, &written)},
      {"format -1", zq_uid_format("0A", 2, -1, out, sizeof out, &written)},
      {"raw NULL with a length", zq_uid_format(nullptr, 2, ZQ_UID_HEX, out, sizeof out, &written)},
      {"out NULL", zq_uid_format("0A", 2, ZQ_UID_HEX, nullptr, sizeof out, &written)},
      {"written NULL", zq_uid_format("0A", 2, ZQ_UID_HEX, out, sizeof out, nullptr)},
      {"text: uid NULL", zq_uid_text(nullptr, out)},
      {"text: text NULL", zq_uid_text(uid, nullptr)},
      {"parse: text NULL with a length", zq_uid_parse(nullptr, 8, uid)},
      {"parse: uid NULL", zq_uid_parse("0A1B2C3D", 8, nullptr)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.rc, ZQ_EARG) << c.name;
  // NULL is an error only together with a length: with length 0 it is an empty text, which gives
  // an empty result.
  EXPECT_EQ(zq_uid_format(nullptr, 0, ZQ_UID_DEC, out, sizeof out, &written), ZQ_OK);
  EXPECT_STREQ(out, "");
}

// bytes counts only where ok is true; rows that must be refused leave it empty.
struct ParseCase {
  std::string text;
  bool ok;
  std::array<std::uint8_t, 4> bytes;
};

class UidParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(UidParseTable, EightHexDigitsOrNothing) {
  const ParseCase &c = GetParam();
  // None of the expected results contains EE, so bytes left over from this fill are easy to tell
  // from parsed ones.
  std::array<std::uint8_t, 4> uid = {0xEE, 0xEE, 0xEE, 0xEE};
  const int rc = zq_uid_parse(c.text.data(), c.text.size(), uid.data());
  if (c.ok) {
    EXPECT_EQ(rc, ZQ_OK) << c.text;
    EXPECT_EQ(uid, c.bytes) << c.text;
  } else {
    EXPECT_EQ(rc, ZQ_EARG) << c.text;
    EXPECT_EQ(uid, (std::array<std::uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE})) << "touched: " << c.text;
    EXPECT_STREQ(zq_last_error_message(), "a UID is 8 hex digits");
  }
}

// Besides wrong lengths, the refused rows hold texts of eight characters that strtoul in base 16
// would accept at least in part: a leading blank, 0x, a plus sign, and digits cut off by a NUL.
// Each character has to be a hex digit. The NUL row gives its length, as the literal would
// otherwise end after four.
INSTANTIATE_TEST_SUITE_P(
    Texts, UidParseTable,
    testing::Values(ParseCase{"0A1B2C3D", true, {0x0A, 0x1B, 0x2C, 0x3D}},
                    ParseCase{"a7d966eb", true, {0xA7, 0xD9, 0x66, 0xEB}},
                    ParseCase{"00000000", true, {0, 0, 0, 0}}, ParseCase{"", false, {}},
                    ParseCase{"0A1B2C3", false, {}}, ParseCase{"0A1B2C3D4", false, {}},
                    ParseCase{"0A1B2C3G", false, {}}, ParseCase{" 0A1B2C3", false, {}},
                    ParseCase{"0x1B2C3D", false, {}}, ParseCase{"+A1B2C3D", false, {}},
                    ParseCase{std::string("0A1B\0C3D", 8), false, {}}));

TEST(TrimText, RemovesBlanksAndControlCharactersAtBothEnds) {
  // The 01 sits between the digits and a blank, so trimming has to go on through blanks and
  // control characters in whatever order they come. Blanks between digits stay, as the next check
  // shows.
  EXPECT_EQ(zq83k::TrimText(" \t\r\n0A1B\x01 "), "0A1B");
  EXPECT_EQ(zq83k::TrimText("0A 1B"), "0A 1B");
  EXPECT_EQ(zq83k::TrimText(" \x02 "), "");
}

} // namespace
