/*
 * Builds a gateway in the test process and runs it on a thread of its own. Spool, publisher and
 * gateway are made in that order, since each is constructed from the ones before it. The free
 * functions make the configurations and read batches that tests feed in.
 */
#include "gate_harness.h"

#include "replay.h"

#include <stdexcept>

namespace zqtest {

GateHarness::GateHarness(zqgate::GateConfig config, const std::string &password)
    : config_(std::move(config)) {
  config_.spool.path = dir_.File("spool.db");
  const auto errors = zqgate::FinishConfig(config_, "test");
  // Only the first configuration error reaches the exception text.
  if (!errors.empty()) throw std::runtime_error(errors.front().Text());
  spool_ = std::make_unique<zqgate::Spool>(config_.spool.path, config_.spool.maxMessages);
  zqgate::PublisherSettings ps;
  ps.broker = config_.broker;
  ps.password = password;
  ps.stateTopic = config_.baseTopic + "/" + config_.gatewayId + "/bridge/state";
  // Comes before the publisher is made from ps, so that whatever is set in ps here is passed on.
  zqgate::ServeReplays(ps, *spool_, config_.baseTopic + "/" + config_.gatewayId,
                       config_.spool.keepSentS);
  publisher_ = std::make_unique<zqgate::Publisher>(ps, *spool_);
  gateway_ = std::make_unique<zqgate::Gateway>(config_, *spool_, *publisher_);
  publisher_->Start();
  run_ = std::thread([this] { gateway_->Run([] {}); });
}

GateHarness::~GateHarness() { Stop(); }

void GateHarness::Stop() {
  // After the join the thread is no longer joinable, so the destructor does nothing after an
  // explicit Stop.
  if (!run_.joinable()) return;
  gateway_->RequestStop();
  // The gateway's thread has to end before the publisher gets its 5 s to drain.
  run_.join();
  publisher_->Drain(std::chrono::seconds(5));
  publisher_->Stop(std::chrono::seconds(2));
}

zqgate::ReaderConfig TestReader(const std::string &name, zqgate::ReadMode mode,
                                double departedAfterS) {
  zqgate::ReaderConfig r;
  r.name = name;
  r.place = "tcp:127.0.0.1:6000";
  r.mode = mode;
  r.departedAfterS = departedAfterS;
  return r;
}

zqgate::GateConfig TestConfig(const std::string &gw, const std::string &url,
                              std::vector<zqgate::ReaderConfig> readers) {
  zqgate::GateConfig c;
  c.gatewayId = gw;
  c.broker.urls = {url};
  c.readers = std::move(readers);
  return c;
}

// Highest byte first: 0xA7D966EB becomes A7 D9 66 EB.
zqgate::Uid UidOf(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

zqgate::ReadBatch Batch(std::size_t reader, std::uint16_t addr,
                        const std::vector<std::string> &uids) {
  zqgate::ReadBatch b{reader, addr, {}, zqgate::WallClock::now()};
  // UIDs are hexadecimal text; stoul throws when no digits can be read.
  for (const auto &u : uids)
    b.uids.push_back(UidOf(static_cast<std::uint32_t>(std::stoul(u, nullptr, 16))));
  return b;
}

} // namespace zqtest
