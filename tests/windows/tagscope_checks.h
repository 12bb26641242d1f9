// Checks of the Windows Tagscope, made from outside its process as a user
// would see and click it (see ui_remote.h). tests/windows/run starts the
// simulated readers and names them on the driver's command line.
#pragma once

#include "report.h"
#include "ui_remote.h"

#include <string>

struct TagscopeSetup {
  int passiveCom = 0;  // passive reader, ID readerId
  int asciiCom = 0;    // ASCII active reader, ID readerId + 1
  int protocolCom = 0; // protocol active reader, ID readerId + 2
  int refusingCom = 0; // a reader that refuses every command
  int missingCom = 0;  // a COM port with nothing behind it
  int readerId = 0;
  int power = 0; // the passive reader's power and interval at start
  int interval = 0;
  std::wstring shotRequest; // screenshot handshake files (empty: none)
  std::wstring shotDone;
};

// Every control of the layout: ID, class, text, place, size, start state,
// with the window drawn at dpi dots per inch.
void CheckFace(const ui::Ui &ui, unsigned dpi, Report &report);
// The session: guard, open, the three modes, formats, sorting, clearing, the
// parameter page and its refusals, closing.
void CheckSession(const ui::Ui &ui, const TagscopeSetup &setup, Report &report);
