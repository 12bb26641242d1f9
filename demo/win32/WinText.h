// UTF-16 texts between the controller (std::u16string) and Windows'
// W functions (wchar_t, 16 bits on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tagscope::win32 {

std::wstring ToWide(std::u16string_view text);
std::u16string FromWide(std::wstring_view text);

// A spin box's worth: the integer its text holds, blanks around it allowed;
// nothing for any other text or one beyond 32 bits.
std::optional<std::int32_t> ParseInt32(std::u16string_view text);

} // namespace tagscope::win32
