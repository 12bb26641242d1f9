#include "UidText.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using tagscope::BytesToHex;
using tagscope::FormatUID;
using tagscope::TrimText;

TEST(BytesToHex, TwoUpperCaseDigitsPerByteInBufferOrder) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x3C};
  EXPECT_EQ(BytesToHex(bytes, 4), "0AFF003C");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
}

struct FormatCase {
  const char *raw;
  const char *f1;
  const char *f2;
  const char *f3;
  const char *f4;
};

class FormatUidTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatUidTable, AllFourFormats) {
  const FormatCase &c = GetParam();
  EXPECT_EQ(FormatUID(c.raw, 1), c.f1);
  EXPECT_EQ(FormatUID(c.raw, 2), c.f2);
  EXPECT_EQ(FormatUID(c.raw, 3), c.f3);
  EXPECT_EQ(FormatUID(c.raw, 4), c.f4);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, FormatUidTable,
    testing::Values(FormatCase{"00000001", "01000000", "00000001", "0016777216", "0000000001"},
                    FormatCase{"80000000", "00000080", "80000000", "0000000128", "2147483648"},
                    FormatCase{"FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "4294967295", "4294967295"},
                    FormatCase{"0A1B2C3D", "3D2C1B0A", "0A1B2C3D", "1026300682", "0169552957"},
                    // Short texts from the ASCII stream: a missing pair adds nothing.
                    FormatCase{"ABC", "CAB", "ABC", "0000003243", "0000002748"},
                    FormatCase{"7", "7", "7", "0000000007", "0000000007"},
                    // Lower-case hex digits are read as hex too.
                    FormatCase{"ffffffff", "ffffffff", "ffffffff", "4294967295", "4294967295"}));

// A text with no hex value must still give a caption: the raw text itself.
INSTANTIATE_TEST_SUITE_P(NotHex, FormatUidTable,
                         testing::Values(FormatCase{"12G45678", "7856G412", "12G45678", "12G45678",
                                                    "12G45678"},
                                         FormatCase{"", "", "", "", ""},
                                         FormatCase{"AB CD", "D CAB", "AB CD", "AB CD", "AB CD"}));

TEST(FormatUID, TextBeyondEightCharactersIsDroppedByTheForwardFormats) {
  EXPECT_EQ(FormatUID("0000000100", 1), "01000000");
  EXPECT_EQ(FormatUID("0000000100", 3), "0016777216");
  // Ten digits are no 32-bit pattern.
  EXPECT_EQ(FormatUID("0000000100", 4), "0000000100");
}

TEST(FormatUID, UnknownFormatShowsTheRawText) {
  for (const int f : {0, 5, -1})
    EXPECT_EQ(FormatUID("0A1B2C3D", f), "0A1B2C3D");
}

TEST(TrimText, RemovesBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(TrimText(" \t\r\n0A1B\x01 "), "0A1B");
  EXPECT_EQ(TrimText("0A 1B"), "0A 1B");
  EXPECT_EQ(TrimText(" \x02 "), "");
}

} // namespace
