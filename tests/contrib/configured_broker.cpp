/*
 * Runs mosquitto as a child process for tests. Start launches it and polls its port, launching
 * again if it exits early; Stop and the destructor signal it and reap it through WaitUntil. They
 * share pid_, which is above 0 only while a child is held, so a second Start needs a Stop first.
 */
#include "configured_broker.h"

#include "broker.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zqtest {

namespace {

// The exit status, or -1 when it has not ended by the deadline.
int WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // The raw wait status, not the exit code; callers test only its sign.
    if (r == pid) return status;
    // With no child left to wait for, it counts as ended.
    if (r < 0 && errno != EINTR) return 0;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace

ConfiguredBroker::ConfiguredBroker(std::string confFile, int port, std::string logFile)
    : confFile_(std::move(confFile)), logFile_(std::move(logFile)), port_(port) {
  Start();
}

ConfiguredBroker::~ConfiguredBroker() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  WaitUntil(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

void ConfiguredBroker::Start() {
  // A port it just left may take a moment to be free again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pid_ = StartProgram({"mosquitto", "-c", confFile_}, logFile_);
    if (pid_ < 0) throw std::runtime_error("cannot start mosquitto");
    while (!Accepts(port_)) {
      // A deadline of now makes this a brief poll. A broker that has ended, perhaps because the
      // port was still taken, is started again below.
      if (WaitUntil(pid_, std::chrono::steady_clock::now()) >= 0) {
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        WaitUntil(pid_, deadline + std::chrono::seconds(10));
        pid_ = -1;
        throw std::runtime_error("mosquitto did not listen on " + std::to_string(port_) + ":\n" +
                                 Log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still set only if the port accepted; an early exit left -1.
    if (pid_ > 0) return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("mosquitto ended at start:\n" + Log());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

bool ConfiguredBroker::Stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  const int status = WaitUntil(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  // Reaped even after SIGKILL, so no zombie remains.
  if (status < 0) {
    kill(pid_, SIGKILL);
    WaitUntil(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
  pid_ = -1;
  return status >= 0;
}

std::string ConfiguredBroker::Log() const {
  std::ifstream in(logFile_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace zqtest
