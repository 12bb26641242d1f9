// The cipher keeps all its state in the call: threads enciphering and
// deciphering at the same moment get exactly what one thread gets.
#include "des_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

namespace {

using namespace des_test;

struct Results {
  std::uint64_t des, des3, cbc;
  bool operator==(const Results &) const = default;
};

// Half of the draws encipher, half decipher.
Results CallAll(const Draw &d) {
  const auto mode = static_cast<std::int32_t>(d.in >> 63);
  return {Des(mode, d.k1, d.in), Des3(mode, d.k1, d.k2, d.in),
          Des3Cbc(mode, d.k1, d.k2, d.in, d.iv)};
}

TEST(DesThreads, ConcurrentCallsMatchSerialOnes) {
  const std::vector<Draw> cases = Draws(7, 3000);
  std::vector<Results> serial;
  serial.reserve(cases.size());
  for (const Draw &c : cases)
    serial.push_back(CallAll(c));

  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // each thread walks the cases from its own starting point, so that
      // different keys and directions are in flight at once
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::size_t n =
            (i + static_cast<std::size_t>(t) * cases.size() / kThreads) % cases.size();
        if (!(CallAll(cases[n]) == serial[n])) mismatches.fetch_add(1);
      }
    });
  }
  for (std::thread &th : threads)
    th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
