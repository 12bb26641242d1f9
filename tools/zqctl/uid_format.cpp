/*
 * Maps the --format names to UidFormat values and back through one table, and has zq_uid_format
 * render a UID text in the chosen form. UidFormatOption reads the choice from the arguments,
 * FormatUid applies it to one UID, and AddFormatted puts the format's name and the finished texts
 * into a report.
 */
#include "uid_format.h"

#include "failure.h"

#include "zqlink.h"

#include <array>
#include <utility>
#include <vector>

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
  // The names in this message are written out by hand and have to follow kFormats.
  throw UsageError("--format: '" + *value + "' is not one of hex, hex-reversed, dec, dec-reversed");
}

std::string UidFormatName(UidFormat format) {
  for (const Named &f : kFormats) {
    if (f.format == format) return std::string(f.name);
  }
  return "?";
}

// The library writes the texts, so that they match Tagscope's character for
// character.
std::string FormatUid(std::string_view raw, UidFormat format) {
  int code = ZQ_UID_HEX_REVERSED;
  switch (format) {
  case UidFormat::Hex: code = ZQ_UID_HEX; break;
  case UidFormat::HexReversed: code = ZQ_UID_HEX_REVERSED; break;
  case UidFormat::Dec: code = ZQ_UID_DEC; break;
  case UidFormat::DecReversed: code = ZQ_UID_DEC_REVERSED; break;
  }
  std::vector<char> out(ZQ_UID_FORMATTED_MAX(raw.size()) + 1);
  std::size_t written = 0;
  // Any failure of the library falls back to the text as read, so callers need no error path.
  if (zq_uid_format(raw.data(), raw.size(), code, out.data(), out.size(), &written) != ZQ_OK)
    return std::string(raw);
  return std::string(out.data(), written);
}

void AddFormatted(Report &report, UidFormat format, FieldValue formatted, std::string label) {
  report.add("format", "", UidFormatName(format));
  report.add("formatted", std::move(label), std::move(formatted));
}

} // namespace zqctl
