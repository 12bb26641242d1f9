// The cipher exports agree with OpenSSL's libcrypto on random keys and
// blocks, in both directions, and a message chained through DES3_CBC one
// block per call, as a caller does it, matches OpenSSL's two-key CBC.
#define OPENSSL_SUPPRESS_DEPRECATED // the DES_* interface is deprecated in OpenSSL 3
#include "des_calls.h"
#include "zq83k.h"

#include <openssl/des.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace des_test;

constexpr std::size_t kTrials = 4000;

// OpenSSL's block type holding a block written as a number.
struct Cblock {
  DES_cblock bytes;
  explicit Cblock(std::uint64_t v) {
    const Bytes8 b = ToBytes(v);
    std::copy(b.begin(), b.end(), bytes);
  }
};

DES_key_schedule Schedule(std::uint64_t key) {
  Cblock k(key);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k.bytes, &ks);
  return ks;
}

std::uint64_t OsslDes(bool encipher, std::uint64_t key, std::uint64_t in) {
  DES_key_schedule ks = Schedule(key);
  Cblock src(in);
  DES_cblock dst;
  DES_ecb_encrypt(&src.bytes, &dst, &ks, encipher ? DES_ENCRYPT : DES_DECRYPT);
  return FromBytes(dst);
}

std::uint64_t OsslDes3(bool encipher, std::uint64_t k1, std::uint64_t k2, std::uint64_t in) {
  DES_key_schedule ks1 = Schedule(k1);
  DES_key_schedule ks2 = Schedule(k2);
  Cblock src(in);
  DES_cblock dst;
  DES_ecb3_encrypt(&src.bytes, &dst, &ks1, &ks2, &ks1, encipher ? DES_ENCRYPT : DES_DECRYPT);
  return FromBytes(dst);
}

// Whole-message two-key CBC; the block order of data is most significant
// byte first, as everywhere in these tests.
std::vector<unsigned char> OsslCbc(bool encipher, std::uint64_t k1, std::uint64_t k2,
                                   std::uint64_t iv, const std::vector<unsigned char> &data) {
  DES_key_schedule ks1 = Schedule(k1);
  DES_key_schedule ks2 = Schedule(k2);
  Cblock ivec(iv);
  std::vector<unsigned char> out(data.size());
  DES_ede2_cbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &ks1, &ks2,
                       &ivec.bytes, encipher ? DES_ENCRYPT : DES_DECRYPT);
  return out;
}

TEST(DesAgainstOpenssl, SingleBlocks) {
  int trial = 0;
  for (const auto &[k1, k2, in, iv] : Draws(2024, kTrials)) {
    SCOPED_TRACE(trial++);
    ASSERT_EQ(Des(0, k1, in), OsslDes(true, k1, in));
    ASSERT_EQ(Des(1, k1, in), OsslDes(false, k1, in));
    ASSERT_EQ(Des3(0, k1, k2, in), OsslDes3(true, k1, k2, in));
    ASSERT_EQ(Des3(1, k1, k2, in), OsslDes3(false, k1, k2, in));
    ASSERT_EQ(Des3Cbc(0, k1, k2, in, iv), OsslDes3(true, k1, k2, in ^ iv));
    ASSERT_EQ(Des3Cbc(1, k1, k2, in, iv), OsslDes3(false, k1, k2, in) ^ iv);
  }
}

TEST(DesAgainstOpenssl, CbcChainedOneBlockPerCall) {
  std::mt19937_64 rng(38);
  for (int message = 0; message < 50; ++message) {
    SCOPED_TRACE(message);
    const std::uint64_t k1 = rng();
    const std::uint64_t k2 = rng();
    const std::uint64_t iv0 = rng();
    const std::size_t blocks = 1 + rng() % 64;
    std::vector<unsigned char> plain(8 * blocks);
    for (unsigned char &b : plain)
      b = static_cast<unsigned char>(rng());
    const Bytes16 key = TwoKeys(k1, k2);

    std::vector<unsigned char> cipher(plain.size());
    Bytes8 iv = ToBytes(iv0);
    for (std::size_t off = 0; off < plain.size(); off += 8) {
      DES3_CBC(0, key.data(), &plain[off], &cipher[off], iv.data());
      std::copy_n(&cipher[off], 8, iv.begin()); // the block just produced
    }
    ASSERT_EQ(cipher, OsslCbc(true, k1, k2, iv0, plain));

    std::vector<unsigned char> back(plain.size());
    iv = ToBytes(iv0);
    for (std::size_t off = 0; off < cipher.size(); off += 8) {
      DES3_CBC(1, key.data(), &cipher[off], &back[off], iv.data());
      std::copy_n(&cipher[off], 8, iv.begin()); // the block just consumed
    }
    ASSERT_EQ(back, plain);
    ASSERT_EQ(OsslCbc(false, k1, k2, iv0, cipher), plain);
  }
}

} // namespace
