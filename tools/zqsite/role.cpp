/*
 * Moves one instance between active and standby and keeps the site, the metrics and the MQTT
 * session in step with the role. After Start, a single thread runs Loop, which checks the lease
 * while active and otherwise tries for it and refreshes from storage. Going active ends with
 * starting the session; going standby begins with stopping it, so messages come in only while the
 * site is marked active.
 */
#include "role.h"

#include "site_log.h"

namespace zqsite {

namespace {

constexpr auto kTurn = std::chrono::milliseconds(100);
constexpr auto kTryLeaseEvery = std::chrono::milliseconds(500);
constexpr auto kRefreshEvery = std::chrono::milliseconds(1000);
constexpr auto kCheckLeaseEvery = std::chrono::milliseconds(1000);

} // namespace

RoleKeeper::RoleKeeper(std::unique_ptr<Lease> lease, Site &site, Ingest &ingest,
                       SiteMetrics &metrics)
    : lease_(std::move(lease)), site_(site), ingest_(ingest), metrics_(metrics) {}

RoleKeeper::~RoleKeeper() { Stop(); }

void RoleKeeper::Start() {
  // There is no lease to watch, so no thread is started and Stop has nothing to join.
  if (!lease_) {
    active_ = true;
    site_.SetActive(true);
    metrics_.roleActive = true;
    site_.BecameActive();
    ingest_.Start();
    return;
  }
  site_.SetActive(false);
  metrics_.roleActive = false;
  TryLease(true);
  if (!active_) LogInfo("role: standby (" + lastWhy_ + "); serving reads from storage");
  thread_ = std::thread([this] { Loop(); });
}

void RoleKeeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool RoleKeeper::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // True means the time ran out and the loop goes on; false means stop. The predicate is checked
  // before sleeping, so a Stop that came earlier is not missed.
  return !wake_.wait_for(lock, d, [this] { return stopping_; });
}

void RoleKeeper::TryLease(bool atStart) {
  std::string why;
  if (lease_->TryTake(why)) {
    BecomeActive(atStart);
    return;
  }
  // The lease is tried twice a second, so a reason is logged only when it changes. At start-up
  // Start logs it instead.
  if (why != lastWhy_ && !atStart) LogInfo("role: standby: " + why);
  lastWhy_ = why;
}

void RoleKeeper::BecomeActive(bool atStart) {
  // The state the old holder committed last, marks included, before any
  // message: what it had not acknowledged comes again and is told apart.
  try {
    site_.Reload();
  } catch (const std::exception &e) {
    // Holding the lease without the state would ingest on the wrong basis;
    // let it go and try again.
    lease_->Release();
    LogError(std::string("role: lease taken but storage not readable: ") + e.what());
    BecomeStandby("storage not readable");
    return;
  }
  active_ = true;
  site_.SetActive(true);
  metrics_.roleActive = true;
  if (!atStart) ++metrics_.takeovers;
  site_.BecameActive();
  LogInfo(atStart ? "role: active (the lease was free at start-up)"
                  : "role: active (took over the lease; state reloaded from storage)");
  ingest_.Start();
}

void RoleKeeper::BecomeStandby(const std::string &why) {
  // Still false when BecomeActive comes here after a failed reload, so no lost role is logged for
  // one that was never taken up.
  const bool was = active_;
  ingest_.Stop();
  active_ = false;
  site_.SetActive(false);
  metrics_.roleActive = false;
  if (was) LogWarning("role: standby: " + why + "; stopped ingesting, competing for the lease");
}

void RoleKeeper::Loop() {
  using Clock = std::chrono::steady_clock;
  auto nextTry = Clock::now() + kTryLeaseEvery;
  auto nextRefresh = Clock::now();
  auto nextCheck = Clock::now() + kCheckLeaseEvery;
  while (Wait(kTurn)) {
    const auto now = Clock::now();
    if (active_) {
      if (now < nextCheck) continue;
      nextCheck = now + kCheckLeaseEvery;
      std::string why;
      if (!lease_->StillHeld(why)) {
        BecomeStandby(why);
        // The next turn, about 100 ms on, tries for the lease again without waiting out the usual
        // half second.
        nextTry = now;
      }
      continue;
    }
    if (now >= nextTry) {
      nextTry = now + kTryLeaseEvery;
      TryLease(false);
      if (active_) {
        // Counted from a fresh time rather than from now, because the reload in a takeover may
        // have taken long.
        nextCheck = Clock::now() + kCheckLeaseEvery;
        continue;
      }
    }
    if (now >= nextRefresh) {
      nextRefresh = now + kRefreshEvery;
      try {
        site_.Reload();
        // Only the change from failing to working, or back, is logged, not each refresh.
        if (refreshFailing_) LogInfo("role: standby: storage readable again");
        refreshFailing_ = false;
      } catch (const std::exception &e) {
        if (!refreshFailing_) LogWarning(std::string("role: standby: refresh: ") + e.what());
        refreshFailing_ = true;
      }
    }
  }
}

} // namespace zqsite
