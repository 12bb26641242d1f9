/*
 * Opens one end of a byte pipe to readersim, either a terminal in raw mode or a loopback TCP
 * connection, and reads it against steady-clock deadlines. The readers gather whatever each read
 * returns, and the cutting functions then find message limits in the joined bytes, so a message
 * split over several reads still comes out whole. Encoding and checking are left to the zq83k
 * library. The descriptor has one owner at a time and is closed when that owner dies.
 */
#include "sim_wire.h"

#include "Untfunction.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

SimWire SimWire::Terminal(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  termios tio{};
  tcgetattr(fd, &tio);
  // Outside raw mode the terminal would echo, wait for line ends and act on control bytes such as
  // 0x03, so binary frames would not pass unchanged.
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return SimWire(fd);
}

SimWire SimWire::Tcp(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    // No SimWire owns the descriptor yet, so no destructor would close it after the throw.
    close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return SimWire(fd);
}

// The source is left at -1, which its destructor skips; otherwise the descriptor would be closed
// twice.
SimWire::SimWire(SimWire &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SimWire::~SimWire() {
  if (fd_ >= 0) close(fd_);
}

void SimWire::write(const Bytes &bytes) const {
  // MSG_NOSIGNAL turns a vanished TCP peer into an error instead of a SIGPIPE that would kill the
  // test. A terminal is not a socket, so send fails there with ENOTSOCK and plain write takes
  // over.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
    return;
  if (errno == ENOTSOCK &&
      ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
    return;
  throw std::runtime_error("write to readersim failed");
}

std::vector<Arrival> SimWire::readFor(std::chrono::milliseconds span) const {
  std::vector<Arrival> out;
  const auto end = Clock::now() + span;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupting signal only goes round again, where the time left is worked out
    // afresh, so the span does not stretch.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t buf[8192];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    // The stamp is taken after the read, so it is never earlier than the bytes' real arrival.
    out.push_back({Clock::now(), Bytes(buf, buf + n)});
  }
  return out;
}

Bytes SimWire::readFrame(std::chrono::milliseconds limit) const {
  Bytes got;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // Cuts everything gathered so far from the start again. Only the first frame is returned, and
    // bytes read after it are lost with the local buffer.
    if (const auto frames = CutFrames(got); !frames.empty()) return frames.front();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Less than a millisecond rounds down to 0, which would make poll return at once and the loop
    // spin.
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
    std::uint8_t buf[8192];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  // The deadline or the end of input may come right after the read that completed the frame,
  // before the loop could cut it.
  const auto frames = CutFrames(got);
  return frames.empty() ? Bytes{} : frames.front();
}

bool SimWire::closedWithin(std::chrono::milliseconds limit) const {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // A peer that closes with unread input may reset the connection instead of ending it in order,
    // so both count as closed. Bytes that still arrive before that are read and dropped.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
  }
  return false;
}

Bytes Joined(const std::vector<Arrival> &arrivals) {
  Bytes all;
  for (const auto &a : arrivals)
    all.insert(all.end(), a.bytes.begin(), a.bytes.end());
  return all;
}

std::vector<Bytes> CutFrames(const Bytes &stream) {
  std::vector<Bytes> frames;
  std::size_t start = 0;
  // A byte after DLE is data whatever its value, so STX DLE ETX ETX is one frame of four bytes,
  // ended by the second ETX.
  bool inFrame = false, escaped = false;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const std::uint8_t b = stream[i];
    if (!inFrame) {
      if (b == zq83k::STX) {
        inFrame = true;
        start = i;
      }
    } else if (escaped) {
      escaped = false;
    } else if (b == zq83k::DLE) {
      escaped = true;
    } else if (b == zq83k::ETX) {
      frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                          stream.begin() + static_cast<std::ptrdiff_t>(i + 1));
      inFrame = false;
    } else if (b == zq83k::STX) {
      // An unstuffed STX cannot be data, so the frame begun earlier is given up and a new one
      // starts here.
      start = i;
    }
  }
  return frames;
}

std::vector<Bytes> CutRecords(const Bytes &stream) {
  std::vector<Bytes> records;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    // Records have no stuffing, so the latest STX before an ETX is the start. An ETX without one
    // is ignored.
    if (stream[i] == zq83k::STX) start = i;
    if (stream[i] == zq83k::ETX && start) {
      records.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(*start),
                           stream.begin() + static_cast<std::ptrdiff_t>(i + 1));
      start.reset();
    }
  }
  return records;
}

std::optional<Parsed> Parse(const Bytes &wire) {
  Parsed p;
  Bytes data(zq83k::kWorkArea);
  const std::int32_t n =
      zq83k::ParseReply(&p.address, &p.command, &p.status, static_cast<std::int32_t>(wire.size()),
                        wire.data(), data.data(), static_cast<std::int32_t>(data.size()));
  // Zero is a good reply without data; only negative results are rejections.
  if (n < 0) return std::nullopt;
  data.resize(static_cast<std::size_t>(n));
  p.data = std::move(data);
  return p;
}

Bytes Request(std::uint8_t command, std::uint16_t address, const Bytes &data) {
  Bytes wire(zq83k::kWorkArea);
  const std::int32_t n = zq83k::BuildRequest(
      command, address, static_cast<std::int32_t>(data.size()), data.data(), wire.data());
  // A negative result would become a huge size in the conversion, so it gives an empty request
  // instead.
  wire.resize(static_cast<std::size_t>(std::max(n, 0)));
  return wire;
}

} // namespace simtest
