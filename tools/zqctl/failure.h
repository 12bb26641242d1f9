// How a zqctl run ends when it does not succeed: the process exit code and a
// sentence for the technician, printed as "zqctl: <what>: <why>".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace zqctl {

// Documented in `zqctl --help`; scripts rely on these numbers.
enum class Exit : int {
  Ok = 0,
  Usage = 1,
  PortNotOpened = 2,
  NoReply = 3,
  Refused = 4,
  Malformed = 5,
  Other = 6,
};

struct Failure {
  Exit code = Exit::Other;
  std::string what;
  std::string why;
};

// nullopt when the step succeeded.
using Outcome = std::optional<Failure>;

// Thrown by argument handling; main() prints it with a pointer to --help.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace zqctl
