// Splits the command line into a command, its positional arguments and the
// options (CLI11 does the splitting), checking each option against the
// commands that take it. Options may stand before or after the command, as
// "--name value" or "--name=value".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zqctl {

struct ParsedArgs {
  std::string command;                        // empty when none was given
  std::vector<std::string> positionals;       // the words after the command
  std::map<std::string, std::string> options; // "--port" -> "3"; flags map to ""
  bool help = false;
  bool version = false;
  // The first problem found. Kept rather than thrown so that --help still
  // works on a command line that is otherwise wrong.
  std::string error;
  // The command (or help topic) is not one zqctl has: a usage error even
  // with --help, which would otherwise print a text that does not apply.
  bool unknownCommand = false;

  bool has(const std::string &name) const { return options.count(name) != 0; }
  const std::string *get(const std::string &name) const;
};

ParsedArgs ParseArgs(const std::vector<std::string> &args);

bool IsCommand(const std::string &word);

} // namespace zqctl
