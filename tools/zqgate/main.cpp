// zqgate: publishes the tag reads of many readers to an MQTT broker, with
// presence events, through a spool on disk so that nothing read is lost.
#include "gate_app.h"
#include "gate_log.h"

#ifdef ZQGATE_HAVE_ZQLINK
#include "link_worker.h"
#endif

namespace {

#ifndef ZQGATE_HAVE_ZQLINK
// Built before libzqlink existed: every reader says why it cannot read.
class NoLinkWorker : public zqgate::ReaderWorker {
public:
  explicit NoLinkWorker(std::size_t index) : index_(index) {}
  void Start(zqgate::FeedSink &sink) override {
    sink.Availability(index_, false, "this zqgate was built without libzqlink");
  }
  void Stop() override {}

private:
  std::size_t index_;
};
#endif

} // namespace

int main(int argc, char **argv) {
  return zqgate::RunGate(argc, argv,
                         [](std::size_t index, const zqgate::ReaderConfig &config)
                             -> std::unique_ptr<zqgate::ReaderWorker> {
#ifdef ZQGATE_HAVE_ZQLINK
                           return std::make_unique<zqgate::LinkWorker>(index, config);
#else
    (void)config;
    return std::make_unique<NoLinkWorker>(index);
#endif
                         });
}
