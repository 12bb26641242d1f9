// Polls a condition until it holds or the time is up: for the tests that
// wait on other processes (a broker, a second service) to catch up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zqtest {

inline bool Eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(every);
  }
  return pred();
}

} // namespace zqtest
