#include "connection.h"

#include "cli_values.h"
#include "serial_diagnosis.h"
#include "serial_naming.h"
#include "zq83k.h"

namespace zqctl {

namespace {

// Any free number would do; the variable is set in zqctl's own environment.
constexpr int kDevicePort = 1;

} // namespace

std::string PortChoice::label() const {
  if (network()) return ip + " port " + std::to_string(tcpPort);
  if (!device.empty()) return device;
  return SerialPortLabel(comPort);
}

PortChoice ChoosePort(const ParsedArgs &args) {
  const int given = static_cast<int>(args.has("--port")) + static_cast<int>(args.has("--device")) +
                    static_cast<int>(args.has("--net"));
  if (given == 0) throw UsageError("no port given: use --port N, --device PATH or --net IP");
  if (given > 1) throw UsageError("give only one of --port, --device and --net");

  PortChoice choice;
  if (const std::string *baud = args.get("--baud")) {
    choice.baud = static_cast<int>(ParseInteger(*baud, 1, 4000000, "--baud"));
  }
  if (const std::string *tcp = args.get("--tcp-port")) {
    if (!args.has("--net")) throw UsageError("--tcp-port applies only with --net");
    choice.tcpPort = static_cast<int>(ParseInteger(*tcp, 1, 65535, "--tcp-port"));
  }
  if (const std::string *ip = args.get("--net")) {
    if (!IsIPv4(*ip)) {
      throw UsageError("--net: '" + *ip + "' is not an IPv4 address like 192.168.1.50");
    }
    if (args.has("--baud")) throw UsageError("--baud applies only to serial ports");
    choice.kind = PortChoice::Kind::Network;
    choice.ip = *ip;
  } else if (const std::string *port = args.get("--port")) {
    choice.comPort = static_cast<int>(ParseInteger(*port, 1, 255, "--port"));
  } else {
    const std::string &device = *args.get("--device");
    if (device.empty()) throw UsageError("--device: the path is empty");
    choice.device = device;
    choice.comPort = PointPortAtDevice(kDevicePort, device);
    if (choice.comPort == 0)
      throw UsageError("--device: '" + device + "' is not usable here (on Windows give COMn)");
  }
  return choice;
}

PortSession::~PortSession() {
  if (open_) ZQ_ComFree();
}

Outcome PortSession::open(const PortChoice &choice) {
  if (choice.network()) {
    // Opening the network side makes no connection yet: the first request
    // to each address starts one (see the search command).
    open_ = ZQ_ComInitial(0, 0) == 1;
    if (open_) ZQ_SetSocketPort(choice.tcpPort);
    if (!open_) return Failure{Exit::Other, "the network transport could not be opened", "unknown"};
    return std::nullopt;
  }
  open_ = ZQ_ComInitial(choice.comPort, choice.baud) == 1;
  if (open_) return std::nullopt;
  return Failure{Exit::PortNotOpened, choice.label() + " could not be opened",
                 SerialOpenProblem(SerialDevicePath(choice.comPort), choice.baud)};
}

} // namespace zqctl
