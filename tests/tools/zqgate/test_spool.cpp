// The spool: bounded, oldest reads given up first, sequence numbers that
// never go back across a restart, retained states that replace each other.
#include "broker.h"
#include "spool.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zqgate;
using zqtest::TempDir;

namespace {

Outgoing Message(MessageKind kind, const std::string &topic, const std::string &text) {
  return {kind, topic, 1, kind == MessageKind::State,
          [text](std::uint64_t seq) { return text + (seq ? "#" + std::to_string(seq) : ""); }};
}

std::vector<std::string> Payloads(Spool &s) {
  std::vector<std::string> out;
  for (const auto &m : s.Fetch(0, 1000))
    out.push_back(m.payload);
  return out;
}

} // namespace

TEST(ZqgateSpool, SeqGrowsByOnePerReadsMessageAndSurvivesReopening) {
  TempDir dir;
  const std::string path = dir.File("spool.db");
  {
    Spool s(path, 1000);
    s.Append({Message(MessageKind::Read, "r", "a"), Message(MessageKind::Event, "e", "x"),
              Message(MessageKind::Read, "r", "b")});
    EXPECT_EQ(s.LastSeq(), 2u);
    EXPECT_EQ(Payloads(s), (std::vector<std::string>{"a#1", "x", "b#2"}));
    // Acknowledged messages leave; the numbering does not go back.
    std::vector<std::int64_t> ids;
    for (const auto &m : s.Fetch(0, 10))
      ids.push_back(m.id);
    s.Remove(ids);
    EXPECT_EQ(s.Depth(), 0);
  }
  // Numbers are reserved in blocks, synced before any is handed out: after a
  // restart (or a power cut) the sequence goes on past the block, never back.
  Spool again(path, 1000);
  again.Append({Message(MessageKind::Read, "r", "c")});
  ASSERT_EQ(again.Fetch(0, 10).size(), 1u);
  EXPECT_GT(again.LastSeq(), 2u);
  EXPECT_EQ(Payloads(again), (std::vector<std::string>{"c#" + std::to_string(again.LastSeq())}));
  // Ids keep growing even after the table was emptied, so "after the last
  // id sent" never skips a new message.
  EXPECT_GT(again.Fetch(0, 1).front().id, 3);
}

TEST(ZqgateSpool, UnacknowledgedMessagesWaitForTheNextStart) {
  TempDir dir;
  const std::string path = dir.File("spool.db");
  {
    Spool s(path, 1000);
    s.Append({Message(MessageKind::Read, "r", "a"), Message(MessageKind::Read, "r", "b")});
    s.Remove({s.Fetch(0, 1).front().id});
  }
  Spool again(path, 1000);
  EXPECT_EQ(again.Depth(), 1);
  EXPECT_EQ(Payloads(again), (std::vector<std::string>{"b#2"}));
}

// Acknowledged rows wait for the next commit instead of a transaction of
// their own, but they do leave the disk then: a gateway killed later would
// otherwise send them all again.
TEST(ZqgateSpool, AcknowledgedRowsLeaveTheDiskWithTheNextCommit) {
  TempDir dir;
  const std::string path = dir.File("spool.db");
  Spool s(path, 1000);
  s.Append({Message(MessageKind::Read, "r", "a"), Message(MessageKind::Read, "r", "b")});
  s.Remove({s.Fetch(0, 1).front().id});
  EXPECT_EQ(s.Depth(), 1) << "not counted while it waits";
  EXPECT_EQ(Payloads(s), (std::vector<std::string>{"b#2"})) << "nor fetched";
  s.Append({Message(MessageKind::Read, "r", "c")});
  // What a restart would find on disk, the spool still open.
  EXPECT_EQ(Spool(path, 1000).Depth(), 2);
}

TEST(ZqgateSpool, WhenFullOldestReadsGoFirstAndEventsStay) {
  TempDir dir;
  Spool s(dir.File("spool.db"), 100);
  std::vector<Outgoing> batch;
  for (int i = 0; i < 60; ++i)
    batch.push_back(Message(MessageKind::Read, "r", "read" + std::to_string(i)));
  batch.push_back(Message(MessageKind::Event, "e", "appeared"));
  s.Append(batch);
  batch.clear();
  for (int i = 60; i < 100; ++i)
    batch.push_back(Message(MessageKind::Read, "r", "read" + std::to_string(i)));
  batch.push_back(Message(MessageKind::Event, "e", "departed"));
  s.Append(batch);
  EXPECT_EQ(s.Depth(), 100);
  EXPECT_EQ(s.Dropped(), 2);
  const auto p = Payloads(s);
  EXPECT_EQ(p.front(), "read2#3");
  EXPECT_NE(std::find(p.begin(), p.end(), "appeared"), p.end());
  EXPECT_NE(std::find(p.begin(), p.end(), "departed"), p.end());

  // Only events left to give up: then the oldest event goes.
  Spool small(dir.File("events.db"), 100);
  std::vector<Outgoing> events;
  for (int i = 0; i < 101; ++i)
    events.push_back(Message(MessageKind::Event, "e", "ev" + std::to_string(i)));
  small.Append(events);
  EXPECT_EQ(Payloads(small).front(), "ev1");
  EXPECT_EQ(small.Dropped(), 1);
}

TEST(ZqgateSpool, RetainedStateReplacesTheOneStillWaiting) {
  TempDir dir;
  Spool s(dir.File("spool.db"), 1000);
  s.Append({Message(MessageKind::State, "tags/A", "present"),
            Message(MessageKind::State, "tags/B", "present")});
  s.Append({Message(MessageKind::State, "tags/A", "departed")});
  EXPECT_EQ(Payloads(s), (std::vector<std::string>{"present", "departed"}));
  EXPECT_EQ(s.Depth(), 2);
}

// Commits never checkpoint the log themselves (a checkpoint's fsyncs would
// stall the pipeline); the spool's own thread does, and under commits that
// never pause the log must still start over instead of growing for ever.
TEST(ZqgateSpool, LogStaysSmallUnderCommitsThatNeverPause) {
  TempDir dir;
  const std::string path = dir.File("spool.db");
  Spool s(path, 100000, std::chrono::milliseconds(20));
  const std::string payload(400, 'x');
  std::uintmax_t largest = 0;
  constexpr int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Outgoing> batch;
    for (int i = 0; i < 10; ++i)
      batch.push_back(Message(MessageKind::Read, "r", payload));
    s.Append(batch);
    std::vector<std::int64_t> ids;
    for (const auto &m : s.Fetch(0, 100))
      ids.push_back(m.id);
    s.Remove(ids);
    if (round % 100 == 0) {
      std::error_code ignored;
      largest = std::max(largest, std::filesystem::file_size(path + "-wal", ignored));
    }
  }
  // Without the checkpoints, or with only those beside the commits, the log
  // keeps every page of every commit: over 100 MB here.
  EXPECT_LT(largest, 8u << 20) << "the log grew to " << largest << " bytes";
  EXPECT_EQ(s.Depth(), 0);
}

TEST(ZqgateSpool, UnusablePathIsAnErrorWithTheReason) {
  try {
    Spool s("/nonexistent-dir/spool.db", 1000);
    FAIL() << "opened";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/spool.db"), std::string::npos);
  }
}
