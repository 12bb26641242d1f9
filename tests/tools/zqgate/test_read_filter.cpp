// De-duplication window and per-tag rate limit on the reads topic.
#include "presence.h"
#include "read_filter.h"

#include <gtest/gtest.h>

#include <set>

using namespace zqgate;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {
const WallClock::time_point t0 = WallClock::time_point(std::chrono::seconds(1'700'000'000));
}

TEST(ZqgateReadFilter, OffByDefaultPassesEverything) {
  ReadFilter f(0, 0);
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(f.Pass("A", "r/1", t0));
  EXPECT_EQ(f.Suppressed(), 0);
}

TEST(ZqgateReadFilter, DedupWindowPerTagAndReader) {
  ReadFilter f(500, 0);
  struct Step {
    int atMs;
    const char *uid, *reader;
    bool passes;
  };
  const Step steps[] = {
      {0, "A", "r/1", true},    {100, "A", "r/1", false}, {100, "A", "r/2", true},
      {100, "B", "r/1", true},  {499, "A", "r/1", false}, {500, "A", "r/1", true},
      {900, "A", "r/1", false}, {1000, "A", "r/1", true},
  };
  for (const Step &s : steps)
    EXPECT_EQ(f.Pass(s.uid, s.reader, t0 + milliseconds(s.atMs)), s.passes)
        << s.uid << " " << s.reader << " at " << s.atMs;
  EXPECT_EQ(f.Suppressed(), 3);
}

TEST(ZqgateReadFilter, RateLimitPerTag) {
  ReadFilter f(0, 2); // two per second
  int passed = 0;
  for (int ms = 0; ms < 3000; ms += 50)
    passed += f.Pass("A", "r/1", t0 + milliseconds(ms)) ? 1 : 0;
  // A first burst of two, then two per second.
  EXPECT_GE(passed, 6);
  EXPECT_LE(passed, 8);
  EXPECT_TRUE(f.Pass("B", "r/1", t0 + milliseconds(3000))) << "other tags are not held back";
}

TEST(ZqgatePresence, AppearMoveDepartAndKeepAlive) {
  PresenceTracker p;
  std::vector<PresenceEvent> ev;
  p.Seen("A", {"dock", 1}, 2, 1.0, t0, ev);
  p.Seen("A", {"dock", 1}, 1, 1.0, t0 + milliseconds(600), ev); // keeps it present
  p.Expire(t0 + milliseconds(1500), ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, PresenceEvent::Kind::Appeared);
  EXPECT_EQ(p.TakeChanged().front().reads, 3);

  p.Seen("A", {"dock", 2}, 1, 1.0, t0 + milliseconds(1550), ev);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].kind, PresenceEvent::Kind::Moved);
  EXPECT_EQ(ev[1].from, (TagPlace{"dock", 1}));
  EXPECT_EQ(ev[1].tag.at, (TagPlace{"dock", 2}));

  p.Expire(t0 + milliseconds(2549), ev);
  EXPECT_EQ(ev.size(), 2u);
  p.Expire(t0 + milliseconds(2550), ev);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2].kind, PresenceEvent::Kind::Departed);
  EXPECT_FALSE(ev[2].tag.present);
  EXPECT_EQ(ev[2].tag.reads, 4);

  p.Seen("A", {"dock", 2}, 1, 1.0, t0 + milliseconds(4000), ev);
  EXPECT_EQ(ev.back().kind, PresenceEvent::Kind::Appeared) << "back after leaving";
  EXPECT_EQ(ev.back().tag.reads, 1);
}

// Refreshing retained tag states in slices must reach every tag, each at most
// once per period, whichever comes first in the table.
TEST(ZqgatePresence, TakeDueSpreadsRefreshesAndStarvesNoTag) {
  PresenceTracker p;
  std::vector<PresenceEvent> ev;
  const std::vector<std::string> uids{"A", "B", "C", "D", "E"};
  for (const auto &uid : uids)
    p.Seen(uid, {"dock", 1}, 1, 60.0, t0, ev);
  const auto readAll = [&](milliseconds at) {
    for (const auto &uid : uids)
      p.Seen(uid, {"dock", 1}, 1, 60.0, t0 + at, ev);
  };
  readAll(milliseconds(100));
  EXPECT_TRUE(p.TakeDue(t0 + milliseconds(5000), seconds(10), 2).empty())
      << "the appearance published them a moment ago";

  std::multiset<std::string> taken;
  for (int tick = 0; tick < 3; ++tick) {
    readAll(milliseconds(10000 + tick * 100)); // every tag is read all along
    const auto due = p.TakeDue(t0 + milliseconds(10000 + tick * 100), seconds(10), 2);
    EXPECT_LE(due.size(), 2u);
    for (const TagState &t : due)
      taken.insert(t.uid);
  }
  EXPECT_EQ(taken, std::multiset<std::string>(uids.begin(), uids.end()))
      << "each tag once, none left out";
  readAll(milliseconds(10400));
  EXPECT_TRUE(p.TakeDue(t0 + milliseconds(10400), seconds(10), 5).empty()) << "not twice a period";
  EXPECT_EQ(p.TakeDue(t0 + milliseconds(20400), seconds(10), 5).size(), uids.size());
}
