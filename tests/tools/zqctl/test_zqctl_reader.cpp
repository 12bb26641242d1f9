// zqctl against readersim: every command end to end over a pseudo-terminal
// and loopback TCP, its JSON output, and the exit codes of a reader that
// does not answer, refuses or garbles.
#include "json_line.h"
#include "sim_process.h"
#include "zqctl_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using zqtest::JsonObject;
using zqtest::JsonScalar;
using zqtest::JsonValue;
using zqtest::RunZqctl;
using zqtest::SimProcess;
using Args = std::vector<std::string>;

// The same UIDs, in the same order, as the --tags value in SimArgs. The search test compares lists
// in order, so change both together.
const std::vector<std::string> kTags = {"1234ABCD", "DEADBEEF"};

// Two readers, 1 and 2, on one pseudo-terminal and one TCP port, with both tags in range. A test's
// own options go after the common ones.
Args SimArgs(Args extra) {
  Args args = {"--pty", "--tcp", "0", "--id", "1,2", "--tags", "1234ABCD,DEADBEEF", "--seed", "7"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Puts the options that choose the line in front of the command. The simulator must already be
// running, since the device path is asked of it.
Args Serial(const SimProcess &sim, Args command) {
  Args args = {"--device", sim.ptyPath()};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// The TCP counterpart of Serial. The port is read from the running simulator because SimArgs asks
// for port 0, which leaves the choice to the system.
Args Network(const SimProcess &sim, Args command) {
  Args args = {"--net", "127.0.0.1", "--tcp-port", std::to_string(sim.tcpPort())};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Demands exactly one line of output that parses as an object. On failure it records the error and
// returns an empty object, so the look-ups that follow report missing members instead of crashing.
// The ASSERT macros cannot be used here, as they return without a value.
JsonObject OneJsonLine(const zqtest::ZqctlResult &r) {
  const auto lines = zqtest::Lines(r.out);
  EXPECT_EQ(lines.size(), 1u) << r.out;
  if (lines.size() != 1) return {};
  const auto object = zqtest::ParseJsonLine(lines[0]);
  EXPECT_TRUE(object.has_value()) << "not JSON: " << lines[0];
  return object.value_or(JsonObject{});
}

// Accepts a member only if it was parsed as an integer: "5" in quotes fails just as a missing key
// does. The -1 merely lets the test go on after the failure is recorded.
long long Int(const JsonObject &o, const std::string &key) {
  const auto it = o.find(key);
  if (it == o.end() || !std::holds_alternative<long long>(it->second)) {
    ADD_FAILURE() << "no integer member " << key;
    return -1;
  }
  return std::get<long long>(it->second);
}

std::string Text(const JsonObject &o, const std::string &key) {
  const auto it = o.find(key);
  if (it == o.end() || !std::holds_alternative<std::string>(it->second)) {
    ADD_FAILURE() << "no string member " << key;
    return {};
  }
  return std::get<std::string>(it->second);
}

// The elements keep their parsed types, so a comparison tells the number 1 from the string "1" and
// also checks the order.
std::vector<JsonScalar> List(const JsonObject &o, const std::string &key) {
  const auto it = o.find(key);
  if (it == o.end() || !std::holds_alternative<std::vector<JsonScalar>>(it->second)) {
    ADD_FAILURE() << "no array member " << key;
    return {};
  }
  return std::get<std::vector<JsonScalar>>(it->second);
}

// ---- info -------------------------------------------------------------------

struct InfoCase {
  const char *reader; // --reader
  // The ID the reader reports, which differs from the address asked for when that is 0.
  long long id;
  const char *serial;
};

// googletest finds this overload by the argument's type and uses it to show the parameter in its
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const InfoCase &c, std::ostream *os) { *os << "--reader " << c.reader; }

class ZqctlInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ZqctlInfo, JsonCarriesIdentityAndDecodedParameters) {
  SimProcess sim(SimArgs({"--power", "17"}));
  const auto &c = GetParam();
  const auto r = RunZqctl(Serial(sim, {"info", "--json", "--reader", c.reader}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const JsonObject info = OneJsonLine(r);
  // The address asked for and the ID found are separate members: for --reader 0 the output holds
  // reader 0 and reader_id 1.
  EXPECT_EQ(Int(info, "reader"), std::stoll(c.reader));
  EXPECT_EQ(Int(info, "reader_id"), c.id);
  EXPECT_EQ(Int(info, "firmware"), 0x0102);
  EXPECT_EQ(Text(info, "serial"), c.serial);
  EXPECT_EQ(Text(info, "model"), "ZQ83k-R24");
  EXPECT_EQ(Int(info, "mode"), 2);
  EXPECT_EQ(Text(info, "mode_name"), "passive");
  EXPECT_EQ(Int(info, "interval"), 5);
  // Set through --power above, and visible again in the raw block: 17 is 0x11, its eighth byte. In
  // the text test below the power is 30 and the same byte reads 1E.
  EXPECT_EQ(Int(info, "power"), 17);
  // The raw block, stuffing-prone bytes (0x10, 0x03, 0x02) included.
  EXPECT_EQ(Text(info, "params"), "0201100300050211200055AA");
}

// Address 0 is answered by the first reader on the line.
INSTANTIATE_TEST_SUITE_P(ByAddress, ZqctlInfo,
                         ::testing::Values(InfoCase{"0", 1, "5A51832024000001"},
                                           InfoCase{"1", 1, "5A51832024000001"},
                                           InfoCase{"2", 2, "5A51832024000002"}),
                         [](const auto &info) {
                           // googletest allows only letters, digits and underscores in these
                           // names, so the address gets a word in front: "0" becomes Reader0.
                           return "Reader" + std::string(info.param.reader);
                         });

TEST(ZqctlInfoText, ReadsAsLabelledLines) {
  SimProcess sim(SimArgs({}));
  const auto r = RunZqctl(Serial(sim, {"info", "--reader", "2"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Looks for each line anywhere in the output, so neither the order of the lines nor extra ones
  // are checked. The spacing after the labels and the line ends are.
  for (const char *line :
       {"reader ID:        2\n", "firmware version: 258 (0x0102)\n",
        "serial number:    5A51832024000002\n", "model:            ZQ83k-R24\n",
        "work mode:        2 (passive)\n", "reading interval: 5\n", "RF power:         30\n",
        "parameter block:  02 01 10 03 00 05 02 1E 20 00 55 AA\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing '" << line << "' in\n" << r.out;
  }
}

// ---- search -----------------------------------------------------------------

struct SearchCase {
  const char *name;
  bool network;
  // Appended after "search --json"; empty means that zqctl picks the reader itself.
  Args options;
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class ZqctlSearch : public ::testing::TestWithParam<SearchCase> {};

// The same result is expected whichever way the reader is reached; a network search must in
// addition name the host and port it used.
TEST_P(ZqctlSearch, ListsTheTagsInRange) {
  SimProcess sim(SimArgs({}));
  const auto &c = GetParam();
  Args command = {"search", "--json"};
  command.insert(command.end(), c.options.begin(), c.options.end());
  const auto r = RunZqctl(c.network ? Network(sim, command) : Serial(sim, command));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonObject found = OneJsonLine(r);
  EXPECT_EQ(Int(found, "count"), 2);
  // A list comparison, so the UIDs must come in the order the simulator was given them, without
  // repeats.
  EXPECT_EQ(List(found, "tags"), (std::vector<JsonScalar>{kTags[0], kTags[1]}));
  if (c.network) {
    EXPECT_EQ(Text(found, "host"), "127.0.0.1");
    EXPECT_EQ(Int(found, "tcp_port"), sim.tcpPort());
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, ZqctlSearch,
                         ::testing::Values(SearchCase{"SerialDefaultReader", false, {}},
                                           SearchCase{"SerialReader2", false, {"--reader", "2"}},
                                           SearchCase{"Network", true, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Compares the whole output, header included. With no --reader a search goes to address 1, while
// info and set without it go to address 0.
TEST(ZqctlSearchText, PrintsOneUidPerLine) {
  SimProcess sim(SimArgs({}));
  const auto r = RunZqctl(Serial(sim, {"search"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "reader address: 1\ntags:           2\nUIDs:\n  1234ABCD\n  DEADBEEF\n");
}

// ---- watch ------------------------------------------------------------------

struct WatchCase {
  const char *name;
  // Given both to the simulator, which then pushes that stream, and to watch, which has to parse
  // it: 1 is framed, 0 is ASCII.
  const char *mode;
  bool network;
};

void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.name; }

class ZqctlWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(ZqctlWatch, StopsAfterExactlyCountReadsAndSummarises) {
  const auto &c = GetParam();
  SimProcess sim(SimArgs({"--mode", c.mode, "--interval-ms", "50"}));
  // --duration only keeps a broken run from hanging the test.
  const Args command = {"watch", "--mode", c.mode, "--count", "5", "--duration", "15", "--json"};
  const auto r = RunZqctl(c.network ? Network(sim, command) : Serial(sim, command));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = zqtest::Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // Five reads of two tags must repeat some UID; the set drops the repeats, so that what remains
  // can be checked against the tags in range.
  std::set<std::string> seen;
  for (const auto &line : lines) {
    const auto read = zqtest::ParseJsonLine(line);
    ASSERT_TRUE(read.has_value()) << line;
    // Both readers push on the serial line; over TCP only the first.
    const long long reader = Int(*read, "reader");
    EXPECT_TRUE(reader == 1 || (reader == 2 && !c.network)) << line;
    seen.insert(Text(*read, "uid"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{kTags[0], kTags[1]}));
  // Tags are counted by UID alone: on the serial line both readers report the same two, and the
  // summary still says 2. The exact match also rules out any other message on stderr.
  EXPECT_EQ(r.err, "5 reads, 2 distinct tags, 0 errors\n");
}

INSTANTIATE_TEST_SUITE_P(BothStreams, ZqctlWatch,
                         ::testing::Values(WatchCase{"FramedSerial", "1", false},
                                           WatchCase{"AsciiSerial", "0", false},
                                           WatchCase{"FramedNetwork", "1", true},
                                           WatchCase{"AsciiNetwork", "0", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZqctlWatchEnd, CtrlCEndsWithSummaryAndSuccess) {
  SimProcess sim(SimArgs({"--mode", "1", "--interval-ms", "50"}));
  zqtest::ZqctlRun run;
  run.args = Serial(sim, {"watch"});
  // Long enough for many pushes at 50 ms. There is neither --count nor --duration, so the
  // interrupt is what ends this watch.
  run.interruptAfter = std::chrono::milliseconds(1500);
  const auto r = RunZqctl(run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto reads = zqtest::Lines(r.out);
  // Without this check the loop below would pass on empty output, having nothing to look at.
  ASSERT_FALSE(reads.empty());
  const std::set<std::string> possible = {"reader 1: 1234ABCD", "reader 1: DEADBEEF",
                                          "reader 2: 1234ABCD", "reader 2: DEADBEEF"};
  for (const auto &line : reads)
    EXPECT_TRUE(possible.count(line)) << line;
  // How many reads fit in before the interrupt varies, so the expected number is taken from
  // stdout: one printed line for each read counted.
  EXPECT_EQ(r.err, std::to_string(reads.size()) + " reads, 2 distinct tags, 0 errors\n");
}

// Two runs against the same silent line, differing in --count. Running out of time before the
// wanted 3 reads gives exit code 3 and a second stderr line; with --duration alone, the end of the
// time is the normal end.
TEST(ZqctlWatchEnd, DurationWithoutReadsIsAnErrorOnlyWhenACountWasWanted) {
  SimProcess sim(SimArgs({})); // passive: pushes nothing
  const auto counted = RunZqctl(Serial(sim, {"watch", "--count", "3", "--duration", "0.3"}));
  EXPECT_EQ(counted.exitCode, 3);
  EXPECT_EQ(counted.err, "0 reads, 0 distinct tags, 0 errors\n"
                         "zqctl: watch for 3 reads: only 0 within 300 ms\n");
  const auto timed = RunZqctl(Serial(sim, {"watch", "--duration", "0.3"}));
  EXPECT_EQ(timed.exitCode, 0);
  EXPECT_EQ(timed.err, "0 reads, 0 distinct tags, 0 errors\n");
}

TEST(ZqctlWatchEnd, FramedReportsFailingTheirCheckCountAsErrors) {
  // Rate 1 damages the check byte of every report, so not a single read may come through.
  SimProcess sim(SimArgs({"--mode", "1", "--interval-ms", "50", "--fault-bcc", "1"}));
  const auto r = RunZqctl(Serial(sim, {"watch", "--duration", "0.6"}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("0 reads, 0 distinct tags, ", 0), 0u) << r.err;
  // The number of errors depends on timing, so the test only excludes zero. The leading space
  // matters: "10 errors" does not contain " 0 errors".
  EXPECT_EQ(r.err.find(" 0 errors"), std::string::npos) << r.err;
}

// --changes: what a person watching wants, the tags that come and go, not
// the same tags every interval. readersim's tags file moves them.
TEST(ZqctlWatchChanges, PrintsArrivalsAndDeparturesInsteadOfEveryRead) {
  namespace fs = std::filesystem;
  // The process ID keeps test processes that run at the same time from writing to each other's
  // file.
  const fs::path file = fs::temp_directory_path() / ("zqctl-tags-" + std::to_string(getpid()));
  std::ofstream(file) << "1234ABCD\nDEADBEEF\n";
  // Does not use SimArgs: here the tags come from the file, and a single reader pushes, so each
  // change is printed once and not once per reader.
  SimProcess sim({"--pty", "--mode", "1", "--interval-ms", "100", "--tags-file", file.string()});
  std::thread mover([&file] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Written under another name and then renamed over the old file, so the simulator finds either
    // the old list or the new one, never half of one. The temporary stream closes at the end of
    // this statement, which puts the text in the file before the rename.
    std::ofstream(file.string() + ".new") << "DEADBEEF\n0A1B2C3D\n";
    fs::rename(file.string() + ".new", file);
  });
  // The list changes at 1.5 s, which leaves about 3 s for the new tag to be seen and for the
  // missing one to be given up after its 1 s of silence.
  const auto r = RunZqctl(Serial(sim, {"watch", "--changes", "--duration", "4.5"}));
  // Has to come before the first ASSERT: that macro returns from the test, and destroying a thread
  // that was not joined ends the whole program.
  mover.join();
  fs::remove(file);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = zqtest::Lines(r.out);
  // DEADBEEF is in both lists and so gives just its arrival. The four lines are two arrivals at
  // the start, one arrival after the change and one departure.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // Either tag may be reported first, so the opening pair is compared as a set.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 2),
            (std::set<std::string>{"reader 1: 1234ABCD arrived", "reader 1: DEADBEEF arrived"}))
      << r.out;
  // The new tag is reported as soon as it is read, but the old one only after its silence has
  // lasted long enough, so this order is fixed.
  EXPECT_EQ(lines[2], "reader 1: 0A1B2C3D arrived") << r.out;
  // Three periods of 100 ms are less than the 1 s a tag is given at least.
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(R"(reader 1: 1234ABCD left \(not heard for 1(\.\d)? s\))")))
      << r.out;
  // The summary still counts reads, not changes, and their number depends on timing. The distinct
  // tags are the two from the start plus 0A1B2C3D.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(\d+ reads, 3 distinct tags, 0 errors\n)")))
      << r.err;
}

TEST(ZqctlWatchChanges, JsonSaysWhichChange) {
  SimProcess sim(SimArgs({"--mode", "1", "--interval-ms", "50"}));
  // Shorter than the 1 s of silence a departure needs, so that no line may say anything but
  // "arrived".
  const auto r = RunZqctl(Serial(sim, {"watch", "--changes", "--duration", "0.6", "--json"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Arrivals are kept per reader and tag: two readers that both hear two tags make four pairs,
  // where the UID alone would give two.
  std::set<std::pair<long long, std::string>> arrived;
  for (const auto &line : zqtest::Lines(r.out)) {
    const auto change = zqtest::ParseJsonLine(line);
    ASSERT_TRUE(change.has_value()) << line;
    EXPECT_EQ(Text(*change, "change"), "arrived") << line;
    arrived.insert({Int(*change, "reader"), Text(*change, "uid")});
  }
  EXPECT_EQ(arrived, (std::set<std::pair<long long, std::string>>{
                         {1, kTags[0]}, {1, kTags[1]}, {2, kTags[0]}, {2, kTags[1]}}))
      << r.out;
}

// ---- UID formats --------------------------------------------------------------

// Tagscope's four formats on the same UIDs; the UIDs as read come first.
const std::vector<std::string> kFormatTags = {"00000001", "80000000", "FFFFFFFF", "0A1B2C3D"};

struct FormatCase {
  // Also the source of the test's name, and shown in the heading of the text output.
  const char *name;                 // --format's value
  const char *tagscope;             // what Tagscope's menu calls it
  // In the same order as kFormatTags; the watch part below finds the expected text by that
  // position.
  std::vector<std::string> display; // kFormatTags as Tagscope shows them
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class ZqctlUidFormat : public ::testing::TestWithParam<FormatCase> {};

// Checks one format in three outputs: the text search, the JSON search, and a JSON watch of both
// active streams. In JSON the UID as read stays in its usual member and the converted one is added
// beside it.
TEST_P(ZqctlUidFormat, ShowsWhatTagscopeShowsAndKeepsTheUidAsRead) {
  const auto &c = GetParam();
  SCOPED_TRACE(std::string("Tagscope's ") + c.tagscope);
  const Args tags = {"--pty", "--tags", "00000001,80000000,FFFFFFFF,0A1B2C3D", "--interval-ms",
                     "50"};
  const SimProcess sim(tags);

  const auto text = RunZqctl(Serial(sim, {"search", "--format", c.name}));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  std::string listed;
  for (const auto &uid : c.display)
    listed += "  " + uid + "\n";
  // With --format the heading names the format, as in "UIDs (dec):", where the plain search prints
  // "UIDs:".
  EXPECT_EQ(text.out,
            "reader address: 1\ntags:           4\nUIDs (" + std::string(c.name) + "):\n" + listed);

  const auto json = RunZqctl(Serial(sim, {"search", "--format", c.name, "--json"}));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const JsonObject found = OneJsonLine(json);
  EXPECT_EQ(List(found, "tags"), std::vector<JsonScalar>(kFormatTags.begin(), kFormatTags.end()))
      << "consumers of the plain output see no change";
  EXPECT_EQ(Text(found, "format"), c.name);
  EXPECT_EQ(List(found, "formatted"), std::vector<JsonScalar>(c.display.begin(), c.display.end()));

  // Both active streams: framed reports carry bytes, ASCII records text.
  for (const char *mode : {"1", "0"}) {
    SCOPED_TRACE(std::string("watch --mode ") + mode);
    // Works on a copy, so that the second pass does not inherit the first one's --mode.
    Args pushing = tags;
    pushing.insert(pushing.end(), {"--mode", mode});
    const SimProcess active(pushing);
    const auto watched =
        RunZqctl(Serial(active, {"watch", "--mode", mode, "--count", "8", "--duration", "15",
                                 "--format", c.name, "--json"}));
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    const auto lines = zqtest::Lines(watched.out);
    ASSERT_EQ(lines.size(), 8u) << watched.out;
    for (const auto &line : lines) {
      const auto read = zqtest::ParseJsonLine(line);
      ASSERT_TRUE(read.has_value()) << line;
      const auto at = std::find(kFormatTags.begin(), kFormatTags.end(), Text(*read, "uid"));
      // Has to stop the test here: for an unknown UID the position would be one past the last
      // expected text, and the next check would read beyond the list.
      ASSERT_NE(at, kFormatTags.end()) << line;
      // For example, 0A1B2C3D is at position 3. In the dec case that selects 1026300682, which is
      // 0x3D2C1B0A, the four bytes taken last first.
      EXPECT_EQ(Text(*read, "formatted"),
                c.display[static_cast<std::size_t>(at - kFormatTags.begin())])
          << line;
      EXPECT_EQ(Text(*read, "format"), c.name);
    }
  }
}

// The worked values of Tagscope's list: the "正序" (forward) formats show the
// bytes last first, the "倒序" (reverse) formats in the order read.
INSTANTIATE_TEST_SUITE_P(
    Tagscope, ZqctlUidFormat,
    ::testing::Values(
        FormatCase{"hex", "HEX正序", {"01000000", "00000080", "FFFFFFFF", "3D2C1B0A"}},
        FormatCase{"hex-reversed", "HEX倒序", {"00000001", "80000000", "FFFFFFFF", "0A1B2C3D"}},
        FormatCase{"dec", "DEC正序", {"0016777216", "0000000128", "4294967295", "1026300682"}},
        FormatCase{
            "dec-reversed", "DEC倒序", {"0000000001", "2147483648", "4294967295", "0169552957"}}),
    [](const auto &info) {
      std::string name = info.param.name;
      // Hyphens are not allowed in googletest names, so dec-reversed becomes decreversed.
      std::erase(name, '-');
      return name;
    });

TEST(ZqctlUidFormatText, WatchPrintsTheChosenFormat) {
  SimProcess sim({"--pty", "--tags", "0A1B2C3D", "--mode", "1", "--interval-ms", "50"});
  // Two reads of the same tag give two equal lines but one distinct tag in the summary. The text
  // output shows the converted UID alone, not the one read.
  const auto r =
      RunZqctl(Serial(sim, {"watch", "--count", "2", "--duration", "15", "--format", "dec"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "reader 1: 1026300682\nreader 1: 1026300682\n");
  EXPECT_EQ(r.err, "2 reads, 1 distinct tags, 0 errors\n");
}

// ---- set and the signalling commands ---------------------------------------

struct SetCase {
  const char *name;
  // Added to SimArgs, to start from another mode or to slow the pushing down.
  Args simOptions;
  const char *setting;
  // Passed on as typed, so hexadecimal is covered too: 0x3F must come back as 63.
  const char *value;
  const char *infoKey;  // where info shows it
  long long expected;   // as info shows it, and as set reports it
  const char *sentence; // set's human output
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class ZqctlSet : public ::testing::TestWithParam<SetCase> {};

// Needs the same simulator for both commands: set changes a reader, and a second zqctl run then
// has to read the new value back from it.
TEST_P(ZqctlSet, InfoShowsTheNewValueAfterwards) {
  const auto &c = GetParam();
  SimProcess sim(SimArgs(c.simOptions));
  const auto text = RunZqctl(Serial(sim, {"set", c.setting, c.value}));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, std::string(c.sentence) + "\n");

  // Once its ID is changed to 7 the reader is asked for at that address, which shows that it
  // answers there. The other settings use address 0, the one set went to.
  const std::string reader = std::string(c.setting) == "id" ? c.value : "0";
  const auto info = RunZqctl(Serial(sim, {"info", "--json", "--reader", reader}));
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(Int(OneJsonLine(info), c.infoKey), c.expected);
}

// Readers that are switched to an active mode push slowly here, so that the
// following info is not answered by a pushed report.
INSTANTIATE_TEST_SUITE_P(
    RoundTrips, ZqctlSet,
    ::testing::Values(
        SetCase{"Power", {}, "power", "20", "power", 20, "reader 0: RF power set to 20"},
        SetCase{"PowerHex", {}, "power", "0x3F", "power", 63, "reader 0: RF power set to 63"},
        SetCase{
            "Interval", {}, "interval", "9", "interval", 9, "reader 0: reading interval set to 9"},
        SetCase{"ModeByName",
                {"--interval", "250"},
                "mode",
                "protocol",
                "mode",
                1,
                "reader 0: work mode set to 1 (protocol active)"},
        SetCase{"ModeToPassive",
                {"--mode", "0", "--interval", "250"},
                "mode",
                "2",
                "mode",
                2,
                "reader 0: work mode set to 2 (passive)"},
        SetCase{"Id", {}, "id", "7", "reader_id", 7, "reader 0: reader ID set to 7"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZqctlSetJson, ReportsSettingAndValue) {
  SimProcess sim(SimArgs({}));
  // Only the answer to set is checked here, as no info follows. The value is reported as the rate
  // itself, 57600.
  const auto r = RunZqctl(Serial(sim, {"set", "baud", "57600", "--json"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonObject done = OneJsonLine(r);
  EXPECT_EQ(Int(done, "reader"), 0);
  EXPECT_EQ(Text(done, "setting"), "baud");
  EXPECT_EQ(Int(done, "value"), 57600);
}

struct SignalCase {
  Args command;
  const char *sentence;
  // The arguments as numbers in the JSON output. The literals are long long, the type in which the
  // parser holds integers.
  std::vector<JsonScalar> bytes;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.sentence; }

class ZqctlSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ZqctlSignal, AcceptedInTextAndJson) {
  const auto &c = GetParam();
  SimProcess sim(SimArgs({}));
  const auto text = RunZqctl(Serial(sim, c.command));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The sentence repeats the arguments in decimal whatever their form on the command line: 0x10 is
  // shown as 16.
  EXPECT_EQ(text.out, std::string(c.sentence) + "\n");
  // The parameter is constant and shared, so --json goes onto a copy. The command is sent a second
  // time, to the same simulator.
  Args json = c.command;
  json.push_back("--json");
  const auto r = RunZqctl(Serial(sim, json));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(List(OneJsonLine(r), "bytes"), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(BuzzerAndLed, ZqctlSignal,
                         ::testing::Values(SignalCase{{"buzzer", "1", "2", "3", "--reader", "2"},
                                                      "reader 2: buzzer 1 2 3 accepted",
                                                      {1LL, 2LL, 3LL}},
                                           SignalCase{{"led", "1", "0", "255", "0x10", "3"},
                                                      "reader 0: led 1 0 255 16 3 accepted",
                                                      {1LL, 0LL, 255LL, 16LL, 3LL}}),
                         [](const auto &info) { return std::string(info.param.command[0]); });

// ---- a reader that does not answer, refuses or garbles -----------------------

struct FailureCase {
  const char *name;
  // Followed by "1" on the simulator's command line, so the fault hits without fail and the
  // outcome does not depend on chance.
  const char *fault; // readersim option, at rate 1
  bool network;
  Args command;
  int exitCode;
  // The word PORT stands for the TCP port, which is not known until the simulator runs.
  const char *message; // stderr without "zqctl: " and the line end
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ZqctlFailure : public ::testing::TestWithParam<FailureCase> {};

// Compares stderr in full: the sentence must name the operation, the reader or host it was
// addressed to, and the cause, with nothing before or after it.
TEST_P(ZqctlFailure, ExitCodeAndSentenceNameTheCause) {
  const auto &c = GetParam();
  SimProcess sim(SimArgs({c.fault, "1"}));
  const auto r = RunZqctl(c.network ? Network(sim, c.command) : Serial(sim, c.command));
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  std::string message = c.message;
  // Fills in the real port; a message without the word is left as it is.
  if (const auto at = message.find("PORT"); at != std::string::npos) {
    message.replace(at, 4, std::to_string(sim.tcpPort()));
  }
  EXPECT_EQ(r.err, "zqctl: " + message + "\n");
  // A failed command must leave stdout empty, so that a script reading it never takes part of a
  // result for a whole one.
  EXPECT_EQ(r.out, "");
}

// The exit code follows the cause and not the command: 3 for no reply, 4 for a refusal, 5 for a
// malformed reply. The waiting time does depend on the command, 50 ms for a query and 7.5 s for a
// search. A refused info names the serial number query, because the ID and version queries before
// it still succeed; a silent or garbled one already fails at the ID.
INSTANTIATE_TEST_SUITE_P(
    Faults, ZqctlFailure,
    ::testing::Values(FailureCase{"SilentInfo",
                                  "--fault-drop",
                                  false,
                                  {"info"},
                                  3,
                                  "reader ID query to reader 0: no reply within 50 ms"},
                      FailureCase{"SilentSet",
                                  "--fault-drop",
                                  false,
                                  {"set", "power", "5", "--reader", "2"},
                                  3,
                                  "RF power change on reader 2: no reply within 50 ms"},
                      FailureCase{"SilentLed",
                                  "--fault-drop",
                                  false,
                                  {"led", "1", "2", "3", "4", "5"},
                                  3,
                                  "led command to reader 0: no reply within 50 ms"},
                      FailureCase{"SilentSearch",
                                  "--fault-drop",
                                  false,
                                  {"search"},
                                  3,
                                  "tag search on reader 1: no reply within 7.5 s"},
                      FailureCase{"RefusedInfo",
                                  "--fault-refuse",
                                  false,
                                  {"info"},
                                  4,
                                  "serial number query to reader 0: the reader refused"},
                      FailureCase{"RefusedSet",
                                  "--fault-refuse",
                                  false,
                                  {"set", "interval", "3"},
                                  4,
                                  "reading interval change on reader 0: the reader refused"},
                      FailureCase{"RefusedBaud",
                                  "--fault-refuse",
                                  false,
                                  {"set", "baud", "9600"},
                                  4,
                                  "line rate change on reader 0: the reader refused (status 1)"},
                      FailureCase{"RefusedSearch",
                                  "--fault-refuse",
                                  false,
                                  {"search"},
                                  4,
                                  "tag search on reader 1: the reader refused"},
                      FailureCase{"RefusedNetworkSearch",
                                  "--fault-refuse",
                                  true,
                                  {"search"},
                                  4,
                                  "tag search at 127.0.0.1 port PORT: the reader refused"},
                      FailureCase{"GarbledInfo",
                                  "--fault-bcc",
                                  false,
                                  {"info"},
                                  5,
                                  "reader ID query to reader 0: the reply was malformed"},
                      FailureCase{"GarbledSearch",
                                  "--fault-bcc",
                                  false,
                                  {"search"},
                                  5,
                                  "tag search on reader 1: the reply was malformed"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
