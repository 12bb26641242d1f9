// What a technician sees: the frame trace through a callback and through
// ZQ83K_TRACE (for links and for the exports' own connection); and a line
// that hangs up is reported at once without burning the processor.
#include "link_session.h"
#include "sim_process.h"
#include "zq83k.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using linktest::Answered;
using linktest::LinkPtr;
using linktest::Open;
using zqtest::SimProcess;
using Clock = std::chrono::steady_clock;

namespace {

// One call of the trace callback. The bytes are copied, so they can be checked after the call has
// returned.
struct Frame {
  zq_trace_direction direction;
  std::vector<std::uint8_t> bytes;
  std::int64_t timeUs;
};

// The user pointer must be the vector given to zq_link_set_trace, and that vector has to live for
// as long as the callback is set.
void Collect(void *user, zq_trace_direction direction, const std::uint8_t *bytes,
             std::size_t length, std::int64_t timeUs) {
  static_cast<std::vector<Frame> *>(user)->push_back({direction, {bytes, bytes + length}, timeUs});
}

TEST(Trace, CallbackGetsEveryFrameSentAndReceived) {
  SimProcess sim{{"--id", "1"}};
  LinkPtr link = Open("serial:" + sim.ptyPath());
  ASSERT_NE(link, nullptr);
  std::vector<Frame> frames;
  ASSERT_EQ(zq_link_set_trace(link.get(), Collect, &frames), ZQ_OK);
  std::uint16_t id = 0;
  ASSERT_EQ(Answered([&] { return zq_reader_get_id(link.get(), 1, &id); }), ZQ_OK);
  ASSERT_GE(frames.size(), 2u);
  const Frame &sent = frames.front();
  EXPECT_EQ(sent.direction, ZQ_TRACE_SENT);
  // Plain, this is 02, length 00 06, address 00 01, command 03, check 04, 03. The check is
  // 00^06^00^01^03 = 04. The command equals the end byte 03, so it goes out as 10 03; the length
  // still counts it as one byte.
  const std::vector<std::uint8_t> request = {0x02, 0x00, 0x06, 0x00, 0x01, 0x10, 0x03, 0x04, 0x03};
  EXPECT_EQ(sent.bytes, request) << "the request as it goes on the wire, stuffed";
  std::vector<std::uint8_t> received;
  // Received bytes are joined first, so the checks below hold however the reply is divided among
  // callback calls.
  for (const Frame &f : frames)
    if (f.direction == ZQ_TRACE_RECEIVED)
      received.insert(received.end(), f.bytes.begin(), f.bytes.end());
  // A reply with a two-byte ID is 11 bytes before stuffing, and stuffing can only make it longer.
  ASSERT_GE(received.size(), 11u);
  EXPECT_EQ(received[0], 0x02);
  EXPECT_EQ(received.back(), 0x03);
  // std::time gives whole seconds and so may lag by almost one; the five-second margin covers
  // that.
  const std::int64_t nowUs = static_cast<std::int64_t>(std::time(nullptr)) * 1000000;
  EXPECT_LT(std::llabs(frames.back().timeUs - nowUs), 5 * 1000000LL) << "not wall-clock time";

  ASSERT_EQ(zq_link_set_trace(link.get(), nullptr, nullptr), ZQ_OK);
  // Counted only after the callback is removed, so that one more answered request must leave the
  // number as it is.
  const std::size_t before = frames.size();
  ASSERT_EQ(Answered([&] { return zq_reader_get_id(link.get(), 1, &id); }), ZQ_OK);
  EXPECT_EQ(frames.size(), before) << "removed callback still called";
}

// A file that cannot be opened gives an empty string, which the dump test then reports as missing
// frames.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Trace, EnvironmentDumpCoversLinksAndTheExports) {
  SimProcess sim{{"--id", "1"}};
  // The process ID keeps test processes running side by side apart, and removing a left-over file
  // keeps old lines out of the counts.
  const std::string path = ::testing::TempDir() + "zqlink-trace-" + std::to_string(getpid());
  std::remove(path.c_str());
  setenv("ZQ83K_TRACE", path.c_str(), 1);
  {
    LinkPtr link = Open("serial:" + sim.ptyPath());
    ASSERT_NE(link, nullptr);
    std::uint16_t id = 0;
    ASSERT_EQ(Answered([&] { return zq_reader_get_id(link.get(), 1, &id); }), ZQ_OK);
  }
  // Must be set before ZQ_ComInitial, so that port 9 leads to the simulator. The link above is
  // already closed by its scope, so the two do not share the line.
  setenv("ZQ83K_COM9", sim.ptyPath().c_str(), 1);
  ASSERT_EQ(ZQ_ComInitial(9, 19200), 1);
  std::int32_t version = -1;
  // A negative version counts as no answer and is tried again, three times at most.
  for (int i = 0; i < 3 && version < 0; ++i)
    version = ZQ_GetReaderVersion(1);
  ZQ_ComFree();
  // The environment belongs to the whole process, so both variables are cleared before other tests
  // run.
  unsetenv("ZQ83K_TRACE");
  unsetenv("ZQ83K_COM9");

  const std::string dump = ReadFile(path);
  std::remove(path.c_str());
  // every line: "HH:MM:SS.mmm <link> [..]" or "<..>"
  std::istringstream lines(dump);
  std::string line;
  int sent = 0, received = 0, exportSent = 0;
  while (std::getline(lines, line)) {
    // Twelve characters of time, a space and at least one more. It also stops the test before the
    // fixed positions below could lie outside the line.
    ASSERT_GE(line.size(), 14u) << line;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 11u})
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 1), "::.") << line;
    if (line.find(" [02 00 06 00 01 10 03 04 03]") != std::string::npos) ++sent;
    if (line.find(" <02 ") != std::string::npos && line.back() == '>') ++received;
    // Here the command is 04 and the check 00^06^00^01^04 = 03, so this time it is the check byte
    // that goes out as 10 03 before the closing 03.
    if (line.find("COM9 [02 00 06 00 01 04 10 03 03]") != std::string::npos) ++exportSent;
  }
  EXPECT_GE(sent, 1) << dump;
  EXPECT_GE(received, 1) << dump;
  EXPECT_GE(exportSent, 1) << "the exports' connection:\n" << dump;
}

TEST(HangUp, ALineWhoseOtherSideIsGoneFailsAtOnceWithoutSpinning) {
  SimProcess sim{{"--id", "1"}};
  LinkPtr link = Open("serial:" + sim.ptyPath());
  ASSERT_NE(link, nullptr);
  // Waiting out these time-outs would take 20 * 200 ms for the stream reads and 2000 ms for the
  // search, far beyond the one second allowed below.
  ASSERT_EQ(zq_link_set_timeout(link.get(), ZQ_TIMEOUT_STREAM, 200), ZQ_OK);
  ASSERT_EQ(zq_link_set_timeout(link.get(), ZQ_TIMEOUT_SEARCH, 2000), ZQ_OK);
  std::uint16_t id = 0;
  // An answer before the stop shows that the line worked, so the errors below come from the
  // hang-up.
  ASSERT_EQ(Answered([&] { return zq_reader_get_id(link.get(), 1, &id); }), ZQ_OK);
  sim.stop(); // its end of the pseudo-terminal closes

  // Processor time is taken beside elapsed time because a loop that spins on the closed line could
  // still finish early enough for the elapsed limit.
  const std::clock_t cpu = std::clock();
  const auto t = Clock::now();
  zq_tag_read reads[8];
  std::size_t n = 0;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(zq_stream_read(link.get(), ZQ_STREAM_FRAMED, reads, 8, &n), ZQ_EHUNGUP);
  }
  std::uint8_t uids[64];
  EXPECT_EQ(zq_search(link.get(), 1, uids, 16, &n), ZQ_EHUNGUP);
  EXPECT_EQ(zq_reader_get_id(link.get(), 1, &id), ZQ_EHUNGUP);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
  EXPECT_LT(ms, 1000) << "hang-up waited out time-outs";
  EXPECT_LT(cpuMs, 200.0);
}

} // namespace
