#include "uid_format.h"

#include "failure.h"

#include <array>
#include <cstdio>
#include <utility>

namespace zqctl {

namespace {

struct Named {
  std::string_view name;
  UidFormat format;
};

constexpr std::array<Named, 4> kFormats = {{
    {"hex", UidFormat::Hex},
    {"hex-reversed", UidFormat::HexReversed},
    {"dec", UidFormat::Dec},
    {"dec-reversed", UidFormat::DecReversed},
}};

// The 2-character pairs of the first eight characters, last pair first; a
// shorter text has fewer pairs, or a last one of one character.
std::string PairsReversed(std::string_view raw) {
  const std::string_view head = raw.substr(0, 8);
  std::string out;
  out.reserve(head.size());
  for (std::size_t end = head.size(); end > 0;) {
    const std::size_t start = (end - 1) / 2 * 2;
    out += head.substr(start, end - start);
    end = start;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Decimal(std::string_view hex, std::string_view raw) {
  if (hex.empty() || hex.size() > 8) return std::string(raw);
  std::uint32_t value = 0;
  for (const char c : hex) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::string(raw);
    value = value << 4U | static_cast<std::uint32_t>(digit);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%.10u", static_cast<unsigned>(value));
  return text;
}

} // namespace

std::optional<UidFormat> UidFormatOption(const ParsedArgs &args) {
  const std::string *value = args.get("--format");
  if (value == nullptr) return std::nullopt;
  for (const Named &f : kFormats) {
    if (f.name == *value) return f.format;
  }
  throw UsageError("--format: '" + *value + "' is not one of hex, hex-reversed, dec, dec-reversed");
}

std::string UidFormatName(UidFormat format) {
  for (const Named &f : kFormats) {
    if (f.format == format) return std::string(f.name);
  }
  return "?";
}

std::string FormatUid(std::string_view raw, UidFormat format) {
  switch (format) {
  case UidFormat::Hex: return PairsReversed(raw);
  case UidFormat::Dec: return Decimal(PairsReversed(raw), raw);
  case UidFormat::DecReversed: return Decimal(raw, raw);
  case UidFormat::HexReversed: break;
  }
  return std::string(raw);
}

void AddFormatted(Report &report, UidFormat format, FieldValue formatted, std::string label) {
  report.add("format", "", UidFormatName(format));
  report.add("formatted", std::move(label), std::move(formatted));
}

} // namespace zqctl
