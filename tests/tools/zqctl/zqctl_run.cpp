/*
 * Starts the program at ZQCTL_PATH with its output on two pipes, reads both until end of file,
 * then reaps the child. One poll loop does the reading and the timing, so a child filling one pipe
 * is not stuck while the other is read.
 */
#include "zqctl_run.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zqtest {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

ZqctlResult RunZqctl(const ZqctlRun &run) {
  std::vector<std::string> args = run.args;
  args.insert(args.begin(), ZQCTL_PATH);
  std::vector<char *> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The dup2 copies do not carry O_CLOEXEC, so they survive the exec while the original pipe ends
  // close.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("cannot start ") + ZQCTL_PATH);
  }

  ZqctlResult result;
  const Clock::time_point start = Clock::now();
  bool interrupted = false;
  bool killed = false;
  int fds[2] = {out[0], err[0]};
  std::string *texts[2] = {&result.out, &result.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (run.interruptAfter && !interrupted && spent >= *run.interruptAfter) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (!killed && spent >= run.limit) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // A finished stream has fd -1, which poll skips with revents 0.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // The 10 ms timeout brings a silent child back to the time checks above.
    if (poll(p, 2, 10) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3; death by a signal leaves -1.
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

} // namespace zqtest
