// Texts of tag UIDs: the raw hex text of a read and its four display formats.
// Texts are bytes as the reader sent them (hex digits, or whatever an ASCII
// record holds); every face shows them one character per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tagscope {

// Display formats of the UID column, numbered as the pop-up menu's items.
enum UidFormat : int {
  kHexForward = 1, // last byte first, hex
  kHexReverse = 2, // buffer order, hex
  kDecForward = 3, // last byte first, 10 decimal digits
  kDecReverse = 4, // buffer order, 10 decimal digits
};

// Two upper-case hex digits per byte, in buffer order.
std::string BytesToHex(const std::uint8_t *bytes, std::size_t n);

// The caption of a row for the raw UID text under format f.
std::string FormatUID(std::string_view raw, int f);

// Removes leading and trailing blanks and control characters.
std::string TrimText(std::string_view text);

} // namespace tagscope
