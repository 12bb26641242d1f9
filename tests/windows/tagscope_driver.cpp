// Starts tagscope.exe, finds its window and checks it from outside: the
// face against the layout, then a session against the simulated readers.
// Exit status 0 only when every check passed and the program ended cleanly.
#include "WinLayout.h"
#include "tagscope_checks.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool faceOnly = false; // --face-only 1: the window's controls, no session
unsigned dpi = 96;     // --dpi N: the dots per inch the window must be drawn at

bool ParseArgs(int argc, wchar_t **argv, std::wstring &program, TagscopeSetup &s) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    const wchar_t *value = argv[i + 1];
    // The options that fill a number of s share one path: the chain picks the field, and null
    // passes the option on to the texts and switches below.
    int *number = option == L"--com"            ? &s.passiveCom
                  : option == L"--com-ascii"    ? &s.asciiCom
                  : option == L"--com-protocol" ? &s.protocolCom
                  : option == L"--com-refusing" ? &s.refusingCom
                  : option == L"--com-missing"  ? &s.missingCom
                  : option == L"--reader-id"    ? &s.readerId
                  : option == L"--power"        ? &s.power
                  : option == L"--interval"     ? &s.interval
                                                : nullptr;
    if (number != nullptr)
      *number = static_cast<int>(std::wcstol(value, nullptr, 10));
    else if (option == L"--program")
      program = value;
    else if (option == L"--shot-request")
      s.shotRequest = value;
    else if (option == L"--shot-done")
      s.shotDone = value;
    else if (option == L"--dpi")
      dpi = static_cast<unsigned>(std::wcstoul(value, nullptr, 10));
    else if (option == L"--face-only")
      faceOnly = std::wcscmp(value, L"1") == 0;
    else
      return false;
  }
  // A face-only run talks to no reader, so the program's path is enough.
  if (faceOnly) return !program.empty();
  // Power and interval are not demanded: left out, they stay 0, and the session then expects the
  // reader to report 0.
  return !program.empty() && s.passiveCom > 0 && s.asciiCom > 0 && s.protocolCom > 0 &&
         s.refusingCom > 0 && s.missingCom > 0 && s.readerId > 0;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  std::wstring program;
  TagscopeSetup setup;
  if (!ParseArgs(argc, argv, program, setup)) {
    std::fprintf(stderr, "usage: tagscope_driver --program EXE --com N --com-ascii N "
                         "--com-protocol N --com-refusing N --com-missing N --reader-id ID "
                         "--power P --interval I [--shot-request FILE --shot-done FILE]\n"
                         "       tagscope_driver --program EXE --face-only 1 [--dpi N]\n");
    return 2;
  }
  Report report;
  STARTUPINFOW startup{};
  // CreateProcessW wants the structure's own size in cb.
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into its command line, so it gets a buffer of its own rather than a
  // constant. The quotes keep a path with spaces together as one argument.
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &child)) {
    std::printf("FAIL starting %s: error %lu\n", ui::Narrow(program).c_str(), GetLastError());
    return 1;
  }
  {
    ui::Ui ui;
    const std::wstring caption(tagscope::kFormCaption.begin(), tagscope::kFormCaption.end());
    // A first start in a new Wine prefix may spend a while on its fonts.
    DWORD started = GetTickCount();
    const bool appeared =
        ui.Attach(child.dwProcessId, tagscope::win32::kFormClass, caption, 120000);
    // Asked right after the wait for the window: STILL_ACTIVE (259) means the process runs without
    // showing it, while another value is the status it ended with.
    DWORD early = 0;
    GetExitCodeProcess(child.hProcess, &early);
    // Without a window there is nothing to check or to close. The run then goes straight to the
    // wait below, which returns at once if the program is gone and otherwise runs out.
    if (report.Check(appeared, "Tagscope's window appears",
                     early == STILL_ACTIVE
                         ? "the program runs without it"
                         : "the program ended with status " + std::to_string(early))) {
      std::printf("time: the window appeared after %lu ms\n", GetTickCount() - started);
      started = GetTickCount();
      CheckFace(ui, dpi, report);
      std::printf("time: the face was checked in %lu ms\n", GetTickCount() - started);
      started = GetTickCount();
      if (!faceOnly) CheckSession(ui, setup, report);
      std::printf("time: the session took %lu ms\n", GetTickCount() - started);
      // Closing the window ends the program.
      PostMessageW(ui.form(), WM_CLOSE, 0, 0);
    }
  }
  // WM_CLOSE was posted, not sent, so the program closes in its own time; it gets 15 seconds.
  const bool ended = WaitForSingleObject(child.hProcess, 15000) == WAIT_OBJECT_0;
  // Starts as a failure, so that a status that cannot be read does not pass for 0.
  DWORD exitCode = 1;
  GetExitCodeProcess(child.hProcess, &exitCode);
  report.Check(ended && exitCode == 0, "the program ends with status 0 when its window closes",
               ended ? "status " + std::to_string(exitCode) : "still running");
  // Comes after the check, so a program that hangs is reported first and then not left running.
  if (!ended) TerminateProcess(child.hProcess, 1);
  // CreateProcessW hands over a thread handle and a process handle, and the caller has to close
  // both.
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  std::printf("tagscope driver, %d-bit: %d passed, %d failed\n",
              static_cast<int>(sizeof(void *) * 8), report.Passed(), report.Failed());
  return report.Failed() == 0 ? 0 : 1;
}
