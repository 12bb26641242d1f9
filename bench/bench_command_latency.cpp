// What a reader command adds to the wire time: on a pseudo-terminal whose far
// end answers ZQ_GetReaderID, the time from the reply's last byte written to
// the call's return, against a bare poll() and read() of the same reply on
// the same terminal. Both figures are medians over the iterations. The
// same command with a frame trace callback installed shows what tracing
// costs when on; with it off (the first figure) it is one flag test.
#include "Link.h"
#include "zq83k.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// GetReaderID(1) on the wire, and reader 1's answer: ID 0x0102.
const std::uint8_t kRequest[] = {0x02, 0x00, 0x06, 0x00, 0x01, 0x10, 0x03, 0x04, 0x03};
const std::uint8_t kReply[] = {0x02, 0x00, 0x09, 0x00, 0x01, 0x10,
                               0x03, 0x00, 0x01, 0x02, 0x08, 0x03};

// The reader end: waits for each whole request, writes the reply in one
// write() and notes when that write returned.
class Answerer {
public:
  explicit Answerer(int master) : master_(master), thread_([this] { loop(); }) {}
  ~Answerer() {
    stop_ = true;
    thread_.join();
  }
  Answerer(const Answerer &) = delete;
  Answerer &operator=(const Answerer &) = delete;
  // When the reply to the n-th request was written (n from 1); waits for the
  // note, which the answerer makes just after its write() returns.
  Clock::time_point written(std::uint64_t n) const {
    while (answered_.load() < n)
      std::this_thread::yield();
    return Clock::time_point(Clock::duration(written_.load()));
  }

private:
  void loop() {
    std::size_t got = 0;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      std::uint8_t b[64];
      const ssize_t n = read(master_, b, sizeof b);
      if (n <= 0) continue;
      got += static_cast<std::size_t>(n);
      if (got < sizeof kRequest) continue;
      got = 0;
      if (write(master_, kReply, sizeof kReply) != static_cast<ssize_t>(sizeof kReply)) continue;
      written_ = Clock::now().time_since_epoch().count();
      ++answered_;
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::atomic<Clock::rep> written_{0};
  std::atomic<std::uint64_t> answered_{0};
  std::thread thread_;
};

struct Terminal {
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) master = -1;
  }
  ~Terminal() {
    if (master >= 0) close(master);
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  int master = -1;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(benchmark::State &state, std::vector<double> &us) {
  state.counters["median_us"] = Median(us);
  std::sort(us.begin(), us.end());
  state.counters["p90_us"] = us.empty() ? 0 : us[us.size() * 9 / 10];
}

void NoTrace(void *, int, const std::uint8_t *, std::size_t, std::int64_t) {}

void GetReaderIdAfterLastByte(benchmark::State &state, bool traced) {
  Terminal t;
  if (t.master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  setenv("ZQ83K_COM1", ptsname(t.master), 1);
  if (ZQ_ComInitial(1, 115200) != 1) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  zq83k::DefaultLink().trace.SetCallback(traced ? NoTrace : nullptr, nullptr);
  std::vector<double> us;
  {
    Answerer reader(t.master);
    for (auto _ : state) {
      const std::int32_t id = ZQ_GetReaderID(1);
      const auto returned = Clock::now();
      if (id != 0x0102) {
        state.SkipWithError("wrong answer");
        break;
      }
      const std::chrono::duration<double> d = returned - reader.written(us.size() + 1);
      state.SetIterationTime(d.count());
      us.push_back(d.count() * 1e6);
    }
  }
  zq83k::DefaultLink().trace.SetCallback(nullptr, nullptr);
  ZQ_ComFree();
  Report(state, us);
}

void BM_GetReaderIdAfterLastByte(benchmark::State &state) {
  GetReaderIdAfterLastByte(state, false);
}

void BM_GetReaderIdAfterLastByteTraced(benchmark::State &state) {
  GetReaderIdAfterLastByte(state, true);
}

// The whole cost of an idle trace at one frame: the flag test.
void BM_TraceOffPerFrame(benchmark::State &state) {
  zq83k::Trace trace;
  const std::uint8_t frame[] = {0x02, 0x00, 0x06, 0x00, 0x01, 0x10, 0x03, 0x04, 0x03};
  for (auto _ : state) {
    benchmark::DoNotOptimize(&trace);
    if (trace.Active()) trace.Record(zq83k::TraceDirection::Sent, frame, sizeof frame);
    benchmark::ClobberMemory();
  }
}

void BM_BarePollReadAfterLastByte(benchmark::State &state) {
  Terminal t;
  const int fd = t.master < 0 ? -1 : open(ptsname(t.master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B115200);
  tcsetattr(fd, TCSANOW, &tio);
  std::vector<double> us;
  {
    Answerer reader(t.master);
    for (auto _ : state) {
      if (write(fd, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest)) {
        state.SkipWithError("write failed");
        break;
      }
      std::size_t got = 0;
      std::uint8_t b[64];
      while (got < sizeof kReply) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = read(fd, b, sizeof b);
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      const auto returned = Clock::now();
      if (got < sizeof kReply) {
        state.SkipWithError("no reply");
        break;
      }
      const std::chrono::duration<double> d = returned - reader.written(us.size() + 1);
      state.SetIterationTime(d.count());
      us.push_back(d.count() * 1e6);
    }
  }
  close(fd);
  Report(state, us);
}

} // namespace

BENCHMARK(BM_GetReaderIdAfterLastByte)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK(BM_GetReaderIdAfterLastByteTraced)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK(BM_TraceOffPerFrame);
BENCHMARK(BM_BarePollReadAfterLastByte)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

BENCHMARK_MAIN();
