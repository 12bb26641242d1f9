// Whatever readers push, cutting the active stream stays inside the scan
// bytes, the caller's 5000 bytes and the carry-over, and its results keep
// their promises: only a call whose output is full carries more than one
// frame's worth of bytes. One input is several calls' worth of received
// bytes.
//
// Input: byte 0 picks the mode (bit 0; with bit 7 set, a mode that is neither
// 0 nor 1), bytes 1 and 2 the sizes of the pieces the rest is received in.
#include "Untreader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zq83k;
  if (size < 3) return 0;
  const std::int32_t mode = (data[0] & 0x80) != 0 ? data[0] : (data[0] & 1);
  const std::size_t pieceSizes[2] = {1u + data[1] * 8u, 1u + data[2] * 8u};
  data += 3;
  size -= 3;

  CarryOver carry{};
  // exact-size buffers, so that any access past them is caught
  auto *out = static_cast<std::uint8_t *>(std::malloc(kMaxActiveOutput));
  std::size_t used = 0;
  for (int call = 0; used < size; ++call) {
    const std::size_t room = static_cast<std::size_t>(kStreamScanArea - carry.count);
    std::size_t piece = pieceSizes[call % 2];
    if (piece > room) piece = room;
    if (piece > size - used) piece = size - used;

    const std::size_t n = static_cast<std::size_t>(carry.count) + piece;
    auto *scan = static_cast<std::uint8_t *>(std::malloc(n));
    std::memcpy(scan, carry.bytes, static_cast<std::size_t>(carry.count));
    std::memcpy(scan + carry.count, data + used, piece);
    used += piece;

    const CarryOver before = carry;
    std::int32_t address = -1;
    std::int32_t count = -1;
    const std::int32_t r =
        CutStream(scan, static_cast<std::int32_t>(n), mode, &address, &count, out, carry);

    Check(count >= 0);
    if (mode == 1) {
      Check(r == 1 || r == -3);
      Check(count <= kMaxActiveOutput / 4);
      Check(address == -1 || (address >= 0 && address <= 0xFFFF));
    } else if (mode == 0) {
      Check(r == 1 || r == -1);
      Check(count <= kMaxActiveRecords);
      Check((r == 1) == (count > 0));
    } else {
      Check(r == -1 && count == 0 && address == -1);
      Check(carry.count == before.count &&
            std::memcmp(carry.bytes, before.bytes, static_cast<std::size_t>(before.count)) == 0);
    }
    // what is carried is always the newest of the bytes, and no more than fit
    Check(carry.count >= 0 && carry.count <= kCarryOverSize);
    // More than an unfinished frame is carried only when reports were held
    // back because the output was full: in mode 1 that output is over 5000
    // bytes less the largest report (4096), in mode 0 all 625 records.
    if (carry.count > kCutOffKeep && (mode == 0 || mode == 1)) {
      Check(mode == 1 ? count * 4 > kMaxActiveOutput - kCutOffKeep : count == kMaxActiveRecords);
    }
    Check(static_cast<std::size_t>(carry.count) <= n);
    if (mode == 0 || mode == 1) {
      Check(std::memcmp(carry.bytes, scan + n - static_cast<std::size_t>(carry.count),
                        static_cast<std::size_t>(carry.count)) == 0);
    }
    std::free(scan);
    if (mode != 0 && mode != 1) break;
  }
  std::free(out);
  return 0;
}
