// Active or standby, for instances that share one database: the one that
// holds the lease ingests; the others serve reads from storage, follow it
// every second and try the lease twice a second. Taking over reloads
// everything from storage (the de-duplication marks with it) before the
// MQTT session starts, so the broker's redelivery of what the old holder had
// not acknowledged is neither lost nor counted twice; what the old holder
// had acknowledged but not committed is asked of the gateways again (see
// Site::BecameActive). Storage without a
// lease (a file) makes this instance active for good.
#pragma once

#include "ingest/ingest.h"
#include "site_metrics.h"
#include "state/site.h"
#include "storage/lease.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zqsite {

class RoleKeeper {
public:
  RoleKeeper(std::unique_ptr<Lease> lease, Site &site, Ingest &ingest, SiteMetrics &metrics);
  ~RoleKeeper();
  RoleKeeper(const RoleKeeper &) = delete;
  RoleKeeper &operator=(const RoleKeeper &) = delete;

  // Takes the role at once (the lease is tried once here), then keeps it
  // up to date on a thread of its own.
  void Start();
  // Stops following; the MQTT session is left to the caller to stop.
  void Stop();

private:
  void Loop();
  bool Wait(std::chrono::milliseconds d);
  void TryLease(bool atStart);
  void BecomeActive(bool atStart);
  void BecomeStandby(const std::string &why);

  std::unique_ptr<Lease> lease_;
  Site &site_;
  Ingest &ingest_;
  SiteMetrics &metrics_;
  bool active_ = false;
  bool refreshFailing_ = false;
  std::string lastWhy_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

} // namespace zqsite
