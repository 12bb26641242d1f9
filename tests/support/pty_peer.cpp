/*
 * Plays the device end of a serial line on the master side of a pseudo-terminal, while the code
 * under test opens the terminal side by path. Reads are bounded by poll time-outs and return what
 * they have got, so callers must check the length. ComOverride passes the path on through the
 * environment, and Hex and Bytes convert between bytes and text.
 */
#include "pty_peer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace zqtest {

using Clock = std::chrono::steady_clock;

PtyPeer::PtyPeer() {
  // O_CLOEXEC keeps the handle out of programs the test starts; a copy there would keep the line
  // from hanging up.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  path_ = ptsname(master_);
  // On Linux, reads from the master fail once the last terminal-side handle closes; this one lets
  // the library close and reopen the line.
  keepOpen_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Raw from the start, so nothing written before the library opens the
  // line is echoed back or translated.
  termios tio{};
  tcgetattr(keepOpen_, &tio);
  cfmakeraw(&tio);
  tcsetattr(keepOpen_, TCSANOW, &tio);
}

PtyPeer::~PtyPeer() {
  if (keepOpen_ >= 0) close(keepOpen_);
  if (master_ >= 0) close(master_);
}

void PtyPeer::hangUp() {
  if (keepOpen_ >= 0) close(keepOpen_);
  if (master_ >= 0) close(master_);
  // Marks both as closed, so the destructor does not close a number that may by then belong to
  // another file.
  keepOpen_ = -1;
  master_ = -1;
}

void PtyPeer::write(const std::vector<std::uint8_t> &bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the bytes; done marks where the next turn goes on.
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("pty write failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> PtyPeer::read(std::chrono::milliseconds quiet,
                                        std::chrono::milliseconds limit) const {
  std::vector<std::uint8_t> out;
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    // Waits for the shorter of quiet and the time left: with the defaults, 20 ms at first but 10
    // ms once 1990 ms have gone. The wait for the first byte is bounded by quiet too.
    const int r = poll(&p, 1, static_cast<int>(std::min(left, quiet).count()));
    if (r <= 0) break;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::vector<std::uint8_t> PtyPeer::readExactly(std::size_t n,
                                               std::chrono::milliseconds limit) const {
  std::vector<std::uint8_t> out;
  const auto end = Clock::now() + limit;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buf[4096];
    // Asks for no more than is missing, so surplus bytes stay for the next read: with n = 5 and 3
    // in hand, at most 2.
    const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

ComOverride::ComOverride(int n, const std::string &path) : name_("ZQ83K_COM" + std::to_string(n)) {
  setenv(name_.c_str(), path.c_str(), 1);
}

ComOverride::~ComOverride() { unsetenv(name_.c_str()); }

std::string Hex(const std::vector<std::uint8_t> &bytes) {
  std::string s;
  // Room for a space, two digits and the terminating zero.
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
    s += b;
  }
  return s;
}

std::vector<std::uint8_t> Bytes(const char *hex) {
  std::vector<std::uint8_t> out;
  const char *p = hex;
  while (*p != '\0') {
    if (*p == ' ') {
      ++p;
      continue;
    }
    char *end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 16);
    // Nothing was parsed, so p would not move and the loop would not end; the bytes so far are
    // returned.
    if (end == p) break;
    out.push_back(static_cast<std::uint8_t>(v));
    p = end;
  }
  return out;
}

} // namespace zqtest
