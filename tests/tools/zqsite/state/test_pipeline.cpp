// The pipeline on a real mosquitto, fed messages in the gateways' format:
// zones through the broker, repeats across a restart, stale buffered
// reads, hostile payloads, and a blind zone.
#include "site_harness.h"
#include "time_text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zqtest;
using nlohmann::json;

namespace {

json ZoneNamed(zqsite::Site &site, const std::string &id) {
  for (const auto &z : site.Zones()) {
    if (z["id"] == id) return z;
  }
  return nullptr;
}

std::size_t Count(const std::vector<std::string> &v, const std::string &x) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), x));
}

TEST(ZqsitePipeline, ZonesFollowReadsThroughTheBroker) {
  SiteHarness h;
  h.Read("gw1", "line", {"A7D966EB"}); // one read: a drive-by so far
  EXPECT_EQ(ZoneNamed(h.site(), "lab")["count"], 0);
  h.Advance(1);
  h.Read("gw1", "line", {"A7D966EB"});
  h.Advance(1);
  h.Read("gw1", "line", {"A7D966EB"});
  EXPECT_EQ(ZoneNamed(h.site(), "lab")["count"], 1);
  const auto tag = *h.site().Tag("A7D966EB");
  EXPECT_EQ(tag["zone"], "lab");
  EXPECT_EQ(tag["state"], "on_site");
  EXPECT_EQ(tag["label"], "张三");
  const auto list = *h.site().ZoneTags("lab");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["since"], zqsite::IsoMillis(SiteHarness::kStart));

  h.Dwell("gw2", "desk", {"A7D966EB"});
  EXPECT_EQ((*h.site().Tag("A7D966EB"))["zone"], "office");
  h.Advance(11);
  EXPECT_EQ((*h.site().Tag("A7D966EB"))["zone"], nullptr);
  h.Advance(60);
  EXPECT_EQ((*h.site().Tag("A7D966EB"))["state"], "off_site");
  EXPECT_EQ(h.EventTypes("A7D966EB"),
            (std::vector<std::string>{"entered", "moved", "left", "off_site"}));

  std::vector<std::string> zones;
  zqsite::VisitQuery q{"A7D966EB", "", 0, SiteHarness::kStart + 100000, 0};
  h.storage().Visits(q, [&](const zqsite::Visit &v) {
    zones.push_back(v.zone);
    EXPECT_TRUE(v.leftMs.has_value());
    return true;
  });
  EXPECT_EQ(zones, (std::vector<std::string>{"lab", "office"}));
}

// Hysteresis through the broker, as the gateways' messages arrive: each
// step is a read by one zone's reader (or none) and then a move of the clock.
struct Heard {
  int zone; // 0: lab (gw1/line), 1: office (gw2/desk), -1: nobody hears it
  double thenS;
};
struct BrokerHysteresisCase {
  const char *name;
  std::vector<Heard> steps;
  std::vector<std::string> events;
  std::vector<std::string> visitedZones;
};

class BrokerHysteresis : public ::testing::TestWithParam<BrokerHysteresisCase> {};

TEST_P(BrokerHysteresis, EventsAndVisits) {
  SiteHarness h;
  const char *readers[][2] = {{"gw1", "line"}, {"gw2", "desk"}};
  for (const Heard &step : GetParam().steps) {
    if (step.zone >= 0) h.Read(readers[step.zone][0], readers[step.zone][1], {"0000CAFE"});
    h.Advance(step.thenS);
  }
  EXPECT_EQ(h.EventTypes("0000CAFE"), GetParam().events);
  std::vector<std::string> zones;
  h.storage().Visits({"0000CAFE", "", 0, h.now() + 1, 0}, [&](const zqsite::Visit &v) {
    zones.push_back(v.zone);
    return true;
  });
  EXPECT_EQ(zones, GetParam().visitedZones);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerHysteresis,
    ::testing::Values(
        // Heard once and never again: no visit and no zone event; the read
        // put it on the site (in no zone) until the site's exit time.
        BrokerHysteresisCase{"DriveByNeverEnters", {{0, 1}, {-1, 100}}, {"off_site"}, {}},
        // Heard over 1 s of a 2 s enter time, then gone.
        BrokerHysteresisCase{
            "ShortPassNeverEnters", {{0, 0.5}, {0, 0.5}, {0, 0.5}, {-1, 100}}, {"off_site"}, {}},
        // Both zones hear it in turn (a tag between two readers): it enters
        // one and stays there instead of flapping.
        BrokerHysteresisCase{
            "HeardByTwoZonesInTurnStaysInOne",
            {{0, 0.5}, {1, 0.5}, {0, 0.5}, {1, 0.5}, {0, 0.5}, {1, 0.5}, {0, 0.5}, {1, 0.5}},
            {"entered"},
            {"lab"}},
        // Then only the office hears it for its enter time: the most recent
        // zone wins, one move, two visits.
        BrokerHysteresisCase{"MostRecentZoneWinsAfterItsEnterTime",
                             {{0, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {1, 1}},
                             {"entered", "moved"},
                             {"lab", "office"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZqsitePipeline, RepeatsAreDroppedAcrossARestartAndNothingIsLost) {
  SiteHarness h;
  const std::string topic = "zq83k/gw1/readers/line/reads";
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 1));
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 2));
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 2)); // at-least-once repeat
  h.Settle();
  EXPECT_EQ(h.metrics().repeatsDropped, 1u);

  // Published while zqsite is down: the broker keeps it for its session.
  h.StopSite();
  h.Publish(topic, h.Reads("gw1", "line", {"0000CAFE"}, 3));
  h.StartSite();
  ASSERT_TRUE(h.WaitFor([&] { return h.metrics().readsMessages >= 1; }));
  h.Settle();
  EXPECT_TRUE(h.site().Tag("0000CAFE").has_value());
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["state"], "on_site");

  // The marks came back from storage: old seqs are repeats, a new epoch
  // starts again, and a gateway without epochs has one of its own.
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 2));
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 3));
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 1, "e2"));
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 1, ""));
  h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, 1, ""));
  h.Settle();
  EXPECT_EQ(h.metrics().repeatsDropped, 3u);
}

// A backlog that reached the centre out of order (a building broker
// restarted during a WAN cut): each gateway's reads are taken in seq order,
// none mistaken for a repeat.
TEST(ZqsitePipeline, ReadsArrivingOutOfOrderAreTakenInSeqOrder) {
  SiteHarness h;
  const std::string topic = "zq83k/gw1/readers/line/reads";
  for (const int seq : {1, 3, 4, 2, 3})
    h.Publish(topic, h.Reads("gw1", "line", {"A7D966EB"}, seq));
  ASSERT_TRUE(h.WaitFor([&] { return h.metrics().readsMessages >= 5; }));
  h.Settle();
  EXPECT_EQ(h.metrics().repeatsDropped, 1U) << "only the second 3";
  EXPECT_EQ(h.metrics().readGaps, 0U);
  EXPECT_EQ(h.storage().Load().marks.at({"gw1", "e1"}), 4);
}

TEST(ZqsitePipeline, StaleBufferedReadsMakeHistoryButNoLiveAlarm) {
  SiteHarness h("rules:\n  - { kind: restricted, zone: lab, groups: [visitor] }\n");
  const std::string topic = "zq83k/gw1/readers/line/reads";
  const std::int64_t old = h.now() - 120000; // buffered through a two-minute outage
  for (int i = 0; i < 3; ++i)
    h.Publish(topic, h.Reads("gw1", "line", {"0000BEEF"}, i + 1, "e1", old + i * 1000));
  h.Settle();
  h.Advance(1);
  EXPECT_EQ(h.metrics().staleMessages, 3u);
  EXPECT_TRUE(h.site().OpenAlarms(std::nullopt).empty());
  const auto types = h.EventTypes("0000BEEF");
  EXPECT_EQ(Count(types, "entered"), 1u) << "the history has the visit";
  bool visited = false;
  h.storage().Visits({"0000BEEF", "lab", 0, h.now() + 1, 0}, [&](const zqsite::Visit &v) {
    visited = v.enteredMs == old;
    return true;
  });
  EXPECT_TRUE(visited);

  // The same tag live: the alarm is raised.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) h.Advance(1);
    h.Publish(topic, h.Reads("gw1", "line", {"0000BEEF"}, 4 + i));
    h.Settle();
  }
  const auto alarms = h.site().OpenAlarms(std::nullopt);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0]["kind"], "restricted");
}

TEST(ZqsitePipeline, HostilePayloadsAreRefusedAndTheServiceGoesOn) {
  SiteHarness h;
  const std::string topic = "zq83k/gw1/readers/line/reads";
  const std::vector<std::string> hostile = {
      "",
      "{",
      "null",
      std::string(5000, '['),
      R"({"gw":"gw1","reader":"line","seq":1})",
      R"({"gw":"gw9","reader":"line","seq":1,"ts_ms":5,"tags":[]})", // not the topic's gateway
      R"({"gw":"gw1","reader":"line","seq":1,"ts_ms":5,"tags":[{"uid":"x') OR 1=1;--"}]})",
      "\xff\xfe\x00\x01"};
  for (const auto &p : hostile)
    h.Publish(topic, p);
  h.Publish("zq83k/gw1/readers/line/availability", "maybe");
  h.Publish("zq83k/gw1/bridge/state", R"({"state":"online"})");
  // A field this zqsite does not know (a newer gateway's) is passed over.
  h.Publish(topic, R"({"gw":"gw1","reader":"line","seq":1,"ts_ms":)" + std::to_string(h.now()) +
                       R"(,"battery":{"mv":2900},"tags":[{"uid":"00000009","rssi":-60}]})");
  h.Settle();
  EXPECT_EQ(h.metrics().messagesRejected, hostile.size() + 2);
  EXPECT_TRUE(h.site().Tag("00000009").has_value());

  // A label that looks like SQL is only a label.
  h.site().PutTag({"0000CAFE", 0, "Robert'); DROP TABLE visits;--", "staff"}, "admin");
  h.Dwell("gw1", "line", {"0000CAFE"});
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["label"], "Robert'); DROP TABLE visits;--");
  EXPECT_EQ(ZoneNamed(h.site(), "lab")["count"], 1);
  h.Restart();
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["label"], "Robert'); DROP TABLE visits;--");
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["zone"], "lab");
}

TEST(ZqsitePipeline, ABlindZoneHoldsItsPeopleAndSaysSo) {
  SiteHarness h("rules:\n  - { kind: not_seen, groups: [staff], after_s: 20 }\n");
  h.Dwell("gw2", "desk", {"A7D966EB"});
  h.Publish("zq83k/gw2/readers/desk/availability", "offline", true);
  h.Settle();
  EXPECT_EQ(ZoneNamed(h.site(), "office")["blind"], true);
  EXPECT_EQ(ZoneNamed(h.site(), "lab")["blind"], false);
  h.Advance(100); // far past exit_after_s and the site's 60 s
  const auto tag = *h.site().Tag("A7D966EB");
  EXPECT_EQ(tag["zone"], "office");
  EXPECT_EQ(tag["state"], "on_site");
  const auto alarms = h.site().OpenAlarms(std::nullopt);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0]["kind"], "not_seen");
  EXPECT_EQ(alarms[0]["detail"]["blind"], true);
  EXPECT_NE(alarms[0]["detail"]["message"].get<std::string>().find("offline"), std::string::npos);

  // The gateway going away blinds its zones too.
  h.Publish("zq83k/gw1/bridge/state", "offline", true);
  h.Settle();
  EXPECT_EQ(ZoneNamed(h.site(), "lab")["blind"], true);
  EXPECT_EQ(ZoneNamed(h.site(), "gate")["blind"], true);
  const auto readers = h.site().Readers();
  EXPECT_FALSE(readers.empty());
  h.Publish("zq83k/gw1/bridge/state", "", true); // clear what the test retained
  h.Publish("zq83k/gw2/readers/desk/availability", "", true);
}

} // namespace
