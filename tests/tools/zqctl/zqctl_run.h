// Runs the real zqctl binary as a child process and collects what it says.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zqtest {

struct ZqctlResult {
  int exitCode = -1; // -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct ZqctlRun {
  std::vector<std::string> args;
  // Sent SIGINT after this long, to play a user pressing Ctrl-C.
  std::optional<std::chrono::milliseconds> interruptAfter;
  // Killed (and the result's exitCode left -1) after this long.
  std::chrono::milliseconds limit{20000};
};

ZqctlResult RunZqctl(const ZqctlRun &run);
inline ZqctlResult RunZqctl(std::vector<std::string> args) {
  return RunZqctl(ZqctlRun{std::move(args), std::nullopt, std::chrono::milliseconds(20000)});
}

// Non-empty lines of text.
std::vector<std::string> Lines(const std::string &text);

} // namespace zqtest
