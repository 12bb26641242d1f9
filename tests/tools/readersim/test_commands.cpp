// readersim's command set, driven through the library's own link layer on
// its pseudo-terminal.
#include "Untfunction.h"
#include "pty_peer.h"
#include "sim_process.h"
#include "sim_wire.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace zq83k;
using simtest::Bytes;
using zqtest::ComOverride;
using zqtest::Hex;
using zqtest::SimProcess;

namespace {

// The defaults of result, address and status match nothing the tests expect of a real reply, so a
// check on an answer that never came fails instead of passing by chance.
struct Answer {
  std::int32_t result = -9; // ParseReply's result, or -9 when nothing came
  std::int32_t address = -1;
  std::uint8_t command = 0;
  std::uint8_t status = 0xEE;
  Bytes data;
};

// One request and its reply through SendToReader, ReceiveFrame and
// ParseReply. The wait is longer than the library's 50 ms: the simulator
// shares a loaded machine with sanitizers.
Answer Exchange(std::uint8_t command, std::uint16_t address, const Bytes &data = {},
                std::uint32_t waitUnits = 20) {
  Answer a;
  // When the request could not be sent there is nothing to wait for, and the caller sees the same
  // -9 as for silence.
  if (SendToReader(command, address, static_cast<std::int32_t>(data.size()), data.data()) <= 0)
    return a;
  std::uint8_t reply[1024];
  const std::int32_t n = ReceiveFrame(reply, sizeof reply, waitUnits);
  if (n <= 0) return a;
  std::uint8_t out[1024];
  a.result = ParseReply(&a.address, &a.command, &a.status, n, reply, out, sizeof out);
  // Zero is a reply without data and negative values are rejections; both leave the data empty.
  if (a.result > 0) a.data.assign(out, out + a.result);
  return a;
}

// Each test gets its own simulator, so a command that changes a reader's state cannot affect the
// next test. The transport is closed in TearDown, before the members are destroyed.
class SimOnLine : public ::testing::Test {
protected:
  explicit SimOnLine(std::vector<std::string> args = {}) : sim(std::move(args)) {}
  void SetUp() override { ASSERT_EQ(OpenTransport(5, 19200), 1); }
  void TearDown() override { CloseTransport(); }
  // Must stay above com, which takes the pty path from it when it is built. Destruction runs the
  // other way, so the override goes before the simulator.
  SimProcess sim;
  ComOverride com{5, sim.ptyPath()};
};

struct CommandCase {
  const char *name;
  std::uint8_t command;
  Bytes data;
  std::uint8_t status;
  Bytes reply;
};

// Work mode is byte 0, the reading interval byte 5 and the power byte 7, as the set commands below
// show. The block also holds 02, 03 and 10, so its reply needs stuffing.
const Bytes kParams{0x02, 0x01, 0x10, 0x03, 0x00, 0x05, 0x02, 0x1E, 0x20, 0x00, 0x55, 0xAA};

// Refused commands answer with status 1 and no data. Limits are tried from both sides: baud index
// 7 passes and 8 does not, power 63 passes and 64 does not.
const CommandCase kCommandCases[] = {
    {"GetId", 0x03, {}, 0, {0x00, 0x01}},
    {"Version", 0x04, {}, 0, {0x01, 0x02}},
    {"Serial", 0x05, {}, 0, {0x5A, 0x51, 0x83, 0x20, 0x24, 0x00, 0x00, 0x01}},
    {"Model", 0x08, {}, 0, {'Z', 'Q', '8', '3', 'k', '-', 'R', '2', '4'}},
    {"QueryParam", 0xCE, {}, 0, kParams},
    {"Search", 0xCF, {}, 0, {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x10, 0x02, 0x03,
                             0x04, 0x05, 0xA1, 0xB2, 0xC3, 0xD4, 0xDE, 0xAD, 0xBE, 0xEF}},
    {"Buzzer", 0x06, {1, 2, 3}, 0, {}},
    {"Led", 0x07, {1, 2, 3, 4, 5}, 0, {}},
    {"ChangeBaud", 0x01, {0x07}, 0, {}},
    {"BaudIndexOutOfTable", 0x01, {0x08}, 1, {}},
    {"WorkModeTooHigh", 0xC0, {0x03}, 1, {}},
    {"PowerTooHigh", 0xC6, {64}, 1, {}},
    {"PowerAtTop", 0xC6, {63}, 0, {}},
    {"ShortBuzzer", 0x06, {1}, 1, {}},
    {"MissingId", 0x02, {0x00}, 1, {}},
    {"UnknownCommand", 0x99, {}, 1, {}},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class SimCommands : public SimOnLine, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SimCommands, AreAnsweredFromTheReadersState) {
  const CommandCase &c = GetParam();
  const Answer a = Exchange(c.command, 1, c.data);
  // Comparing with the size of the expected data also stops the test when no reply came or it was
  // rejected, as both results are negative.
  ASSERT_EQ(a.result, static_cast<std::int32_t>(c.reply.size()));
  EXPECT_EQ(a.address, 1);
  EXPECT_EQ(a.command, c.command);
  EXPECT_EQ(a.status, c.status);
  EXPECT_EQ(Hex(a.data), Hex(c.reply));
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Readersim, SimCommands, ::testing::ValuesIn(kCommandCases),
                         [](const auto &info) { return std::string(info.param.name); });

using SimSetCommands = SimOnLine;

TEST_F(SimSetCommands, ChangeTheParameterBlock) {
  struct Step {
    std::uint8_t command;
    std::uint8_t value;
    std::size_t byte;
  };
  // The last step leaves the power at 0, and the refused value after the loop is checked against
  // that. Both mode steps differ from the 2 the block starts with, so neither can pass without a
  // change.
  for (const Step s : {Step{0xC0, 1, 0}, Step{0xC0, 0, 0}, Step{0xC4, 9, 5}, Step{0xC6, 63, 7},
                       Step{0xC6, 0, 7}}) {
    SCOPED_TRACE(s.command);
    ASSERT_EQ(Exchange(s.command, 0, {s.value}).status, 0);
    const Answer q = Exchange(0xCE, 0);
    ASSERT_EQ(q.data.size(), 12u);
    EXPECT_EQ(q.data[s.byte], s.value);
  }
  // A refused value leaves the block as it was.
  ASSERT_EQ(Exchange(0xC6, 0, {200}).status, 1);
  EXPECT_EQ(Exchange(0xCE, 0).data[7], 0);
}

TEST_F(SimSetCommands, NewReaderIdAppliesAfterTheAcknowledgement) {
  const Answer set = Exchange(0x02, 1, {0x01, 0x2A});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.address, 1) << "acknowledged from the old ID";
  // Silence is the expected result here, so the wait is cut from 20 units to 4 to keep the test
  // short.
  EXPECT_EQ(Exchange(0x03, 1, {}, 4).result, -9) << "old ID still answers";
  const Answer get = Exchange(0x03, 0x012A);
  EXPECT_EQ(get.address, 0x012A);
  EXPECT_EQ(Hex(get.data), "01 2A");
  EXPECT_EQ(Hex(Exchange(0x05, 0x012A).data), "5A 51 83 20 24 00 00 01")
      << "the serial number stays with the reader";
}

class SimSeveralReaders : public SimOnLine {
protected:
  SimSeveralReaders() : SimOnLine({"--id", "3,0x0210"}) {}
};

TEST_F(SimSeveralReaders, EachAnswersItsOwnAddressAndTheFirstAnswersZero) {
  struct Case {
    std::uint16_t to;
    std::int32_t from; // -1: nobody answers
  };
  // Address 0 reaches the first reader, which still answers with its own ID 3. Addresses 5 and 1
  // belong to no reader here, and 1 shows that the default ID is gone once IDs are given.
  for (const Case c : {Case{3, 3}, Case{0x0210, 0x0210}, Case{0, 3}, Case{5, -1}, Case{1, -1}}) {
    SCOPED_TRACE(c.to);
    const Answer a = Exchange(0x03, c.to, {}, c.from < 0 ? 4 : 20);
    if (c.from < 0) {
      EXPECT_EQ(a.result, -9);
      continue;
    }
    EXPECT_EQ(a.address, c.from);
    ASSERT_EQ(a.data.size(), 2u);
    // The ID comes high byte first: 02 10 is 2 * 256 + 16 = 528, which is 0x0210.
    EXPECT_EQ(a.data[0] * 256 + a.data[1], c.from);
  }
  // Each keeps its own state.
  ASSERT_EQ(Exchange(0xC6, 0x0210, {7}).status, 0);
  EXPECT_EQ(Exchange(0xCE, 0x0210).data.at(7), 7);
  // The other reader must still have the starting power of 0x1E.
  EXPECT_EQ(Exchange(0xCE, 3).data.at(7), 0x1E);
}

// More tags in range than one reply can carry. The host takes reply frames of
// up to 4096 bytes on the wire, so a reply holds 1021 UIDs at most, fewer
// when their bytes need stuffing.
struct CrowdCase {
  const char *name;
  std::size_t tags;
  Bytes (*uid)(std::size_t i);
  std::int32_t fewest, most; // UIDs the host must get
};

const CrowdCase kCrowdCases[] = {
    {"NothingStuffed", 1100,
     [](std::size_t i) {
       // The last two bytes number the tags without ever being 02, 03 or 10: for i = 1099 they are
       // 0x45 and 0x83. With 4 wire bytes a UID, (4096 - 9) / 4 gives 1021 that fit, so the last
       // 79 tags are left out.
       return Bytes{0xA0, 0x55, static_cast<std::uint8_t>(0x40 + i / 200),
                    static_cast<std::uint8_t>(0x20 + i % 200)};
     },
     1021, 1021},
    {"JustFits", 1021,
     [](std::size_t i) {
       // The same count as the limit: all tags must come, and none may be dropped one too early.
       return Bytes{0xB0, 0x66, static_cast<std::uint8_t>(0x40 + i / 200),
                    static_cast<std::uint8_t>(0x20 + i % 200)};
     },
     1021, 1021},
    // 6 wire bytes a UID: (4096 - 9) / 6 = 681 fit, give or take the
    // stuffing of LEN and BCC.
    {"EveryUidStuffed", 1100,
     [](std::size_t i) {
       return Bytes{0x10, 0x02, static_cast<std::uint8_t>(0x40 + i / 200),
                    static_cast<std::uint8_t>(0x20 + i % 200)};
     },
     678, 681},
};

void PrintTo(const CrowdCase &c, std::ostream *os) { *os << c.name; }

struct Searched {
  std::int32_t result = 0;
  std::int32_t count = -1;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(ZQ_TAG_BUFFER_SIZE);
};

// One passive search of reader 1 through the exports, as an application makes it.
Searched SearchWithTheLibrary(const SimProcess &sim) {
  // A connection that fails to open leaves result at 0 and count at -1, which the callers' check
  // for 1 catches.
  Searched s;
  const ComOverride com(5, sim.ptyPath());
  if (ZQ_ComInitial(5, 19200) != 1) return s;
  s.result = ZQ_SearchTagByID(1, &s.count, s.buffer.data());
  // The line is released while the override still stands, and the next search can then open the
  // port anew.
  ZQ_ComFree();
  return s;
}

class SimCrowdedSearch : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(SimCrowdedSearch, ReplyCarriesWhatTheHostCanTake) {
  const CrowdCase &c = GetParam();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("readersim-crowd-" + std::to_string(getpid()));
  std::vector<Bytes> uids;
  {
    std::ofstream out(file);
    for (std::size_t i = 0; i < c.tags; ++i) {
      uids.push_back(c.uid(i));
      // Eight digits, the line end and the terminating null fill the ten characters exactly.
      char line[10];
      std::snprintf(line, sizeof line, "%02X%02X%02X%02X\n", uids.back()[0], uids.back()[1],
                    uids.back()[2], uids.back()[3]);
      out << line;
    }
  }
  const SimProcess sim({"--tags-file", file.string()});
  // The file can go at once only because readersim has read it by the time the constructor
  // returns.
  std::filesystem::remove(file);
  const Searched s = SearchWithTheLibrary(sim);
  ASSERT_EQ(s.result, 1) << "the host could not take the reply";
  EXPECT_GE(s.count, c.fewest);
  EXPECT_LE(s.count, c.most);
  // The reply must hold the first tags of the file in file order, so when it is full, tags are cut
  // from the end and none are skipped in between.
  for (std::int32_t i = 0; i < s.count; ++i) {
    const Bytes got(s.buffer.begin() + 4 * i, s.buffer.begin() + 4 * i + 4);
    ASSERT_EQ(Hex(got), Hex(uids[static_cast<std::size_t>(i)])) << "UID " << i << " in order";
  }
}

INSTANTIATE_TEST_SUITE_P(Readersim, SimCrowdedSearch, ::testing::ValuesIn(kCrowdCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimCrowdedSearch, ThousandsOfRandomTagsGiveAFullReply) {
  const SimProcess sim({"--random", "5000", "--seed", "11"});
  const Searched s = SearchWithTheLibrary(sim);
  ASSERT_EQ(s.result, 1);
  // About 1 byte in 85 needs stuffing: some 48 bytes, 6 to 12 UIDs fewer.
  EXPECT_GE(s.count, 990);
  EXPECT_LE(s.count, 1021);
}

TEST_F(SimSetCommands, MalformedRequestsGoUnansweredAndLeaveTheLineUsable) {
  const Bytes good = simtest::Request(0x03, 1);
  Bytes badCheck = good;
  // The check byte stands just before the closing ETX, so one flipped bit there spoils the check
  // and leaves the rest of the frame as it was.
  badCheck[badCheck.size() - 2] ^= 0x01;
  // LEN one too large, check byte right for it.
  const Bytes badLength = zqtest::Bytes("02 00 07 00 01 04 10 02 03");
  for (const Bytes &bad : {badCheck, badLength}) {
    SCOPED_TRACE(Hex(bad));
    // Written straight to the serial handle, because SendToReader would build a correct frame.
    ASSERT_EQ(SerialWrite(Connection().serialHandle, bad.data(), static_cast<int>(bad.size())),
              static_cast<int>(bad.size()));
    std::uint8_t reply[1024];
    EXPECT_EQ(ReceiveFrame(reply, sizeof reply, 4), 0);
  }
  // A normal request must still work, so the bad bytes may not stay behind and spoil the next
  // frame.
  EXPECT_EQ(Hex(Exchange(0x03, 1).data), "00 01");
}

} // namespace
