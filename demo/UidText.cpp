#include "UidText.h"

#include <optional>

namespace tagscope {

namespace {

// The 2-character pairs of the first eight characters, last pair first. A
// shorter text simply has fewer (or a one-character last) pair.
QString PairsReversed(const QString &raw) {
  const QString head = raw.left(8);
  QString out;
  out.reserve(head.size());
  for (qsizetype pos = (head.size() - 1) / 2 * 2; pos >= 0; pos -= 2)
    out += head.mid(pos, 2);
  return out;
}

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return -1;
}

// 1 to 8 hex digits give a 32-bit pattern; anything else has no value.
std::optional<std::uint32_t> HexValue(const QString &text) {
  if (text.isEmpty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const QChar c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4U | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A text with no numeric value is shown as the raw text, so that a stray
// character from an ASCII stream still yields a whole, countable row.
QString Decimal(const QString &hex, const QString &raw) {
  const auto value = HexValue(hex);
  if (!value) return raw;
  return QStringLiteral("%1").arg(*value, 10, 10, QLatin1Char('0'));
}

} // namespace

QString BytesToHex(const std::uint8_t *bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QString out;
  out.reserve(2 * static_cast<qsizetype>(n));
  for (std::size_t i = 0; i < n; ++i) {
    out += QLatin1Char(kDigits[bytes[i] >> 4U]);
    out += QLatin1Char(kDigits[bytes[i] & 0x0FU]);
  }
  return out;
}

QString FormatUID(const QString &raw, int f) {
  switch (f) {
  case kHexForward: return PairsReversed(raw);
  case kDecForward: return Decimal(PairsReversed(raw), raw);
  case kDecReverse: return Decimal(raw, raw);
  default: return raw;
  }
}

QString TrimText(const QString &text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin].unicode() <= u' ')
    ++begin;
  while (end > begin && text[end - 1].unicode() <= u' ')
    --end;
  return text.mid(begin, end - begin);
}

} // namespace tagscope
