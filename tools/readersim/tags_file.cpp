/*
 * Reads UID lists from text files and reads them again when their stat data changes. Check
 * compares each file's stamp with the stored one, at most once per kCheckEvery, and after a change
 * rebuilds the whole list from every source in order. A failed read leaves current_ as it was. The
 * new stamp is stored by then, so the complaint is not repeated until one of the files changes
 * again.
 */
#include "tags_file.h"

#include "UidFormat.h"
#include "exchange_log.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace readersim {

namespace {

std::string TrimmedLine(const std::string &s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // A character to keep exists here, so the second search cannot fail. Trimming also drops the \r
  // that getline leaves from CRLF files.
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A line as a complaint quotes it: short, and nothing that is not printable.
std::string Quoted(const std::string &line) {
  std::string shown;
  for (const char c : line.substr(0, 40))
    shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return "'" + shown + (line.size() > 40 ? "...'" : "'");
}

std::string TagsText(std::size_t n) { return std::to_string(n) + (n == 1 ? " tag" : " tags"); }

} // namespace

std::string ReadTagsFile(const std::string &path, std::vector<Uid> &out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return "cannot read tags file " + path + ": " + std::strerror(errno);
  }
  // Opening a directory for reading can succeed on Linux, so it is refused by its type first.
  if (S_ISDIR(st.st_mode)) return "cannot read tags file " + path + ": it is a directory";
  std::ifstream in(path);
  if (!in) return "cannot read tags file " + path + ": " + std::strerror(errno);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = TrimmedLine(line);
    if (t.empty() || t[0] == '#') continue;
    const auto uid = zq83k::ParseUidHex(t);
    if (!uid) {
      return path + ":" + std::to_string(number) + ": not a tag UID (8 hex digits): " + Quoted(t);
    }
    out.push_back(*uid);
  }
  // The loop ends the same way at the end of the file and on a read error; only bad() tells them
  // apart.
  if (in.bad()) return "cannot read tags file " + path + ": reading it failed";
  return {};
}

bool FileStamp::operator==(const FileStamp &other) const {
  return error == other.error && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

FileStamp StampOf(const std::string &path) {
  FileStamp stamp;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    stamp.error = errno;
    return stamp;
  }
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  return stamp;
}

TagsFileWatch::TagsFileWatch(std::vector<TagSource> sources, std::vector<Uid> initial,
                             Clock::time_point now)
    : sources_(std::move(sources)), current_(std::move(initial)), nextCheck_(now + kCheckEvery) {
  for (const TagSource &s : sources_)
    watching_ = watching_ || !s.file.empty();
}

std::optional<std::vector<Uid>> TagsFileWatch::Check(Clock::time_point now) {
  if (!watching_ || now < nextCheck_) return std::nullopt;
  // Counted from now rather than from the missed due time, so a late call is not followed by a
  // burst of checks.
  nextCheck_ = now + kCheckEvery;
  std::string changed;
  for (TagSource &s : sources_) {
    if (s.file.empty()) continue;
    // Stamped before it is read: a change while it is read is seen at the
    // next check.
    const FileStamp stamp = StampOf(s.file);
    if (stamp == s.stamp) continue;
    s.stamp = stamp;
    changed += (changed.empty() ? "" : ", ") + s.file;
  }
  if (changed.empty()) return std::nullopt;

  // Collected apart from current_, because ReadTagsFile may append part of a file before it fails.
  std::vector<Uid> tags;
  for (const TagSource &s : sources_) {
    if (s.file.empty()) {
      tags.insert(tags.end(), s.listed.begin(), s.listed.end());
    } else if (std::string why = ReadTagsFile(s.file, tags); !why.empty()) {
      Complain(why + "; keeping the " + TagsText(current_.size()) + " from before");
      return std::nullopt;
    }
  }
  Complain("tags file " + changed + " read again: " + TagsText(tags.size()) + " in range");
  current_ = tags;
  return tags;
}

} // namespace readersim
