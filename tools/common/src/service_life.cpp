/*
 * Covers the start and end of a service: the command line, the messages to systemd, and the
 * signals that stop it. BlockStopSignals has to run before any other thread starts, because
 * threads inherit the mask and a stop signal must stay blocked everywhere for sigwait to receive
 * it. StopSignalThread then turns the first SIGTERM or SIGINT into one call of onStop, on its own
 * thread.
 */
#include "zqtool/service_life.h"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace zqtool {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

} // namespace

int Complain(const std::string &program, const std::string &text) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
  return 2;
}

// An empty result means carry on; a value is the exit code to leave with. Help also arrives as a
// ParseError, but with code 0, and app.exit prints it.
std::optional<int> ParseCommandLine(CLI::App &app, int argc, char **argv,
                                    const std::string &program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Complain(program, std::string(e.what()) + " (see --help)");
  }
  return std::nullopt;
}

ServiceNotify::ServiceNotify() {
  std::uint64_t usec = 0;
  // Pet twice per period, as sd_watchdog_enabled(3) advises.
  if (sd_watchdog_enabled(0, &usec) > 0) period_ = std::chrono::microseconds(usec / 2);
}

void ServiceNotify::Ready(const std::string &status) {
  sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
}

void ServiceNotify::Stopping() { sd_notify(0, "STOPPING=1"); }

void ServiceNotify::Alive() {
  // A zero period means no watchdog is asked for. The main loop may call this at every turn: calls
  // that come too early return without a message.
  if (period_.count() == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < period_) return;
  last_ = now;
  sd_notify(0, "WATCHDOG=1");
}

void BlockStopSignals() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A write to a closed peer then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

StopSignalThread::StopSignalThread(std::function<void(const char *signal)> onStop)
    : thread_([onStop = std::move(onStop)] {
        const sigset_t signals = StopSignals();
        int sig = 0;
        // SIGHUP is swallowed and the wait goes on.
        while (sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
        }
        onStop(sig == SIGINT ? "SIGINT" : "SIGTERM");
      }) {}

StopSignalThread::~StopSignalThread() { Join(); }

// If no stop signal has come yet, this SIGTERM ends the wait, so onStop runs here too.
void StopSignalThread::Join() {
  if (!thread_.joinable()) return;
  // After a normal stop the thread is past its sigwait and the signal,
  // directed at it alone, goes with it.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

} // namespace zqtool
