// readersim on a pseudo-terminal that the library opens as COM1 while this
// lives.
#pragma once

#include "pty_peer.h"
#include "sim_process.h"

#include <string>
#include <vector>

namespace zqtest {

struct SimOnCom1 {
  explicit SimOnCom1(std::vector<std::string> args);
  SimProcess sim;
  ComOverride com1;
};

} // namespace zqtest
