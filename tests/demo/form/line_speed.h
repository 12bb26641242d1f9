// The baud rate a serial line is set to, as the library left it.
#pragma once

#include <optional>
#include <string>

#include <termios.h>

namespace zqtest {

// The output speed of the terminal at device; none if it cannot be opened.
std::optional<speed_t> OutputSpeed(const std::string &device);

} // namespace zqtest
