// zqctl set id|mode|power|interval|baud VALUE: change one reader setting.
#include "cli_values.h"
#include "command_common.h"
#include "outcome.h"
#include "work_mode.h"
#include "zqlink.h"

#include <algorithm>
#include <array>

namespace zqctl {

namespace {

// The rates the reader can be switched to; the library would quietly send
// 19200 for any other.
constexpr std::array<int, 8> kBaudRates = {4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};
// The power levels the reader takes (and the demo offers).
constexpr long long kMaxPower = 63;

struct Change {
  const Context &ctx;
  zq_link *link;
  int reader;
  std::string setting; // JSON name
  std::string label;   // in sentences and messages
  int value;
  int retries;

  std::string what() const { return label + " change on " + ReaderLabel(reader); }
  std::uint16_t address() const { return static_cast<std::uint16_t>(reader); }
  Outcome failed(int code) const { return LinkFailure(what(), code, CommandWindow(link)); }

  Outcome done(const std::string &shown, const std::string &note = {}) const {
    Report report;
    report.add("reader", "", reader).add("setting", "", setting).add("value", "", value);
    PrintDone(ctx, report, ReaderLabel(reader) + ": " + label + " set to " + shown + note);
    return std::nullopt;
  }
};

// Work mode, interval and power: the reader's acknowledgement is the result.
Outcome SetAcknowledged(const Change &change, int (*send)(zq_link *, uint16_t, int),
                        const std::string &shown) {
  const int code = CallCommand(change.retries,
                               [&] { return send(change.link, change.address(), change.value); });
  if (code != ZQ_OK) return change.failed(code);
  return change.done(shown);
}

Outcome SetId(const Change &change) {
  // Not repeated: a request that arrived but whose reply was lost has already
  // moved the reader to its new ID, so a second one would find nobody.
  const auto newId = static_cast<std::uint16_t>(change.value);
  const int code = zq_reader_set_id(change.link, change.address(), newId);
  if (code != ZQ_OK) return change.failed(code);
  // Ask the reader under its new ID whether it took it.
  std::uint16_t id = 0;
  const int check =
      CallCommand(change.retries, [&] { return zq_reader_get_id(change.link, newId, &id); });
  if (check != ZQ_OK || id != newId) {
    const std::string asked = ReaderLabel(change.value);
    std::string why;
    if (check == ZQ_EREFUSED) {
      why = asked + " refuses to confirm its ID afterwards";
    } else if (check != ZQ_OK) {
      why = asked + " does not answer afterwards; the reader may have refused";
    } else {
      why = asked + " reports ID " + std::to_string(id) + " afterwards";
    }
    return Failure{Exit::Refused, change.what(), why};
  }
  return change.done(std::to_string(change.value));
}

Outcome SetBaud(const Change &change) {
  // Always goes to reader address 0, whatever --reader says (checked before).
  // Not repeated: after a lost reply the reader may already be at the new rate.
  const int code = zq_reader_set_baud(change.link, 0, change.value);
  if (code == ZQ_EREFUSED) {
    return Failure{Exit::Refused, change.what(),
                   "the reader refused (status " + std::to_string(RefusalStatus()) + ")"};
  }
  if (code != ZQ_OK) return change.failed(code);
  const std::string rate = std::to_string(change.value);
  return change.done(rate + " baud", "; talk to it with --baud " + rate + " from now on");
}

} // namespace

Outcome RunSet(const Context &ctx) {
  ExpectPositionals(ctx, 2, "id|mode|power|interval|baud VALUE");
  const std::string &setting = ctx.args.positionals[0];
  const std::string &text = ctx.args.positionals[1];
  const PortChoice port = SerialPortFor(ctx);
  const int reader = ReaderAddress(ctx, 0);

  Change change{ctx, nullptr, reader, setting, "", 0, Retries(ctx)};
  if (setting == "id") {
    change.label = "reader ID";
    change.value = static_cast<int>(ParseInteger(text, 0, 65535, "reader ID"));
  } else if (setting == "mode") {
    change.label = "work mode";
    const auto mode = ParseWorkMode(text);
    if (!mode)
      throw UsageError("work mode: '" + text + "' is not 0 (ascii), 1 (protocol) or 2 (passive)");
    change.value = *mode;
  } else if (setting == "power") {
    change.label = "RF power";
    change.value = static_cast<int>(ParseInteger(text, 0, kMaxPower, "RF power"));
  } else if (setting == "interval") {
    change.label = "reading interval";
    change.value = static_cast<int>(ParseInteger(text, 0, 255, "reading interval"));
  } else if (setting == "baud") {
    change.label = "line rate";
    change.value = static_cast<int>(ParseInteger(text, 1, 115200, "line rate"));
    if (std::find(kBaudRates.begin(), kBaudRates.end(), change.value) == kBaudRates.end()) {
      throw UsageError("line rate: " + text +
                       " is not one of 4800 9600 14400 19200 28800 38400 57600 115200");
    }
    if (reader != 0) throw UsageError("set baud always addresses reader 0; leave out --reader");
  } else {
    throw UsageError("cannot set '" + setting + "': choose id, mode, power, interval or baud");
  }

  PortSession session;
  if (Outcome failed = session.open(port)) return failed;
  change.link = session.link();
  if (setting == "id") return SetId(change);
  if (setting == "baud") return SetBaud(change);
  if (setting == "mode") {
    return SetAcknowledged(change, zq_reader_set_mode,
                           std::to_string(change.value) + " (" + WorkModeName(change.value) + ")");
  }
  if (setting == "power")
    return SetAcknowledged(change, zq_reader_set_power, std::to_string(change.value));
  return SetAcknowledged(change, zq_reader_set_interval, std::to_string(change.value));
}

} // namespace zqctl
