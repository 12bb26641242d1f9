// The broker password: from a file (first line) or an environment variable,
// never from the command line, where every user could read it in ps.
#pragma once

#include "gate_config.h"

#include <string>

namespace zqgate {

// Fills password; returns the complaint, or an empty string.
std::string ReadPassword(const BrokerConfig &broker, std::string &password);

} // namespace zqgate
