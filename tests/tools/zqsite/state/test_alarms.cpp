// Every alarm kind through its lifecycle (active -> acknowledged ->
// cleared, no second alarm while one is open, every step audited), and a
// muster from start to report, on a real mosquitto.
#include "site_harness.h"

#include <gtest/gtest.h>

using namespace zqtest;
using nlohmann::json;

namespace {

// Gives null when no alarm of this kind is open. Indexing that null by key yields null again, so a
// test that chains a field onto the call fails its comparison instead of crashing.
json Only(SiteHarness &h, const std::string &kind) {
  json found = nullptr;
  int n = 0;
  for (const auto &a : h.site().OpenAlarms(std::nullopt)) {
    if (a["kind"] == kind) {
      found = a;
      ++n;
    }
  }
  EXPECT_LE(n, 1) << "one alarm per cause";
  return found;
}

std::vector<std::string> AuditActions(SiteHarness &h) {
  std::vector<std::string> out;
  // Rows come newest first; inserting each at the front turns them into the order in which things
  // happened.
  for (const auto &row : h.storage().Audit(INT64_MAX, 1000))
    out.insert(out.begin(), row["action"].get<std::string>());
  return out;
}

// All five rules are live in each test that passes this, so alarms of other kinds may be open too;
// that is why Only filters by kind.
const char *kRules = "rules:\n"
                     "  - { kind: restricted, zone: lab, groups: [visitor] }\n"
                     "  - { kind: overstay, zone: office, after_s: 30 }\n"
                     "  - { kind: capacity, zone: lab }\n"
                     "  - { kind: not_seen, groups: [staff], after_s: 20 }\n"
                     "  - { kind: reader_offline, after_s: 5 }\n";

TEST(ZqsiteAlarms, RestrictedZoneLifecycle) {
  SiteHarness h(kRules);
  h.Dwell("gw1", "line", {"0000BEEF"});
  json a = Only(h, "restricted");
  ASSERT_FALSE(a.is_null());
  EXPECT_EQ(a["state"], "active");
  EXPECT_EQ(a["uid"], "0000BEEF");
  EXPECT_EQ(a["zone"], "lab");
  const std::int64_t id = a["id"];

  // Out and back in while still open: the same alarm, not a second one.
  h.Advance(11);
  // The 11 s before this exceed the lab's 10 s exit time, so the tag really left and now enters
  // anew while its alarm is still unacknowledged.
  h.Dwell("gw1", "line", {"0000BEEF"});
  EXPECT_EQ(Only(h, "restricted")["id"], id);

  EXPECT_EQ(h.site().Acknowledge(id, "op", "escorted out"), zqsite::AckResult::Done);
  // The refused second call must also leave the first comment in place, which the check of
  // "escorted out" below confirms.
  EXPECT_EQ(h.site().Acknowledge(id, "op", "again"), zqsite::AckResult::NotActive);
  EXPECT_EQ(Only(h, "restricted")["state"], "acknowledged");
  EXPECT_EQ(Only(h, "restricted")["comment"], "escorted out");
  h.Advance(11); // leaves: acknowledged and over, so cleared
  EXPECT_TRUE(Only(h, "restricted").is_null());
  const auto cleared = h.storage().Alarms(zqsite::AlarmState::Cleared, INT64_MAX, 10);
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].ackedBy, "op");
  // Once cleared, the alarm is no longer open, so the answer changes from NotActive to NotFound.
  EXPECT_EQ(h.site().Acknowledge(id, "op", ""), zqsite::AckResult::NotFound);
  // The list covers the whole site, so an alarm from any other rule would break it. 0000BEEF is a
  // visitor, which keeps the staff-only not_seen rule out of the way.
  EXPECT_EQ(AuditActions(h),
            (std::vector<std::string>{"alarm.raised", "alarm.acknowledged", "alarm.cleared"}));
}

TEST(ZqsiteAlarms, OverstayStaysActiveUntilAcknowledgedAfterTheTagLeft) {
  SiteHarness h(kRules);
  h.Dwell("gw2", "desk", {"0000BEEF"});
  // The stay counts from the first read. Dwell ends at 2 s and four steps of 9 s reach 38 s, past
  // the 30 s limit, while each gap stays under the office's 10 s exit time.
  for (int i = 0; i < 4; ++i) { // kept in the office by reads every 9 s
    h.Advance(9);
    h.Read("gw2", "desk", {"0000BEEF"});
  }
  json a = Only(h, "overstay");
  ASSERT_FALSE(a.is_null());
  h.Advance(11); // gone, but nobody has seen the alarm yet
  EXPECT_EQ(Only(h, "overstay")["state"], "active");
  EXPECT_EQ(h.site().Acknowledge(a["id"], "op", "seen"), zqsite::AckResult::Done);
  // The end and the acknowledgement may come in either order; the alarm clears when the second of
  // them arrives, here the acknowledgement.
  EXPECT_TRUE(Only(h, "overstay").is_null()) << "acknowledged after the end: cleared at once";
}

TEST(ZqsiteAlarms, CapacityRaisedAboveAndEndedAtOrBelow) {
  SiteHarness h(kRules);
  h.Dwell("gw1", "line", {"A7D966EB", "0000CAFE"});
  EXPECT_TRUE(Only(h, "capacity").is_null()) << "2 of 2 is full, not over";
  // A full Dwell, because the third tag counts only after its own 2 s enter time. It is not in the
  // configured tags, yet it takes up a place.
  h.Dwell("gw1", "line", {"A7D966EB", "0000CAFE", "00000001"});
  json a = Only(h, "capacity");
  ASSERT_FALSE(a.is_null());
  EXPECT_EQ(a["detail"]["count"], 3);
  EXPECT_EQ(h.site().Acknowledge(a["id"], "op", ""), zqsite::AckResult::Done);
  // 00000001 goes quiet and leaves; the two others are still heard.
  for (int i = 0; i < 4; ++i) {
    // Four steps of 3 s put 00000001 at 12 s of silence, past the 10 s exit time, while the others
    // are never quiet for more than 3 s. The count falls from 3 to 2, which is within capacity.
    h.Advance(3);
    h.Read("gw1", "line", {"A7D966EB", "0000CAFE"});
  }
  EXPECT_TRUE(Only(h, "capacity").is_null());
}

TEST(ZqsiteAlarms, NotSeenRaisedForAQuietPersonAndEndedWhenHeard) {
  SiteHarness h(kRules);
  h.Dwell("gw1", "yard", {"A7D966EB"});
  h.Advance(21);
  // 21 s of silence pass the rule's 20 s but not the site's 60 s, so the person is still on site.
  // The gate's 10 s exit time has also passed, hence last_zone.
  json a = Only(h, "not_seen");
  ASSERT_FALSE(a.is_null());
  EXPECT_EQ(a["uid"], "A7D966EB");
  EXPECT_EQ(a["detail"]["blind"], false);
  EXPECT_EQ(a["detail"]["last_zone"], "gate");
  h.Read("gw1", "yard", {"A7D966EB"});
  h.Advance(1);
  EXPECT_EQ(Only(h, "not_seen")["state"], "active") << "ended, but still to be acknowledged";
  EXPECT_EQ(h.site().Acknowledge(a["id"], "op", "found"), zqsite::AckResult::Done);
  EXPECT_TRUE(Only(h, "not_seen").is_null());
}

TEST(ZqsiteAlarms, ReaderOfflineAfterItsThreshold) {
  SiteHarness h(kRules);
  h.Publish("zq83k/gw2/readers/desk/availability", "offline", true);
  h.Settle();
  h.Advance(2);
  EXPECT_TRUE(Only(h, "reader_offline").is_null()) << "a short outage is no alarm";
  // 2 s and 4 s make 6 s offline, just over the rule's 5 s.
  h.Advance(4);
  json a = Only(h, "reader_offline");
  ASSERT_FALSE(a.is_null());
  EXPECT_EQ(a["detail"]["reader"], "gw2/desk");
  EXPECT_EQ(h.site().Acknowledge(a["id"], "op", "cable"), zqsite::AckResult::Done);
  h.Publish("zq83k/gw2/readers/desk/availability", "online", true);
  h.Settle();
  h.Advance(1);
  EXPECT_TRUE(Only(h, "reader_offline").is_null());
  // An empty retained payload removes the retained message, so a later subscriber to this broker
  // does not find a leftover state.
  h.Publish("zq83k/gw2/readers/desk/availability", "", true);
}

TEST(ZqsiteAlarms, MusterFromStartToReport) {
  SiteHarness h;
  h.Dwell("gw1", "line", {"A7D966EB", "0000CAFE"});
  EXPECT_TRUE(h.site().StartMuster("op"));
  EXPECT_FALSE(h.site().StartMuster("op")) << "one at a time";
  json m = h.site().MusterStatus();
  EXPECT_EQ(m["state"], "running");
  EXPECT_EQ(m["total"], 2);
  EXPECT_EQ(m["accounted"], 0);
  ASSERT_EQ(m["missing"].size(), 2u);
  EXPECT_EQ(m["missing"][0]["last_zone"], "lab");

  h.Advance(1);
  // Dwelling is not required here: entering the gate as a zone would take 2 s of reads, but a
  // muster counts the person at once.
  h.Read("gw1", "yard", {"A7D966EB"}); // one read at the muster point is enough
  m = h.site().MusterStatus();
  EXPECT_EQ(m["accounted"], 1);
  ASSERT_EQ(m["missing"].size(), 1u);
  EXPECT_EQ(m["missing"][0]["uid"], "0000CAFE");
  EXPECT_EQ(m["missing"][0]["label"], "李四");
  EXPECT_DOUBLE_EQ(m["percent"].get<double>(), 50.0);

  const auto report = h.site().EndMuster("op");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(h.site().MusterStatus()["state"], "idle");
  // Read back by id from storage, so the checks below cover what was saved and not only what
  // EndMuster returned.
  const auto stored = h.storage().Muster(report->id);
  ASSERT_TRUE(stored.has_value());
  const json r = zqsite::Muster::ReportJson(*stored);
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["accounted"], 1);
  const std::string csv = zqsite::Muster::ReportCsv(*stored);
  EXPECT_NE(csv.find("A7D966EB,张三,yes,gate,"), std::string::npos) << csv;
  // The empty fields belong to a person who never reached the muster point; lab is where they were
  // last. Both patterns stop at a comma, leaving the rest of the row unchecked.
  EXPECT_NE(csv.find("0000CAFE,李四,no,,,lab,"), std::string::npos) << csv;
  EXPECT_FALSE(h.site().EndMuster("op").has_value());
}

} // namespace
