/*
 * Turns SIGINT and SIGTERM into a byte in a pipe, whose read end the caller polls.
 */
#include "stop_signal.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace readersim {

namespace {
int writeEnd = -1;

extern "C" void OnStopSignal(int) {
  const char b = 1;
  [[maybe_unused]] const ssize_t n = write(writeEnd, &b, 1);
}
} // namespace

int InstallStopSignals() {
  int fds[2];
  // Non-blocking, so that a full pipe makes the handler's write fail at once instead of hanging
  // the process.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  writeEnd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return fds[0];
}

} // namespace readersim
