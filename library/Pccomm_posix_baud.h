// Line rates on Linux. The arbitrary-rate interface (termios2, BOTHER) lives
// in its own file because the kernel's <asm/termbits.h> redefines the
// structures of glibc's <termios.h>; the two cannot share a unit.
#pragma once

#include <cstdint>
#include <termios.h>

namespace zq83k {

// The termios constant for a standard rate, or 0 when the rate has none.
speed_t StandardSpeed(std::int32_t baud);
// Sets any rate through termios2; false when the device refuses it.
bool SetArbitrarySpeed(int fd, std::int32_t baud);

} // namespace zq83k
