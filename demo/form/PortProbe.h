// Why COMn could not be opened. The library answers an open with success or
// failure only; after a failure the window looks at the port itself, so the
// status line can say what the user can do about it.
#pragma once

#include <cstdint>

namespace tagscope {

enum class PortTrouble {
  Unknown,    // the port opens now, or fails for a reason not told apart
  NoSuchPort, // nothing answers to the name
  Busy,       // another program (or this one) holds it
  Permission, // the user may not open it
};

// Tries COMn the way the library opens it (on Linux the device of
// ZQ83K_COMn or /dev/ttyS<n-1>) and lets go of it at once.
PortTrouble ProbePort(std::int32_t port);

} // namespace tagscope
