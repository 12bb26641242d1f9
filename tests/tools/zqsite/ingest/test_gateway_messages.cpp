// The gateways' payloads as zqsite reads them: what is taken, and hostile
// input refused with a reason.
#include "ingest/gateway_messages.h"

#include <gtest/gtest.h>

using namespace zqsite;

namespace {

// Pins down the two functions that turn gateway traffic into typed data, using literals only.
// ClassifyTopic is given a prefix and a topic and yields kind, gateway and reader, with Other for
// what does not fit; ParseReads yields a message, or a false value together with a reason in its
// second argument.
TEST(GatewayMessages, TopicsOfEveryKind) {
  EXPECT_EQ(ClassifyTopic("zq83k", "zq83k/gw1/readers/line/reads").kind, TopicKind::Reads);
  EXPECT_EQ(ClassifyTopic("zq83k", "zq83k/gw1/readers/line/reads").reader, "line");
  EXPECT_EQ(ClassifyTopic("zq83k", "zq83k/gw1/readers/line/availability").kind,
            TopicKind::Availability);
  EXPECT_EQ(ClassifyTopic("zq83k", "zq83k/gw1/bridge/state").gw, "gw1");
  // The prefix may contain a slash itself, so it is matched whole and not as a single first level.
  EXPECT_EQ(ClassifyTopic("a/b", "a/b/gw1/bridge/state").kind, TopicKind::BridgeState);
  EXPECT_EQ(ClassifyTopic("zq83k", "zq83k/gw1/bridge/stats").kind, TopicKind::Other);
  // A prefix match has to end at a level boundary: zq83kx begins with zq83k but lies outside it.
  EXPECT_EQ(ClassifyTopic("zq83k", "zq83kx/gw1/bridge/state").kind, TopicKind::Other);
  // A reader name is exactly one level, so the extra one in a/b makes the topic Other.
  EXPECT_EQ(ClassifyTopic("zq83k", "zq83k/gw1/readers/a/b/reads").kind, TopicKind::Other);
}

TEST(GatewayMessages, ReadsWithAndWithoutEpoch) {
  std::string why;
  auto m = ParseReads(R"({"gw":"g","reader":"r","addr":3,"seq":7,"ts":"x","ts_ms":1797000000000,)"
                      R"("epoch":"9f1c2d3e4f5a6b7c","tags":[{"uid":"a7d966eb","n":3}]})",
                      why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->epoch, "9f1c2d3e4f5a6b7c");
  EXPECT_EQ(m->addr, 3);
  ASSERT_EQ(m->tags.size(), 1u);
  // The uid went in as a7d966eb: it comes out in upper case, so both spellings name the same tag.
  EXPECT_EQ(m->tags[0].uid, "A7D966EB");
  EXPECT_EQ(m->tags[0].n, 3);
  // An empty tag list is a valid message. Leaving out epoch gives the empty string, and leaving
  // out addr gives -1.
  m = ParseReads(R"({"gw":"g","reader":"r","seq":1,"ts_ms":5,"tags":[]})", why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->epoch, "");
  EXPECT_EQ(m->addr, -1);
}

TEST(GatewayMessages, HostilePayloadsAreRefusedWithAReason) {
  const char *bad[] = {
      "",
      "not json",
      "[1,2]",
      R"({"gw":"g","reader":"r","seq":-1,"ts_ms":5,"tags":[]})",
      R"({"gw":"g","reader":"r","seq":"1","ts_ms":5,"tags":[]})",
      R"({"gw":"g","reader":"r","seq":1,"ts_ms":5,"tags":[{"uid":"'; DROP TABLE visits;--"}]})",
      R"({"gw":"g","reader":"r","seq":1,"ts_ms":5,"tags":[{"n":1}]})",
      R"({"gw":"g","reader":"r","seq":1,"ts_ms":5,"tags":"A7D966EB"})",
      R"({"gw":"g","reader":"r","seq":1,"ts_ms":5,"addr":70000,"tags":[]})",
      R"({"gw":"","reader":"r","seq":1,"ts_ms":5,"tags":[]})",
      R"({"gw":{"x":1},"reader":"r","seq":1,"ts_ms":5,"tags":[]})",
      R"({"gw":"g","reader":"r","seq":1,"tags":[]})",
      R"({"gw":"g","reader":"r","seq":1e300,"ts_ms":5,"tags":[]})",
      "{\"gw\":\"g\",\"reader\":\"r\",\"seq\":1,\"ts_ms\":5,\"tags\":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]"
      "]]]]]]]]]]}",
  };
  for (const char *payload : bad) {
    // Declared inside the loop so that a reason left by an earlier payload cannot satisfy the
    // check for this one.
    std::string why;
    EXPECT_FALSE(ParseReads(payload, why)) << payload;
    EXPECT_FALSE(why.empty()) << payload;
  }
}

} // namespace
