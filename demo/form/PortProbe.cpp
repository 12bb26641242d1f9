#include "PortProbe.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#else
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tagscope {

#ifdef _WIN32

PortTrouble ProbePort(std::int32_t port) {
  if (port <= 0) return PortTrouble::NoSuchPort;
  const std::wstring name = L"\\\\.\\COM" + std::to_wstring(port);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return PortTrouble::Unknown;
  }
  switch (GetLastError()) {
  // Serial ports are opened without sharing: a held port is refused access.
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION: return PortTrouble::Busy;
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND: return PortTrouble::NoSuchPort;
  default: return PortTrouble::Unknown;
  }
}

#else

PortTrouble ProbePort(std::int32_t port) {
  if (port <= 0) return PortTrouble::NoSuchPort;
  const std::string variable = "ZQ83K_COM" + std::to_string(port);
  const char *set = std::getenv(variable.c_str()); // NOLINT(concurrency-mt-unsafe)
  const std::string device =
      set != nullptr && *set != '\0' ? std::string(set) : "/dev/ttyS" + std::to_string(port - 1);
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
    case EBUSY: return PortTrouble::Busy;
    case EACCES:
    case EPERM: return PortTrouble::Permission;
    // A /dev/ttyS with no UART behind it refuses with EIO.
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
    case ENOTDIR: return PortTrouble::NoSuchPort;
    default: return PortTrouble::Unknown;
    }
  }
  // The library locks the port it holds; a lock held elsewhere is a port in use.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held ? PortTrouble::Busy : PortTrouble::Unknown;
}

#endif

} // namespace tagscope
