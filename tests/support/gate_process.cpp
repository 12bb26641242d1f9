/*
 * Runs a program as a child process with its output in a log file, and reaps it by polling. pid_
 * holds the child until Wait has reaped it and then turns to -1, so later signals are dropped and
 * later waits return the stored status.
 */
#include "gate_process.h"

#include "broker.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zqtest {

GateProcess::GateProcess(const std::string &program, std::vector<std::string> args,
                         std::string logFile)
    : logFile_(std::move(logFile)) {
  args.insert(args.begin(), program);
  pid_ = StartProgram(args, logFile_);
  if (pid_ < 0) throw std::runtime_error("cannot start " + program);
}

GateProcess::~GateProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

void GateProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int GateProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      break;
    }
    // Tested after waitpid, so a limit of zero still checks once.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string GateProcess::Log() const {
  std::ifstream in(logFile_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Finished RunToEnd(const std::string &program, const std::vector<std::string> &args) {
  char name[] = "/tmp/zqgate-run-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  Finished f;
  {
    // The scope ends a child that outlived the 20 s before its log is unlinked; status is then -1.
    GateProcess p(program, args, name);
    f.status = p.Wait(std::chrono::seconds(20));
    f.output = p.Log();
  }
  unlink(name);
  return f;
}

} // namespace zqtest
