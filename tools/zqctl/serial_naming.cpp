#include "serial_naming.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#ifndef _WIN32
#include <stdlib.h> // setenv
#endif

namespace zqctl {

std::string SerialPortLabel(int port) {
  const std::string com = "COM" + std::to_string(port);
#ifdef _WIN32
  return com;
#else
  return com + " (" + SerialDevicePath(port) + ")";
#endif
}

#ifdef _WIN32

std::string SerialDevicePath(int port) { return "\\\\.\\COM" + std::to_string(port); }

int PointPortAtDevice(int, const std::string &device) {
  // Windows has no device files to point at: accept "COM5" or "\\.\COM5".
  std::string_view name = device;
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (name.size() < 4 || (name.substr(0, 3) != "COM" && name.substr(0, 3) != "com")) return 0;
  int number = 0;
  const auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size() || number < 1) return 0;
  return number;
}

#else

std::string SerialDevicePath(int port) {
  const std::string variable = "ZQ83K_COM" + std::to_string(port);
  const char *override = std::getenv(variable.c_str());
  if (override != nullptr && override[0] != '\0') return override;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int PointPortAtDevice(int port, const std::string &device) {
  // The library reads ZQ83K_COM<n> at every open; setting it in our own
  // environment is how a path reaches a by-number interface.
  const std::string variable = "ZQ83K_COM" + std::to_string(port);
  return setenv(variable.c_str(), device.c_str(), 1) == 0 ? port : 0;
}

#endif

} // namespace zqctl
