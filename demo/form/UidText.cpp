#include "UidText.h"

#include <cstdio>
#include <optional>

namespace tagscope {

namespace {

// The 2-character pairs of the first eight characters, last pair first. A
// shorter text simply has fewer (or a one-character last) pair.
std::string PairsReversed(std::string_view raw) {
  const std::string_view head = raw.substr(0, 8);
  std::string out;
  out.reserve(head.size());
  for (std::ptrdiff_t pos = (static_cast<std::ptrdiff_t>(head.size()) - 1) / 2 * 2; pos >= 0;
       pos -= 2)
    out += head.substr(static_cast<std::size_t>(pos), 2);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 1 to 8 hex digits give a 32-bit pattern; anything else has no value.
std::optional<std::uint32_t> HexValue(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4U | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A text with no numeric value is shown as the raw text, so that a stray
// character from an ASCII stream still yields a whole, countable row.
std::string Decimal(std::string_view hex, std::string_view raw) {
  const auto value = HexValue(hex);
  if (!value) return std::string(raw);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010lu", static_cast<unsigned long>(*value));
  return digits;
}

} // namespace

std::string BytesToHex(const std::uint8_t *bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4U];
    out += kDigits[bytes[i] & 0x0FU];
  }
  return out;
}

std::string FormatUID(std::string_view raw, int f) {
  switch (f) {
  case kHexForward: return PairsReversed(raw);
  case kDecForward: return Decimal(PairsReversed(raw), raw);
  case kDecReverse: return Decimal(raw, raw);
  default: return std::string(raw);
  }
}

std::string TrimText(std::string_view text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin]))
    ++begin;
  while (end > begin && blank(text[end - 1]))
    --end;
  return std::string(text.substr(begin, end - begin));
}

} // namespace tagscope
