// The port zqctl talks through: chosen from --port/--device/--net, opened
// through the library, and closed again when the run ends.
#pragma once

#include "cli_args.h"
#include "failure.h"

#include <string>

namespace zqctl {

struct PortChoice {
  enum class Kind { Serial, Network } kind = Kind::Serial;
  int comPort = 0;    // serial: the COM number the library opens
  std::string device; // serial: the path given with --device, if any
  int baud = 19200;
  std::string ip; // network
  int tcpPort = 6000;

  bool network() const { return kind == Kind::Network; }
  // How messages name the port: "COM3 (/dev/ttyS2)", "/dev/ttyUSB0",
  // "192.168.1.50 port 6000".
  std::string label() const;
};

// Reads the port options; throws UsageError when none or several are given.
PortChoice ChoosePort(const ParsedArgs &args);

// Holds the library's port open for the lifetime of a command.
class PortSession {
public:
  PortSession() = default;
  ~PortSession();
  PortSession(const PortSession &) = delete;
  PortSession &operator=(const PortSession &) = delete;

  Outcome open(const PortChoice &choice);

private:
  bool open_ = false;
};

} // namespace zqctl
