// zqsite's pipeline in-process on a real mosquitto, with a clock the test
// moves: messages in the gateways' format go through the broker, and the
// test waits for what the API would show.
#pragma once

#include "broker.h"
#include "ingest/ingest.h"
#include "mqtt_client.h"
#include "site_metrics.h"
#include "state/event_hub.h"
#include "state/site.h"
#include "storage/storage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zqtest {

// A configuration with three zones: gate (muster point, gw1/yard), lab
// (gw1/line/1, capacity 2) and office (gw2/desk); hysteresis 2 s in, 10 s
// out; off site after 60 s; stale after 30 s.
std::string SiteYaml(const std::string &brokerUrl, const std::string &dbPath,
                     const std::string &extra = "");

class SiteHarness {
public:
  static constexpr std::int64_t kStart = 1797000000000; // 2026-12-11

  // brokerUrls, when given, stand for the broker's URL in zqsite's
  // configuration; the test's own messages still go to the (shared) broker.
  explicit SiteHarness(const std::string &extraYaml = "", Broker *sharedBroker = nullptr,
                       const std::vector<std::string> &brokerUrls = {});
  ~SiteHarness();

  // Stops and starts zqsite on the same storage and broker session.
  void Restart();
  void StopSite();
  void StartSite();

  // A reads message of gw's reader, at the fake clock's time unless given.
  std::string Reads(const std::string &gw, const std::string &reader,
                    const std::vector<std::string> &uids, std::int64_t seq,
                    const std::string &epoch = "e1", std::int64_t tsMs = -1, int addr = 1) const;
  void Publish(const std::string &topic, const std::string &payload, bool retain = false);
  void Read(const std::string &gw, const std::string &reader, const std::vector<std::string> &uids,
            const std::string &epoch = "e1");
  // Heard three times a second apart: enough for a 2 s enter time.
  void Dwell(const std::string &gw, const std::string &reader,
             const std::vector<std::string> &uids);
  // Moves the clock and waits for the pipeline to have ticked past it.
  void Advance(double seconds);
  bool WaitFor(const std::function<bool()> &pred, int seconds = 20);
  // Waits until every message published so far has been handled.
  void Settle();

  zqsite::Site &site() { return *site_; }
  zqsite::SiteMetrics &metrics() { return *metrics_; }
  zqsite::EventHub &hub() { return *hub_; }
  zqsite::Storage &storage() { return *storage_; }
  const zqsite::SiteConfig &config() const { return config_; }
  std::int64_t now() const { return now_; }
  std::string base() const { return "zq83k"; }
  std::vector<std::string> EventTypes(const std::string &uid = "");

  TempDir dir;

private:
  std::unique_ptr<Broker> ownBroker_;
  Broker *broker_;
  std::unique_ptr<MqttClient> publisher_;
  zqsite::SiteConfig config_;
  std::atomic<std::int64_t> now_{kStart};
  std::unique_ptr<zqsite::Storage> storage_;
  std::unique_ptr<zqsite::EventHub> hub_;
  std::unique_ptr<zqsite::SiteMetrics> metrics_;
  std::unique_ptr<zqsite::Site> site_;
  std::unique_ptr<zqsite::Ingest> ingest_;
  std::thread runner_;
  std::map<std::string, std::int64_t> seq_;
  int syncs_ = 0;
};

} // namespace zqtest
