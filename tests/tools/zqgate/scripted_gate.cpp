// zqgate's own command line and lifetime with a scripted reader in place of
// zqlink: a place "count:FILE" pushes one numbered UID every 20 ms, taking
// turns over its addresses, and keeps the next number in FILE, so that a
// gateway killed and started again goes on where the reader is.
#include "gate_app.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace zqgate;

class CountingReader : public ReaderWorker {
public:
  CountingReader(std::size_t index, ReaderConfig config)
      : index_(index), config_(std::move(config)), file_(config_.place.substr(6)) {}
  ~CountingReader() override { Stop(); }

  void Start(FeedSink &sink) override {
    thread_ = std::thread([this, &sink] {
      std::uint32_t next = 1;
      std::ifstream(file_) >> next;
      sink.Availability(index_, true, "counting from " + std::to_string(next));
      while (!stop_) {
        const std::uint16_t addr = config_.addresses[next % config_.addresses.size()];
        ReadBatch b{
            index_,
            addr,
            {Uid{static_cast<std::uint8_t>(next >> 24), static_cast<std::uint8_t>(next >> 16),
                 static_cast<std::uint8_t>(next >> 8), static_cast<std::uint8_t>(next)}},
            WallClock::now()};
        // Like a reader, the number counts as pushed once it is on its way.
        std::ofstream(file_ + ".tmp") << next + 1 << "\n";
        std::rename((file_ + ".tmp").c_str(), file_.c_str());
        sink.Reads(std::move(b));
        ++next;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void Stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

private:
  std::size_t index_;
  ReaderConfig config_;
  std::string file_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace

int main(int argc, char **argv) {
  return RunGate(argc, argv, [](std::size_t index, const ReaderConfig &config) {
    return std::make_unique<CountingReader>(index, config);
  });
}
