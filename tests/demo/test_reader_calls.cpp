// What Tagscope makes of its library calls' results, without any toolkit.
#include "ReaderCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tagscope::TagCall;
using Texts = std::vector<std::string>;

// The count is given apart from the bytes so that a test can make the two disagree. The bytes must
// fit the buffer, as std::copy does not check.
TagCall Delivered(std::int32_t count, const std::vector<unsigned char> &bytes) {
  TagCall c;
  c.result = 1;
  c.count = count;
  std::copy(bytes.begin(), bytes.end(), c.buffer.begin());
  return c;
}

TEST(UidTexts, FourBytesEachInBufferOrderBoundedByTheBuffer) {
  // Leading zeros stay: 0x0A becomes "0A", so every UID has eight digits.
  EXPECT_EQ(tagscope::UidTexts(Delivered(2, {0x0A, 0x1B, 0x2C, 0x3D, 0x80, 0, 0, 0})),
            (Texts{"0A1B2C3D", "80000000"}));
  EXPECT_TRUE(tagscope::UidTexts(Delivered(-3, {})).empty());
  // A count beyond the buffer reads no further than its 1250 whole UIDs.
  EXPECT_EQ(tagscope::UidTexts(Delivered(100000, {})).size(), 1250U);
}

TEST(AsciiPieces, EightCharactersEachUpToTheTextsEnd) {
  const std::string text = "0A1B2C3D80000000FFF";
  const std::vector<unsigned char> bytes(text.begin(), text.end());
  EXPECT_EQ(tagscope::AsciiPieces(Delivered(2, bytes)), (Texts{"0A1B2C3D", "80000000"}));
  // The text has 19 characters, two pieces of 8 and a rest of 3, so a count of 9 still ends after
  // the short third piece.
  EXPECT_EQ(tagscope::AsciiPieces(Delivered(9, bytes)), (Texts{"0A1B2C3D", "80000000", "FFF"}));
  EXPECT_TRUE(tagscope::AsciiPieces(Delivered(0, bytes)).empty());
}

TEST(PollFailure, NamesTheReasonTheLibraryGives) {
  // The same result -1 reads differently over the network, and a result without a wording of its
  // own, like -9, is shown as its number.
  const struct {
    bool net;
    std::int32_t result;
    const char16_t *text;
  } cases[] = {
      {false, -1, u"寻卡失败：读写器在7.5秒内没有应答"},
      {false, -2, u"寻卡失败：无法发送，端口未打开"},
      {false, -3, u"寻卡失败：读写器的应答有误"},
      {false, -4, u"寻卡失败：读写器拒绝了寻卡命令"},
      {false, -9, u"寻卡失败（结果 -9）"},
      {true, -1, u"寻卡失败：读写器没有应答，或网络连接尚未建立"},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(tagscope::PollFailure(c.net, c.result) == c.text) << c.result;
}

TEST(RangeRefusal, OnlyOutsideZeroToHighest) {
  // An empty text means accepted, and both ends belong to the range: 255 passes, 256 does not.
  EXPECT_TRUE(tagscope::RangeRefusal(0, 255, u"间隔").empty());
  EXPECT_TRUE(tagscope::RangeRefusal(255, 255, u"间隔").empty());
  EXPECT_TRUE(tagscope::RangeRefusal(256, 255, u"间隔") == u"间隔超出范围，只能是0～255！");
  EXPECT_TRUE(tagscope::RangeRefusal(-1, 65535, u"读写器ID") ==
              u"读写器ID超出范围，只能是0～65535！");
}

} // namespace
