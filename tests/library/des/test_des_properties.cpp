// What the cipher exports promise beyond the cipher itself: which mode
// values decipher, that parity bits do not matter, that triple DES with
// equal halves is DES, aliasing of output and input, an initial vector left
// alone, and fixed results.
#include "des_calls.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace des_test;

constexpr std::uint64_t kKey1 = 0x133457799BBCDFF1;
// Differs from kKey1, so a call that used one half for both would give another result.
constexpr std::uint64_t kKey2 = 0x0E329232EA6D0D73;
constexpr std::uint64_t kPlain = 0x0123456789ABCDEF;
constexpr std::uint64_t kIv = 0xA5A5F00F12345678;

// For example, 256 is 0x100 with a low byte of 0 and enciphers, while 255 and -1 both end in FF
// and decipher.
struct ModeCase {
  std::int32_t mode;
  bool deciphers;
};

// Only the low 8 bits of the mode count.
constexpr std::array<ModeCase, 8> kModes = {{{0, false},
                                             {256, false},
                                             {0x7FFFFF00, false},
                                             {-256, false},
                                             {1, true},
                                             {2, true},
                                             {255, true},
                                             {-1, true}}};

// Mode 0 supplies the reference ciphertexts. Deciphering modes must turn them back into kPlain;
// the others must reproduce them from kPlain.
TEST(DesProperties, LowByteOfModeChoosesDirection) {
  const std::uint64_t des_e = Des(0, kKey1, kPlain);
  const std::uint64_t des3_e = Des3(0, kKey1, kKey2, kPlain);
  const std::uint64_t cbc_e = Des3Cbc(0, kKey1, kKey2, kPlain, kIv);
  // Were both directions to agree on these inputs, the loop below could not tell them apart, so
  // the test stops here.
  ASSERT_NE(des_e, Des(1, kKey1, kPlain));
  ASSERT_NE(des3_e, Des3(1, kKey1, kKey2, kPlain));
  ASSERT_NE(cbc_e, Des3Cbc(1, kKey1, kKey2, kPlain, kIv));
  for (const ModeCase &c : kModes) {
    SCOPED_TRACE(c.mode);
    if (c.deciphers) {
      EXPECT_EQ(Des(c.mode, kKey1, des_e), kPlain);
      EXPECT_EQ(Des3(c.mode, kKey1, kKey2, des3_e), kPlain);
      EXPECT_EQ(Des3Cbc(c.mode, kKey1, kKey2, cbc_e, kIv), kPlain);
    } else {
      EXPECT_EQ(Des(c.mode, kKey1, kPlain), des_e);
      EXPECT_EQ(Des3(c.mode, kKey1, kKey2, kPlain), des3_e);
      EXPECT_EQ(Des3Cbc(c.mode, kKey1, kKey2, kPlain, kIv), cbc_e);
    }
  }
}

TEST(DesProperties, ParityBitsAreIgnored) {
  for (const auto &[k1, k2, in, iv] : Draws(81, 50)) {
    // each parity bit alone, then all of them, in either key half
    for (int flip = 0; flip <= 8; ++flip) {
      // The parity bit is the lowest bit of each key byte: flip 3 gives 0x01000000, and flip 8
      // sets all eight at once.
      const std::uint64_t mask = flip < 8 ? std::uint64_t{1} << (8 * flip) : 0x0101010101010101ULL;
      for (const std::int32_t mode : {0, 1}) {
        EXPECT_EQ(Des(mode, k1 ^ mask, in), Des(mode, k1, in));
        EXPECT_EQ(Des3(mode, k1 ^ mask, k2, in), Des3(mode, k1, k2, in));
        EXPECT_EQ(Des3(mode, k1, k2 ^ mask, in), Des3(mode, k1, k2, in));
        EXPECT_EQ(Des3Cbc(mode, k1 ^ mask, k2 ^ mask, in, iv), Des3Cbc(mode, k1, k2, in, iv));
      }
    }
  }
}

TEST(DesProperties, TripleDesWithEqualHalvesIsDes) {
  // Two-key triple DES enciphers with k1, deciphers with k2 and enciphers with k1 again. With
  // equal halves the first two steps cancel and one DES is left; deciphering cancels the same way.
  for (const Draw &d : Draws(67, 200)) {
    EXPECT_EQ(Des3(0, d.k1, d.k1, d.in), Des(0, d.k1, d.in));
    EXPECT_EQ(Des3(1, d.k1, d.k1, d.in), Des(1, d.k1, d.in));
  }
}

TEST(DesProperties, DecipherUndoesEncipher) {
  for (const auto &[k1, k2, in, iv] : Draws(46, 200)) {
    EXPECT_EQ(Des(1, k1, Des(0, k1, in)), in);
    EXPECT_EQ(Des3(1, k1, k2, Des3(0, k1, k2, in)), in);
    // Both calls need the same iv: it is XORed into the block before enciphering and into the
    // result after deciphering.
    EXPECT_EQ(Des3Cbc(1, k1, k2, Des3Cbc(0, k1, k2, in, iv), iv), in);
  }
}

TEST(DesProperties, CbcWithZeroIvIsDes3) {
  // XOR with zero changes nothing, whether it comes before the cipher or after it, so both
  // directions must match.
  for (const std::int32_t mode : {0, 1})
    EXPECT_EQ(Des3Cbc(mode, kKey1, kKey2, kPlain, 0), Des3(mode, kKey1, kKey2, kPlain));
}

TEST(DesProperties, OutputMayBeTheInput) {
  const Bytes16 key = TwoKeys(kKey1, kKey2);
  for (const std::int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Bytes8 block = ToBytes(kPlain);
    // DES is handed the 16-byte key but uses just its first half, hence the comparison with kKey1
    // alone. The expected values come from helpers that keep input and output in separate buffers.
    DES(mode, key.data(), block.data(), block.data());
    EXPECT_EQ(FromBytes(block.data()), Des(mode, kKey1, kPlain));

    // Each call overwrites the block, so it has to be reloaded before the next one.
    block = ToBytes(kPlain);
    DES3(mode, key.data(), block.data(), block.data());
    EXPECT_EQ(FromBytes(block.data()), Des3(mode, kKey1, kKey2, kPlain));

    block = ToBytes(kPlain);
    const Bytes8 iv = ToBytes(kIv);
    DES3_CBC(mode, key.data(), block.data(), block.data(), iv.data());
    EXPECT_EQ(FromBytes(block.data()), Des3Cbc(mode, kKey1, kKey2, kPlain, kIv));

    // the chaining block is copied before anything is written
    block = ToBytes(kPlain);
    // Deciphering needs the iv after the block cipher has run, so output written early over the
    // same buffer would spoil the final XOR.
    Bytes8 iv_out = ToBytes(kIv);
    DES3_CBC(mode, key.data(), block.data(), iv_out.data(), iv_out.data());
    EXPECT_EQ(FromBytes(iv_out.data()), Des3Cbc(mode, kKey1, kKey2, kPlain, kIv));
  }
}

TEST(DesProperties, InputsAreLeftAlone) {
  // The buffers are filled once and serve all six calls, so a change made by one of them would
  // still be there in the comparisons after the loop.
  Bytes16 key = TwoKeys(kKey1, kKey2);
  Bytes8 in = ToBytes(kPlain);
  Bytes8 iv = ToBytes(kIv);
  for (const std::int32_t mode : {0, 1}) {
    Bytes8 out{};
    DES3_CBC(mode, key.data(), in.data(), out.data(), iv.data());
    DES3(mode, key.data(), in.data(), out.data());
    DES(mode, key.data(), in.data(), out.data());
  }
  EXPECT_EQ(iv, ToBytes(kIv));
  EXPECT_EQ(in, ToBytes(kPlain));
  EXPECT_EQ(key, TwoKeys(kKey1, kKey2));
}

TEST(DesProperties, FixedResults) {
  const Bytes16 key = TwoKeys(kKey1, kKey2);
  const Bytes8 in = ToBytes(kPlain);
  const Bytes8 iv = ToBytes(kIv);
  for (const ModeCase &c : kModes) {
    SCOPED_TRACE(c.mode);
    Bytes8 out{};
    // The three exports return different constants, whatever the direction: DES3 gives 1 where
    // DES3_CBC gives 0. A caller therefore cannot use one success test for both.
    EXPECT_EQ(DES(c.mode, key.data(), in.data(), out.data()), ZQ_DES_RESULT);
    EXPECT_EQ(DES3(c.mode, key.data(), in.data(), out.data()), 1);
    EXPECT_EQ(DES3_CBC(c.mode, key.data(), in.data(), out.data(), iv.data()), 0);
  }
}

} // namespace
