// The subcommands. Each checks its own arguments (throwing UsageError before
// any port is touched), opens the port, does its work and reports how it
// went; main() prints the failure and turns it into the exit code.
#pragma once

#include "cli_args.h"
#include "failure.h"

#include <iosfwd>

namespace zqctl {

struct Context {
  const ParsedArgs &args;
  bool json = false;
  std::ostream &out;
  std::ostream &err;
};

Outcome RunInfo(const Context &ctx);
Outcome RunSearch(const Context &ctx);
Outcome RunWatch(const Context &ctx);
Outcome RunSet(const Context &ctx);
Outcome RunBuzzer(const Context &ctx);
Outcome RunLed(const Context &ctx);

} // namespace zqctl
