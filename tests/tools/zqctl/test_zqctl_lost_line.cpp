// zqctl watch when the serial line goes away under it: the simulator ends
// (a pulled USB adapter looks the same to the kernel). The watch must end by
// itself, say so, and fail, instead of waiting for Ctrl-C and then claiming
// success.
#include "sim_process.h"
#include "zqctl_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ZqctlLostLine, WatchEndsWithTheSummaryAndSaysTheLineWasLost) {
  for (const char *mode : {"1", "0"}) {
    SCOPED_TRACE(mode);
    zqtest::SimProcess sim({"--pty", "--mode", mode, "--interval-ms", "50", "--tags", "1234ABCD"});
    const std::string device = sim.ptyPath();
    Clock::time_point stopped;
    std::thread unplug([&] {
      std::this_thread::sleep_for(800ms);
      sim.stop();
      stopped = Clock::now();
    });
    zqtest::ZqctlRun run;
    run.args = {"--device", device, "watch", "--mode", mode};
    run.limit = 15s;
    const auto r = zqtest::RunZqctl(run);
    const auto ended = Clock::now();
    unplug.join();

    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_LT(ended - stopped, 5s) << "kept watching a line that was gone";
    const auto lines = zqtest::Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    const std::string reads = std::to_string(zqtest::Lines(r.out).size()) + " reads, ";
    EXPECT_EQ(lines[0].rfind(reads, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "zqctl: the serial line " + device +
                            " was lost: the device is gone (unplugged, or the program at its "
                            "other end has ended)");
  }
}

} // namespace
