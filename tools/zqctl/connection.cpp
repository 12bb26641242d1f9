/*
 * Turns the port options into one PortChoice and opens it as a zqlink link. ChoosePort validates
 * the options and fills in the choice, place() renders it as the string the library opens, and
 * label() renders it for messages. PortSession owns the link from open() until its destructor.
 * When opening fails, open() looks for a reason a person can act on, probing the serial device or
 * the TCP address itself.
 */
#include "connection.h"

#include "cli_values.h"
#include "net_probe.h"
#include "serial_diagnosis.h"
#include "serial_naming.h"
#include "zqlink.h"

#include <chrono>
#include <cstdlib>

namespace zqctl {

namespace {

// Any free number would do; the variable is set in zqctl's own environment.
constexpr int kDevicePort = 1;

// How long a refused or failed network open is given to be explained by a
// connection of our own.
constexpr std::chrono::milliseconds kProbeBudget{1000};

// The library writes its frame dump where ZQ83K_TRACE says, read when a
// link opens.
void TraceToStderr() {
#ifdef _WIN32
  _putenv_s("ZQ83K_TRACE", "stderr");
#else
  // The last argument replaces a value the user already had in the environment, so --trace wins.
  setenv("ZQ83K_TRACE", "stderr", 1);
#endif
}

} // namespace

// rfind with start 0 can match only at the beginning, which makes it a prefix test.
bool PortChoice::network() const {
  return kind == Kind::Network || (kind == Kind::Place && url.rfind("tcp:", 0) == 0);
}

std::string PortChoice::label() const {
  if (kind == Kind::Place) return url;
  if (kind == Kind::Network) return ip + " port " + std::to_string(tcpPort);
  if (!device.empty()) return device;
  return SerialPortLabel(comPort);
}

// A --device choice also goes through comPort, since ChoosePort has pointed that port at the path.
// With the default rate /dev/ttyUSB0 becomes "com:1?baud=19200", while label() still shows the
// path.
std::string PortChoice::place() const {
  if (kind == Kind::Place) return url;
  if (kind == Kind::Network) return "tcp:" + ip + ":" + std::to_string(tcpPort);
  return "com:" + std::to_string(comPort) + "?baud=" + std::to_string(baud);
}

PortChoice ChoosePort(const ParsedArgs &args) {
  // Each option present adds 1, so exactly one port option gives 1; the two tests below reject the
  // rest.
  const int given = static_cast<int>(args.has("--port")) + static_cast<int>(args.has("--device")) +
                    static_cast<int>(args.has("--net")) + static_cast<int>(args.has("--url"));
  if (given == 0)
    throw UsageError("no port given: use --port N, --device PATH or --net IP (or --url PLACE)");
  if (given > 1) throw UsageError("give only one of --port, --device, --net and --url");

  PortChoice choice;
  choice.trace = args.has("--trace");
  // Read before the kind is known; the --url and --net branches then reject --baud, so a parsed
  // rate survives only for serial ports.
  if (const std::string *baud = args.get("--baud")) {
    choice.baud = static_cast<int>(ParseInteger(*baud, 1, 4000000, "--baud"));
  }
  if (const std::string *tcp = args.get("--tcp-port")) {
    if (!args.has("--net")) throw UsageError("--tcp-port applies only with --net");
    choice.tcpPort = static_cast<int>(ParseInteger(*tcp, 1, 65535, "--tcp-port"));
  }
  if (const std::string *url = args.get("--url")) {
    if (args.has("--baud")) throw UsageError("--url carries its own options: com:N?baud=RATE");
    if (url->empty()) throw UsageError("--url: the place is empty");
    choice.kind = PortChoice::Kind::Place;
    choice.url = *url;
  } else if (const std::string *ip = args.get("--net")) {
    if (!IsIPv4(*ip)) {
      throw UsageError("--net: '" + *ip + "' is not an IPv4 address like 192.168.1.50");
    }
    if (args.has("--baud")) throw UsageError("--baud applies only to serial ports");
    choice.kind = PortChoice::Kind::Network;
    choice.ip = *ip;
  } else if (const std::string *port = args.get("--port")) {
    // kind keeps its default, Serial, here and in the --device branch.
    choice.comPort = static_cast<int>(ParseInteger(*port, 1, 255, "--port"));
  } else {
    // The count above leaves --device as the one remaining option, hence no null test.
    const std::string &device = *args.get("--device");
    if (device.empty()) throw UsageError("--device: the path is empty");
    choice.device = device;
    choice.comPort = PointPortAtDevice(kDevicePort, device);
    if (choice.comPort == 0)
      throw UsageError("--device: '" + device + "' is not usable here (on Windows give COMn)");
  }
  return choice;
}

// Also runs when open() failed or was never called, so link_ may still be null.
PortSession::~PortSession() { zq_link_close(link_); }

Outcome PortSession::open(const PortChoice &choice) {
  // Must come before zq_link_open, because the variable is read when a link opens.
  if (choice.trace) TraceToStderr();
  const int code = zq_link_open(choice.place().c_str(), &link_);
  if (code == ZQ_OK) return std::nullopt;
  // Copied at once, before the diagnosis below makes further calls.
  const std::string details = zq_last_error_message();
  switch (choice.kind) {
  case PortChoice::Kind::Serial:
    // Looked at once more, in the words a technician knows from this tool.
    return Failure{Exit::PortNotOpened, choice.label() + " could not be opened",
                   SerialOpenProblem(SerialDevicePath(choice.comPort), choice.baud)};
  case PortChoice::Kind::Network: {
    // An empty problem means the probe did connect, so the library's own words for the code are
    // used instead.
    const std::string problem = TcpConnectProblem(choice.ip, choice.tcpPort, kProbeBudget);
    return Failure{Exit::PortNotOpened, "connection to " + choice.label(),
                   problem.empty() ? std::string(zq_strerror(code)) : problem};
  }
  case PortChoice::Kind::Place: break;
  }
  // Only --url gets this far: a place the library rejects as an argument is the user's typing, so
  // it ends as a usage error (exit 1), not as a port failure (exit 2).
  if (code == ZQ_EARG) throw UsageError("--url: " + details);
  return Failure{Exit::PortNotOpened, choice.label() + " could not be opened",
                 std::string(zq_strerror(code)) + " (" + details + ")"};
}

} // namespace zqctl
