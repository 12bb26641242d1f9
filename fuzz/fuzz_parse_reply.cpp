// Whatever a peer sends, unstuffing and parsing stay inside their buffers,
// and an accepted reply is consistent with its own length field.
#include "Untfunction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zq83k;
  if (size < 2 || size > 5024) return 0;
  const auto n = static_cast<std::int32_t>(size);

  // exact-size copies, so that any read past the input is caught
  auto *wire = static_cast<std::uint8_t *>(std::malloc(size));
  std::memcpy(wire, data, size);
  auto *plain = static_cast<std::uint8_t *>(std::malloc(size));
  const std::int32_t m = UnescapeFrame(n, wire, plain);
  if (m < 2 || m > n) std::abort();

  std::int32_t address = -1;
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  const std::int32_t capacity = n > 9 ? n - 9 : 0;
  auto *out = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(capacity) + 1));
  const std::int32_t r = ParseReply(&address, &command, &status, n, wire, out, capacity);
  if (r >= 0) {
    // the unstuffed reply is DATA plus nine bytes of framing, and LEN says so
    if (r + 9 != m || ((plain[1] << 8) | plain[2]) != m - 2) std::abort();
    if (address < 0 || address > 0xFFFF) std::abort();
    std::uint8_t x = 0;
    for (std::int32_t i = 1; i <= m - 2; ++i) x ^= plain[i];
    if (x != 0) std::abort();
  } else if (r != -1 && r != -2) {
    std::abort();
  }
  std::free(out);
  std::free(plain);
  std::free(wire);
  return 0;
}
