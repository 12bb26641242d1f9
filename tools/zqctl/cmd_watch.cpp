// zqctl watch: print the tags that readers in an active work mode push, until
// enough reads, enough time, or Ctrl-C.
#include "cli_values.h"
#include "command_common.h"
#include "interrupt.h"
#include "outcome.h"
#include "serial_diagnosis.h"
#include "serial_naming.h"
#include "tag_list.h"
#include "uid_format.h"
#include "watch_changes.h"
#include "watch_tally.h"
#include "zqlink.h"

#include <chrono>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

namespace zqctl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// As many reads as one framed stream call of the exports could deliver.
constexpr std::size_t kReadsPerCall = 1250;

struct WatchPlan {
  int mode = ZQ_STREAM_FRAMED;
  long long count = 0; // 0: no limit
  std::optional<milliseconds> duration;
  std::optional<UidFormat> format;
  bool changes = false; // --changes: arrivals and departures instead of every read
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
  plan.changes = ctx.args.has("--changes");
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

// --changes: a tag that came into the reader's range, or one that left it
// (unheard: how long it has not been reported).
void PrintChange(const Context &ctx, const WatchPlan &plan, int reader, const std::string &uid,
                 const std::string &shown, std::optional<milliseconds> unheard) {
  if (ctx.json) {
    Report change;
    change.add("reader", "", reader).add("uid", "", uid);
    if (plan.format) AddFormatted(change, *plan.format, shown, "");
    change.add("change", "", std::string(unheard ? "left" : "arrived"));
    if (unheard) change.add("unheard_ms", "", static_cast<long long>(unheard->count()));
    Print(ctx.out, change, true);
  } else if (unheard) {
    ctx.out << ReaderLabel(reader) << ": " << shown << " left (not heard for "
            << FormatDuration(*unheard) << ")\n"
            << std::flush;
  } else {
    ctx.out << ReaderLabel(reader) << ": " << shown << " arrived\n" << std::flush;
  }
}

// One read as zqctl shows it: as read, or in `format`.
std::string ReadText(const WatchPlan &plan, const zq_tag_read &read,
                     std::optional<UidFormat> format) {
  return plan.mode == ZQ_STREAM_FRAMED
             ? PackedUids(read.uid, sizeof read.uid, 1, format).front()
             : TextUids(reinterpret_cast<const std::uint8_t *>(read.text), 8, 1, format).front();
}

} // namespace

Outcome RunWatch(const Context &ctx) {
  ExpectPositionals(ctx, 0, "");
  const PortChoice port = ChoosePort(ctx.args);
  const WatchPlan plan = ReadPlan(ctx);
  PortSession session;
  if (Outcome failed = session.open(port)) return failed;
  zq_link *link = session.link();

  CatchInterrupts();
  WatchTally tally;
  WatchChanges changes;
  Outcome lost;
  const Clock::time_point start = Clock::now();
  std::vector<zq_tag_read> reads(kReadsPerCall);
  std::uint64_t rejected = 0;
  for (;;) {
    if (Interrupted() || (plan.count > 0 && tally.reads() >= plan.count)) break;
    if (plan.duration && Clock::now() - start >= *plan.duration) break;
    std::size_t count = 0;
    const int code = zq_stream_read(link, plan.mode, reads.data(), reads.size(), &count);
    if (code == ZQ_OK) {
      for (std::size_t i = 0; i < count; ++i) {
        if (plan.count > 0 && tally.reads() >= plan.count) break;
        const std::string uid = ReadText(plan, reads[i], std::nullopt);
        const std::string shown = plan.format ? ReadText(plan, reads[i], plan.format) : uid;
        if (!plan.changes) {
          PrintRead(ctx, plan, reads[i].reader, uid, shown);
        } else if (changes.heard(reads[i].reader, uid, shown, Clock::now())) {
          PrintChange(ctx, plan, reads[i].reader, uid, shown, std::nullopt);
        }
        tally.read(uid);
      }
    } else if (code == ZQ_EHUNGUP) {
      // Watching a lost line would only wait for Ctrl-C and then claim
      // success.
      std::string why = port.kind == PortChoice::Kind::Serial
                            ? SerialLineLost(SerialDevicePath(port.comPort))
                            : std::string();
      if (why.empty()) why = zq_strerror(code);
      lost = Failure{Exit::PortNotOpened, "the serial line " + port.label() + " was lost", why};
      break;
    } else {
      // A networked reader that closed or restarted is reconnected by the
      // link; until then calls fail at once and must not spin.
      tally.error();
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (plan.changes) {
      for (const WatchChanges::Left &gone : changes.left(Clock::now())) {
        PrintChange(ctx, plan, gone.reader, gone.uid, gone.shown,
                    std::chrono::duration_cast<milliseconds>(gone.unheard));
      }
    }
    // Reports that came but failed their checks.
    std::uint64_t now = rejected;
    if (zq_stream_rejected(link, &now) == ZQ_OK) {
      for (; rejected < now; ++rejected)
        tally.error();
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
