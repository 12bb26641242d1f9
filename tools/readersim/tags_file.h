// Fixed tags named on the command line (--tags) and in files (--tags-file),
// and the files watched while readersim runs: a file that changes is read
// again, so that a script can move tags between readers without restarting
// them.
#pragma once

#include "sim_types.h"

#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>

namespace readersim {

// Reads a tags file: one UID (8 hex digits) per line; blank lines and lines
// starting with # are skipped. Appends to out and returns an empty string,
// or returns what is wrong, in words, with the file's name (and out may hold
// part of the file).
std::string ReadTagsFile(const std::string &path, std::vector<Uid> &out);

// What stat says of a file, enough to tell that it changed: replaced (a
// rename over it gives another inode), rewritten (size, modification
// time), or gone.
struct FileStamp {
  int error = 0; // errno of a failed stat; the rest is then zero
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileStamp &other) const;
};
FileStamp StampOf(const std::string &path);

// One --tags or --tags-file, in command-line order.
struct TagSource {
  std::vector<Uid> listed; // --tags
  std::string file;        // --tags-file; empty for --tags
  FileStamp stamp;         // the file as it was when it was last read
};

// The tags of every source together, and the files among them checked for
// changes once a second on the monotonic clock.
class TagsFileWatch {
public:
  static constexpr Millis kCheckEvery{1000};

  // sources as parsed (each file was read once already, at start, and
  // stamped before that); initial is what they gave.
  TagsFileWatch(std::vector<TagSource> sources, std::vector<Uid> initial, Clock::time_point now);

  // Whether any source is a file, i.e. whether Check can ever find a change.
  bool Watching() const { return watching_; }
  Clock::time_point NextCheck() const { return nextCheck_; }
  // Once NextCheck has come: when a file changed, reads every source again
  // and returns the new tags; a file that is missing, unreadable or not a
  // list of UIDs is said on stderr ("readersim: ..."), once per change of
  // the file, and the tags before are kept (nothing is returned).
  std::optional<std::vector<Uid>> Check(Clock::time_point now);
  const std::vector<Uid> &Current() const { return current_; }

private:
  std::vector<TagSource> sources_;
  bool watching_ = false;
  std::vector<Uid> current_;
  Clock::time_point nextCheck_;
};

} // namespace readersim
