/*
 * Translates between the reader's work-mode numbers, their command-line words and their output
 * names through one table.
 */
#include "work_mode.h"

#include "zqlink.h"

#include <array>

namespace zqctl {

namespace {

struct ModeName {
  int mode;
  const char *word; // on the command line
  const char *name; // in output
};

constexpr std::array<ModeName, 3> kModes = {{
    {ZQ_LINK_MODE_ASCII_ACTIVE, "ascii", "ASCII active"},
    {ZQ_LINK_MODE_PROTOCOL_ACTIVE, "protocol", "protocol active"},
    {ZQ_LINK_MODE_PASSIVE, "passive", "passive"},
}};

} // namespace

std::string WorkModeName(int mode) {
  for (const ModeName &m : kModes) {
    if (m.mode == mode) return m.name;
  }
  return "unknown";
}

std::optional<int> ParseWorkMode(const std::string &text) {
  for (const ModeName &m : kModes) {
    // The number is compared as text, so "01" does not match, and the words are case-sensitive.
    if (text == m.word || text == std::to_string(m.mode)) return m.mode;
  }
  return std::nullopt;
}

} // namespace zqctl
