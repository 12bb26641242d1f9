// Ctrl-C (and a polite kill) ends a long run at the next opportunity instead
// of killing the process, so that it can print its summary and close the port.
#pragma once

namespace zqctl {

void CatchInterrupts();
bool Interrupted();

} // namespace zqctl
