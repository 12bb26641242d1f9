// Texts of tag UIDs: the raw hex text of a read and its four display formats.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace tagscope {

// Display formats of the UID column, numbered as the pop-up menu's items.
enum UidFormat : int {
  kHexForward = 1, // last byte first, hex
  kHexReverse = 2, // buffer order, hex
  kDecForward = 3, // last byte first, 10 decimal digits
  kDecReverse = 4, // buffer order, 10 decimal digits
};

// Two upper-case hex digits per byte, in buffer order.
QString BytesToHex(const std::uint8_t *bytes, std::size_t n);

// The caption of a row for the raw UID text under format f.
QString FormatUID(const QString &raw, int f);

// Removes leading and trailing blanks and control characters.
QString TrimText(const QString &text);

} // namespace tagscope
