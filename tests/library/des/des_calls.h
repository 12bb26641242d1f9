// The cipher exports seen through 64-bit numbers: keys and blocks are
// written most significant byte first, as published test tables print them.
#pragma once

#include "zq83k.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace des_test {

using Bytes8 = std::array<unsigned char, 8>;
using Bytes16 = std::array<unsigned char, 16>;

inline Bytes8 ToBytes(std::uint64_t v) {
  Bytes8 b{};
  // The shift runs from 56 down to 0, so 0x0123456789ABCDEF becomes 01, 23 and so on up to EF.
  for (std::size_t i = 0; i < 8; ++i)
    b[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  return b;
}

// The inverse of ToBytes; b must point to at least 8 readable bytes.
inline std::uint64_t FromBytes(const unsigned char *b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v = v << 8 | b[i];
  return v;
}

// k1 fills bytes 0 to 7 and k2 bytes 8 to 15.
inline Bytes16 TwoKeys(std::uint64_t k1, std::uint64_t k2) {
  Bytes16 k{};
  const Bytes8 a = ToBytes(k1);
  const Bytes8 b = ToBytes(k2);
  for (std::size_t i = 0; i < 8; ++i) {
    k[i] = a[i];
    k[8 + i] = b[i];
  }
  return k;
}

// The mode goes through unchanged, so tests can pass odd values. The export's return value is
// dropped here; a test that needs it calls the export directly.
inline std::uint64_t Des(std::int32_t mode, std::uint64_t key, std::uint64_t in) {
  const Bytes8 k = ToBytes(key);
  const Bytes8 i = ToBytes(in);
  Bytes8 o{};
  DES(mode, k.data(), i.data(), o.data());
  return FromBytes(o.data());
}

inline std::uint64_t Des3(std::int32_t mode, std::uint64_t k1, std::uint64_t k2, std::uint64_t in) {
  const Bytes16 k = TwoKeys(k1, k2);
  const Bytes8 i = ToBytes(in);
  Bytes8 o{};
  DES3(mode, k.data(), i.data(), o.data());
  return FromBytes(o.data());
}

// Handles a single block. To chain a message, the caller passes the previous cipher block as the
// next iv.
inline std::uint64_t Des3Cbc(std::int32_t mode, std::uint64_t k1, std::uint64_t k2,
                             std::uint64_t in, std::uint64_t iv) {
  const Bytes16 k = TwoKeys(k1, k2);
  const Bytes8 i = ToBytes(in);
  const Bytes8 v = ToBytes(iv);
  Bytes8 o{};
  DES3_CBC(mode, k.data(), i.data(), o.data(), v.data());
  return FromBytes(o.data());
}

// Random keys, block and initial vector, the same for a given seed.
struct Draw {
  std::uint64_t k1, k2, in, iv;
};

// The standard fixes the output of mt19937_64, and a braced list is evaluated left to right, so
// each seed gives the same k1, k2, in and iv everywhere.
inline std::vector<Draw> Draws(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 rng(seed);
  std::vector<Draw> draws(count);
  for (Draw &d : draws)
    d = {rng(), rng(), rng(), rng()};
  return draws;
}

} // namespace des_test
