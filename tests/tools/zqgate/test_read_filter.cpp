// De-duplication window and per-tag rate limit on the reads topic.
#include "presence.h"
#include "read_filter.h"
#include "step_clock.h"

#include <gtest/gtest.h>

#include <set>

using namespace zqgate;
using std::chrono::milliseconds;
using std::chrono::seconds;

using zqtest::StepClock;

// Two zeros switch off both the window and the rate limit. The clock never moves, so all 100 equal
// reads fall on one instant, where either limit would hold some back.
TEST(ZqgateReadFilter, OffByDefaultPassesEverything) {
  StepClock clock;
  ReadFilter f(0, 0, clock);
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(f.Pass("A", "r/1"));
  EXPECT_EQ(f.Suppressed(), 0);
}

// The window runs from the last read that passed, for each pair of tag and reader, and a read held
// back does not extend it. A on r/1 passes at 0, is held back at 100 and 499, passes at 500
// exactly, is held back at 900 and passes again at 1000.
TEST(ZqgateReadFilter, DedupWindowPerTagAndReader) {
  StepClock clock;
  ReadFilter f(500, 0, clock);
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
  int at = 0;
  for (const Step &s : steps) {
    // Rows give absolute times while the clock takes a difference, so they must stay in time
    // order.
    clock.Advance(milliseconds(s.atMs - at));
    at = s.atMs;
    EXPECT_EQ(f.Pass(s.uid, s.reader), s.passes) << s.uid << " " << s.reader << " at " << s.atMs;
  }
  EXPECT_EQ(f.Suppressed(), 3);
}

TEST(ZqgateReadFilter, RateLimitPerTag) {
  StepClock clock;
  ReadFilter f(0, 2, clock); // two per second
  int passed = 0;
  for (int ms = 0; ms < 3000; ms += 50, clock.Advance(milliseconds(50)))
    passed += f.Pass("A", "r/1") ? 1 : 0;
  // A first burst of two, then two per second.
  EXPECT_GE(passed, 6);
  // The 60 tries span 2.95 s: a burst of 2 plus 2 per second comes to 7.9 at most.
  EXPECT_LE(passed, 8);
  EXPECT_TRUE(f.Pass("B", "r/1")) << "other tags are not held back";
}

TEST(ZqgatePresence, AppearMoveDepartAndKeepAlive) {
  StepClock clock;
  PresenceTracker p(clock);
  std::vector<PresenceEvent> ev;
  int now = 0;
  // Expire() is given no time and goes by the tracker's clock, so at() is also called just to move
  // that clock. Times must not go back.
  const auto at = [&](int ms) {
    clock.Advance(milliseconds(ms - now));
    now = ms;
    return clock.Wall();
  };
  p.Seen("A", {"dock", 1}, 2, 1.0, at(0), ev);
  p.Seen("A", {"dock", 1}, 1, 1.0, at(600), ev); // keeps it present
  at(1500);
  p.Expire(ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, PresenceEvent::Kind::Appeared);
  EXPECT_EQ(p.TakeChanged().front().reads, 3);

  // The tag was last seen at 600, 950 ms ago and within its 1 s, so the new place is a move and
  // not a fresh appearance.
  p.Seen("A", {"dock", 2}, 1, 1.0, at(1550), ev);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].kind, PresenceEvent::Kind::Moved);
  EXPECT_EQ(ev[1].from, (TagPlace{"dock", 1}));
  EXPECT_EQ(ev[1].tag.at, (TagPlace{"dock", 2}));

  at(2549);
  p.Expire(ev);
  EXPECT_EQ(ev.size(), 2u);
  // The last read at 1550 plus 1 s is 2550: departure comes exactly then, not 1 ms sooner.
  at(2550);
  p.Expire(ev);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2].kind, PresenceEvent::Kind::Departed);
  EXPECT_FALSE(ev[2].tag.present);
  EXPECT_EQ(ev[2].tag.reads, 4);

  p.Seen("A", {"dock", 2}, 1, 1.0, at(4000), ev);
  EXPECT_EQ(ev.back().kind, PresenceEvent::Kind::Appeared) << "back after leaving";
  EXPECT_EQ(ev.back().tag.reads, 1);
}

// Refreshing retained tag states in slices must reach every tag, each at most
// once per period, whichever comes first in the table.
TEST(ZqgatePresence, TakeDueSpreadsRefreshesAndStarvesNoTag) {
  StepClock clock;
  PresenceTracker p(clock);
  std::vector<PresenceEvent> ev;
  const std::vector<std::string> uids{"A", "B", "C", "D", "E"};
  milliseconds now{0};
  const auto to = [&](milliseconds at) {
    clock.Advance(at - now);
    now = at;
  };
  for (const auto &uid : uids)
    p.Seen(uid, {"dock", 1}, 1, 60.0, clock.Wall(), ev);
  const auto readAll = [&](milliseconds at) {
    to(at);
    for (const auto &uid : uids)
      p.Seen(uid, {"dock", 1}, 1, 60.0, clock.Wall(), ev);
  };
  readAll(milliseconds(100));
  to(milliseconds(5000));
  EXPECT_TRUE(p.TakeDue(seconds(10), 2).empty()) << "the appearance published them a moment ago";

  // A multiset keeps repeats, so a tag taken twice fails the comparison just as a missing one
  // does. Five tags at two a tick need three ticks: 2 + 2 + 1.
  std::multiset<std::string> taken;
  for (int tick = 0; tick < 3; ++tick) {
    readAll(milliseconds(10000 + tick * 100)); // every tag is read all along
    const auto due = p.TakeDue(seconds(10), 2);
    EXPECT_LE(due.size(), 2u);
    for (const TagState &t : due)
      taken.insert(t.uid);
  }
  EXPECT_EQ(taken, std::multiset<std::string>(uids.begin(), uids.end()))
      << "each tag once, none left out";
  readAll(milliseconds(10400));
  EXPECT_TRUE(p.TakeDue(seconds(10), 5).empty()) << "not twice a period";
  // The last slice was taken at 10200, so by 20400 a full 10 s has passed for every tag.
  to(milliseconds(20400));
  EXPECT_EQ(p.TakeDue(seconds(10), 5).size(), uids.size());
}
