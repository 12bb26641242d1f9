// The reader's work modes as people and the command line name them.
#pragma once

#include <optional>
#include <string>

namespace zqctl {

// "ASCII active", "protocol active", "passive", or "unknown".
std::string WorkModeName(int mode);

// "0"/"1"/"2" or "ascii"/"protocol"/"passive"; nullopt for anything else.
std::optional<int> ParseWorkMode(const std::string &text);

} // namespace zqctl
