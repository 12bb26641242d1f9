// The port zqctl talks through: chosen from --port/--device/--net/--url,
// opened as a zqlink link, and closed again when the run ends.
#pragma once

#include "cli_args.h"
#include "failure.h"

#include <string>

struct zq_link;

namespace zqctl {

struct PortChoice {
  enum class Kind { Serial, Network, Place } kind = Kind::Serial;
  int comPort = 0;    // serial: the COM number the library opens
  std::string device; // serial: the path given with --device, if any
  int baud = 19200;
  std::string ip; // network
  int tcpPort = 6000;
  std::string url;    // --url: a zqlink place as given
  bool trace = false; // --trace: the frame dump on stderr

  // A networked reader (--net, or --url tcp:...).
  bool network() const;
  // How messages name the port: "COM3 (/dev/ttyS2)", "/dev/ttyUSB0",
  // "192.168.1.50 port 6000", or the place given with --url.
  std::string label() const;
  // The zqlink place: "com:3?baud=19200", "tcp:192.168.1.50:6000", ...
  std::string place() const;
};

// Reads the port options; throws UsageError when none or several are given.
PortChoice ChoosePort(const ParsedArgs &args);

// Holds the link open for the lifetime of a command.
class PortSession {
public:
  PortSession() = default;
  ~PortSession();
  PortSession(const PortSession &) = delete;
  PortSession &operator=(const PortSession &) = delete;

  Outcome open(const PortChoice &choice);
  zq_link *link() const { return link_; }

private:
  zq_link *link_ = nullptr;
};

} // namespace zqctl
