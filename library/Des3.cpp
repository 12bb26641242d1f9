#include "Des3.h"

#include <cstring>

namespace zq83k {

// Placeholder until the cipher lands: copies the block.
void DesBlock(bool, const std::uint8_t *, const std::uint8_t in[8], std::uint8_t out[8]) {
  std::memmove(out, in, 8);
}
void Des3Block(bool, const std::uint8_t *, const std::uint8_t in[8], std::uint8_t out[8]) {
  std::memmove(out, in, 8);
}
void Des3CbcBlock(bool, const std::uint8_t *, const std::uint8_t in[8], std::uint8_t out[8],
                  const std::uint8_t *) {
  std::memmove(out, in, 8);
}

} // namespace zq83k
