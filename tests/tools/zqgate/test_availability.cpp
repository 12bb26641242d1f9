// A reader's availability against a real mosquitto: a flapping link is one
// outage (one offline, one log line), a blip shorter than the grace time is
// no message at all, and online is published once the reader has stayed up.
#include "broker.h"
#include "gate_harness.h"
#include "mqtt_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace zqtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The gateway logs to stderr; the test reads what it wrote.
class StderrToFile {
public:
  explicit StderrToFile(const std::string &path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  StderrToFile(const StderrToFile &) = delete;
  StderrToFile &operator=(const StderrToFile &) = delete;
  std::size_t Lines(const std::string &containing) const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find(containing) != std::string::npos ? 1 : 0;
    return n;
  }

private:
  std::string path_;
  int saved_ = -1;
};

std::vector<std::string> Payloads(const MqttClient &sub, const std::string &topic) {
  std::vector<std::string> out;
  for (const auto &m : sub.On(topic))
    out.push_back(m.payload);
  return out;
}

} // namespace

TEST(ZqgateAvailability, FlappingReaderIsOneOutageAndABlipIsNone) {
  Broker broker;
  TempDir dir;
  const std::string avail = "zq83k/flap/readers/dock/availability";
  const std::string status = "zq83k/flap/readers/dock/status";
  MqttClient sub(broker.url(), {"zq83k/flap/readers/#"});
  StderrToFile log(dir.File("log"));
  GateHarness gate(
      TestConfig("flap", broker.url(), {TestReader("dock", zqgate::ReadMode::Framed)}));
  ASSERT_TRUE(sub.WaitOn(avail, "offline", seconds(10))) << "not connected yet, at the start";

  gate.feed().Availability(0, true, "connected");
  ASSERT_TRUE(sub.WaitOn(avail, "online", seconds(10)));
  EXPECT_EQ(Payloads(sub, avail), (std::vector<std::string>{"offline", "online"}));

  // A blip: back within the grace time and staying up. Nothing to tell.
  gate.feed().Availability(0, false, "connection reset");
  std::this_thread::sleep_for(milliseconds(300));
  gate.feed().Availability(0, true, "connected");
  std::this_thread::sleep_for(seconds(5));
  EXPECT_EQ(Payloads(sub, avail).size(), 2u) << "a blip is no outage";

  // Flapping for 5 s, each failure in other words (as a link's errors vary),
  // then up for good.
  const std::size_t statusBefore = sub.On(status).size();
  for (int i = 0; i < 50; ++i) {
    gate.feed().Availability(0, false, "connection reset #" + std::to_string(i));
    std::this_thread::sleep_for(milliseconds(50));
    gate.feed().Availability(0, true, "connected");
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(sub.WaitFor(
      [&](const auto &) {
        const auto p = Payloads(sub, avail);
        return p.size() >= 4 && p.back() == "online";
      },
      seconds(10)));
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(Payloads(sub, avail),
            (std::vector<std::string>{"offline", "online", "offline", "online"}))
      << "one outage, however often the link dropped";
  EXPECT_LE(sub.On(status).size() - statusBefore, 3u) << "status with the changes only";
  EXPECT_EQ(log.Lines("reader dock failing"), 2u)
      << "one line per outage (the blip's and the flap's)";
  EXPECT_EQ(log.Lines("reader dock offline"), 1u);
  gate.Stop();
}
