// The texts of `zqctl --help` and `zqctl COMMAND --help`.
#pragma once

#include <string>

namespace zqctl {

// The general text when no command is named.
std::string HelpText(const std::string &command);

} // namespace zqctl
