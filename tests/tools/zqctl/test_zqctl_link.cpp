// zqctl on zqlink: --url names any place a link can open (a networked
// reader then takes every command), and the frame trace (--trace or
// ZQ83K_TRACE=stderr) shows every request and reply in hex on stderr.
#include "sim_process.h"
#include "zqctl_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zqtest::RunZqctl;
using zqtest::SimProcess;

// Counts the lines that contain the text, not its occurrences: a line holding it twice still adds
// one. The search is literal, so the bracket in " [02 00 " needs no escaping.
int Count(const std::vector<std::string> &lines, const std::string &part) {
  int n = 0;
  for (const auto &line : lines)
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

TEST(ZqctlTrace, EnvironmentAndOptionDumpEveryRequestAndReply) {
  SimProcess sim({"--pty", "--id", "1", "--tags", "1234ABCD"});
  setenv("ZQ83K_COM1", sim.ptyPath().c_str(), 1);
  setenv("ZQ83K_TRACE", "stderr", 1);
  const auto byEnvironment = RunZqctl({"--port", "1", "info"});
  // The variable has to go before the next run, or the trace seen there could come from the
  // environment and would prove nothing about --trace.
  unsetenv("ZQ83K_TRACE");
  const auto byOption = RunZqctl({"--port", "1", "info", "--trace"});
  // With neither switch in force this run supplies the stdout that both traced runs must match
  // exactly, and its own stderr has to stay empty.
  const auto quiet = RunZqctl({"--port", "1", "info"});
  unsetenv("ZQ83K_COM1");
  for (const auto *r : {&byEnvironment, &byOption}) {
    ASSERT_EQ(r->exitCode, 0) << r->err;
    EXPECT_EQ(r->out, quiet.out) << "the trace went to stdout";
    const auto lines = zqtest::Lines(r->err);
    // five queries to reader 0: ID, version, serial number, model, parameters
    EXPECT_EQ(Count(lines, " [02 00 06 00 00 "), 5) << r->err;
    EXPECT_GE(Count(lines, " <02 00 "), 5) << r->err;
    // Equal counts mean that no stderr line lacks the port name, so a stray message without it
    // fails here.
    EXPECT_EQ(Count(lines, "COM1 ("), static_cast<int>(lines.size())) << "each line names the port";
  }
  EXPECT_EQ(quiet.err, "");
}

TEST(ZqctlUrl, AnyPlaceAndEveryCommandOverTcp) {
  SimProcess sim({"--pty", "--tcp", "0", "--id", "1,2", "--tags", "1234ABCD,DEADBEEF"});
  const std::string tcp = "tcp:127.0.0.1:" + std::to_string(sim.tcpPort());
  auto r = RunZqctl({"--url", "serial:" + sim.ptyPath() + "?baud=19200", "info", "--reader", "2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("reader ID:        2\n"), std::string::npos) << r.out;
  r = RunZqctl({"--url", tcp, "info", "--reader", "1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("model:            ZQ83k-R24\n"), std::string::npos) << r.out;
  r = RunZqctl({"--url", tcp, "search", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"count\":2"), std::string::npos) << r.out;
  r = RunZqctl({"--url", tcp, "set", "power", "9"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "reader 0: RF power set to 9\n");
}

TEST(ZqctlUrl, BadPlacesAreUsageErrors) {
  // The first row spells out its type because a nested braced list has none of its own; the
  // compiler takes the element type of the whole list from that row.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--url", "udp:127.0.0.1", "info"},
        {"--url", "com:0", "info"},
        {"--url", "com:1", "--baud", "9600", "info"},
        {"--url", "com:1", "--port", "1", "info"}}) {
    const auto r = RunZqctl(args);
    EXPECT_EQ(r.exitCode, 1) << args[1] << ": " << r.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("zqctl: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
}

TEST(ZqctlUrl, ARefusedConnectionExitsTwo) {
  // Relies on nothing listening on port 1 of the loopback address; the message must repeat this
  // URL in full, option included.
  const std::string where = "tcp:127.0.0.1:1?connect_timeout=500";
  const auto r = RunZqctl({"--url", where, "search"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.err.rfind("zqctl: " + where + " could not be opened: not connected", 0), 0u) << r.err;
}

} // namespace
