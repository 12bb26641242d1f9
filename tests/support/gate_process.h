// A program under test (zqgate, zqsite, a scripted stand-in) as a child
// process of a test, its output kept in a log file.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zqtest {

class GateProcess {
public:
  // Starts program with args; its stderr and stdout go to logFile.
  GateProcess(const std::string &program, std::vector<std::string> args, std::string logFile);
  // SIGKILL if still running.
  ~GateProcess();
  GateProcess(const GateProcess &) = delete;
  GateProcess &operator=(const GateProcess &) = delete;

  void Signal(int sig);
  // The exit status; 128 + signal when a signal ended it; -1 when it still
  // runs after limit.
  int Wait(std::chrono::milliseconds limit);
  std::string Log() const;
  // -1 once it ended.
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  std::string logFile_;
  int status_ = -1;
};

// Runs program to its end (at most 20 s) and collects what it wrote.
struct Finished {
  int status = -1;
  std::string output;
};
Finished RunToEnd(const std::string &program, const std::vector<std::string> &args);

} // namespace zqtest
