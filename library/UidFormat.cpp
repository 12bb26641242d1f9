#include "UidFormat.h"

#include <cstdio>
#include <optional>

namespace zq83k {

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

bool IsUidFormat(int format) {
  return format >= static_cast<int>(UidFormat::HexForward) &&
         format <= static_cast<int>(UidFormat::DecReverse);
}

std::string FormatUid(std::string_view raw, UidFormat f) {
  switch (f) {
  case UidFormat::HexForward: return PairsReversed(raw);
  case UidFormat::DecForward: return Decimal(PairsReversed(raw), raw);
  case UidFormat::DecReverse: return Decimal(raw, raw);
  case UidFormat::HexReverse: break;
  }
  return std::string(raw);
}

std::optional<std::array<std::uint8_t, 4>> ParseUidHex(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::array<std::uint8_t, 4> uid{};
  for (std::size_t i = 0; i < uid.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uid[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return uid;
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

} // namespace zq83k
