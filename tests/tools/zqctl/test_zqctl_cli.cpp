// zqctl without a reader: help, usage errors and ports that cannot be opened.
#include "json_line.h"
#include "pty_peer.h"
#include "tcp_peer.h"
#include "zqctl_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <sys/file.h>
#include <unistd.h>

namespace {

using zqtest::RunZqctl;
using Args = std::vector<std::string>;

// Joins the arguments with single spaces for failure messages and printed cases; nothing is
// quoted, so the result is for reading, not for running.
std::string Joined(const Args &args) {
  std::string s;
  for (const auto &a : args)
    s += (s.empty() ? "" : " ") + a;
  return s;
}

// ---- help -------------------------------------------------------------------

struct HelpCase {
  Args args;
  const char *heading; // first line of the expected text
};

// GoogleTest finds this through the argument's namespace and prints the case as its command line;
// without it a failure would show the raw bytes of the struct. The overloads further down do the
// same for their own types.
void PrintTo(const HelpCase &c, std::ostream *os) { *os << Joined(c.args); }

class ZqctlHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ZqctlHelp, PrintsTheRightTextAndSucceeds) {
  const auto &c = GetParam();
  const auto r = RunZqctl(c.args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 can match at the very start alone, so this tests for a prefix without
  // scanning the rest of the text; the other rfind checks in this file work the same way.
  EXPECT_EQ(r.out.rfind(c.heading, 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

// Either spelling, a --help option or the help command, leads to the text of the command named on
// the line, or to the general text when there is none. In the last group 'set power 999 --help'
// prints the set help although 999 is above the limit of 63, and '--bogus --help' has no command
// and falls back to the general text.
INSTANTIATE_TEST_SUITE_P(
    EveryLevel, ZqctlHelp,
    ::testing::Values(HelpCase{{"--help"}, "Usage: zqctl PORT COMMAND"},
                      HelpCase{{"-h"}, "Usage: zqctl PORT COMMAND"},
                      HelpCase{{"help"}, "Usage: zqctl PORT COMMAND"},
                      HelpCase{{"info", "--help"}, "Usage: zqctl PORT info"},
                      HelpCase{{"search", "-h"}, "Usage: zqctl PORT search"},
                      HelpCase{{"watch", "--help"}, "Usage: zqctl PORT watch"},
                      HelpCase{{"help", "watch"}, "Usage: zqctl PORT watch"},
                      HelpCase{{"set", "--help"}, "Usage: zqctl PORT set"},
                      HelpCase{{"buzzer", "--help"}, "Usage: zqctl PORT buzzer"},
                      HelpCase{{"led", "--help"}, "Usage: zqctl PORT led"},
                      // Help wins over anything else on the line, even mistakes.
                      HelpCase{{"--port", "1", "set", "power", "999", "--help"},
                               "Usage: zqctl PORT set"},
                      HelpCase{{"--bogus", "--help"}, "Usage: zqctl PORT COMMAND"},
                      HelpCase{{"--json=yes", "search", "-h"}, "Usage: zqctl PORT search"}));

// The two leading spaces and the digit are part of what is searched for, so renumbering a code or
// changing the layout of the list fails here, while a longer wording after the given words does
// not.
TEST(ZqctlHelpText, DocumentsEveryExitCode) {
  const auto r = RunZqctl({"--help"});
  for (const char *line : {"  0  success", "  1  usage error", "  2  the port could not be opened",
                           "  3  no reply", "  4  the reader refused",
                           "  5  the reader's reply was malformed", "  6  any other failure"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
}

TEST(ZqctlVersion, NamesItselfAndTheLibraryInterface) {
  const auto r = RunZqctl({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("zqctl ", 0), 0u) << r.out;
  // The interface number is written out, so this line has to change together with the number zqctl
  // reports.
  EXPECT_NE(r.out.find("library interface 4"), std::string::npos) << r.out;
}

// ---- usage errors -------------------------------------------------------------

struct UsageCase {
  Args args;
  const char *message; // the part after "zqctl: "
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << Joined(c.args); }

class ZqctlUsage : public ::testing::TestWithParam<UsageCase> {};

// Runs one wrong command line and expects exit code 1, an empty standard output, and on standard
// error the message plus a pointer to help. The message is compared as a prefix, so a case can
// give just the opening words, such as 'give only one of'.
TEST_P(ZqctlUsage, ExitsOneWithASentenceAndTouchesNoPort) {
  const auto &c = GetParam();
  const auto r = RunZqctl(c.args);
  EXPECT_EQ(r.exitCode, 1) << Joined(c.args) << "\n" << r.err;
  EXPECT_EQ(r.err.rfind(std::string("zqctl: ") + c.message, 0), 0u) << r.err;
  // The closing quote belongs to the pattern: the hint has to name a quoted command that ends in
  // --help.
  EXPECT_NE(r.err.find("--help'"), std::string::npos) << "points to help: " << r.err;
  EXPECT_EQ(r.out, "");
}

// --port 1 names /dev/ttyS0, which may not exist here: every case must fail
// on its arguments before any open is tried, or it would exit 2.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ZqctlUsage,
    ::testing::Values(
        UsageCase{{}, "no command given"},
        UsageCase{{"frobnicate"}, "unknown command 'frobnicate'"},
        // Asking for help on something zqctl does not have is a mistake too.
        UsageCase{{"help", "nosuch"}, "no help on 'nosuch': not a command"},
        UsageCase{{"frobnicate", "--help"}, "unknown command 'frobnicate'"},
        UsageCase{{"-h", "--port", "1", "frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{{"--port", "1", "info", "--bogus"}, "unknown option '--bogus'"},
        UsageCase{{"--port"}, "--port needs a value"},
        UsageCase{{"--port", "1", "--port", "2", "info"}, "--port is given twice"},
        UsageCase{{"--json=yes", "--port", "1", "info"}, "--json takes no value"},
        UsageCase{{"info"}, "no port given: use --port N, --device PATH or --net IP"},
        UsageCase{{"--port", "1", "--net", "10.0.0.1", "search"}, "give only one of"},
        UsageCase{{"--port", "0", "info"}, "--port: '0' is out of range (1 to 255)"},
        UsageCase{{"--port", "three", "info"}, "--port: 'three' is not a number"},
        UsageCase{{"--port", "1", "--baud", "0", "info"}, "--baud: '0' is out of range"},
        UsageCase{{"--net", "10.0.0", "search"}, "--net: '10.0.0' is not an IPv4 address"},
        UsageCase{{"--net", "10.0.0.256", "search"}, "--net: '10.0.0.256' is not an IPv4"},
        UsageCase{{"--net", "10.0.0.1", "info"}, "info works over a serial port only"},
        UsageCase{{"--net", "10.0.0.1", "set", "power", "3"}, "set works over a serial port only"},
        UsageCase{{"--net", "10.0.0.1", "search", "--reader", "2"}, "--reader applies to serial"},
        UsageCase{{"--port", "1", "--tcp-port", "7000", "search"},
                  "--tcp-port applies only with --net"},
        UsageCase{{"--port", "1", "info", "extra"}, "usage: zqctl info (takes no arguments)"},
        UsageCase{{"--port", "1", "info", "--reader", "65536"},
                  "--reader: '65536' is out of range"},
        UsageCase{{"--port", "1", "set", "power"},
                  "usage: zqctl set id|mode|power|interval|baud VALUE"},
        UsageCase{{"--port", "1", "set", "colour", "1"}, "cannot set 'colour'"},
        UsageCase{{"--port", "1", "set", "power", "64"},
                  "RF power: '64' is out of range (0 to 63)"},
        UsageCase{{"--port", "1", "set", "power", "-1"}, "RF power: '-1' is out of range"},
        UsageCase{{"--port", "1", "set", "mode", "fast"}, "work mode: 'fast' is not 0 (ascii)"},
        UsageCase{{"--port", "1", "set", "interval", "256"}, "reading interval: '256' is out of"},
        UsageCase{{"--port", "1", "set", "id", "0x10000"}, "reader ID: '0x10000' is out of range"},
        UsageCase{{"--port", "1", "set", "baud", "12345"}, "line rate: 12345 is not one of"},
        UsageCase{{"--port", "1", "set", "baud", "9600", "--reader", "3"},
                  "set baud always addresses reader 0"},
        UsageCase{{"--port", "1", "buzzer", "1", "2"}, "usage: zqctl buzzer B1 B2 B3"},
        UsageCase{{"--port", "1", "led", "1", "2", "3", "4", "256"}, "B5: '256' is out of range"},
        UsageCase{{"--port", "1", "watch", "--mode", "2"}, "--mode: '2' is out of range (0 to 1)"},
        UsageCase{{"--port", "1", "watch", "--count", "0"}, "--count: '0' is out of range"},
        UsageCase{{"--port", "1", "watch", "--duration", "0"}, "--duration: '0' is not a number"},
        UsageCase{{"--port", "1", "watch", "--duration", "soon"}, "--duration: 'soon' is not"},
        UsageCase{{"--port", "1", "watch", "--reader", "1"}, "--reader does not apply to 'watch'"},
        UsageCase{{"--port", "1", "search", "--changes"}, "--changes does not apply to 'search'"},
        UsageCase{{"--port", "1", "watch", "--changes=yes"}, "--changes takes no value"},
        UsageCase{{"--port", "1", "info", "--mode", "1"}, "--mode does not apply to 'info'"},
        UsageCase{{"--port", "1", "info", "--retries", "11"}, "--retries: '11' is out of range"},
        UsageCase{{"--port", "1", "search", "--retries", "2"},
                  "--retries does not apply to 'search'"},
        UsageCase{{"--port", "1", "search", "--format", "HEX"},
                  "--format: 'HEX' is not one of hex, hex-reversed, dec, dec-reversed"},
        UsageCase{{"--port", "1", "watch", "--format="}, "--format: '' is not one of"},
        UsageCase{{"--port", "1", "info", "--format", "hex"}, "--format does not apply to 'info'"},
        // Spellings of the same mistakes, each named as zqctl names it.
        UsageCase{{"--port", "1", "info", "--reader"}, "--reader needs a value"},
        UsageCase{{"--trace=1", "--port", "1", "info"}, "--trace takes no value"},
        UsageCase{{"--port", "1", "info", "--bogus=3"}, "unknown option '--bogus'"},
        UsageCase{{"--port=1", "info", "--reader=1", "--reader", "2"}, "--reader is given twice"},
        UsageCase{{"--mode", "1", "--port", "1", "info"}, "--mode does not apply to 'info'"},
        UsageCase{{"--port", "1", "set", "power", "-5"}, "RF power: '-5' is out of range"}));

// ---- ports that cannot be opened ---------------------------------------------

struct PortCase {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores alone
  // and must differ from the other cases of the suite.
  const char *name;
  Args args;
  const char *message;
};

void PrintTo(const PortCase &c, std::ostream *os) { *os << c.name; }

class ZqctlPortProblem : public ::testing::TestWithParam<PortCase> {};

// Compares standard error in full, line end included, unlike the usage cases above: a second line
// or a hint to use --help would fail here.
TEST_P(ZqctlPortProblem, ExitsTwoAndSaysWhy) {
  const auto &c = GetParam();
  const auto r = RunZqctl(c.args);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.err, std::string("zqctl: ") + c.message + "\n");
  EXPECT_EQ(r.out, "");
}

// The lambda names the tests after PortCase::name instead of an index, as in
// Serial/ZqctlPortProblem.ExitsTwoAndSaysWhy/MissingDevice. /dev/null exists, so it has to be
// refused for not being a terminal, a different reason from that of the two missing paths.
INSTANTIATE_TEST_SUITE_P(
    Serial, ZqctlPortProblem,
    ::testing::Values(PortCase{"MissingDevice",
                               {"--device", "/nonexistent", "info"},
                               "/nonexistent could not be opened: no such device"},
                      PortCase{"MissingDeviceForSearch",
                               {"--device", "/nonexistent/tty", "search"},
                               "/nonexistent/tty could not be opened: no such device"},
                      PortCase{"NotATerminal",
                               {"--device", "/dev/null", "watch", "--count", "1"},
                               "/dev/null could not be opened: not a serial port"}),
    [](const auto &info) { return std::string(info.param.name); });

// This can share its suite name with the parameterised tests because those are registered under
// the Serial/ prefix.
TEST(ZqctlPortProblem, ComNumberFollowsTheLibrarysNamingRule) {
  // The variable gives the path for port 7 and has to be in the environment before zqctl starts.
  // It is removed right after the run, so later tests in this program do not see it.
  setenv("ZQ83K_COM7", "/nonexistent/usb7", 1);
  const auto r = RunZqctl({"--port", "7", "info"});
  unsetenv("ZQ83K_COM7");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "zqctl: COM7 (/nonexistent/usb7) could not be opened: no such device\n");
}

TEST(ZqctlPortProblem, PortHeldByAnotherProgramIsBusy) {
  zqtest::PtyPeer line;
  // Held the way the library holds a port it has open.
  const int fd = open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock belongs to this one open of the device, so the separate open made by zqctl conflicts
  // with it. LOCK_NB makes the test fail at once, not hang, if somebody else has the lock already.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto r = RunZqctl({"--device", line.path(), "info"});
  // Closing releases the lock, so fd has to stay open until zqctl has finished.
  close(fd);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "zqctl: " + line.path() +
                       " could not be opened: device busy (another "
                       "program is using it)\n");
}

// The peer takes a port and gives it up when it is destroyed on return, after the number has been
// read, so a connection to that number should find no listener and be refused.
std::uint16_t PortNobodyListensOn() {
  const zqtest::TcpPeer peer; // bound, then closed again
  return peer.port();
}

struct NetCase {
  const char *name;
  // Just the words of the command: the address and port options are put in front by the test,
  // since the port is not known until it runs.
  Args command;
};

void PrintTo(const NetCase &c, std::ostream *os) { *os << c.name; }

class ZqctlNoConnection : public ::testing::TestWithParam<NetCase> {};

TEST_P(ZqctlNoConnection, ExitsTwoNamingTheRefusedConnection) {
  const std::string port = std::to_string(PortNobodyListensOn());
  Args args = {"--net", "127.0.0.1", "--tcp-port", port};
  args.insert(args.end(), GetParam().command.begin(), GetParam().command.end());
  const auto r = RunZqctl(args);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.err, "zqctl: connection to 127.0.0.1 port " + port + ": connection refused\n");
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Network, ZqctlNoConnection,
                         ::testing::Values(NetCase{"Search", {"search"}},
                                           NetCase{"Watch", {"watch", "--count", "1"}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
