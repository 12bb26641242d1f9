/*
 * Carries bytes between clients of a loopback port and a target port, on one thread that polls the
 * listener, both sockets of each pair and a wake pipe. Cut and Restore leave a request in
 * pending_, wake that thread and block until it has served it; a failed Listen comes back through
 * error_. The constructor listens before the thread starts and the destructor closes the sockets
 * after joining it, so they are never touched from two threads at once.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zqtest {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// Closed with a reset rather than a goodbye: what a broken link looks like
// to the program at either end.
void Reset(int fd) {
  // Linger on with a time of 0 makes close discard unsent data and send RST instead of FIN.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

// Loops because send may take only part of the data. False means that the receiving side is gone,
// and Relay then drops the pair.
bool SendAll(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

TcpRelay::TcpRelay(int targetPort) : targetPort_(targetPort) {
  // Non-blocking at both ends: the drain loop in Run ends when the pipe is empty, and a wake never
  // blocks on a full pipe, where a byte is waiting anyway.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("relay: no pipe");
  Listen();
  if (listener_ < 0) throw std::runtime_error(error_);
  thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  stop_ = true;
  const char c = 0;
  (void)!write(wake_[1], &c, 1);
  thread_.join();
  CloseAll();
  close(wake_[0]);
  close(wake_[1]);
}

void TcpRelay::Cut() { Ask(Request::cut); }

void TcpRelay::Restore() {
  Ask(Request::restore);
  std::lock_guard lock(mutex_);
  if (!error_.empty()) throw std::runtime_error(error_);
}

// The wait releases mutex_, which Run needs to take the request. Run sets pending_ back to none
// only after Serve, so on return the sockets are already closed or reopened.
void TcpRelay::Ask(Request request) {
  std::unique_lock lock(mutex_);
  pending_ = request;
  const char c = 0;
  (void)!write(wake_[1], &c, 1);
  done_.wait(lock, [this] { return pending_ == Request::none; });
}

void TcpRelay::Listen() {
  error_.clear();
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // port_ is 0 the first time, so the kernel picks a port; later calls bind that same port again,
  // which keeps the address clients were given valid.
  sockaddr_in a = Loopback(port_);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    error_ = "relay: cannot listen on 127.0.0.1:" + std::to_string(port_);
    return;
  }
  port_ = ntohs(a.sin_port);
}

void TcpRelay::CloseAll() {
  for (const Pair &p : pairs_) {
    Reset(p.a);
    Reset(p.b);
  }
  pairs_.clear();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void TcpRelay::Serve(Request request) {
  if (request == Request::cut) CloseAll();
  if (request == Request::restore && listener_ < 0) Listen();
}

void TcpRelay::Drop(std::size_t pair) {
  Reset(pairs_[pair].a);
  Reset(pairs_[pair].b);
  pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(pair));
}

// Moves what one side has to the other; a side that ended or failed ends
// the pair, as a TCP proxy would.
void TcpRelay::Relay(std::size_t pair, bool fromA) {
  const Pair p = pairs_[pair];
  char buffer[65536];
  const ssize_t n = recv(fromA ? p.a : p.b, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0 || !SendAll(fromA ? p.b : p.a, buffer, static_cast<std::size_t>(n))) Drop(pair);
}

void TcpRelay::Run() {
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      if (pending_ != Request::none) {
        Serve(pending_);
        pending_ = Request::none;
        done_.notify_all();
      }
    }
    // Rebuilt each turn, after any request was served, so no closed descriptor is polled. Pair i
    // sits at 2 + 2 * i and 3 + 2 * i: pair 1 at 4 and 5. After a cut listener_ is -1, which poll
    // ignores.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Pair &p : pairs_) {
      fds.push_back({p.a, POLLIN, 0});
      fds.push_back({p.b, POLLIN, 0});
    }
    // The 200 ms timeout also brings the loop back to its check of stop_.
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[0].revents != 0) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // Pairs from the back, so that dropping one leaves the others' indexes.
    for (std::size_t i = pairs_.size(); i-- > 0;) {
      const short a = fds[2 + 2 * i].revents, b = fds[3 + 2 * i].revents;
      // One side per turn, since Relay may drop the pair and index i would then name another or
      // none. Data left on the other side is still reported by the next poll.
      if ((a & (POLLIN | POLLHUP | POLLERR)) != 0)
        Relay(i, true);
      else if ((b & (POLLIN | POLLHUP | POLLERR)) != 0)
        Relay(i, false);
    }
    // Accepting comes after the pairs, because a pair added earlier would have no entries in fds.
    if (listener_ >= 0 && (fds[1].revents & POLLIN) != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in to = Loopback(targetPort_);
      if (target < 0 || connect(target, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        if (target >= 0) close(target);
        // With the target unreachable the client is reset, and the connection does not count as
        // accepted.
        Reset(client);
        continue;
      }
      pairs_.push_back({client, target});
      ++accepted_;
    }
  }
}

} // namespace zqtest
