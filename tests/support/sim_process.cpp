/*
 * Starts the simulator on three pipes, reads its stdout until "ready", then leaves a thread
 * copying its stderr to the test's own and into errors_. Shutdown runs in a fixed order: end the
 * child, then join the thread, which reads until end of file. errorsMutex_ guards errors_ while
 * that thread runs.
 */
#include "sim_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zqtest {

namespace {

using Clock = std::chrono::steady_clock;

// Entries still at -1 were not opened, so this also suits a set-up that failed half-way.
void ClosePipe(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

// Reads what is waiting on fd into text; false at end of file.
bool Drain(int fd, std::string &text) {
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  // An interrupted read counts as still open; other errors count as end of file.
  return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

SimProcess::SimProcess(std::vector<std::string> args) {
  args.insert(args.begin(), ZQ_READERSIM_PATH);
  args.emplace_back("--exit-on-stdin-eof");
  // Holds pointers into the strings of args, which must not change before the spawn.
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // O_CLOEXEC closes the original ends in the child, leaving it the copies dup2 makes. With the
  // write end of its own stdin it would not see end of file there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ClosePipe(in);
    ClosePipe(out);
    ClosePipe(err);
    throw std::runtime_error("readersim: no pipes");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the child's ends, stdout and stderr would not reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdinPipe_ = in[1];
  stderrPipe_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    close(out[0]);
    close(stdinPipe_);
    close(stderrPipe_);
    throw std::runtime_error(std::string("readersim: cannot start ") + ZQ_READERSIM_PATH);
  }

  // Gather stdout up to "ready" and stderr alongside, so that a failed start
  // can say why.
  std::string lines, errors;
  bool ready = false, outOpen = true, errOpen = true;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!ready && (outOpen || errOpen) && Clock::now() < deadline) {
    // poll skips negative descriptors, so a stream that has ended no longer wakes it.
    pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? stderrPipe_ : -1, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because a negative time-out would wait for ever. After a time-out or a signal
    // the loop condition checks the deadline.
    if (poll(p, 2, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) continue;
    if (p[0].revents != 0) outOpen = Drain(out[0], lines);
    if (p[1].revents != 0) errOpen = Drain(stderrPipe_, errors);
    // Scans all the text again after each read; a line cut off in mid-read counts once its newline
    // arrives.
    for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = lines.substr(start, end - start);
      if (line.rfind("pty ", 0) == 0) ptyPath_ = line.substr(4);
      if (line.rfind("link ", 0) == 0) linkPath_ = line.substr(5);
      if (line.rfind("tcp ", 0) == 0) {
        tcpPort_ = static_cast<std::uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
      }
      if (line == "ready") ready = true;
    }
  }
  close(out[0]);
  if (!ready) {
    // The child has to be gone first, or draining its stderr to the end could block.
    stop();
    while (errOpen)
      errOpen = Drain(stderrPipe_, errors);
    close(stderrPipe_);
    stderrPipe_ = -1;
    throw std::runtime_error("readersim did not start: " + errors);
  }
  if (!errors.empty()) (void)!write(STDERR_FILENO, errors.data(), errors.size());
  errors_ = errors;
  // The thread gets its own copy of the descriptor number and does not touch the member.
  stderrForwarder_ = std::thread([this, fd = stderrPipe_] {
    std::string text;
    while (Drain(fd, text)) {
      (void)!write(STDERR_FILENO, text.data(), text.size());
      // Locked after the blocking read, so errorText does not wait for the simulator to write.
      const std::lock_guard lock(errorsMutex_);
      errors_ += text;
      text.clear();
    }
  });
}

std::string SimProcess::errorText() const {
  const std::lock_guard lock(errorsMutex_);
  return errors_;
}

// Returns the raw waitpid status, not the exit code: on Linux an exit with 3 reads 768 until
// WEXITSTATUS decodes it. A second call finds pid_ at -1 and returns the same value.
int SimProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, &waitStatus_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (stdinPipe_ >= 0) {
    close(stdinPipe_);
    stdinPipe_ = -1;
  }
  // The child is gone, so its stderr reaches end of file.
  if (stderrForwarder_.joinable()) stderrForwarder_.join();
  return waitStatus_;
}

SimProcess::~SimProcess() {
  stop();
  // Closed after stop has joined the thread that reads from it.
  if (stderrPipe_ >= 0) close(stderrPipe_);
}

} // namespace zqtest
