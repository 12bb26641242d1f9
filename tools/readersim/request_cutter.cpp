#include "request_cutter.h"

#include "Untfunction.h"

#include <algorithm>

namespace readersim {

using zq83k::DLE;
using zq83k::ETX;
using zq83k::STX;

namespace {
// Far beyond any request a host sends; what piles up past it is noise.
constexpr std::size_t kMaxPending = 1 << 16;
} // namespace

void RequestCutter::Feed(const std::uint8_t *bytes, std::size_t count) {
  pending_.insert(pending_.end(), bytes, bytes + count);
  if (pending_.size() > kMaxPending) {
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(pending_.size() - kMaxPending));
  }
}

std::optional<Bytes> RequestCutter::Next() {
  const auto start = std::find(pending_.begin(), pending_.end(), STX);
  pending_.erase(pending_.begin(), start);
  if (pending_.empty()) return std::nullopt;
  // Walk the stuffing properly rather than looking one byte back: a check
  // byte of 0x10 goes out as 10 10 before the ETX, and that ETX still ends
  // the frame.
  bool escaped = false;
  for (std::size_t i = 1; i < pending_.size(); ++i) {
    const std::uint8_t b = pending_[i];
    if (escaped) {
      escaped = false;
    } else if (b == DLE) {
      escaped = true;
    } else if (b == ETX) {
      Bytes frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      return frame;
    } else if (b == STX) {
      // An unstuffed STX starts a new frame: the one before it was cut off.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    }
  }
  return std::nullopt;
}

} // namespace readersim
