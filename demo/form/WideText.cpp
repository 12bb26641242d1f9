/*
 * Converts between byte strings and UTF-16, and between numbers and their text. Malformed input
 * never stops a text conversion, which puts a substitute character in its place, while number
 * parsing returns nothing for text it cannot take whole.
 */
#include "WideText.h"

#include <limits>

namespace tagscope {

// The step through unsigned char matters where char is signed: byte 0xE9 must become U+00E9, not
// 0xFFE9.
std::u16string Widen(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char c : bytes)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}

std::string Narrow(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char16_t c : text)
    bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return bytes;
}

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string &out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  // Splits the code point into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits 0x3D give
  // 0xD83D and lower ten bits 0x200 give 0xDE00.
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

} // namespace

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int more = 0;
    char32_t cp = lead;
    char32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, cp = lead & 0x07U, least = 0x10000;
    } else if (lead >= 0xE0) {
      more = 2, cp = lead & 0x0FU, least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, cp = lead & 0x1FU, least = 0x80;
    } else if (lead >= 0x80) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool whole = true;
    for (int k = 0; k < more; ++k, ++i) {
      // Stops without consuming the offending byte, so the outer loop takes it up again as a
      // possible lead.
      if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80) {
        whole = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3FU);
    }
    // least rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 a three-byte form must
    // reach.
    if (!whole || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      out.push_back(kReplacement);
    else
      AppendCodePoint(out, cp);
  }
  return out;
}

std::u16string Decimal(std::int64_t n) {
  const std::string digits = std::to_string(n);
  return Widen(digits);
}

namespace {
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
} // namespace

std::optional<std::int32_t> ParseInt32(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Gathered negative, so that the lowest value fits.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 - (c - u'0');
    // Checked after each digit, so a long text is refused before the 64-bit value can overflow.
    // "2147483648" passes here and fails below for want of a minus sign.
    if (value < kLowest) return std::nullopt;
  }
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

} // namespace tagscope
