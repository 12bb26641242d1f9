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

// Heard three times a second apart: enough for a 2 s enter time.
void Dwell(SiteHarness &h, const std::string &gw, const std::string &reader,
           const std::vector<std::string> &uids) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) h.Advance(1);
    h.Read(gw, reader, uids);
  }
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

  Dwell(h, "gw2", "desk", {"A7D966EB"});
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
    h.Publish(topic, h.Reads("gw1", "line", {"0000BEEF"}, 10 + i));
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
  h.Settle();
  EXPECT_EQ(h.metrics().messagesRejected, hostile.size() + 1);

  // A label that looks like SQL is only a label.
  h.site().PutTag({"0000CAFE", 0, "Robert'); DROP TABLE visits;--", "staff"}, "admin");
  Dwell(h, "gw1", "line", {"0000CAFE"});
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["label"], "Robert'); DROP TABLE visits;--");
  EXPECT_EQ(ZoneNamed(h.site(), "lab")["count"], 1);
  h.Restart();
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["label"], "Robert'); DROP TABLE visits;--");
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["zone"], "lab");
}

TEST(ZqsitePipeline, ABlindZoneHoldsItsPeopleAndSaysSo) {
  SiteHarness h("rules:\n  - { kind: not_seen, groups: [staff], after_s: 20 }\n");
  Dwell(h, "gw2", "desk", {"A7D966EB"});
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
