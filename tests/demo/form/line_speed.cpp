/*
 * Opens the terminal without blocking or making it the controlling one, and returns nullopt if
 * tcgetattr fails too.
 */
#include "line_speed.h"

#include <fcntl.h>
#include <unistd.h>

namespace zqtest {

std::optional<speed_t> OutputSpeed(const std::string &device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios tio{};
  const bool read = tcgetattr(fd, &tio) == 0;
  close(fd);
  if (!read) return std::nullopt;
  return cfgetospeed(&tio);
}

} // namespace zqtest
