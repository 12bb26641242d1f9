// Links share nothing: eight of them on eight lines, driven from eight
// threads at once, each get only their own reader's answers; and a silent
// reader costs only its own link a time-out.
#include "link_session.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using linktest::Answered;
using linktest::LinkPtr;
using linktest::Open;
using zqtest::SimProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLinks = 8;

// Reader i has ID 10+i and i+1 tags whose first byte is i, so that a reply
// that strayed onto another link would show.
std::vector<std::string> SimArgs(int i, std::vector<std::string> extra = {}) {
  std::string tags;
  for (int t = 0; t <= i; ++t) {
    char uid[32]; // room for any two ints, not just the bytes they stand for here
    std::snprintf(uid, sizeof uid, "%02X%02X0000,", i, t);
    tags += uid;
  }
  tags.pop_back();
  std::vector<std::string> args = {"--id", std::to_string(10 + i), "--tags", tags};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(LinkThreads, EightLinksOnEightLinesFromEightThreads) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < kLinks; ++i)
    sims.push_back(std::make_unique<SimProcess>(SimArgs(i)));
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  std::vector<std::string> failures(kLinks);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLinks; ++i) {
    threads.emplace_back([&, i] {
      LinkPtr link = Open("serial:" + sims[i]->ptyPath() + "?baud=115200");
      if (link == nullptr) {
        failures[i] = zq_last_error_message();
        ++wrong;
        return;
      }
      const auto id = static_cast<std::uint16_t>(10 + i);
      for (int round = 0; round < 20; ++round) {
        std::uint16_t word = 0;
        if (Answered([&] { return zq_reader_get_id(link.get(), id, &word); }) != ZQ_OK ||
            word != id) {
          failures[i] = "get_id: " + std::string(zq_last_error_message());
          ++wrong;
        }
        std::uint8_t uids[4 * 16];
        std::size_t n = 0;
        if (Answered([&] { return zq_search(link.get(), id, uids, 16, &n); }) != ZQ_OK ||
            n != static_cast<std::size_t>(i) + 1) {
          failures[i] = "search: " + std::string(zq_last_error_message());
          ++wrong;
        }
        for (std::size_t t = 0; t < n; ++t) {
          if (uids[4 * t] != i || uids[4 * t + 1] != t) {
            failures[i] = "a UID of another line";
            ++wrong;
          }
        }
        ++done;
      }
    });
  }
  for (auto &t : threads)
    t.join();
  for (int i = 0; i < kLinks; ++i)
    EXPECT_EQ(failures[i], "") << "link " << i;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(done.load(), kLinks * 20);
}

TEST(LinkThreads, ASilentReaderDelaysOnlyItsOwnLink) {
  constexpr std::uint32_t kSearchMs = 400;
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < kLinks; ++i) {
    sims.push_back(std::make_unique<SimProcess>(SimArgs(
        i, i == 0 ? std::vector<std::string>{"--fault-drop", "1"} : std::vector<std::string>{})));
  }
  std::vector<LinkPtr> links;
  for (int i = 0; i < kLinks; ++i) {
    links.push_back(Open("serial:" + sims[i]->ptyPath() + "?baud=115200"));
    ASSERT_NE(links.back(), nullptr) << zq_last_error_message();
    ASSERT_EQ(zq_link_set_timeout(links.back().get(), ZQ_TIMEOUT_SEARCH, kSearchMs), ZQ_OK);
  }
  std::vector<int> results(kLinks);
  std::vector<long long> took(kLinks);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kLinks; ++i) {
    threads.emplace_back([&, i] {
      const auto t = Clock::now();
      std::uint8_t uids[4 * 16];
      std::size_t n = 0;
      results[i] = zq_search(links[i].get(), static_cast<std::uint16_t>(10 + i), uids, 16, &n);
      took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    });
  }
  for (auto &t : threads)
    t.join();
  const auto all =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(results[0], ZQ_ENOREPLY);
  EXPECT_GE(took[0], kSearchMs);
  for (int i = 1; i < kLinks; ++i) {
    EXPECT_EQ(results[i], ZQ_OK) << "link " << i;
    EXPECT_LT(took[i], kSearchMs) << "link " << i << " waited for the silent one";
  }
  // eight searches, one of them silent, take about one search time-out
  EXPECT_LT(all, 2 * kSearchMs) << "searches ran one after another";
}

} // namespace
