// Tells systemd how the service is doing (Type=notify, WatchdogSec); does
// nothing when not started by systemd.
#pragma once

#include <chrono>
#include <string>

namespace zqgate {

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

} // namespace zqgate
