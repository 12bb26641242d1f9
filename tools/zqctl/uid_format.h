// The four ways Tagscope's tag list shows a UID (the pop-up menu of its
// list), so that what zqctl prints can be held against the window. zqctl's
// own UID text, the bytes in the order the reader sent them, is what
// Tagscope calls "HEX倒序".
#pragma once

#include "cli_args.h"
#include "report.h"

#include <optional>
#include <string>
#include <string_view>

namespace zqctl {

enum class UidFormat {
  Hex,         // "HEX正序": the bytes last first
  HexReversed, // "HEX倒序": the bytes as read
  Dec,         // "DEC正序": Hex read as one number, 10 decimal digits
  DecReversed, // "DEC倒序": the bytes as read, as one number, 10 decimal digits
};

// --format's value, nullopt when it is not given. Throws UsageError for a
// name that is none of hex, hex-reversed, dec, dec-reversed.
std::optional<UidFormat> UidFormatOption(const ParsedArgs &args);

std::string UidFormatName(UidFormat format);

// A UID text as read (8 hex digits, or the 8 characters of an ASCII record)
// as Tagscope shows it. A text that is not 1 to 8 hex digits has no number:
// the decimal formats show it unchanged, as Tagscope does.
std::string FormatUid(std::string_view raw, UidFormat format);

// Adds "format" and "formatted" to a report that holds the UIDs as read;
// only "formatted" appears in the text form, under label.
void AddFormatted(Report &report, UidFormat format, FieldValue formatted, std::string label);

} // namespace zqctl
