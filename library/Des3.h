// DES and two-key triple DES on one 8-byte block. All state lives in the
// call, so the functions may run on several threads at once.
#pragma once

#include <cstdint>

namespace zq83k {

// decipher: false enciphers, true deciphers.
void DesBlock(bool decipher, const std::uint8_t key[8], const std::uint8_t in[8],
              std::uint8_t out[8]);
void Des3Block(bool decipher, const std::uint8_t key[16], const std::uint8_t in[8],
               std::uint8_t out[8]);
void Des3CbcBlock(bool decipher, const std::uint8_t key[16], const std::uint8_t in[8],
                  std::uint8_t out[8], const std::uint8_t iv[8]);

} // namespace zq83k
