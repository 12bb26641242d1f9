// Texts of tag UIDs, shared by every program of the kit through zqlink's
// zq_uid_* exports (and by Tagscope, which links this unit itself so that
// its Windows program needs zq83k.dll only): the hex text of a UID's bytes,
// the four ways Tagscope's list shows a UID, and the UID typed as text.
// Texts are bytes as the reader sent them (hex digits, or whatever an ASCII
// record holds), one character per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zq83k {

// Display formats, numbered as Tagscope's pop-up menu and ZQ_UID_* number them.
enum class UidFormat : int {
  HexForward = 1, // last byte first, hex
  HexReverse = 2, // buffer order, hex (the text as read)
  DecForward = 3, // last byte first, 10 decimal digits
  DecReverse = 4, // buffer order, 10 decimal digits
};

bool IsUidFormat(int format);

// Two upper-case hex digits per byte, in buffer order.
std::string BytesToHex(const std::uint8_t *bytes, std::size_t n);

// The text of a UID under format f. A text that is not 1 to 8 hex digits has
// no number: the decimal formats show it unchanged, so that a stray character
// from an ASCII stream still yields a whole, countable row.
std::string FormatUid(std::string_view raw, UidFormat f);

// Exactly 8 hex digits (either case) -> the 4 bytes in that order.
std::optional<std::array<std::uint8_t, 4>> ParseUidHex(std::string_view text);

// Removes leading and trailing blanks and control characters.
std::string TrimText(std::string_view text);

} // namespace zq83k
