// The texts of `zqctl --help` and `zqctl COMMAND --help`.
#pragma once

#include <string>

namespace zqctl {

// The general text for an empty or unknown command.
std::string HelpText(const std::string &command);

} // namespace zqctl
