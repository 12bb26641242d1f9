// On any key, block and initial vector: deciphering undoes enciphering for
// DES, DES3 and DES3-CBC, the results agree with OpenSSL's libcrypto, parity
// bits change nothing, and working in place gives the same block.
#define OPENSSL_SUPPRESS_DEPRECATED // the DES_* interface is deprecated in OpenSSL 3
#include "Des3.h"

#include <openssl/des.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kInputSize = 16 + 8 + 8 + 1; // key, block, initial vector, mode

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const std::uint8_t *a, const std::uint8_t *b) { return std::memcmp(a, b, 8) == 0; }

DES_key_schedule Schedule(const std::uint8_t *key) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  return ks;
}

void OsslDes3(bool decipher, const std::uint8_t *key, const std::uint8_t *in, std::uint8_t *out) {
  DES_key_schedule k1 = Schedule(key);
  DES_key_schedule k2 = Schedule(key + 8);
  DES_cblock src;
  DES_cblock dst;
  std::memcpy(src, in, 8);
  DES_ecb3_encrypt(&src, &dst, &k1, &k2, &k1, decipher ? DES_DECRYPT : DES_ENCRYPT);
  std::memcpy(out, dst, 8);
}

void OsslDes(bool decipher, const std::uint8_t *key, const std::uint8_t *in, std::uint8_t *out) {
  DES_key_schedule ks = Schedule(key);
  DES_cblock src;
  DES_cblock dst;
  std::memcpy(src, in, 8);
  DES_ecb_encrypt(&src, &dst, &ks, decipher ? DES_DECRYPT : DES_ENCRYPT);
  std::memcpy(out, dst, 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zq83k;
  if (size < kInputSize) return 0;

  // exact-size copies, so that any read past a buffer is caught
  auto *key = static_cast<std::uint8_t *>(std::malloc(16));
  auto *in = static_cast<std::uint8_t *>(std::malloc(8));
  auto *iv = static_cast<std::uint8_t *>(std::malloc(8));
  auto *out = static_cast<std::uint8_t *>(std::malloc(8));
  auto *back = static_cast<std::uint8_t *>(std::malloc(8));
  std::memcpy(key, data, 16);
  std::memcpy(in, data + 16, 8);
  std::memcpy(iv, data + 24, 8);
  const bool decipher = (data[32] & 1) != 0;
  std::uint8_t want[8];
  std::uint8_t iv_before[8];
  std::memcpy(iv_before, iv, 8);

  DesBlock(decipher, key, in, out);
  OsslDes(decipher, key, in, want);
  Check(Same(out, want));
  DesBlock(!decipher, key, out, back);
  Check(Same(back, in));

  Des3Block(decipher, key, in, out);
  OsslDes3(decipher, key, in, want);
  Check(Same(out, want));
  Des3Block(!decipher, key, out, back);
  Check(Same(back, in));

  // one CBC block is triple DES with the initial vector folded in
  Des3CbcBlock(decipher, key, in, out, iv);
  std::uint8_t x[8];
  if (decipher) {
    OsslDes3(true, key, in, want);
    for (int i = 0; i < 8; ++i)
      want[i] ^= iv[i];
  } else {
    for (int i = 0; i < 8; ++i)
      x[i] = in[i] ^ iv[i];
    OsslDes3(false, key, x, want);
  }
  Check(Same(out, want));
  Des3CbcBlock(!decipher, key, out, back, iv);
  Check(Same(back, in));
  Check(Same(iv, iv_before));

  // parity bits, taken from the input's tail when it has one
  std::uint8_t flipped[16];
  const std::uint8_t flips = size > kInputSize ? data[kInputSize] : 0xFF;
  for (int i = 0; i < 16; ++i)
    flipped[i] = key[i] ^ ((flips >> (i % 8)) & 1);
  Des3Block(decipher, flipped, in, back);
  Des3Block(decipher, key, in, out);
  Check(Same(back, out));

  // in place
  std::memcpy(back, in, 8);
  DesBlock(decipher, key, back, back);
  DesBlock(decipher, key, in, out);
  Check(Same(back, out));

  std::free(back);
  std::free(out);
  std::free(iv);
  std::free(in);
  std::free(key);
  return 0;
}
