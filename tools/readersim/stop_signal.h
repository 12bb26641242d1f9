// SIGINT and SIGTERM as a readable descriptor, so the event loop can notice
// them between two polls; SIGPIPE is ignored (a client that went away is
// seen in the write's result).
#pragma once

namespace readersim {

// Returns the descriptor that becomes readable on SIGINT or SIGTERM.
int InstallStopSignals();

} // namespace readersim
