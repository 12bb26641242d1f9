// Text from outside (a file, a request, a peer) as UTF-8: decoded one code
// point at a time, or refused with the place of the first bad byte. A label
// saved in another encoding (GBK, as a spreadsheet on a Chinese Windows
// writes it) must be turned away where it comes in: further on, a JSON
// writer would throw on it in the middle of the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqtool {

// The code point at text[at] and its length in bytes; length 0 when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and
// truncated sequences included).
struct Utf8Char {
  std::uint32_t code = 0;
  std::size_t length = 0;
};
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

// The first byte where text stops being UTF-8: its offset, its line
// (counted from 1) and the byte, which a complaint shows as hex, never as
// itself ("byte \xD5 is not UTF-8").
struct Utf8Fault {
  std::size_t offset = 0;
  int line = 1;
  unsigned char byte = 0;
  std::string Text() const;
};
std::optional<Utf8Fault> FindNonUtf8(std::string_view text);

} // namespace zqtool
