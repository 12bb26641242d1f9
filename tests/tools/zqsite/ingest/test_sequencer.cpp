// The order a gateway's reads are processed in: repeats dropped, gaps held
// until filled or given up on after the wait, and the bounds on what waits.
#include "ingest/sequencer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zqsite;

namespace {

// Offer (gw, epoch, seq) at atMs, or, with seq 0, let the clock reach atMs.
struct SequencerStep {
  // An empty epoch is a valid one with its own sequence, printed as in gw2//51.
  std::string gw, epoch;
  std::int64_t seq = 0, atMs = 0;
  std::int64_t tsMs = -1; // the gateway's time of the reads; -1: atMs
};

struct SequencerRow {
  std::string name;
  SequencerLimits limits;
  // The last number taken for each gateway and epoch. With a mark of 10, 11 is expected next, and
  // 10 or below is a repeat.
  Marks committed;
  std::int64_t awaitReplayUntilMs = -1; // -1: not just become active
  std::vector<SequencerStep> steps;
  // Compared across all steps together, so it fixes the order of release but not the step that
  // released a message.
  std::vector<std::string> processed; // "gw/epoch/seq", in order
  std::vector<std::string> gaps;
  // Also counts a message that turns up after its gap was given up, since the mark has already
  // moved past it.
  int repeats = 0;
  // Holds only marks that moved. A gateway or epoch that was loaded but let nothing out must be
  // absent, as gw2 is in the row with the silent gateway.
  Marks marksAfter; // changed marks, as handed to storage
};

// Leaves the byte bound at its default, which is why that bound has a test of its own below.
SequencerLimits Wait(std::int64_t ms, std::size_t maxHeld = 10000) {
  SequencerLimits l;
  l.gapWaitMs = ms;
  l.maxHeldMessages = maxHeld;
  return l;
}

// The epoch comes before the gateway here, the reverse of the struct, so a row for another gateway
// has to spell out the epoch too.
SequencerStep Offer(std::int64_t seq, std::int64_t atMs = 0, std::string epoch = "e",
                    std::string gw = "gw1", std::int64_t tsMs = -1) {
  return {std::move(gw), std::move(epoch), seq, atMs, tsMs};
}
// Sequence 0 marks a step without a message, so offered messages must be numbered from 1.
SequencerStep At(std::int64_t atMs) { return {"", "", 0, atMs}; }

// Take GapGivenUpAfterTheWait: with the mark at 10, 14 arrives at 0 and 12 at 100, leaving 11 and
// 13 open. At 5000 message 14 has waited its full 5000 ms, so both gaps are given up and 12 and 14
// come out. When 13 arrives at 5001 it is below the mark of 14 and counts as the one repeat.
const std::vector<SequencerRow> kCases = {
    {"InOrder",
     Wait(5000),
     {{{"gw1", "e"}, 10}},
     -1,
     {Offer(11), Offer(12), Offer(13)},
     {"gw1/e/11", "gw1/e/12", "gw1/e/13"},
     {},
     0,
     {{{"gw1", "e"}, 13}}},
    {"RepeatsAtOrBelowTheMarkAndWhileHeld",
     Wait(5000),
     {{{"gw1", "e"}, 10}},
     -1,
     {Offer(9), Offer(10), Offer(11), Offer(11), Offer(13), Offer(13), Offer(12)},
     {"gw1/e/11", "gw1/e/12", "gw1/e/13"},
     {},
     4,
     {{{"gw1", "e"}, 13}}},
    {"GapFilledLateReleasesInOrder",
     Wait(5000),
     {{{"gw1", "e"}, 10}},
     -1,
     {Offer(13, 0), Offer(12, 100), At(4000), Offer(11, 4900), At(20000)},
     {"gw1/e/11", "gw1/e/12", "gw1/e/13"},
     {},
     0,
     {{{"gw1", "e"}, 13}}},
    {"GapGivenUpAfterTheWait",
     Wait(5000),
     {{{"gw1", "e"}, 10}},
     -1,
     {Offer(14, 0), Offer(12, 100), At(4999), At(5000), Offer(13, 5001), Offer(15, 5002)},
     {"gw1/e/12", "gw1/e/14", "gw1/e/15"},
     {"gw1 epoch e: read 11 never arrived", "gw1 epoch e: read 13 never arrived"},
     1,
     {{{"gw1", "e"}, 15}}},
    {"OtherGatewaysAreNotHeldByAGap",
     Wait(5000),
     {{{"gw1", "e"}, 10}, {{"gw2", "e"}, 3}},
     -1,
     {Offer(12, 0), Offer(4, 10, "e", "gw2"), At(5000)},
     {"gw2/e/4", "gw1/e/12"},
     {"gw1 epoch e: read 11 never arrived"},
     0,
     {{{"gw1", "e"}, 12}, {{"gw2", "e"}, 4}}},
    {"BoundReachedGivesUpAtOnce",
     Wait(5000, 2),
     {{{"gw1", "e"}, 10}},
     -1,
     {Offer(13), Offer(14), Offer(16)},
     {"gw1/e/13", "gw1/e/14", "gw1/e/16"},
     {"gw1 epoch e: reads 11..12 never arrived", "gw1 epoch e: read 15 never arrived"},
     0,
     {{{"gw1", "e"}, 16}}},
    {"GapWaitZeroNeverHolds",
     Wait(0),
     {{{"gw1", "e"}, 10}},
     -1,
     {Offer(13), Offer(12), Offer(14)},
     {"gw1/e/13", "gw1/e/14"},
     {"gw1 epoch e: reads 11..12 never arrived"},
     1,
     {{{"gw1", "e"}, 14}}},
    {"FirstMessageOfAnEpochStartsItsSequence",
     Wait(5000),
     {},
     -1,
     {Offer(50), Offer(52), Offer(51, 10, "", "gw2"), Offer(51, 20)},
     {"gw1/e/50", "gw2//51", "gw1/e/51", "gw1/e/52"},
     {},
     0,
     {{{"gw1", "e"}, 52}, {{"gw2", ""}, 51}}},
    {"JustActiveAKnownGatewaysNewEpochWaitsForItsStart",
     Wait(5000),
     {{{"gw1", "e"}, 10}},
     3000,
     {Offer(3, 0, "f"), Offer(7, 0, "", "gw2"), Offer(1, 100, "f"), Offer(2, 200, "f"),
      Offer(11, 300)},
     {"gw2//7", "gw1/f/1", "gw1/f/2", "gw1/f/3", "gw1/e/11"},
     {},
     0,
     {{{"gw1", "e"}, 11}, {{"gw1", "f"}, 3}, {{"gw2", ""}, 7}}},
    {"JustActiveNoReplayComesTheStartIsGivenUp",
     Wait(5000),
     {{{"gw1", "e"}, 10}},
     3000,
     {Offer(3, 0, "f"), At(5000)},
     {"gw1/f/3"},
     {"gw1 epoch f: reads 1..2 never arrived"},
     0,
     {{{"gw1", "f"}, 3}}},
    // A tag's moves between two gateways' zones keep their order although
    // one gateway's replay came later than the other's.
    {"JustActiveGatewaysAreMergedByTimeOnceAllCaughtUp",
     Wait(5000),
     {{{"gw1", "e"}, 10}, {{"gw2", "e"}, 5}},
     5000,
     {Offer(7, 0, "e", "gw2", 300), Offer(13, 0, "e", "gw1", 400), Offer(6, 10, "e", "gw2", 200),
      Offer(11, 20, "e", "gw1", 100), Offer(12, 30, "e", "gw1", 250),
      Offer(14, 40, "e", "gw1", 500)},
     {"gw1/e/11", "gw2/e/6", "gw1/e/12", "gw2/e/7", "gw1/e/13", "gw1/e/14"},
     {},
     0,
     {{{"gw1", "e"}, 14}, {{"gw2", "e"}, 7}}},
    {"JustActiveASilentGatewayHoldsTheOthersOnlyUntilTheWindowEnds",
     Wait(5000),
     {{{"gw1", "e"}, 10}, {{"gw2", "e"}, 5}},
     3000,
     {Offer(11, 0), At(2999), At(3000)},
     {"gw1/e/11"},
     {},
     0,
     {{{"gw1", "e"}, 11}}},
    {"AfterTheReplayWindowANewEpochStartsAtOnce",
     Wait(5000),
     {{{"gw1", "e"}, 10}},
     3000,
     {Offer(3, 3000, "f")},
     {"gw1/f/3"},
     {},
     0,
     {{{"gw1", "f"}, 3}}},
};

class SequencerCase : public testing::TestWithParam<SequencerRow> {};

TEST_P(SequencerCase, ProcessesInOrderOnce) {
  const SequencerRow &c = GetParam();
  Sequencer sequencer(c.limits);
  sequencer.Load(c.committed);
  // Must follow Load, as what is waited for depends on the marks. In the merging row gw1 stands at
  // 10 and gw2 at 5; once 12 fills the last gap, the messages leave by gateway time: 11 (100),
  // gw2's 6 (200), 12 (250), gw2's 7 (300), 13 (400).
  if (c.awaitReplayUntilMs >= 0) sequencer.AwaitReplay(c.awaitReplayUntilMs);
  std::vector<std::string> processed, gaps;
  int repeats = 0;
  for (const SequencerStep &step : c.steps) {
    // Offer and Expire share these two lists, so whatever either call lets out in a step is
    // collected, and fresh lists keep a step from being counted twice.
    std::vector<ReadsMessage> ready;
    std::vector<ReadGap> found;
    if (step.seq > 0) {
      ReadsMessage m;
      m.gw = step.gw;
      m.epoch = step.epoch;
      m.seq = step.seq;
      // Gateway time only matters to rows that merge gateways; the others fall back to the arrival
      // time.
      m.tsMs = step.tsMs < 0 ? step.atMs : step.tsMs;
      // The 100 is the size charged against the byte bound. Held and Ready are not told apart
      // here, because the released messages show the outcome.
      if (sequencer.Offer(m, 100, step.atMs, ready, found) == Sequencer::Verdict::Repeat) ++repeats;
    }
    // Runs after an offer as well, at the same instant, so a wait that ends exactly then is
    // noticed within the step.
    sequencer.Expire(step.atMs, ready, found);
    for (const ReadGap &g : found)
      gaps.push_back(g.Words());
    for (const ReadsMessage &m : ready)
      processed.push_back(m.gw + "/" + m.epoch + "/" + std::to_string(m.seq));
  }
  EXPECT_EQ(processed, c.processed);
  EXPECT_EQ(gaps, c.gaps);
  EXPECT_EQ(repeats, c.repeats);
  // Has to come after the last step, since it hands over the marks changed by all of them.
  EXPECT_EQ(sequencer.TakeChanged(), c.marksAfter);
  // Each row must therefore end with its gaps filled or given up; one that stops while something
  // is held fails here.
  EXPECT_EQ(sequencer.HeldMessages(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Zqsite, SequencerCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SequencerRow> &i) {
                           // The row name becomes part of the test name, so it must be unique and
                           // made of letters, digits and underscores only.
                           return i.param.name;
                         });

TEST(Sequencer, BytesBoundGivesUpAtOnce) {
  SequencerLimits limits;
  limits.maxHeldBytes = 250;
  Sequencer sequencer(limits);
  sequencer.Load({{{"gw1", "e"}, 10}});
  std::vector<ReadsMessage> ready;
  std::vector<ReadGap> gaps;
  ReadsMessage m;
  m.gw = "gw1";
  m.epoch = "e";
  m.seq = 12;
  // 12 waits for 11, and its 200 bytes alone stay under the bound of 250.
  EXPECT_EQ(sequencer.Offer(m, 200, 0, ready, gaps), Sequencer::Verdict::Held);
  m.seq = 13;
  // Another 100 bytes make 300, over the bound, so 11 is given up with the clock still at 0. The
  // verdict is Ready although this message was itself behind the gap, and 12 comes out ahead of
  // it.
  EXPECT_EQ(sequencer.Offer(m, 100, 0, ready, gaps), Sequencer::Verdict::Ready);
  ASSERT_EQ(ready.size(), 2U);
  EXPECT_EQ(ready[0].seq, 12);
  ASSERT_EQ(gaps.size(), 1U);
  EXPECT_EQ(gaps[0].Words(), "gw1 epoch e: read 11 never arrived");
}

// Right after becoming active, what arrives waits for the other gateways'
// replays; its marks must not reach storage before it is processed, or a
// kill meanwhile would leave a mark past reads never taken in, and the next
// replay would start after them.
TEST(Sequencer, MarksOfWhatWaitsForTheReplaysAreStoredOnlyOnceItIsProcessed) {
  Sequencer sequencer(Wait(5000));
  sequencer.Load({{{"gw1", "e"}, 10}, {{"gw2", "e"}, 20}});
  sequencer.AwaitReplay(5000);
  std::vector<ReadsMessage> ready;
  std::vector<ReadGap> gaps;
  ReadsMessage m;
  m.gw = "gw1";
  m.epoch = "e";
  m.seq = 11;
  // Ready says only that 11 is next in its own gateway's sequence; the list may still stay empty
  // while another gateway is awaited.
  EXPECT_EQ(sequencer.Offer(m, 100, 100, ready, gaps), Sequencer::Verdict::Ready);
  sequencer.Expire(100, ready, gaps);
  EXPECT_TRUE(ready.empty()); // gw2 has not caught up yet
  EXPECT_TRUE(sequencer.TakeChanged().empty());

  // 21 directly follows gw2's mark of 20, which brings the last awaited gateway up to date and
  // frees both messages at 200, long before the window ends at 5000.
  m.gw = "gw2";
  m.seq = 21;
  sequencer.Offer(m, 100, 200, ready, gaps);
  sequencer.Expire(200, ready, gaps);
  ASSERT_EQ(ready.size(), 2U);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(sequencer.TakeChanged(), (Marks{{{"gw1", "e"}, 11}, {{"gw2", "e"}, 21}}));
}

} // namespace
