// The dots per inch a window is drawn at. The manifest asks for per-monitor
// awareness; Windows before 10 (1607) lack the per-window calls, so they are
// looked up in user32 and the screen's DPI stands in where they are missing.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tagscope::win32 {

unsigned WindowDpi(HWND hwnd);
// The window rectangle whose client area is client.
void AdjustFrame(RECT &client, DWORD style, DWORD exStyle, unsigned dpi);

} // namespace tagscope::win32
