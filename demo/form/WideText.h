// Between the bytes Tagscope gets from readers and the environment, and the
// UTF-16 texts both faces show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tagscope {

// One character per byte, as the reader sent them.
std::u16string Widen(std::string_view bytes);
// One byte per character; a character above 0xFF becomes '?'.
std::string Narrow(std::u16string_view text);
// UTF-8 text, as the system keeps paths; a malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);
// n in decimal, a minus sign for negative values.
std::u16string Decimal(std::int64_t n);
// A number box's worth: the integer its text holds, blanks around it
// allowed; nothing for any other text or one beyond 32 bits.
std::optional<std::int32_t> ParseInt32(std::u16string_view text);

} // namespace tagscope
