// zqctl watch: print the tags that readers in an active work mode push, until
// enough reads, enough time, or Ctrl-C.
#include "cli_values.h"
#include "command_common.h"
#include "interrupt.h"
#include "network_search.h"
#include "outcome.h"
#include "serial_diagnosis.h"
#include "serial_naming.h"
#include "tag_list.h"
#include "uid_format.h"
#include "watch_tally.h"
#include "zq83k.h"

#include <array>
#include <chrono>
#include <limits>
#include <ostream>
#include <thread>

namespace zqctl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct WatchPlan {
  int mode = ZQ_MODE_PROTOCOL_ACTIVE;
  long long count = 0; // 0: no limit
  std::optional<milliseconds> duration;
  std::optional<UidFormat> format;
};

WatchPlan ReadPlan(const Context &ctx) {
  WatchPlan plan;
  if (const std::string *mode = ctx.args.get("--mode")) {
    plan.mode = static_cast<int>(ParseInteger(*mode, 0, 1, "--mode"));
  }
  if (const std::string *count = ctx.args.get("--count")) {
    plan.count = ParseInteger(*count, 1, std::numeric_limits<long long>::max(), "--count");
  }
  if (const std::string *duration = ctx.args.get("--duration")) {
    plan.duration = ParseSeconds(*duration, "--duration");
  }
  plan.format = UidFormatOption(ctx.args);
  return plan;
}

// uid as read; shown in the chosen format, if any.
void PrintRead(const Context &ctx, const WatchPlan &plan, int reader, const std::string &uid,
               const std::string &shown) {
  if (ctx.json) {
    Report read;
    read.add("reader", "", reader).add("uid", "", uid);
    if (plan.format) AddFormatted(read, *plan.format, shown, "");
    Print(ctx.out, read, true);
  } else {
    ctx.out << ReaderLabel(reader) << ": " << shown << '\n' << std::flush;
  }
}

std::vector<std::string> Uids(const WatchPlan &plan, const std::uint8_t *buf, std::size_t size,
                              std::int32_t count, std::optional<UidFormat> format) {
  return plan.mode == ZQ_MODE_PROTOCOL_ACTIVE ? PackedUids(buf, size, count, format)
                                              : TextUids(buf, size, count, format);
}

} // namespace

Outcome RunWatch(const Context &ctx) {
  ExpectPositionals(ctx, 0, "");
  const PortChoice port = ChoosePort(ctx.args);
  const WatchPlan plan = ReadPlan(ctx);
  PortSession session;
  if (Outcome failed = session.open(port)) return failed;
  if (port.network()) {
    if (Outcome failed = ConnectForStream(port)) return failed;
  }

  CatchInterrupts();
  WatchTally tally;
  Outcome lost;
  const Clock::time_point start = Clock::now();
  std::array<std::uint8_t, ZQ_TAG_BUFFER_SIZE> buf{};
  for (;;) {
    if (Interrupted() || (plan.count > 0 && tally.reads() >= plan.count)) break;
    if (plan.duration && Clock::now() - start >= *plan.duration) break;
    // Zeroed each time: the text stream's records carry no terminator.
    buf.fill(0);
    std::int32_t reader = 0;
    std::int32_t count = 0;
    const Timed call =
        TimeCall([&] { return ZQ_SearchTagActive_(&reader, plan.mode, &count, buf.data()); });
    if (call.result == 1) {
      const auto uids = Uids(plan, buf.data(), buf.size(), count, std::nullopt);
      const auto shown =
          plan.format ? Uids(plan, buf.data(), buf.size(), count, plan.format) : uids;
      for (std::size_t i = 0; i < uids.size(); ++i) {
        if (plan.count > 0 && tally.reads() >= plan.count) break;
        PrintRead(ctx, plan, reader & 0xFFFF, uids[i], shown[i]);
        tally.read(uids[i]);
      }
    } else if (call.result == -1 && !port.network()) {
      // No bytes at all: silence, or a line that has hung up for good, which
      // the library cannot tell apart. Watching a lost line would only wait
      // for Ctrl-C and then claim success.
      const std::string why = SerialLineLost(SerialDevicePath(port.comPort));
      if (!why.empty()) {
        lost = Failure{Exit::PortNotOpened, "the serial line " + port.label() + " was lost", why};
        break;
      }
    } else if (call.result == -3 && call.elapsed < milliseconds(45)) {
      // Bytes came but no report passed its checks. A call that waited out
      // its window merely caught a report in mid-flight (the next call
      // completes it from the carry-over); one that ended early had a whole
      // frame in hand and refused it. The text stream cannot tell a refusal
      // from silence, so only the framed one counts errors.
      tally.error();
    }
    // A call normally waits up to 50 ms for bytes; one that returns at once
    // without tags must not turn the loop into a busy spin.
    if (call.result != 1 && call.elapsed < milliseconds(5)) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  ctx.err << tally.summary() << '\n' << std::flush;
  if (lost) return lost;

  if (!Interrupted() && plan.count > 0 && tally.reads() < plan.count) {
    return Failure{Exit::NoReply, "watch for " + std::to_string(plan.count) + " reads",
                   "only " + std::to_string(tally.reads()) + " within " +
                       FormatDuration(*plan.duration)};
  }
  return std::nullopt;
}

} // namespace zqctl
