// The broker password: from a file (first line) or an environment variable,
// never from the command line, where every user could read it in ps.
#pragma once

#include "gate_config.h"

#include <string>

namespace zqgate {

// Fills password; returns the complaint, or an empty string. A password file
// that its group or other users may read is refused: the password would be
// everyone's.
std::string ReadPassword(const BrokerConfig &broker, std::string &password);

// A warning when a user name or password would cross the network in clear
// text (plain mqtt:// to a host that is not this machine); empty otherwise.
std::string ClearTextWarning(const BrokerConfig &broker, const std::string &password);

} // namespace zqgate
