/*
 * Sends the service's state to systemd and, from Alive, watchdog pings spaced by half the period
 * systemd set.
 */
#include "service_notify.h"

#include <systemd/sd-daemon.h>

namespace zqgate {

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
  if (period_.count() == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // With a 30 s watchdog period_ is 15 s: a call 10 s after the last ping ends here.
  if (now - last_ < period_) return;
  last_ = now;
  sd_notify(0, "WATCHDOG=1");
}

} // namespace zqgate
