// The scenarios each test program runs, and what the run script tells it
// about the simulated readers it started.
#pragma once

#include "report.h"
#include "zq_api.h"

#include <array>
#include <vector>

using Uid = std::array<unsigned char, 4>;

struct Setup {
  int com = 0;           // passive reader on a single-digit COM number
  int comHigh = 0;       // the same reader under a two-digit number (\\.\COMnn)
  int comSilent = 0;     // a reader that never replies
  int tcpPort = 0;       // the passive reader's TCP port on 127.0.0.1
  int readerId = 0;      // the passive reader's ID
  std::vector<Uid> tags; // the tags in its range

  bool Known(const unsigned char *uid) const;
};

// No reader needed: version, open/close edge cases, failures without a port.
void CheckCore(const ZqApi &api, const Setup &setup, Report &report);
// 32-bit only: every export removes its own arguments from the stack.
void CheckStackBalance(const ZqApi &api, Report &report);
// Known answers; also prints the lines compared with the Linux build.
void CheckCipher(const ZqApi &api, Report &report);
void CheckCommands(const ZqApi &api, const Setup &setup, Report &report);
void CheckSearches(const ZqApi &api, const Setup &setup, Report &report);
void CheckActiveStream(const ZqApi &api, const Setup &setup, Report &report);
void CheckSilentReader(const ZqApi &api, const Setup &setup, Report &report);
