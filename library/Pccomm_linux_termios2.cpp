// Deliberately free of <termios.h>: see Pccomm_posix_baud.h.
#include <asm/termbits.h>
#include <cstdint>
#include <sys/ioctl.h>

namespace zq83k {

// Changes only the rate within the port's current settings, then reads it back, as a driver may
// accept the call yet pick another speed.
bool SetArbitrarySpeed(int fd, std::int32_t baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  // With these bits zero the kernel takes the input rate from the output rate.
  tio.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
  if (ioctl(fd, TCSETS2, &tio) != 0) return false;
  struct termios2 back {};
  return ioctl(fd, TCGETS2, &back) == 0 && back.c_ospeed == static_cast<speed_t>(baud);
}

} // namespace zq83k
