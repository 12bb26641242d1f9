/*
 * Checks and output helpers that turn the parsed options in a Context into values a subcommand can
 * use. Numbers pass through ParseInteger with the range and option name given here, and misuse
 * leaves as a UsageError. That is why these helpers are meant to run before a port is opened.
 */
#include "command_common.h"

#include "cli_values.h"

#include <ostream>

namespace zqctl {

void ExpectPositionals(const Context &ctx, std::size_t count, const std::string &shape) {
  if (ctx.args.positionals.size() != count) {
    // With count 0 and an empty shape, info gives "usage: zqctl info (takes no arguments)".
    throw UsageError("usage: zqctl " + ctx.args.command + (shape.empty() ? "" : " " + shape) +
                     (count == 0 ? " (takes no arguments)" : ""));
  }
}

int ReaderAddress(const Context &ctx, int fallback) {
  const std::string *text = ctx.args.get("--reader");
  if (text == nullptr) return fallback;
  return static_cast<int>(ParseInteger(*text, 0, 65535, "--reader"));
}

int Retries(const Context &ctx) {
  const std::string *text = ctx.args.get("--retries");
  return text == nullptr ? 1 : static_cast<int>(ParseInteger(*text, 0, 10, "--retries"));
}

PortChoice SerialPortFor(const Context &ctx) {
  PortChoice port = ChoosePort(ctx.args);
  // Tests the kind, not network(), so a --url of the form tcp:HOST still passes.
  if (port.kind == PortChoice::Kind::Network) {
    // The library sends reader commands only on the serial line.
    throw UsageError(ctx.args.command + " works over a serial port only (--port or --device); " +
                     "over the network only search and watch are possible");
  }
  return port;
}

void PrintDone(const Context &ctx, const Report &report, const std::string &sentence) {
  if (ctx.json) {
    Print(ctx.out, report, true);
  } else {
    ctx.out << sentence << '\n' << std::flush;
  }
}

std::string ReaderLabel(int address) { return "reader " + std::to_string(address); }

} // namespace zqctl
