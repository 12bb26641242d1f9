/*
 * Copies UTF-16 unit by unit between the two string types, keeping embedded nulls and unpaired
 * surrogates.
 */
#include "WinText.h"

namespace tagscope::win32 {

std::wstring ToWide(std::u16string_view text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");
  return {text.begin(), text.end()};
}

std::u16string FromWide(std::wstring_view text) { return {text.begin(), text.end()}; }

} // namespace tagscope::win32
