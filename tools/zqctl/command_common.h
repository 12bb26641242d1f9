// Argument checks and printing that several subcommands share.
#pragma once

#include "commands.h"
#include "connection.h"
#include "report.h"

#include <cstddef>
#include <string>

namespace zqctl {

// Throws UsageError unless exactly `count` words follow the command.
void ExpectPositionals(const Context &ctx, std::size_t count, const std::string &shape);

// --reader, or `fallback` when it is not given.
int ReaderAddress(const Context &ctx, int fallback);

// --retries (default 1): how often a command that got no reply is repeated.
int Retries(const Context &ctx);

// The port for reader commands: a serial line, or a networked reader named
// with --url (--net, as through the exports, takes searches only).
PortChoice SerialPortFor(const Context &ctx);

// Writes `sentence` for people, or the report as JSON.
void PrintDone(const Context &ctx, const Report &report, const std::string &sentence);

std::string ReaderLabel(int address);

} // namespace zqctl
