// UTF-16 texts between the controller (std::u16string) and Windows'
// W functions (wchar_t, 16 bits on Windows).
#pragma once

#include <string>
#include <string_view>

namespace tagscope::win32 {

std::wstring ToWide(std::u16string_view text);
std::u16string FromWide(std::wstring_view text);

} // namespace tagscope::win32
