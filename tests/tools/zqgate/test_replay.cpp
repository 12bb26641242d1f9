// Reads kept after the broker acknowledged them, and the replays a site
// asks for from them: exactly the range asked, in order, unchanged.
#include "broker.h"
#include "eventually.h"
#include "replay.h"
#include "spool.h"

#include <gtest/gtest.h>

using namespace zqgate;
using zqtest::TempDir;

namespace {

// Reads as the gateway renders them: JSON with their seq.
Outgoing Read(const std::string &text) {
  return {MessageKind::Read, "zq83k/gw1/readers/r/reads", 1, false, [text](std::uint64_t seq) {
            return R"({"seq":)" + std::to_string(seq) + R"(,"t":")" + text + R"("})";
          }};
}

Outgoing Event(const std::string &text) {
  return {MessageKind::Event, "zq83k/gw1/events", 1, false, [text](std::uint64_t) { return text; }};
}

void SendAll(Spool &s) {
  std::vector<std::int64_t> ids;
  for (const auto &m : s.Fetch(0, 100000))
    ids.push_back(m.id);
  s.Remove(ids);
  s.Append({}); // the acknowledged leave the outbox now, not with the next commit
}

std::vector<std::string> Texts(const std::vector<Spooled> &rows) {
  std::vector<std::string> out;
  for (const auto &m : rows)
    out.push_back(m.payload);
  return out;
}

std::string Payload(int seq, const std::string &text) {
  return R"({"seq":)" + std::to_string(seq) + R"(,"t":")" + text + R"("})";
}

// A spool that keeps sent reads for 10 minutes.
struct KeepingSpool {
  explicit KeepingSpool(std::int64_t maxMessages = 1000) : s(dir.File("spool.db"), maxMessages) {
    s.SetKeepSent(std::chrono::seconds(600));
  }
  TempDir dir;
  Spool s;
};

} // namespace

TEST(ZqgateKeptSent, AcknowledgedReadsAreKeptMarkedSentNotWaiting) {
  TempDir dir;
  const std::string path = dir.File("spool.db");
  {
    Spool s(path, 1000);
    s.SetKeepSent(std::chrono::seconds(600));
    s.Append({Read("a"), Event("x"), Read("b"), Read("c")});
    SendAll(s);
    EXPECT_EQ(s.Depth(), 0);
    EXPECT_EQ(s.Figures().depth, 0);
    EXPECT_EQ(s.Figures().keptSent, 3);
    EXPECT_TRUE(s.Fetch(0, 100).empty()) << "sent, so never fetched to send again";
    EXPECT_EQ(Texts(s.KeptAfter(1)), (std::vector<std::string>{Payload(2, "b"), Payload(3, "c")}));
  }
  {
    Spool s(path, 1000);
    EXPECT_EQ(s.Figures().keptSent, 3) << "kept across a restart";
    EXPECT_EQ(s.Depth(), 0);
  }
  // Forgotten once older than the keep.
  Spool s(path, 1000, std::chrono::milliseconds(50));
  s.SetKeepSent(std::chrono::milliseconds(200));
  EXPECT_TRUE(
      zqtest::Eventually([&] { return s.Figures().keptSent == 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(s.KeptAfter(0).empty());
}

TEST(ZqgateKeptSent, WithoutAKeepSentReadsGoAtOnce) {
  TempDir dir;
  Spool s(dir.File("spool.db"), 1000);
  s.Append({Read("a")});
  SendAll(s);
  EXPECT_EQ(s.Figures().keptSent, 0);
  EXPECT_TRUE(s.KeptAfter(0).empty());
}

// Full: the kept sent reads go first; the unsent ones are all still there and
// nothing counts as dropped (the kept ones had been delivered).
TEST(ZqgateKeptSent, AFullSpoolDropsKeptSentReadsFirst) {
  KeepingSpool keeping(10);
  Spool &s = keeping.s;
  s.Append({Read("k1"), Read("k2"), Read("k3"), Read("k4")});
  SendAll(s);
  ASSERT_EQ(s.Figures().keptSent, 4);
  std::vector<Outgoing> waiting;
  for (int i = 0; i < 8; ++i)
    waiting.push_back(Read("w" + std::to_string(i)));
  s.Append(waiting);
  EXPECT_EQ(s.Depth(), 8);
  EXPECT_EQ(s.Dropped(), 0);
  EXPECT_EQ(s.Figures().keptSent, 2);
  EXPECT_EQ(Texts(s.KeptAfter(0)), (std::vector<std::string>{Payload(3, "k3"), Payload(4, "k4")}));
  // Past that, the oldest unsent reads, as before.
  s.Append({Read("w8"), Read("w9"), Read("w10")});
  EXPECT_EQ(s.Figures().keptSent, 0);
  EXPECT_EQ(s.Depth(), 10);
  EXPECT_EQ(s.Dropped(), 1);
}

TEST(ZqgateReplay, AnswersExactlyTheAskedRangeInOrderUnchanged) {
  KeepingSpool keeping;
  Spool &s = keeping.s;
  s.Append({Read("a"), Read("b"), Read("c"), Read("d")});
  SendAll(s);
  s.Append({Read("e")}); // not sent yet: goes out anyway, not by the replay
  const std::uint64_t last = s.LastSeq();

  EXPECT_EQ(AnswerReplay(s, {s.Epoch(), 2}), 2U);
  EXPECT_EQ(s.LastSeq(), last) << "sent again under their own numbers";
  EXPECT_EQ(Texts(s.Fetch(0, 100)),
            (std::vector<std::string>{Payload(5, "e"), Payload(3, "c"), Payload(4, "d")}));
  SendAll(s);
  EXPECT_EQ(s.Figures().keptSent, 5) << "kept once per seq";

  // Another epoch: this spool's reads were never seen by the site, all go.
  EXPECT_EQ(AnswerReplay(s, {"0123456789abcdef", 3}), 5U);
  EXPECT_EQ(Texts(s.Fetch(0, 100)),
            (std::vector<std::string>{Payload(1, "a"), Payload(2, "b"), Payload(3, "c"),
                                      Payload(4, "d"), Payload(5, "e")}));
  SendAll(s);
  EXPECT_EQ(AnswerReplay(s, {s.Epoch(), 5}), 0U);
}

TEST(ZqgateReplay, MalformedRequestsAreRefusedInWordsAndIgnored) {
  struct Bad {
    std::string payload, words;
  };
  const std::vector<Bad> cases = {
      {"", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"epoch":"e1","after":)", "not a JSON object"},
      {R"({"after":3})", "\"epoch\""},
      {R"({"epoch":7,"after":3})", "\"epoch\""},
      {R"({"epoch":"e1"})", "\"after\""},
      {R"({"epoch":"e1","after":"3"})", "\"after\""},
      {R"({"epoch":"e1","after":-1})", "\"after\""},
      {R"({"epoch":"e1","after":2.5})", "\"after\""},
  };
  KeepingSpool keeping;
  Spool &s = keeping.s;
  s.Append({Read("a")});
  SendAll(s);
  for (const Bad &c : cases) {
    std::string why;
    EXPECT_FALSE(ParseReplayRequest(c.payload, why)) << c.payload;
    EXPECT_NE(why.find(c.words), std::string::npos) << c.payload << ": " << why;
    HandleReplay(s, "zq83k/gw1/replay", c.payload);
    EXPECT_EQ(s.Depth(), 0) << c.payload;
  }
  std::string why;
  const auto good = ParseReplayRequest(R"({"epoch":"e1","after":0})", why);
  ASSERT_TRUE(good) << why;
  EXPECT_EQ(good->epoch, "e1");
  EXPECT_EQ(good->after, 0);
}
