// The reader commands and passive searches, through the exported interface,
// against readersim on its pseudo-terminal and on loopback TCP, with and
// without injected faults.
#include "Untfunction.h"
#include "fake_reader.h"
#include "sim_process.h"
#include "sim_tags.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace readertest;
using zqtest::Hex;
using zqtest::SimProcess;
using namespace std::chrono_literals;

namespace {

// A command's 50 ms window is real time, and the simulator shares a loaded
// machine with sanitizers: a call that saw no reply at all is tried again.
std::int32_t Answered(const std::function<std::int32_t()> &call) {
  // -1 is both the start value and the retry condition, so the loop runs at least once and stops
  // at the first other result. A call expected to give -1 is sent three times and still compares
  // equal. The call is really repeated, so it must be harmless to send again.
  std::int32_t r = -1;
  for (int i = 0; i < 3 && r == -1; ++i)
    r = call();
  return r;
}

// Runs a simulator of its own for each test and opens its pseudo-terminal as port 7. Derived
// fixtures differ only in the simulator options they pass.
class SimLine : public ::testing::Test {
protected:
  explicit SimLine(std::vector<std::string> args)
      : sim([&] {
          // The tag list has to be added before sim is constructed, because the process takes its
          // arguments there. The lambda edits the constructor's own copy of args.
          args.insert(args.end(), {"--tags", kSimTagList});
          return args;
        }()) {}
  void SetUp() override { ASSERT_EQ(ZQ_ComInitial(7, 115200), 1); }
  void TearDown() override { ZQ_ComFree(); }
  SimProcess sim;
  // Declared after sim because it needs the path of the running simulator; the number matches the
  // port opened in SetUp.
  zqtest::ComOverride com{7, sim.ptyPath()};
  std::uint8_t block[ZQ_BLOCK_BUFFER_SIZE]{};
};

class SimReader : public SimLine {
protected:
  // Two readers share the line, which lets the tests tell address 0 from a specific ID.
  SimReader() : SimLine({"--id", "1,0x0102"}) {}
};

TEST_F(SimReader, IdentityCommands) {
  EXPECT_EQ(Answered([] { return ZQ_GetReaderID(0); }), 1) << "address 0 reaches the first";
  EXPECT_EQ(Answered([] { return ZQ_GetReaderID(0x0102); }), 0x0102);
  EXPECT_EQ(Answered([] { return ZQ_GetReaderVersion(1); }), 0x0102);
  EXPECT_EQ(Answered([&] { return ZQ_GetReaderSerial(0x0102, block); }), 8);
  EXPECT_EQ(Hex({block, block + 8}), "5A 51 83 20 24 00 01 02");
  EXPECT_EQ(Answered([&] { return ZQ_GetReaderModel(1, block); }), 9);
  EXPECT_EQ(std::string(block, block + 9), "ZQ83k-R24");
  EXPECT_EQ(Answered([] { return ZQ_Buzzer(1, 1, 2, 3); }), 1);
  EXPECT_EQ(Answered([] { return ZQ_LED(1, 1, 0, 1, 0, 1); }), 1);
}

TEST_F(SimReader, SettingsReachTheParameterBlock) {
  EXPECT_EQ(Answered([] { return ZQ_SetWorkMode(0, 1); }), 1);
  EXPECT_EQ(Answered([] { return ZQ_SetIntervalofReadTag(0, 9); }), 1);
  // 300 is 0x12C and only its low byte 0x2C is sent, which is the 44 found in the parameter block
  // below.
  EXPECT_EQ(Answered([] { return ZQ_SetReaderPower(0, 300); }), 1) << "300 sends 44";
  EXPECT_EQ(Answered([&] { return ZQ_QueryParam(0, block); }), 12);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[5], 9);
  EXPECT_EQ(block[7], 44);
  // 10 and 03 are stuffed on the wire, so finding them here in their plain form shows that the
  // stuffing was removed before the copy.
  EXPECT_EQ(Hex({block + 1, block + 5}), "01 10 03 00") << "stuffed bytes passed through";
  // the simulated reader refuses what it cannot do
  EXPECT_EQ(Answered([] { return ZQ_SetWorkMode(0, 3); }), -1);
  // Sent as 64, which the simulator refuses, unlike the 44 above; an acknowledged command turns
  // that refusal into -1.
  EXPECT_EQ(Answered([] { return ZQ_SetReaderPower(0, 64); }), -1);
  EXPECT_EQ(Answered([] { return ZQ_SetWorkMode(0, 2); }), 1);
}

TEST_F(SimReader, LineRateAndReaderId) {
  // No simulated reader has ID 5, yet the command is accepted, because ChangeBaud sends address 0.
  // The expected 0 is the reply's status.
  EXPECT_EQ(Answered([] { return ZQ_ChangeBaud(5, 115200); }), 0);
  EXPECT_EQ(Answered([] { return ZQ_ChangeBaud(5, 12345); }), 0);
  EXPECT_EQ(Answered([] { return ZQ_SetReaderID(0x0102, 0x0203); }), 1);
  EXPECT_EQ(Answered([] { return ZQ_GetReaderID(0x0203); }), 0x0203);
  // Called without Answered, since -1 is the wanted result and retrying would just wait out more
  // windows.
  EXPECT_EQ(ZQ_GetReaderID(0x0102), -1) << "no reader answers to the old ID";
}

TEST_F(SimReader, SearchByIdDeliversTheTags) {
  std::int32_t count = -1;
  std::uint8_t tags[ZQ_TAG_BUFFER_SIZE];
  EXPECT_EQ(ZQ_SearchTagByID(0x0102, &count, tags), 1);
  // Four tags of four bytes each, hence the 16 bytes compared below.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Hex({tags, tags + 16}), Hex(kSimTagBytes));
}

// ---- faults ------------------------------------------------------------------

struct FaultCase {
  const char *name;
  const char *option;
  // One expected result for each way of judging a reply, in the order the test calls them. A
  // refusal shows why they are kept apart: it is -1 for an acknowledgement, 1 for a plain reply or
  // a status, 0 for a word, 12 for a block and -4 for a search.
  std::int32_t ack, reply, status, word, block, search;
};

// Every reply damaged the same way, and what each result rule makes of it.
const FaultCase kFaults[] = {
    {"Refused", "--fault-refuse", -1, 1, 1, 0, 12, -4},
    {"BadCheck", "--fault-bcc", -1, -1, -1, -1, -1, -3},
};

class SimFault : public SimLine, public ::testing::WithParamInterface<FaultCase> {
protected:
  // gtest sets the parameter before it builds the fixture, so GetParam() can already choose the
  // simulator's option here.
  SimFault() : SimLine({"--id", "1", GetParam().option, "1"}) {}
};

TEST_P(SimFault, EachRuleJudgesTheDamagedReply) {
  const FaultCase &c = GetParam();
  std::memset(block, 0xEE, sizeof block);
  EXPECT_EQ(Answered([] { return ZQ_SetWorkMode(0, 2); }), c.ack);
  // Sets the ID the reader already has, so the later search for reader 1 finds it whether or not
  // the change was carried out.
  EXPECT_EQ(Answered([] { return ZQ_SetReaderID(0, 1); }), c.reply);
  EXPECT_EQ(Answered([] { return ZQ_ChangeBaud(0, 9600); }), c.status);
  EXPECT_EQ(Answered([] { return ZQ_GetReaderID(0); }), c.word);
  EXPECT_EQ(Answered([&] { return ZQ_QueryParam(0, block); }), c.block);
  EXPECT_EQ(block[0], 0xEE) << "a refused or damaged block was copied";
  // 77 is neither a plausible tag count nor 0, so it reveals a failed search that writes or clears
  // the count.
  std::int32_t count = 77;
  std::uint8_t tags[ZQ_TAG_BUFFER_SIZE];
  std::memset(tags, 0xEE, sizeof tags);
  EXPECT_EQ(ZQ_SearchTagByID(1, &count, tags), c.search);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(tags[0], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(EveryReply, SimFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

class SimSplit : public SimLine {
protected:
  SimSplit() : SimLine({"--fault-split", "1"}) {}
};

TEST_F(SimSplit, ReplyInPiecesIsReassembled) {
  // 2 to 4 pieces 5 to 20 ms apart: whole within a search's window.
  std::int32_t count = 0;
  std::uint8_t tags[ZQ_TAG_BUFFER_SIZE];
  // Repeated because the number of pieces and the gaps between them vary from reply to reply.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ZQ_SearchTagByID(1, &count, tags), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Hex({tags, tags + 16}), Hex(kSimTagBytes));
  }
}

class SimDelayed : public SimLine {
protected:
  SimDelayed() : SimLine({"--fault-delay", "1"}) {}
};

TEST_F(SimDelayed, ReplyAfterTheCommandWindowButWithinTheSearchWindow) {
  // 80 to 150 ms late: past a command's 50 ms, well inside a search's 7.5 s.
  const auto t = Clock::now();
  // Called directly, because a retry would put further late replies on the line and could pick up
  // an earlier one.
  EXPECT_EQ(ZQ_GetReaderID(1), -1);
  EXPECT_LT(MsSince(t), 1000);
  // The command gives up after about 50 ms and its reply comes at 150 ms at the latest, so 200 ms
  // more is enough for it to be on the line before the search starts.
  std::this_thread::sleep_for(200ms); // let the late reply land and be cleared
  std::int32_t count = 0;
  std::uint8_t tags[ZQ_TAG_BUFFER_SIZE];
  EXPECT_EQ(ZQ_SearchTagByID(1, &count, tags), 1);
  EXPECT_EQ(count, 4);
}

class SimGarbled : public SimLine {
protected:
  SimGarbled() : SimLine({"--fault-garbage", "1"}) {}
};

TEST_F(SimGarbled, NoiseBeforeTheReplyIsAMalformedReply) {
  // Reception does not look for a frame start after noise, so the window is
  // waited out and the bytes fail the checks.
  EXPECT_EQ(ZQ_GetReaderID(1), -1);
  // A second command judged by a different rule, to show that noise fails an acknowledgement as
  // well as a word.
  EXPECT_EQ(ZQ_SetWorkMode(1, 2), -1);
}

class SimDropping : public SimLine {
protected:
  SimDropping() : SimLine({"--fault-drop", "1"}) {}
};

TEST_F(SimDropping, NoReplyIsAFailureAfterTheWindow) {
  const auto t = Clock::now();
  EXPECT_EQ(ZQ_GetReaderID(1), -1);
  EXPECT_EQ(ZQ_QueryParam(1, block), -1);
  const long long ms = MsSince(t);
  // Two commands wait out a 50 ms window each, so together they take at least 100 ms.
  EXPECT_GE(ms, 100);
  EXPECT_LT(ms, 2000);
}

// ---- over the network ----------------------------------------------------------

class SimHost : public ::testing::Test {
protected:
  explicit SimHost(std::vector<std::string> extra = {})
      : sim([&] {
          // TCP port 0 lets the system pick a free one, so parallel runs do not collide; SetUp
          // then asks the simulator which port it got.
          std::vector<std::string> args{"--tcp", "127.0.0.1:0", "--id", "9", "--tags", kSimTagList};
          args.insert(args.end(), extra.begin(), extra.end());
          return args;
        }()) {}
  void SetUp() override {
    ASSERT_EQ(ZQ_ComInitial(0, 0), 1);
    ASSERT_EQ(ZQ_SetSocketPort(sim.tcpPort()), 1);
    // The first search starts the connection and fails at once.
    const auto t = Clock::now();
    EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &count, tags), -1);
    EXPECT_LT(MsSince(t), 100);
    EXPECT_EQ(count, 77);
    zq83k::SocketTable &table = *zq83k::Connection().socketTable;
    // At most 400 rounds with 5 ms of sleep, about two seconds. Running out is not reported here;
    // a test that expects tags would then fail at its own search.
    for (int i = 0; i < 400 && table.StateOf(0) != zq83k::SocketState::Established; ++i) {
      std::uint8_t none[1];
      table.NetReceive(none, 1);
      std::this_thread::sleep_for(5ms);
    }
  }
  void TearDown() override { ZQ_ComFree(); }
  SimProcess sim;
  // Starts at 77 so that SetUp and the failure tests can see that an unsuccessful search leaves it
  // alone.
  std::int32_t count = 77;
  std::uint8_t tags[ZQ_TAG_BUFFER_SIZE]{};
};

TEST_F(SimHost, LaterSearchDeliversTheTags) {
  EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &count, tags), 1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Hex({tags, tags + 16}), Hex(kSimTagBytes));
  // A fresh connection would make the search fail at once, as the first one in SetUp did, so a
  // second success shows that the old one is still in use.
  EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &count, tags), 1) << "the connection is kept";
}

class SimHostRefusing : public SimHost {
protected:
  SimHostRefusing() : SimHost({"--fault-refuse", "1"}) {}
};

TEST_F(SimHostRefusing, EveryFailureIsMinusOne) {
  // On the serial line the same refusal gives -4 from ZQ_SearchTagByID; the network search reports
  // just -1.
  EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &count, tags), -1);
  EXPECT_EQ(count, 77);
}

class SimHostBadCheck : public SimHost {
protected:
  SimHostBadCheck() : SimHost({"--fault-bcc", "1"}) {}
};

TEST_F(SimHostBadCheck, EveryFailureIsMinusOne) {
  // A wrong check byte gives -3 from the serial search, but here it cannot be told from a refusal
  // by the result.
  EXPECT_EQ(ZQ_SearchTag("127.0.0.1", &count, tags), -1);
  EXPECT_EQ(count, 77);
}

} // namespace
