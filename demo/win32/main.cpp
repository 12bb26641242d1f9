// Tagscope for Windows: the controller TForm1 in the native window.
#include "WinFace.h"
#include "untFrmMain.h"
#include "zq_version.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>

namespace {

// "tagscope --version" from a console: the program has no console of its
// own, so it writes to the one it was started from, if any.
void PrintVersion() {
  AttachConsole(ATTACH_PARENT_PROCESS);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const char text[] = "tagscope " ZQ_VERSION "\n";
  DWORD written = 0;
  WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR commandLine, int show) {
  if (commandLine != nullptr && std::wcsstr(commandLine, L"--version") != nullptr) {
    PrintVersion();
    return 0;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES |
                                                     ICC_TAB_CLASSES | ICC_UPDOWN_CLASS |
                                                     ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);

  tagscope::win32::WinFace face(instance);
  if (!face.Create()) {
    MessageBoxW(nullptr, L"Tagscope: the window could not be created.", L"Tagscope",
                MB_OK | MB_ICONERROR);
    return 1;
  }
  int exitCode = 0;
  {
    tagscope::TForm1 Form1(face);
    face.Attach(&Form1);
    face.Show(show);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (face.TranslateKey(msg) || IsDialogMessageW(face.window(), &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    exitCode = static_cast<int>(msg.wParam);
    // The worker may still answer while Form1 goes away; the answers are
    // dropped.
    face.Attach(nullptr);
  }
  return exitCode;
}
