// readersim: plays tag readers on a pseudo-terminal or a TCP port, so that
// the library, zqctl and the demo have a peer without hardware.
#include "push_log.h"
#include "sim_loop.h"
#include "sim_options.h"
#include "stop_signal.h"
#include "tcp_listener.h"
#include "zq_version.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace readersim;

int main(int argc, char **argv) {
  SimOptions options;
  if (const std::string why = ParseOptions(argc, argv, options); !why.empty()) {
    Complain(why + " (see --help)");
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("readersim %s\n", ZQ_VERSION);
    return 0;
  }
  int listener = -1;
  try {
    const int stopFd = InstallStopSignals();
    std::unique_ptr<PtyLine> pty;
    if (options.pty) pty = std::make_unique<PtyLine>(options.linkPath);
    std::uint16_t port = 0;
    if (options.tcp) listener = OpenTcpListener(options.tcpHost, options.tcpPort, port);
    PushLog pushLog(options.pushLog);

    // The announcement is what harnesses wait for; stdout carries nothing
    // else.
    if (pty) std::printf("pty %s\n", pty->Path().c_str());
    if (!options.linkPath.empty()) std::printf("link %s\n", options.linkPath.c_str());
    if (options.tcp) std::printf("tcp %s:%u\n", options.tcpHost.c_str(), port);
    std::printf("ready\n");
    std::fflush(stdout);

    SimLoop loop(options, pty.get(), listener, stopFd, pushLog);
    loop.Run();
  } catch (const std::exception &e) {
    Complain(e.what());
    if (listener >= 0) close(listener);
    return 1;
  }
  if (listener >= 0) close(listener);
  return 0;
}
