/*
 * Decides read by read what goes out: Pass applies the window first, then a token bucket per tag,
 * and Prune drops idle entries of both tables.
 */
#include "read_filter.h"

#include <algorithm>

namespace zqgate {

bool ReadFilter::Pass(const std::string &uid, const std::string &readerKey) {
  if (!Enabled()) return true;
  const auto now = clock_->Steady();
  if (dedupWindowMs_ > 0) {
    const std::string key = uid + '\n' + readerKey;
    const auto it = lastPassed_.find(key);
    if (it != lastPassed_.end() && now - it->second < std::chrono::milliseconds(dedupWindowMs_)) {
      ++suppressed_;
      return false;
    }
  }
  if (rate_ > 0) {
    auto [it, fresh] = buckets_.try_emplace(uid, Bucket{rate_, now});
    Bucket &b = it->second;
    if (!fresh) {
      const double elapsed = std::chrono::duration<double>(now - b.refilled).count();
      // A burst of up to one second's worth, never less than one read.
      b.tokens = std::min(std::max(rate_, 1.0), b.tokens + std::max(elapsed, 0.0) * rate_);
      b.refilled = now;
    }
    if (b.tokens < 1.0) {
      ++suppressed_;
      return false;
    }
    b.tokens -= 1.0;
  }
  // Stamped only when a read passes, so suppressed reads do not extend the window: at 500 ms and
  // with no rate limit, reads at 0, 300 and 600 ms pass, fail and pass.
  if (dedupWindowMs_ > 0) lastPassed_[uid + '\n' + readerKey] = now;
  return true;
}

void ReadFilter::Prune() {
  const auto now = clock_->Steady();
  // At least twice the window, so an entry dropped from lastPassed_ could no longer suppress a
  // read.
  const auto keep = std::chrono::milliseconds(std::max(dedupWindowMs_, 1000)) * 2;
  std::erase_if(lastPassed_, [&](const auto &kv) { return now - kv.second > keep; });
  std::erase_if(buckets_, [&](const auto &kv) { return now - kv.second.refilled > keep; });
}

} // namespace zqgate
