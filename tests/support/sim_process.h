// Runs readersim as a child process for a test and tells where it listens.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace zqtest {

class SimProcess {
public:
  // Starts readersim with args and waits (up to 5 s) until it reports
  // ready. Throws std::runtime_error, with what readersim wrote to stderr,
  // when it does not. Its stderr goes on to the test's stderr.
  explicit SimProcess(std::vector<std::string> args);
  // SIGTERM, then waits for it to end.
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  const std::string &ptyPath() const { return ptyPath_; }
  const std::string &linkPath() const { return linkPath_; }
  std::uint16_t tcpPort() const { return tcpPort_; }
  pid_t pid() const { return pid_; }

  // Sends SIGTERM and waits; returns the wait status. Later calls return it
  // again.
  int stop();
  // What readersim wrote to stderr so far; all of it once stop() returned.
  std::string errorText() const;

private:
  pid_t pid_ = -1;
  int stdinPipe_ = -1; // readersim ends when this closes, even if the test dies
  int stderrPipe_ = -1;
  std::thread stderrForwarder_;
  mutable std::mutex errorsMutex_;
  std::string errors_;
  std::string ptyPath_;
  std::string linkPath_;
  std::uint16_t tcpPort_ = 0;
  int waitStatus_ = 0;
};

} // namespace zqtest
