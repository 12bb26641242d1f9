// readersim as a process: its start, its end, its options, its TCP side and
// the tags it reports.
#include "Untfunction.h"
#include "pty_peer.h"
#include "sim_process.h"
#include "sim_wire.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using namespace simtest;
using zqtest::Hex;
using zqtest::SimProcess;
namespace fs = std::filesystem;

namespace {

// The process ID keeps test processes that run at the same time from using each other's files.
fs::path TempPath(const std::string &name) {
  return fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
}

// Returns the UIDs of one search, 4 bytes a tag. A missing or rejected reply gives an empty
// result, so callers compare sizes or contents to notice it.
Bytes SearchReply(const SimWire &wire) {
  wire.write(Request(0xCF, 1));
  const auto p = Parse(wire.readFrame());
  return p ? p->data : Bytes{};
}

class SimEndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(SimEndingSignal, RemovesTheLinkAndExitsCleanly) {
  const fs::path link = TempPath("readersim-link");
  SimProcess sim({"--link", link.string()});
  EXPECT_EQ(sim.linkPath(), link.string());
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), sim.ptyPath());
  {
    // The line is opened through the link and not the pty path, and its scope ends before the
    // signal is sent.
    const SimWire line = SimWire::Terminal(link.string());
    EXPECT_EQ(SearchReply(line).size(), 20u) << "the link names a working line";
  }
  kill(sim.pid(), GetParam());
  const int status = sim.stop();
  // The status has the form that wait gives: an end by the signal itself would fail WIFEXITED, so
  // readersim must catch the signal and exit with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // symlink_status looks at the link itself. Plain exists would follow it and report false for a
  // leftover link whose pty is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(Readersim, SimEndingSignal, ::testing::Values(SIGTERM, SIGINT));

// What may already stand at the --link path. Only a symlink (most likely one
// left by a run that was killed) is replaced; anything else is a user's.
enum class AtLinkPath { RegularFile, Directory, DanglingLink, LinkToAFile };

std::string Describe(AtLinkPath what) {
  switch (what) {
  case AtLinkPath::RegularFile: return "RegularFile";
  case AtLinkPath::Directory: return "Directory";
  case AtLinkPath::DanglingLink: return "DanglingLink";
  case AtLinkPath::LinkToAFile: return "LinkToAFile";
  }
  return "?";
}

void PrintTo(AtLinkPath what, std::ostream *os) { *os << Describe(what); }

class SimLinkPath : public ::testing::TestWithParam<AtLinkPath> {
protected:
  void TearDown() override {
    // Copes with each kind the test creates: a directory goes with its contents, while a symlink
    // is removed without touching its target.
    fs::remove_all(link_);
    fs::remove(file_);
  }
  const fs::path link_ = TempPath("readersim-taken");
  const fs::path file_ = TempPath("readersim-users-file");
};

TEST_P(SimLinkPath, OnlyASymlinkIsReplaced) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // it is copied or linked to.
  std::ofstream(file_) << "the user's data\n";
  const AtLinkPath what = GetParam();
  switch (what) {
  case AtLinkPath::RegularFile: fs::copy_file(file_, link_); break;
  case AtLinkPath::Directory: fs::create_directory(link_); break;
  case AtLinkPath::DanglingLink: fs::create_symlink("/dev/pts/does-not-exist", link_); break;
  case AtLinkPath::LinkToAFile: fs::create_symlink(file_, link_); break;
  }
  const bool replaceable = what == AtLinkPath::DanglingLink || what == AtLinkPath::LinkToAFile;

  if (replaceable) {
    {
      // This inner scope ends the simulator, so that the check after it sees what is left at exit.
      SimProcess sim({"--link", link_.string()});
      ASSERT_TRUE(fs::is_symlink(link_));
      EXPECT_EQ(fs::read_symlink(link_).string(), sim.ptyPath());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_))) << "removed at exit";
  } else {
    try {
      SimProcess sim({"--link", link_.string()});
      // Reached only if the constructor did not throw, that is, if readersim started although the
      // path was taken.
      FAIL() << "started over " << Describe(what);
    } catch (const std::runtime_error &e) {
      // The text shows that the refusal came from the occupied path and not from some other
      // failure to start.
      EXPECT_NE(std::string(e.what()).find("not replacing it"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::is_symlink(link_));
    if (what == AtLinkPath::Directory) {
      EXPECT_TRUE(fs::is_directory(link_));
    }
    if (what == AtLinkPath::RegularFile) {
      std::ifstream in(link_);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's data\n");
    }
  }
  // Checked in all four cases. In the one with a link to this file, it shows that the link was
  // replaced and not written through.
  std::ifstream in(file_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's data\n")
      << "a file a link pointed to is never touched";
}

INSTANTIATE_TEST_SUITE_P(Readersim, SimLinkPath,
                         ::testing::Values(AtLinkPath::RegularFile, AtLinkPath::Directory,
                                           AtLinkPath::DanglingLink, AtLinkPath::LinkToAFile),
                         [](const auto &info) { return Describe(info.param); });

TEST(SimLinkPathAtExit, ALinkSomeoneRepointedIsLeftAlone) {
  const fs::path link = TempPath("readersim-repointed");
  {
    SimProcess sim({"--link", link.string()});
    // While readersim runs, its link is replaced by one to another target. At exit it must remove
    // only a link that still leads to its own pty, so this one has to stay.
    fs::remove(link);
    fs::create_symlink("/dev/null", link);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  fs::remove(link);
}

struct BadArgs {
  const char *name;
  std::vector<std::string> args;
  // A part of the error text that must appear, so that a refusal for another reason does not pass.
  const char *complaint;
};

// Mode 3, power 64 and ID 65536 are each just past the largest value allowed. Other cases pair
// options that exclude each other, such as a random population with a list of tags.
const BadArgs kBadArgs[] = {
    {"ModeOutOfRange", {"--mode", "3"}, "--mode"},
    {"PowerOutOfRange", {"--power", "64"}, "--power"},
    {"ShortUid", {"--tags", "1234ABC"}, "--tags"},
    {"RateAboveOne", {"--fault-drop", "1.5"}, "--fault-drop"},
    {"IdTooLarge", {"--id", "1,65536"}, "--id"},
    {"PortTooLarge", {"--tcp", "70000"}, "--tcp"},
    {"NotAnAddress", {"--tcp", "localhost:0"}, "IPv4"},
    {"RandomWithTags", {"--random", "3", "--tags", "00000001"}, "--random"},
    {"Unknown", {"--colour"}, "--colour"},
    {"MissingValue", {"--id"}, "--id"},
    {"MissingTagsFile", {"--tags-file", "/nonexistent/tags"}, "/nonexistent/tags"},
    {"CountFromWithTags", {"--count-from", "00000001", "--tags", "00000002"}, "--count-from"},
    {"CountFromNotAUid", {"--count-from", "12"}, "--count-from"},
    {"CountFromWithOwnTags", {"--count-from", "00000001", "--own-tags"}, "--own-tags"},
    {"OwnTagsWithValue", {"--own-tags=yes"}, "--own-tags takes no value"},
    {"PushLogUnwritable", {"--push-log", "/nonexistent/pushes"}, "/nonexistent/pushes"},
    {"FlagWithValue", {"--pty=yes"}, "--pty takes no value"},
    {"ValueAfterEquals", {"--mode=7"}, "bad value for --mode: '7'"},
    {"StrayWord", {"extra"}, "unexpected argument extra"},
};

void PrintTo(const BadArgs &b, std::ostream *os) { *os << b.name; }

class SimOptions : public ::testing::TestWithParam<BadArgs> {};

TEST_P(SimOptions, AreRefusedWithTheReason) {
  try {
    // The constructor throws when readersim does not start, with the process's complaint in the
    // exception's text.
    SimProcess sim(GetParam().args);
    FAIL() << "started";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().complaint), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Readersim, SimOptions, ::testing::ValuesIn(kBadArgs),
                         [](const auto &info) { return std::string(info.param.name); });

// --help is made from the options themselves: each must be listed.
TEST(SimHelp, ListsEveryOptionAndSucceeds) {
  FILE *pipe = popen((std::string(ZQ_READERSIM_PATH) + " --help").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[4096];
  // The loop ends at the first read of 0 bytes, after the program has closed its output.
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
    text.append(chunk, n);
  // Zero here means that the program ended normally with exit code 0.
  EXPECT_EQ(pclose(pipe), 0);
  // The added space keeps a longer name from standing in for a shorter one: "--tags-file" does not
  // contain "--tags ", nor does "--interval-ms" contain "--interval ". An option that is added
  // later must be entered in this list to be checked.
  for (const char *option :
       {"--pty",        "--link",         "--tcp",         "--id",          "--mode",
        "--interval",   "--interval-ms",  "--power",       "--tags",        "--tags-file",
        "--random",     "--churn",        "--seed",        "--count-from",  "--own-tags",
        "--fault-bcc",  "--fault-refuse", "--fault-split", "--fault-delay", "--fault-garbage",
        "--fault-drop", "--fault-close",  "--push-log",    "--verbose",     "--exit-on-stdin-eof",
        "--help",       "--version"})
    EXPECT_NE(text.find(std::string(option) + " "), std::string::npos) << option << "\n" << text;
  EXPECT_NE(text.find("'ready'"), std::string::npos) << text;
}

TEST(SimTcp, TheFirstReaderAnswersWhateverTheAddress) {
  // Port 0 lets the system choose a free one, and tcpPort gives the port it chose, so tests
  // running side by side do not collide.
  SimProcess sim({"--tcp", "127.0.0.1:0", "--id", "9,4"});
  EXPECT_TRUE(sim.ptyPath().empty()) << "no pty unless asked for";
  ASSERT_NE(sim.tcpPort(), 0);
  const SimWire tcp = SimWire::Tcp(sim.tcpPort());
  // Address 1 belongs to nobody, 4 to the second reader and 0x4444 to nobody again. All must be
  // answered by reader 9, unlike on the serial line, where an unknown address gets silence.
  for (const std::uint16_t address : {1, 4, 0x4444}) {
    SCOPED_TRACE(address);
    tcp.write(Request(0x03, address));
    const auto p = Parse(tcp.readFrame());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->address, 9);
    EXPECT_EQ(Hex(p->data), "00 09");
  }
}

TEST(SimTcp, ReportsGoToEveryClientFromTheFirstReader) {
  SimProcess sim({"--tcp", "0", "--pty", "--id", "9,4", "--mode", "1", "--interval-ms", "50"});
  EXPECT_FALSE(sim.ptyPath().empty());
  const SimWire a = SimWire::Tcp(sim.tcpPort());
  const SimWire b = SimWire::Tcp(sim.tcpPort());
  // While the first client is read, the frames for the second wait in its socket, so reading one
  // after the other still shows that both were served.
  for (const SimWire *client : {&a, &b}) {
    const auto frames = CutFrames(Joined(client->readFor(300ms)));
    EXPECT_GE(frames.size(), 2u);
    for (const auto &f : frames)
      EXPECT_EQ(Parse(f)->address, 9);
  }
}

// Waits until readersim has taken every byte the host wrote and sleeps in
// its loop, so that all it will do with them is done.
void WaitUntilIdle(const SimProcess &sim, const SimWire &line) {
  const auto deadline = Clock::now() + 10s;
  // Three idle sightings in a row, 20 ms apart, are needed, because a single one may fall into a
  // short sleep between two pieces of work.
  int idleSeen = 0;
  while (idleSeen < 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    // Stays at -1 when the ioctl fails, which does not count as idle. The loop then runs to its
    // deadline of 10 s and returns without an error.
    int unread = -1;
    ioctl(line.fd(), TIOCOUTQ, &unread);
    std::ifstream stat("/proc/" + std::to_string(sim.pid()) + "/stat");
    std::string pid, name, state;
    // The state is the third field, and S means sleeping. Reading by words works because the
    // program's name, the second field, holds no space.
    stat >> pid >> name >> state;
    idleSeen = unread == 0 && state == "S" ? idleSeen + 1 : 0;
  }
}

TEST(SimStalledHost, GetsNoMoreRepliesThanALineHolds) {
  // 1000 tags: each search reply is about 4 kB.
  SimProcess sim({"--random", "1000", "--seed", "7"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  constexpr int kSearches = 400;
  for (int i = 0; i < kSearches; ++i)
    line.write(Request(0xCF, 1));
  WaitUntilIdle(sim, line);

  const Bytes stream = Joined(line.readFor(1500ms));
  const auto frames = CutFrames(stream);
  // What the terminal buffers plus a few kilobytes held by readersim; a
  // backlog without bound would deliver all 400 (1.6 MB).
  EXPECT_GE(frames.size(), 1u);
  // 128 KiB are about 32 replies of 4 kB, far below the 400 that were asked for.
  EXPECT_LT(stream.size(), 128u * 1024) << frames.size() << " replies";
  for (const Bytes &f : frames)
    EXPECT_EQ(Parse(f)->data.size(), 4000u) << "replies are whole, never cut";

  // The long read above has emptied the line, so the first frame seen here answers this request
  // and not an older one.
  EXPECT_EQ(SearchReply(line).size(), 4000u) << "the line answers again once read";
}

// Pushes that a host which does not read leaves no room for are lost, as on
// a real line; readersim says how many, so that a test counting reads can
// tell its own losses from the host's.
struct PushHost {
  const char *name;
  bool reads;
  bool tcp;
};

const PushHost kPushHosts[] = {
    {"ReadingLine", true, false}, {"StalledLine", false, false}, {"ReadingTcpClient", true, true},
    // A stalled TCP client is left out: the kernel's socket buffers take
    // megabytes before readersim's backlog fills.
};

void PrintTo(const PushHost &h, std::ostream *os) { *os << h.name; }

class SimPushes : public ::testing::TestWithParam<PushHost> {};

TEST_P(SimPushes, DroppedForAHostThatDoesNotReadAreCountedAtExit) {
  const PushHost &host = GetParam();
  // 1000 tags: four frames, 4 kB, per push.
  std::vector<std::string> args{"--mode",   "1",    "--interval-ms", "50",
                                "--random", "1000", "--seed",        "5"};
  if (host.tcp) args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
  SimProcess sim(args);
  const SimWire wire = host.tcp ? SimWire::Tcp(sim.tcpPort()) : SimWire::Terminal(sim.ptyPath());
  // Socket and terminal buffers take some 100 kB before readersim's own
  // backlog fills: 2 s of pushes are 160 kB.
  if (host.reads) {
    // 40 pushes of 4 kB make 160 kB in 2 s. Asking for 100 kB leaves room for a slow machine but
    // shows that the host really kept reading.
    EXPECT_GT(Joined(wire.readFor(2s)).size(), 100'000u);
  } else {
    std::this_thread::sleep_for(2s);
  }
  // The losses are reported at exit, so the text is complete only after this.
  sim.stop();
  const std::string said = sim.errorText();
  const auto at = said.find(" push(es) dropped: the host left more than 4096 bytes unread");
  if (host.reads) {
    EXPECT_EQ(at, std::string::npos) << said;
  } else {
    ASSERT_NE(at, std::string::npos) << said;
    // Searches backwards from the message, so the prefix found is the one of the same line even if
    // readersim said something before it.
    const auto from = said.rfind("readersim: ", at);
    ASSERT_NE(from, std::string::npos) << said;
    // 11 is the length of "readersim: ", so what lies between the prefix and the message is the
    // number. In "readersim: 12 push(es) dropped" the cut gives "12".
    EXPECT_GT(std::stoul(said.substr(from + 11, at - from - 11)), 0u) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Readersim, SimPushes, ::testing::ValuesIn(kPushHosts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimTags, ComeFromAFileInItsOrder) {
  const fs::path file = TempPath("readersim-tags");
  // Covers what the file format allows: a comment, an empty line, spaces around a UID and
  // lower-case digits. The all-zero UID is a tag like the others and must be reported.
  std::ofstream(file) << "# tags in range\n0A0B0C0D\n\n  ffffff10  \n00000000\n";
  SimProcess sim({"--tags-file", file.string()});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  EXPECT_EQ(Hex(SearchReply(line)), "0A 0B 0C 0D FF FF FF 10 00 00 00 00");
  fs::remove(file);
}

TEST(SimTags, AFileWithAWrongLineIsRefusedAtStartWithItsLine) {
  const fs::path file = TempPath("readersim-bad-tags");
  std::ofstream(file) << "0A0B0C0D\nzhang san\n";
  try {
    SimProcess sim({"--tags-file", file.string()});
    FAIL() << "started";
  } catch (const std::runtime_error &e) {
    // Expects the file and the line number in the message, counted from 1, so that the user can
    // find the wrong entry.
    EXPECT_NE(
        std::string(e.what()).find(file.string() + ":2: not a tag UID (8 hex digits): 'zhang san'"),
        std::string::npos)
        << e.what();
  }
  fs::remove(file);
}

TEST(SimTags, RandomPopulationRepeatsWithItsSeedAndChurns) {
  // Starts a new simulator for each call and searches twice, 300 ms apart. Equal seeds can thus be
  // compared between processes, and churn within one.
  const auto population = [](const char *seed, const char *churn) {
    SimProcess sim({"--random", "40", "--seed", seed, "--churn", churn});
    const SimWire line = SimWire::Terminal(sim.ptyPath());
    const Bytes first = SearchReply(line);
    std::this_thread::sleep_for(300ms);
    return std::make_pair(first, SearchReply(line));
  };
  const auto [a1, a2] = population("42", "0");
  const auto [b1, b2] = population("42", "0");
  const auto [c1, c2] = population("43", "0");
  // 40 tags of 4 bytes.
  EXPECT_EQ(a1.size(), 160u);
  EXPECT_EQ(a1, b1);
  EXPECT_NE(a1, c1);
  EXPECT_EQ(a1, a2) << "no churn, no change";

  const auto [d1, d2] = population("42", "100");
  EXPECT_NE(d1, d2);
  // Churn replaces tags but must keep the population near its size: between 20 and 60 tags for a
  // start of 40.
  EXPECT_GE(d2.size(), 4u * 20);
  EXPECT_LE(d2.size(), 4u * 60);
}

TEST(SimTags, TheLargestRandomPopulationStartsAtOnce) {
  // SimProcess allows 5 s to start, sanitizers included; drawing 100,000
  // distinct UIDs by scanning the list took twice that without them.
  SimProcess sim({"--random", "100000", "--seed", "3"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  // A short request comes first, so that a reader which starts but does not answer is told apart
  // from a wrong search reply.
  line.write(Request(0x03, 1));
  const auto p = Parse(line.readFrame());
  ASSERT_TRUE(p);
  EXPECT_EQ(Hex(p->data), "00 01");

  const Bytes tags = SearchReply(line);
  // A frame holds 1021 UIDs at most and fewer when bytes need stuffing, so the exact count depends
  // on the random values.
  EXPECT_GE(tags.size(), 4u * 990) << "a full reply, as much as one frame holds";
  std::set<std::uint32_t> distinct;
  for (std::size_t i = 0; i + 4 <= tags.size(); i += 4)
    distinct.insert(static_cast<std::uint32_t>(tags[i] << 24 | tags[i + 1] << 16 |
                                               tags[i + 2] << 8 | tags[i + 3]));
  // Equal numbers mean that no UID was reported twice.
  EXPECT_EQ(distinct.size(), tags.size() / 4);
}

TEST(SimSerialLine, IsFreeForTheNextHostAfterOneClosesIt) {
  SimProcess sim({});
  zqtest::ComOverride com(6, sim.ptyPath());
  const auto exclusive = [&sim] {
    const SimWire probe = SimWire::Terminal(sim.ptyPath());
    // A failed ioctl leaves -1, which matches neither 0 nor 1, so it cannot pass for an answer.
    int flag = -1;
    ioctl(probe.fd(), TIOCGEXCL, &flag);
    return flag;
  };
  // The second round opens the line again, which fails if the claim of the first one outlived its
  // close.
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    ASSERT_EQ(zq83k::OpenTransport(6, 9600), 1) << "the line stayed claimed";
    // Only a privileged prober gets past the host's claim.
    if (geteuid() == 0) {
      EXPECT_EQ(exclusive(), 1);
    }
    zq83k::CloseTransport();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(exclusive(), 0) << "an unprivileged host could not open the line again";
  }
}

} // namespace
