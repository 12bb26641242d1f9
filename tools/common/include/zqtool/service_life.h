// The life of a service process shared by zqgate and zqsite: its command
// line, systemd's readiness and watchdog, and a stop on SIGTERM or SIGINT
// taken by one thread, so that no other thread is interrupted in the
// middle of a library call.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace zqtool {

// "program: text" on stderr; returns 2, the exit code of a bad start.
int Complain(const std::string &program, const std::string &text);

// Parses the command line: an exit code when the program ends here (--help,
// --version, or a mistake said in words), nothing when it goes on.
std::optional<int> ParseCommandLine(CLI::App &app, int argc, char **argv,
                                    const std::string &program);

// Tells systemd how the service is doing (Type=notify, WatchdogSec); does
// nothing when not started by systemd.
class ServiceNotify {
public:
  ServiceNotify();
  void Ready(const std::string &status);
  void Stopping();
  // Pets the watchdog when it is due; cheap to call often.
  void Alive();

private:
  std::chrono::microseconds period_{0};
  std::chrono::steady_clock::time_point last_{};
};

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every thread
// it starts afterwards, and ignores SIGPIPE. Call before any thread starts.
void BlockStopSignals();

// A thread that waits for SIGTERM or SIGINT (SIGHUP is taken and ignored)
// and then calls onStop with the signal's name. Declare it after everything
// onStop touches: however the scope is left, it is ended (with the SIGTERM
// it waits for, sent to it alone, unless a signal ended it already) and
// joined first; a joinable thread left to its destructor would end the
// process with std::terminate, a crash loop under systemd.
class StopSignalThread {
public:
  explicit StopSignalThread(std::function<void(const char *signal)> onStop);
  ~StopSignalThread();
  StopSignalThread(const StopSignalThread &) = delete;
  StopSignalThread &operator=(const StopSignalThread &) = delete;
  // Waits for the stop to have been handled.
  void Join();

private:
  std::thread thread_;
};

} // namespace zqtool
