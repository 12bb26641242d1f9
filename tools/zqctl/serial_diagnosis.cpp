#include "serial_diagnosis.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zqctl {

namespace {

std::string SettingsRefused(int baud) {
  return "the port did not accept " + std::to_string(baud) + " baud, 8 data bits, no parity";
}

const char *const kDeviceGone =
    "the device is gone (unplugged, or the program at its other end has ended)";

} // namespace

#ifdef _WIN32

std::string SerialOpenProblem(const std::string &device, int baud) {
  HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "no such port";
    if (error == ERROR_ACCESS_DENIED) return "device busy (another program is using it)";
    return "Windows error " + std::to_string(error);
  }
  CloseHandle(h);
  return SettingsRefused(baud);
}

std::string SerialLineLost(const std::string &device) {
  // The DOS name of a removed adapter's port goes with it.
  const std::string prefix = "\\\\.\\";
  const std::string name = device.rfind(prefix, 0) == 0 ? device.substr(prefix.size()) : device;
  char target[512];
  if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) return "";
  return GetLastError() == ERROR_FILE_NOT_FOUND ? kDeviceGone : "";
}

#else

namespace {

// strerror capitalises; the reason stands after a colon in the message.
std::string Reason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

} // namespace

std::string SerialOpenProblem(const std::string &device, int baud) {
  struct stat info {};
  if (stat(device.c_str(), &info) != 0) {
    return errno == ENOENT ? "no such device" : Reason(errno);
  }
  if (access(device.c_str(), R_OK | W_OK) != 0) {
    return errno == EACCES ? "permission denied (the user needs read and write access, "
                             "usually membership of the dialout group)"
                           : Reason(errno);
  }
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY is what another opener's TIOCEXCL gives.
    return errno == EBUSY ? "device busy" : Reason(errno);
  }
  // The library locks the port with flock; a lock held elsewhere is what a
  // second zqctl or the demo holding the port looks like.
  std::string problem;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = "device busy (another program is using it)";
  } else if (isatty(fd) == 0) {
    problem = "not a serial port";
  } else {
    problem = SettingsRefused(baud);
  }
  close(fd); // also drops our lock
  return problem;
}

std::string SerialLineLost(const std::string &device) {
  struct stat info {};
  if (stat(device.c_str(), &info) == 0) return "";
  return errno == ENOENT || errno == ENODEV || errno == ENXIO ? kDeviceGone : "";
}

#endif

} // namespace zqctl
