#include "interrupt.h"

#include <csignal>

namespace zqctl {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

} // namespace

void CatchInterrupts() {
  // std::signal is enough on both systems: the handler only sets a flag, and
  // every library call that the loop makes returns within about 50 ms.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return gInterrupted != 0; }

} // namespace zqctl
