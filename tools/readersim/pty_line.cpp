#include "pty_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace readersim {

namespace {

[[noreturn]] void Fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}

} // namespace

PtyLine::PtyLine(const std::string &linkPath) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("grantpt/unlockpt");
  const char *name = ptsname(master_);
  if (name == nullptr) Fail("ptsname");
  path_ = name;
  // Our own handle on the terminal side keeps the pair alive between host
  // sessions: without it the master reports hang-up and EIO each time the
  // host closes the port. No flock on it: the host takes one to claim the
  // line.
  keepOpen_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (keepOpen_ < 0) Fail("open " + path_);
  // Raw from the start, so nothing sent before the host sets the line up is
  // echoed back or translated.
  MakeRaw(keepOpen_);

  // The host marks the line exclusive (TIOCEXCL) and closes it without
  // clearing that mark. A real port forgets it at the last close, but our
  // handle keeps this terminal alive, so an unprivileged host could never
  // open it again. Open/close notices on the device tell when the host has
  // let go; the watch is set before anyone learns the path.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(watch_);
    watch_ = -1;
  }

  if (!linkPath.empty()) {
    MakeLink(linkPath);
    link_ = linkPath;
  }
}

void PtyLine::MakeLink(const std::string &linkPath) const {
  // Only a symlink may be replaced: it is most likely one left over by a run
  // that was killed, and replacing it loses nothing but the link. Anything
  // else at that path is somebody's file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (symlink(path_.c_str(), linkPath.c_str()) == 0) return;
    if (errno != EEXIST) Fail("symlink " + linkPath);
    struct stat st {};
    if (lstat(linkPath.c_str(), &st) != 0) {
      if (errno == ENOENT) continue; // gone meanwhile: try again
      Fail("--link " + linkPath);
    }
    if (!S_ISLNK(st.st_mode)) {
      throw std::runtime_error("--link " + linkPath +
                               ": something other than a symbolic link is there; "
                               "not replacing it (remove it or choose another path)");
    }
    if (unlink(linkPath.c_str()) != 0 && errno != ENOENT) Fail("--link " + linkPath);
  }
  throw std::runtime_error("--link " + linkPath + ": the path keeps changing under us");
}

bool PtyLine::LinkIsOurs() const {
  // A link that someone has since pointed elsewhere, or replaced by a file,
  // is theirs now.
  char target[4096];
  const ssize_t n = readlink(link_.c_str(), target, sizeof target);
  return n > 0 && static_cast<std::size_t>(n) < sizeof target &&
         path_ == std::string(target, static_cast<std::size_t>(n));
}

PtyLine::~PtyLine() {
  if (!link_.empty() && LinkIsOurs()) unlink(link_.c_str());
  if (watch_ >= 0) close(watch_);
  if (keepOpen_ >= 0) close(keepOpen_);
  if (master_ >= 0) close(master_);
}

bool PtyLine::TakeNotices() {
  if (watch_ < 0) return false;
  alignas(inotify_event) char buf[4096];
  bool released = false;
  for (;;) {
    const ssize_t n = read(watch_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event{};
      std::memcpy(&event, buf + at, sizeof event);
      if ((event.mask & IN_OPEN) != 0) ++users_;
      if ((event.mask & IN_CLOSE) != 0 && users_ > 0 && --users_ == 0) released = true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  if (released) ResetForNextUser();
  return released;
}

void PtyLine::ResetForNextUser() const {
  ioctl(keepOpen_, TIOCNXCL);
  // What was sent while nobody listened would reach the next user stale; a
  // real line loses it.
  tcflush(keepOpen_, TCIFLUSH);
  MakeRaw(keepOpen_);
}

} // namespace readersim
