#include "uid_format.h"

#include "failure.h"

#include <UidText.h>

#include <array>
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

// Tagscope's menu numbers the same four formats 1 to 4.
std::string FormatUid(std::string_view raw, UidFormat format) {
  switch (format) {
  case UidFormat::Hex: return tagscope::FormatUID(raw, tagscope::kHexForward);
  case UidFormat::HexReversed: return tagscope::FormatUID(raw, tagscope::kHexReverse);
  case UidFormat::Dec: return tagscope::FormatUID(raw, tagscope::kDecForward);
  case UidFormat::DecReversed: return tagscope::FormatUID(raw, tagscope::kDecReverse);
  }
  return std::string(raw);
}

void AddFormatted(Report &report, UidFormat format, FieldValue formatted, std::string label) {
  report.add("format", "", UidFormatName(format));
  report.add("formatted", std::move(label), std::move(formatted));
}

} // namespace zqctl
