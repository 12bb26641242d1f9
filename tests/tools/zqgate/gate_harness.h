// One gateway in the test's own process: the real spool, publisher and
// pipeline, with the test playing the reader workers through FeedSink.
#pragma once

#include "broker.h"
#include "gateway.h"

#include <memory>
#include <thread>

namespace zqtest {

class GateHarness {
public:
  // config's spool path is put into a temporary directory of its own.
  GateHarness(zqgate::GateConfig config, const std::string &password = {});
  ~GateHarness();
  GateHarness(const GateHarness &) = delete;
  GateHarness &operator=(const GateHarness &) = delete;

  zqgate::FeedSink &feed() { return *gateway_; }
  zqgate::Spool &spool() { return *spool_; }
  zqgate::Publisher &publisher() { return *publisher_; }
  const zqgate::Topics &topics() const { return gateway_->topics(); }
  // Ends the pipeline, waits for the spool to drain and leaves the broker
  // with "offline"; later calls do nothing.
  void Stop();

private:
  TempDir dir_;
  zqgate::GateConfig config_;
  std::unique_ptr<zqgate::Spool> spool_;
  std::unique_ptr<zqgate::Publisher> publisher_;
  std::unique_ptr<zqgate::Gateway> gateway_;
  std::thread run_;
};

// A reader entry for tests.
zqgate::ReaderConfig TestReader(const std::string &name, zqgate::ReadMode mode,
                                double departedAfterS = 30);
// A gateway configuration for the broker at url.
zqgate::GateConfig TestConfig(const std::string &gw, const std::string &url,
                              std::vector<zqgate::ReaderConfig> readers);
// A batch of reads from UIDs in text.
zqgate::ReadBatch Batch(std::size_t reader, std::uint16_t addr,
                        const std::vector<std::string> &uids);
zqgate::Uid UidOf(std::uint32_t value);

} // namespace zqtest
