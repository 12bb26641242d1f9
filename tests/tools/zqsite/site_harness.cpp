/*
 * Runs zqsite's Site and Ingest inside the test process, tied to the test by a broker and the fake
 * clock now_. A message goes from publisher_ through the broker to ingest_ and on to site_, whose
 * Run loop has the runner_ thread. The test therefore has to wait for the pipeline before it
 * asserts, which Settle does for messages and Advance for time. config_, now_, seq_ and syncs_
 * outlive StopSite, so StartSite resumes the same site at the same time.
 */
#include "site_harness.h"

#include "site_config.h"

#ifdef ZQSITE_TEST_PG
#include "pg_cluster.h"
#endif

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace zqtest {

// extra lands right after the tags list, so it must open a new top-level key at column 0, such as
// rules:, or continue with indented tag items.
std::string SiteYaml(const std::string &brokerUrl, const std::string &dbPath,
                     const std::string &extra) {
  return "site_id: test\n"
         "exit_after_s: 60\n"
         "stale_after_s: 30\n"
         "broker: { url: " +
         brokerUrl +
         ", base: zq83k, client_id: zqsite-test }\n"
         "http: { listen: 127.0.0.1:0 }\n"
         "storage: { url: \"sqlite://" +
         dbPath +
         "\" }\n"
         "zones:\n"
         "  - { id: gate, name: 大门, readers: [gw1/yard], kind: muster_point, enter_after_s: 2, "
         "exit_after_s: 10 }\n"
         "  - { id: lab, name: 实验室, readers: [gw1/line/1], capacity: 2, enter_after_s: 2, "
         "exit_after_s: 10 }\n"
         "  - { id: office, name: 办公室, readers: [gw2/desk], enter_after_s: 2, exit_after_s: 10 "
         "}\n"
         "tags:\n"
         "  - { uid: A7D966EB, label: 张三, group: staff }\n"
         "  - { uid: 0000BEEF, label: 访客, group: visitor }\n"
         "  - { uid: 0000CAFE, label: 李四, group: staff }\n" +
         extra;
}

SiteHarness::SiteHarness(const std::string &extraYaml, Broker *sharedBroker,
                         const std::vector<std::string> &brokerUrls)
    : broker_(sharedBroker) {
  if (broker_ == nullptr) {
    ownBroker_ = std::make_unique<Broker>();
    broker_ = ownBroker_.get();
  }
  const auto errors = zqsite::LoadConfigText(
      SiteYaml(broker_->url(), dir.File("site.db"), extraYaml), "test.yaml", config_);
  for (const auto &e : errors)
    throw std::runtime_error(e.Text());
  if (!brokerUrls.empty()) config_.broker.urls = brokerUrls;
#ifdef ZQSITE_TEST_PG
  // The PostgreSQL pass of the same tests (the _pg registrations).
  if (UsePostgres()) config_.storage.url = FreshPgDatabase();
#endif
  publisher_ =
      std::make_unique<MqttClient>(broker_->url(), std::vector<std::string>{"zqsite-harness/none"});
  StartSite();
}

SiteHarness::~SiteHarness() { StopSite(); }

// Needs the previous run stopped, since assigning to runner_ while its thread is joinable ends the
// program. Site takes storage, hub and metrics, and Ingest takes Site, which fixes the order.
void SiteHarness::StartSite() {
  storage_ = zqsite::OpenStorage(config_.storage.url);
  hub_ = std::make_unique<zqsite::EventHub>();
  metrics_ = std::make_unique<zqsite::SiteMetrics>();
  site_ = std::make_unique<zqsite::Site>(config_, *storage_, *hub_, *metrics_,
                                         [this] { return now_.load(); });
  ingest_ = std::make_unique<zqsite::Ingest>(config_.broker, "", *site_);
  ingest_->Start();
  runner_ = std::thread([this] { site_->Run({}); });
  try {
    if (!WaitFor([&] { return ingest_->Connected(); }))
      throw std::runtime_error("zqsite did not connect");
    Settle(); // subscribed by now
  } catch (...) {
    // A constructor that throws never reaches its destructor, so the thread is joined here;
    // destroying a joinable std::thread would terminate the whole test program.
    StopSite();
    throw;
  }
}

// Does nothing when already stopped, so the destructor may follow an explicit call. runner_ is
// joined before site_ is destroyed because the thread runs inside it. Until the next StartSite,
// site() and storage() have no object behind them.
void SiteHarness::StopSite() {
  if (!site_) return;
  ingest_->Stop();
  site_->RequestStop();
  runner_.join();
  hub_->Stop();
  ingest_.reset();
  site_.reset();
  storage_.reset();
}

void SiteHarness::Restart() {
  StopSite();
  StartSite();
}

std::string SiteHarness::Reads(const std::string &gw, const std::string &reader,
                               const std::vector<std::string> &uids, std::int64_t seq,
                               const std::string &epoch, std::int64_t tsMs, int addr) const {
  nlohmann::json tags = nlohmann::json::array();
  for (const auto &u : uids)
    tags.push_back({{"uid", u}, {"n", 1}});
  nlohmann::json j = {{"gw", gw},    {"reader", reader}, {"addr", addr},
                      {"seq", seq},  {"ts", "x"},        {"ts_ms", tsMs < 0 ? now_.load() : tsMs},
                      {"tags", tags}};
  if (!epoch.empty()) j["epoch"] = epoch;
  return j.dump();
}

void SiteHarness::Publish(const std::string &topic, const std::string &payload, bool retain) {
  publisher_->Publish(topic, payload, retain);
}

void SiteHarness::Read(const std::string &gw, const std::string &reader,
                       const std::vector<std::string> &uids, const std::string &epoch) {
  // Counted per gateway and epoch, not per reader: gw1/line and then gw1/yard under e1 send 1 and
  // 2. Messages published by hand do not move this counter, so mixing both ways can repeat a seq.
  const std::int64_t seq = ++seq_[gw + "/" + epoch];
  Publish("zq83k/" + gw + "/readers/" + reader + "/reads", Reads(gw, reader, uids, seq, epoch));
  Settle();
}

void SiteHarness::Settle() {
  // A gateway of its own comes online after everything published so far
  // (the broker keeps one client's messages in order); once zqsite knows
  // it, the pass that handled it has committed.
  const std::string gw = "sync" + std::to_string(++syncs_);
  // Retained: it reaches zqsite even when its subscription is not yet in
  // place (right after it connected).
  publisher_->Publish("zq83k/" + gw + "/bridge/state", "online", true);
  // The quotes keep sync1 from matching sync12. Each call takes a new number, so a name listed by
  // an earlier call cannot end the wait early.
  const bool seen =
      WaitFor([&] { return site_->Readers().dump().find("\"" + gw + "\"") != std::string::npos; });
  if (!seen) throw std::runtime_error("zqsite did not catch up");
}

void SiteHarness::Dwell(const std::string &gw, const std::string &reader,
                        const std::vector<std::string> &uids) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) Advance(1);
    Read(gw, reader, uids);
  }
}

void SiteHarness::Advance(double seconds) {
  now_ += static_cast<std::int64_t>(seconds * 1000);
  // Ticks happen on another thread, so without the wait a test could still see a tag whose exit
  // time has just passed.
  const std::int64_t target = now_;
  WaitFor([&] { return site_->LastTick() >= target; });
}

bool SiteHarness::WaitFor(const std::function<bool()> &pred, int seconds) {
  // Real time, because now_ stands still while waiting. pred is tried before the deadline is
  // looked at, so it runs at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> SiteHarness::EventTypes(const std::string &uid) {
  std::vector<std::string> out;
  for (const auto &[id, text] : storage_->EventsAfter(0, 100000)) {
    const auto j = nlohmann::json::parse(text);
    if (uid.empty() || j.value("uid", "") == uid) out.push_back(j["type"]);
  }
  return out;
}

} // namespace zqtest
