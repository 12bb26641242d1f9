// A mosquitto run by a test from a configuration file the test wrote (or
// rewrote), stopped the way a service manager stops it (SIGTERM: it saves
// its persistence) and started again on the same file.
#pragma once

#include <string>
#include <sys/types.h>

namespace zqtest {

class ConfiguredBroker {
public:
  // Starts mosquitto -c confFile, its output appended to logFile, and waits
  // until it accepts connections on 127.0.0.1:port. Throws
  // std::runtime_error, with the log, when it does not come up.
  ConfiguredBroker(std::string confFile, int port, std::string logFile);
  // SIGKILL if still running.
  ~ConfiguredBroker();
  ConfiguredBroker(const ConfiguredBroker &) = delete;
  ConfiguredBroker &operator=(const ConfiguredBroker &) = delete;

  // SIGTERM and waits for the end; false when it was still running after
  // 20 s (then it is killed).
  bool Stop();
  void Start();
  std::string Log() const;

private:
  std::string confFile_, logFile_;
  int port_;
  pid_t pid_ = -1;
};

} // namespace zqtest
