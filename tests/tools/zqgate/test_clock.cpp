// The wall clock stepped under a running gateway (back an hour, forward ten
// minutes at boot on a box without a real-time clock): the de-duplication
// window, the rate limit and presence keep measuring real time.
#include "presence.h"
#include "read_filter.h"
#include "step_clock.h"

#include <gtest/gtest.h>

using namespace zqgate;
using std::chrono::milliseconds;
using zqtest::StepClock;

namespace {

// One clock jump to test: by is signed, so a negative value sets the wall clock back, and name
// becomes the last part of the test name.
struct WallStep {
  const char *name;
  std::chrono::seconds by;
};

// NoStep is the control: a failure there too points at the timing itself, not at the step.
const WallStep kSteps[] = {
    {"BackOneHour", std::chrono::hours(-1)},
    {"ForwardTenMinutes", std::chrono::minutes(10)},
    {"NoStep", std::chrono::seconds(0)},
};

class ZqgateClockStep : public testing::TestWithParam<WallStep> {};

} // namespace

TEST_P(ZqgateClockStep, DedupWindowAndRateLimitMeasureRealTime) {
  StepClock clock;
  // Each filter has one rule on and the other at 0, so a refused read can have only one cause.
  ReadFilter dedup(500, 0, clock);
  ReadFilter rate(0, 1, clock);
  ASSERT_TRUE(dedup.Pass("A", "r/1"));
  ASSERT_TRUE(rate.Pass("A", "r/1"));
  // Stepped between two reads: a window measured on the wall clock would be over at once after +10
  // min and still open 1.1 s later after -1 h.
  clock.StepWall(GetParam().by);
  clock.Advance(milliseconds(100));
  EXPECT_FALSE(dedup.Pass("A", "r/1")) << "100 ms later: still inside the window";
  EXPECT_FALSE(rate.Pass("A", "r/1")) << "100 ms later: no token yet";
  clock.Advance(milliseconds(1000));
  EXPECT_TRUE(dedup.Pass("A", "r/1")) << "1.1 s later: the window is over";
  EXPECT_TRUE(rate.Pass("A", "r/1")) << "1.1 s later: a token again";
}

TEST_P(ZqgateClockStep, PresenceDepartsAfterItsRealSilence) {
  StepClock clock;
  PresenceTracker p(clock);
  std::vector<PresenceEvent> ev;
  p.Seen("A", {"dock", 1}, 1, 30.0, clock.Wall(), ev);
  ASSERT_EQ(ev.size(), 1u);
  clock.StepWall(GetParam().by);
  clock.Advance(milliseconds(1000));
  p.Expire(ev);
  EXPECT_EQ(ev.size(), 1u) << "1 s of silence is not 30";
  // 1000 + 28900 = 29900 ms, and 200 more make 30100, so the 30 s limit is bracketed by 100 ms on
  // either side.
  clock.Advance(milliseconds(28900));
  p.Expire(ev);
  EXPECT_EQ(ev.size(), 1u) << "29.9 s of silence is not 30";
  clock.Advance(milliseconds(200));
  p.Expire(ev);
  ASSERT_EQ(ev.size(), 2u) << "30.1 s of silence";
  EXPECT_EQ(ev[1].kind, PresenceEvent::Kind::Departed);
  EXPECT_EQ(ev[1].time, clock.Wall()) << "payload times stay on the wall clock";
}

INSTANTIATE_TEST_SUITE_P(Wall, ZqgateClockStep, testing::ValuesIn(kSteps),
                         [](const auto &info) { return std::string(info.param.name); });
