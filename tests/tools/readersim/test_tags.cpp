// The tags readersim's readers hear: a --tags-file read again while it runs
// (so that a script moves people between readers without restarting them),
// and --own-tags (readers on one line that each hear tags of their own).
#include "pty_peer.h"
#include "sim_process.h"
#include "sim_wire.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace simtest;
using zqtest::Hex;
using zqtest::SimProcess;
namespace fs = std::filesystem;

namespace {

// A tags file of its own for each test, removed at the end.
class TagsFile {
public:
  // The process id keeps test programs that run at the same time apart, and the counter keeps
  // files made within one program apart: the first name ends in -1, the next in -2.
  explicit TagsFile(const std::string &text)
      : path_(fs::temp_directory_path() /
              ("readersim-tags-" + std::to_string(getpid()) + "-" + std::to_string(++made_))) {
    Replace(text);
  }
  // remove_all is used because a test may leave a directory at the path, and the error_code
  // overloads keep a failed removal from throwing out of the destructor. A .new file is left over
  // if Replace could not rename it.
  ~TagsFile() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::remove(path_.string() + ".new", ignored);
  }
  TagsFile(const TagsFile &) = delete;
  TagsFile &operator=(const TagsFile &) = delete;

  std::string path() const { return path_.string(); }
  // As a script should: a new file renamed over the old one.
  void Replace(const std::string &text) const {
    const std::string fresh = path_.string() + ".new";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the rename puts the file in place. As both names are in one directory, the rename stays
    // within a file system and swaps old for new in one step.
    std::ofstream(fresh) << text;
    fs::rename(fresh, path_);
  }
  // In place: the same inode truncated and written again.
  void Rewrite(const std::string &text) const {
    std::ofstream out(path_, std::ios::trunc);
    out << text;
  }
  void Remove() const { fs::remove_all(path_); }

private:
  fs::path path_;
  static inline int made_ = 0;
};

// Asks the reader at address for its tags and returns their bytes joined together, four to a tag.
// A reply that does not parse gives empty Bytes, the same as a reply without tags.
Bytes SearchAt(const SimWire &wire, std::uint16_t address = 1) {
  wire.write(Request(0xCF, address));
  const auto p = Parse(wire.readFrame());
  return p ? p->data : Bytes{};
}

// True once check() holds, within 5 s (a file is looked at once a second).
bool WithinFiveSeconds(const std::function<bool()> &check) {
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look after the deadline, since the final sleep may have run past it and the condition
  // may have come true meanwhile.
  return check();
}

bool SaidOnStderr(const SimProcess &sim, const std::string &words) {
  return sim.errorText().find(words) != std::string::npos;
}

TEST(SimTagsFile, IsReadAgainOnTheSameLineWhenReplacedOrRewritten) {
  const TagsFile file("# at the gate\n0A0B0C0D\n11111111\n");
  SimProcess sim({"--tags-file", file.path()});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  EXPECT_EQ(Hex(SearchAt(line)), "0A 0B 0C 0D 11 11 11 11");

  file.Replace("22222222\n");
  EXPECT_TRUE(WithinFiveSeconds([&] { return Hex(SearchAt(line)) == "22 22 22 22"; }))
      << "a file renamed over the old one was not read again: " << Hex(SearchAt(line));
  // This is checked once, without waiting, so the simulator has to write its message no later than
  // it starts answering with the new tags.
  EXPECT_TRUE(
      SaidOnStderr(sim, "readersim: tags file " + file.path() + " read again: 1 tag in range"))
      << sim.errorText();

  file.Rewrite("33333333\n44444444\n55555555\n");
  EXPECT_TRUE(WithinFiveSeconds([&] {
    return Hex(SearchAt(line)) == "33 33 33 33 44 44 44 44 55 55 55 55";
  })) << "a file written again in place was not read again: "
      << Hex(SearchAt(line));

  // An empty file is a valid list of nobody, not an error that keeps the three earlier tags.
  file.Replace("");
  EXPECT_TRUE(WithinFiveSeconds([&] { return SearchAt(line).empty(); })) << "nobody near";
}

TEST(SimTagsFile, ChangesWhatIsPushedToAClientThatStaysConnected) {
  const TagsFile file("0A0B0C0D\n");
  SimProcess sim(
      {"--tcp", "127.0.0.1:0", "--mode", "1", "--interval-ms", "50", "--tags-file", file.path()});
  const SimWire client = SimWire::Tcp(sim.tcpPort());
  // Collects the distinct payloads heard in 200 ms, about four pushes at the 50 ms interval. A
  // window that spans the change holds both the old payload and the new one, so it does not match
  // the expected set and another window is tried.
  const auto pushed = [&client] {
    std::set<std::string> tags;
    for (const Bytes &f : CutFrames(Joined(client.readFor(200ms))))
      tags.insert(Hex(Parse(f)->data));
    return tags;
  };
  EXPECT_EQ(pushed(), std::set<std::string>{"0A 0B 0C 0D"});

  file.Replace("0A0B0C0D\nFFFFFF10\n");
  EXPECT_TRUE(WithinFiveSeconds(
      [&] { return pushed() == std::set<std::string>{"0A 0B 0C 0D FF FF FF 10"}; }));
  EXPECT_FALSE(client.closedWithin(10ms)) << "the same connection all along";
}

TEST(SimTagsFile, ABadOrMissingFileKeepsTheTagsBeforeAndSaysWhy) {
  const TagsFile file("0A0B0C0D\n");
  SimProcess sim({"--tags-file", file.path()});
  const SimWire line = SimWire::Terminal(sim.ptyPath());

  file.Replace("11111111\nsomebody\n");
  EXPECT_TRUE(WithinFiveSeconds([&] {
    return SaidOnStderr(sim, file.path() +
                                 ":2: not a tag UID (8 hex digits): 'somebody'; keeping the 1 "
                                 "tag from before");
  })) << sim.errorText();
  EXPECT_EQ(Hex(SearchAt(line)), "0A 0B 0C 0D");

  file.Remove();
  EXPECT_TRUE(WithinFiveSeconds([&] {
    return SaidOnStderr(sim, "cannot read tags file " + file.path() +
                                 ": No such file or directory; keeping the 1 tag from before");
  })) << sim.errorText();
  EXPECT_EQ(Hex(SearchAt(line)), "0A 0B 0C 0D");

  fs::create_directory(file.path());
  EXPECT_TRUE(WithinFiveSeconds([&] {
    return SaidOnStderr(sim, file.path() + ": it is a directory");
  })) << sim.errorText();
  EXPECT_EQ(Hex(SearchAt(line)), "0A 0B 0C 0D");
  // The directory has to go first, because renaming a plain file over a directory fails.
  fs::remove(file.path());

  file.Replace("22222222\n");
  EXPECT_TRUE(WithinFiveSeconds([&] { return Hex(SearchAt(line)) == "22 22 22 22"; }))
      << "a good file again is taken";
  // Said once per change of the file, not at every look.
  const std::string said = sim.errorText();
  std::size_t count = 0;
  for (auto at = said.find("not a tag UID"); at != std::string::npos;
       at = said.find("not a tag UID", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << said;
}

TEST(SimTagsFile, TagsNamedBesideItStay) {
  const TagsFile file("11111111\n");
  SimProcess sim({"--tags", "0A0B0C0D", "--tags-file", file.path()});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  // The --tags entries come first in the reply and the file's follow; reading the file again swaps
  // the second part alone.
  EXPECT_EQ(Hex(SearchAt(line)), "0A 0B 0C 0D 11 11 11 11");
  file.Replace("22222222\n");
  EXPECT_TRUE(WithinFiveSeconds([&] { return Hex(SearchAt(line)) == "0A 0B 0C 0D 22 22 22 22"; }));
}

TEST(SimOwnTags, RandomPopulationsOfTheirOwn) {
  SimProcess sim({"--id", "1,2,3", "--own-tags", "--random", "4", "--seed", "11"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  std::set<std::string> all;
  for (const std::uint16_t address : {1, 2, 3}) {
    const Bytes tags = SearchAt(line, address);
    ASSERT_EQ(tags.size(), 16u) << address;
    for (std::size_t i = 0; i < tags.size(); i += 4)
      all.insert(Hex(Bytes(tags.begin() + static_cast<std::ptrdiff_t>(i),
                           tags.begin() + static_cast<std::ptrdiff_t>(i + 4))));
  }
  // Three readers with four tags each give 12 distinct UIDs if none repeats, either between
  // readers or within one; a single shared tag would leave 11.
  EXPECT_EQ(all.size(), 12u) << "no tag is heard by two readers";
}

// The tags go round the readers in turn: the first three to readers 1, 2 and 3, the fourth to
// reader 1 again, which so pushes two tags in one frame. The set folds the repeated pushes of the
// 400 ms together.
TEST(SimOwnTags, FixedTagsAreDealtOutAndPushedByTheirReaderOnly) {
  SimProcess sim({"--id", "1,2,3", "--own-tags", "--tags", "0A0B0C0D,11111111,22222222,33333333",
                  "--mode", "1", "--interval-ms", "50"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  std::set<std::pair<int, std::string>> pushed;
  for (const Bytes &f : CutFrames(Joined(line.readFor(400ms))))
    pushed.insert({Parse(f)->address, Hex(Parse(f)->data)});
  EXPECT_EQ(pushed, (std::set<std::pair<int, std::string>>{
                        {1, "0A 0B 0C 0D 33 33 33 33"}, {2, "11 11 11 11"}, {3, "22 22 22 22"}}));
}

TEST(SimOwnTags, WithoutItEveryReaderHearsTheSameTags) {
  SimProcess sim({"--id", "1,2", "--random", "4", "--seed", "11"});
  const SimWire line = SimWire::Terminal(sim.ptyPath());
  EXPECT_EQ(SearchAt(line, 1), SearchAt(line, 2));
}

} // namespace
