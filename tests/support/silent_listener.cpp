/*
 * Opens a loopback port that listens but never accepts, and leaves the silence to the kernel's
 * handling of the queue.
 */
#include "silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zqtest {

SilentListener::SilentListener(Silence silence) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // On Linux a backlog of 0 still queues one connection, so the four fillers below are more than
  // enough.
  const int backlog = silence == Silence::NoHandshake ? 0 : 16;
  // Port 0 lets the kernel pick a free one; getsockname stores it in a, which the fillers then
  // connect to.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(listener_, backlog) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("silent listener");
  }
  port_ = ntohs(a.sin_port);
  if (silence == Silence::NoAnswer) return;
  // Fill the backlog: these stay queued, never accepted.
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Non-blocking: EINPROGRESS until the handshake is done, which is enough.
    (void)connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    fillers_.push_back(fd);
  }
  // Gives the fillers time to take the queue before a client tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

SilentListener::~SilentListener() {
  for (const int fd : fillers_)
    close(fd);
  close(listener_);
}

} // namespace zqtest
