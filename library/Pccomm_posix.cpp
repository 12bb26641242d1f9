// Transports on POSIX (Linux): serial ports through termios, TCP clients
// through non-blocking BSD sockets.
#include "Pccomm.h"
#include "Pccomm_posix_baud.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace zq83k {

namespace {

int Fd(SerialHandle handle) { return static_cast<int>(handle); }

// poll() that resumes after signals with the time that is left.
int PollFor(pollfd *fds, nfds_t n, std::uint32_t ms) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spent =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    const long long left = static_cast<long long>(ms) - spent;
    const int r = poll(fds, n, left > 0 ? static_cast<int>(left) : 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The exclusive mark (TIOCEXCL) belongs to the terminal, not to a
// descriptor: it outlives our close while anyone else still has the terminal
// open (a simulator keeps its own handle on a pseudo-terminal), and would
// then lock every later unprivileged opener out until reboot. So whoever sets
// it clears it, on close and on every failed open alike. And only the process
// that set it: after fork() a child shares the descriptor (and the flock),
// and its ZQ_ComFree must not unlock the terminal its parent still uses. A
// mark that was already there (a privileged opener passes through another's
// mark) is not ours to clear either.
class ExclusiveMarks {
public:
  // Marks the terminal exclusive and remembers that this process did.
  void Set(int fd) {
    int already = 0;
    if (ioctl(fd, TIOCGEXCL, &already) == 0 && already != 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
      marks_.push_back({fd, getpid()});
    } catch (...) {
      return; // no room to remember it: better no mark than one left behind
    }
    if (ioctl(fd, TIOCEXCL) != 0) marks_.pop_back();
  }
  // Clears the mark of fd if this process set it, and forgets it.
  void Release(int fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = marks_.begin(); it != marks_.end(); ++it) {
      if (it->fd != fd) continue;
      if (it->owner == getpid()) ioctl(fd, TIOCNXCL);
      marks_.erase(it);
      return;
    }
  }

private:
  struct Mark {
    int fd;
    pid_t owner;
  };
  std::mutex mutex_;
  std::vector<Mark> marks_;
};

// Never destroyed: the exports' default link is a static too and closes its
// port from its destructor at exit, which may run after this table's would.
ExclusiveMarks &Marks() {
  static auto *marks = new ExclusiveMarks;
  return *marks;
}

// The one way out of an open port, for SerialClose and every failed open.
int ReleasePort(int fd) {
  Marks().Release(fd);
  return close(fd);
}

} // namespace

void SleepMs(std::uint32_t ms) { PollFor(nullptr, 0, ms); }

std::uint32_t SystemTick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                  static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
  return static_cast<std::uint32_t>(ms);
}

// ---- serial port -----------------------------------------------------------

bool SerialDeviceName(std::int32_t port, char *name, std::size_t capacity) {
  if (port <= 0 || capacity == 0) return false;
  char variable[32];
  std::snprintf(variable, sizeof variable, "ZQ83K_COM%d", static_cast<int>(port));
  // Read at every open, so a test or a technician can point COMn elsewhere
  // without restarting the caller.
  const char *override = std::getenv(variable);
  const int n = (override != nullptr && override[0] != '\0')
                    ? std::snprintf(name, capacity, "%s", override)
                    : std::snprintf(name, capacity, "/dev/ttyS%d", static_cast<int>(port - 1));
  return n > 0 && static_cast<std::size_t>(n) < capacity;
}

SerialHandle SerialOpen(std::int32_t port, std::int32_t baud, SerialOpenError *why) {
  char device[512];
  if (!SerialDeviceName(port, device, sizeof device)) {
    if (why != nullptr) *why = SerialOpenError::BadPortNumber;
    return kNoSerial;
  }
  return SerialOpenPath(device, baud, why);
}

SerialHandle SerialOpenPath(const char *device, std::int32_t baud, SerialOpenError *why) {
  SerialOpenError dummy{};
  SerialOpenError &err = why != nullptr ? *why : dummy;
  err = SerialOpenError::None;
  if (device == nullptr || device[0] == '\0') {
    err = SerialOpenError::NoSuchDevice;
    return kNoSerial;
  }
  // O_NONBLOCK so that the open does not wait for carrier on a modem line;
  // it is cleared below so that writes are synchronous.
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A terminal marked exclusive by another process refuses with EBUSY;
    // EACCES and EPERM are the file's permissions (a group to join).
    err = errno == EBUSY                        ? SerialOpenError::Busy
          : (errno == EACCES || errno == EPERM) ? SerialOpenError::PermissionDenied
                                                : SerialOpenError::NoSuchDevice;
    return kNoSerial;
  }
  // 0 means "no port" to the connection state; a caller that closed stdin
  // could get fd 0 here, so move it out of the way.
  if (fd == 0) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (moved < 0) {
      err = SerialOpenError::Refused;
      return kNoSerial;
    }
    fd = moved;
  }
  // Exclusive use needs both: TIOCEXCL alone leaves a window before the
  // ioctl and is ignored for privileged openers; flock alone does not stop a
  // plain open() by a program that does not lock. flock is also what makes a
  // second open inside this very process fail.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ReleasePort(fd);
    err = SerialOpenError::Busy;
    return kNoSerial;
  }
  Marks().Set(fd);

  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    ReleasePort(fd);
    err = SerialOpenError::Refused;
    return kNoSerial;
  }
  // Raw 8-N-1: every byte passes unchanged. Software flow control and CR/LF
  // mapping would eat or alter frame bytes (0x11, 0x13, 0x0D are ordinary
  // data here). Hardware flow control keeps the port's setting.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t standard = StandardSpeed(baud);
  if (standard != 0) {
    cfsetispeed(&tio, standard);
    cfsetospeed(&tio, standard);
  }
  bool ok = baud > 0 && tcsetattr(fd, TCSANOW, &tio) == 0;
  if (ok && standard == 0) ok = SetArbitrarySpeed(fd, baud);
  if (ok && standard != 0) {
    // tcsetattr succeeds if any part of the change took; check the rate.
    termios back{};
    ok = tcgetattr(fd, &back) == 0 && cfgetospeed(&back) == standard;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (!ok || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ReleasePort(fd);
    err = SerialOpenError::Refused;
    return kNoSerial;
  }
  return static_cast<SerialHandle>(fd);
}

std::int32_t SerialWrite(SerialHandle handle, const std::uint8_t *bytes, std::int32_t length) {
  if (handle == kNoSerial || handle == kInvalidSerial) return -1;
  const int fd = Fd(handle);
  // Every request starts with empty queues: the reply that follows is the
  // only thing reception will see.
  tcflush(fd, TCIFLUSH);
  tcflush(fd, TCOFLUSH);
  std::int32_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, static_cast<std::size_t>(length - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == EIO || errno == ENXIO || errno == ENODEV) ? kSerialHungUp : -1;
    }
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t SerialRead(SerialHandle handle, std::uint8_t *dst, std::int32_t capacity,
                        std::int32_t *discarded) {
  if (discarded != nullptr) *discarded = 0;
  if (handle == kNoSerial || handle == kInvalidSerial || capacity <= 0) return 0;
  const int fd = Fd(handle);
  int pending = 0;
  // Nothing to read may be a line whose other side is gone: say so, so that
  // reception stops waiting on it.
  if (ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) {
    return SerialHungUp(handle) ? kSerialHungUp : 0;
  }
  if (pending > kSerialReadLimit) {
    tcflush(fd, TCIFLUSH);
    if (discarded != nullptr) *discarded = pending;
    return 0;
  }
  const int want = pending < capacity ? pending : capacity;
  if (want <= 0) return 0;
  const ssize_t n = read(fd, dst, static_cast<std::size_t>(want));
  return n > 0 ? static_cast<std::int32_t>(n) : 0;
}

std::int32_t SerialClose(SerialHandle handle) {
  if (handle == kInvalidSerial || handle == kNoSerial) return -1;
  return ReleasePort(Fd(handle)) == 0 ? 0 : -1;
}

namespace {

// A hung-up terminal (its pseudo-terminal master closed, its USB adapter
// pulled) reports POLLHUP/POLLERR and also POLLIN, for ever, while FIONREAD
// fails with EIO and read() returns 0: taken at its word, POLLIN would have
// the caller read nothing in a tight loop until its time-out. A hang-up
// with bytes still queued (a pseudo-terminal's master may close right after
// writing) is not final yet: those bytes are read first.
bool HungUpEvents(int fd, short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0;
}

} // namespace

SerialWaitResult SerialWait(SerialHandle handle, std::uint32_t ms) {
  if (handle == kNoSerial || handle == kInvalidSerial) {
    SleepMs(ms);
    return SerialWaitResult::TimedOut;
  }
  pollfd p{Fd(handle), POLLIN, 0};
  const int r = PollFor(&p, 1, ms);
  if (r < 0) {
    // poll() itself failed (not a signal: PollFor resumes those); the time
    // is slept out all the same, so no caller spins on it.
    SleepMs(ms);
    return SerialWaitResult::TimedOut;
  }
  if (r == 0) return SerialWaitResult::TimedOut;
  if (HungUpEvents(p.fd, p.revents)) return SerialWaitResult::HungUp;
  return SerialWaitResult::Ready;
}

bool SerialHungUp(SerialHandle handle) {
  if (handle == kNoSerial || handle == kInvalidSerial) return false;
  pollfd p{Fd(handle), POLLIN, 0};
  return poll(&p, 1, 0) > 0 && HungUpEvents(p.fd, p.revents);
}

// ---- TCP -------------------------------------------------------------------

namespace net {

// Sockets need no start here.
bool SocketsReady() { return true; }

std::intptr_t Connect(const char *address, std::uint16_t port, SocketState *state) {
  *state = SocketState::NotConnected;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (address == nullptr || inet_pton(AF_INET, address, &to.sin_addr) != 1) return kNoSocket;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return kNoSocket;
  const int one = 1;
  // Requests are a few bytes each; do not hold them back.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
    *state = SocketState::Established;
  } else if (errno == EINPROGRESS) {
    *state = SocketState::Connecting;
  } else {
    close(s);
    return kNoSocket;
  }
  return s;
}

SocketState Check(std::intptr_t socket, SocketState state) {
  if (socket == kNoSocket) return SocketState::NotConnected;
  const int s = static_cast<int>(socket);
  pollfd p{s, static_cast<short>(state == SocketState::Connecting ? POLLOUT : 0), 0};
  if (poll(&p, 1, 0) < 0) return state;
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) return SocketState::NotConnected;
  if (state != SocketState::Connecting) return state;
  if ((p.revents & (POLLOUT | POLLHUP)) == 0) return state;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    return SocketState::NotConnected;
  }
  return SocketState::Established;
}

bool PeerClosed(std::intptr_t socket) {
  pollfd p{static_cast<int>(socket), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::int32_t Send(std::intptr_t socket, const std::uint8_t *bytes, std::int32_t count) {
  if (count <= 0) return 0;
  // MSG_NOSIGNAL: a reader that has closed its end must not kill the host
  // process with SIGPIPE.
  const ssize_t n = send(static_cast<int>(socket), bytes, static_cast<std::size_t>(count),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) return static_cast<std::int32_t>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
  return -2;
}

std::int32_t Receive(std::intptr_t socket, std::uint8_t *buffer, std::int32_t capacity) {
  const ssize_t n =
      recv(static_cast<int>(socket), buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
  if (n > 0) return static_cast<std::int32_t>(n);
  if (n == 0) return -2; // orderly close by the peer
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -2;
}

void Close(std::intptr_t socket) {
  if (socket != kNoSocket) close(static_cast<int>(socket));
}

void Wait(std::intptr_t socket, bool connecting, std::uint32_t ms) {
  pollfd p{static_cast<int>(socket), static_cast<short>(connecting ? POLLOUT : POLLIN), 0};
  PollFor(&p, 1, ms);
}

void KeepAlive(std::intptr_t socket) {
  const int s = static_cast<int>(socket);
  const int on = 1;
  const int idle = kKeepAliveIdleS;
  const int interval = kKeepAliveIntervalS;
  const int probes = kKeepAliveProbes;
  const unsigned userTimeout = kLinkUserTimeoutMs;
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

} // namespace net

} // namespace zq83k
