/*
 * Finds the DPI of a window and the outer rectangle for a client area, preferring per-window calls
 * in user32 and falling back to system-wide ones.
 */
#include "WinDpi.h"

namespace tagscope::win32 {

namespace {

template <typename F> F User32(const char *name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr
             ? nullptr
             : reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(user32, name)));
}

} // namespace

unsigned WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
  // The static keeps the result, so the lookup runs once even when it finds nothing.
  static const auto getDpiForWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    if (const UINT dpi = getDpiForWindow(hwnd); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96U;
}

void AdjustFrame(RECT &client, DWORD style, DWORD exStyle, unsigned dpi) {
  using AdjustForDpiFn = BOOL(WINAPI *)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  // A missing or failing per-DPI call falls through to the plain one, which takes no DPI.
  if (adjustForDpi != nullptr && adjustForDpi(&client, style, FALSE, exStyle, dpi)) return;
  AdjustWindowRectEx(&client, style, FALSE, exStyle);
}

} // namespace tagscope::win32
