// The command line of readersim.
#pragma once

#include "fault_plan.h"
#include "reader.h"
#include "tags_file.h"

#include <optional>
#include <string>

namespace readersim {

struct SimOptions {
  bool pty = false;
  std::string linkPath;
  bool tcp = false;
  std::string tcpHost = "127.0.0.1";
  std::uint16_t tcpPort = 0;
  std::vector<std::uint16_t> ids{1};
  ReaderSettings settings;
  std::optional<Millis> intervalOverride;
  std::vector<Uid> tags;             // --tags and --tags-file together, as read at start
  std::vector<TagSource> tagSources; // where they came from: files are read again on change
  bool tagsNamed = false;
  bool ownTags = false;       // --own-tags: each reader on the line has tags of its own
  std::size_t randomTags = 0; // --random
  bool randomNamed = false;
  double churnPerSecond = 0;
  std::optional<std::uint32_t> countFrom; // --count-from: numbered pushes instead of tags
  std::optional<std::uint64_t> seed;
  FaultRates faults;
  std::string pushLog; // --push-log
  bool verbose = false;
  bool exitOnStdinEof = false;
  bool help = false;
  bool version = false;
};

// Fills out from argv (through CLI11). Returns an empty string, or what is
// wrong.
std::string ParseOptions(int argc, const char *const *argv, SimOptions &out);
// What --help prints.
std::string UsageText();

// "1234ABCD" -> its 4 bytes in that order.
std::optional<Uid> ParseUid(const std::string &text);

} // namespace readersim
