// Zone state on its own: hysteresis, two zones hearing one tag, off site,
// and blind zones, driven by read times alone.
#include "state/zone_state.h"

#include <gtest/gtest.h>

using namespace zqsite;

namespace {

// zone 0 "a", zone 1 "b": 2 s to enter, 10 s to leave; off site after 60 s.
ZoneState TwoZones() {
  return ZoneState(
      {{"a", "A", ZoneKind::Area, 0, 2000, 10000}, {"b", "B", ZoneKind::Area, 0, 2000, 10000}},
      60000);
}

struct Step {
  int zone;       // -2: a tick, no read
  std::int64_t t; // ms
};

struct HysteresisCase {
  const char *name;
  std::vector<Step> steps;
  std::vector<std::string> transitions; // "entered a", "moved b", "left a", "off_site"
  int zoneAtEnd;
};

std::string Name(const Transition &t) {
  static const char *names[] = {"entered", "left", "moved", "off_site"};
  std::string s = names[t.type];
  if (t.zone >= 0) s += t.zone == 0 ? " a" : " b";
  return s;
}

class Hysteresis : public ::testing::TestWithParam<HysteresisCase> {};

TEST_P(Hysteresis, Transitions) {
  ZoneState zones = TwoZones();
  Changes changes;
  std::vector<Transition> out;
  for (const Step &s : GetParam().steps) {
    if (s.zone == -2)
      zones.Tick(s.t, changes, out);
    else
      zones.Read("T1", s.zone, s.t, false, changes, out);
  }
  std::vector<std::string> names;
  for (const auto &t : out)
    names.push_back(Name(t));
  EXPECT_EQ(names, GetParam().transitions);
  const TagTrack *t = zones.Find("T1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->zone, GetParam().zoneAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hysteresis,
    ::testing::Values(
        HysteresisCase{"DriveByNeverEnters", {{0, 0}, {0, 1000}, {-2, 5000}, {-2, 20000}}, {}, -1},
        HysteresisCase{"HeardLongEnoughEnters", {{0, 0}, {0, 1000}, {0, 2000}}, {"entered a"}, 0},
        HysteresisCase{"SilentForExitLeaves",
                       {{0, 0}, {0, 2000}, {-2, 11000}, {-2, 12000}},
                       {"entered a", "left a"},
                       -1},
        HysteresisCase{"ShortSilenceStays",
                       {{0, 0}, {0, 2000}, {-2, 9000}, {0, 9500}, {-2, 18000}},
                       {"entered a"},
                       0},
        // Two zones hearing it in turn: it stays where it is.
        HysteresisCase{
            "TwoZonesInTurnDoNotFlap",
            {{0, 0}, {0, 2000}, {1, 2500}, {0, 3000}, {1, 3500}, {0, 4000}, {1, 4500}, {0, 5000}},
            {"entered a"},
            0},
        // The other zone alone for its enter time: most recent wins.
        HysteresisCase{"MostRecentZoneWinsAfterHysteresis",
                       {{0, 0}, {0, 2000}, {1, 3000}, {1, 4000}, {1, 5000}},
                       {"entered a", "moved b"},
                       1},
        HysteresisCase{"OffSiteAfterSiteSilence",
                       {{0, 0}, {0, 2000}, {-2, 30000}, {-2, 62000}},
                       {"entered a", "left a", "off_site"},
                       -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZoneState, BlindZoneHoldsItsTagsUntilItCanHearAgain) {
  ZoneState zones = TwoZones();
  Changes changes;
  std::vector<Transition> out;
  zones.Read("T1", 0, 0, false, changes, out);
  zones.Read("T1", 0, 2000, false, changes, out);
  zones.SetBlind(0, true);
  zones.Tick(100000, changes, out);
  EXPECT_EQ(zones.Find("T1")->zone, 0) << "a dead reader is not a tag that left";
  EXPECT_TRUE(zones.Find("T1")->onSite);
  zones.SetBlind(0, false);
  zones.Tick(100001, changes, out);
  EXPECT_FALSE(zones.Find("T1")->onSite);
}

TEST(ZoneState, VisitsOpenAndCloseWithTheirTimes) {
  ZoneState zones = TwoZones();
  Changes changes;
  std::vector<Transition> out;
  zones.Read("T1", 0, 1000, false, changes, out);
  zones.Read("T1", 0, 3000, false, changes, out);
  zones.Tick(20000, changes, out);
  ASSERT_EQ(changes.visitOpens.size(), 1u);
  EXPECT_EQ(changes.visitOpens[0].enteredMs, 1000) << "entered when first heard";
  ASSERT_EQ(changes.visitCloses.size(), 1u);
  EXPECT_EQ(changes.visitCloses[0].leftMs, 3000) << "left when last heard";
  EXPECT_EQ(changes.visitCloses[0].id, changes.visitOpens[0].id);
}

// A gateway back from an outage sends its buffer as several messages, and
// the clock ticks between them: the visit must come out as it would from
// one message.
TEST(ZoneState, BufferedReadsMakeTheSameVisitWhateverTheTicksBetweenThem) {
  ZoneState zones = TwoZones();
  Changes changes;
  std::vector<Transition> out;
  for (const std::int64_t t : {0, 1000, 2000}) {
    zones.Read("T1", 0, t, true, changes, out);
    zones.Tick(120000, changes, out);
  }
  ASSERT_EQ(changes.visitOpens.size(), 1u);
  EXPECT_EQ(changes.visitOpens[0].enteredMs, 0);
  ASSERT_EQ(changes.visitCloses.size(), 1u);
  EXPECT_EQ(changes.visitCloses[0].leftMs, 2000);
  EXPECT_FALSE(zones.Find("T1")->onSite);
}

} // namespace
