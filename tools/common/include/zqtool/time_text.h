// Times as the products write and read them: ISO-8601 UTC with
// milliseconds outside, epoch milliseconds inside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zqtool {

std::int64_t NowMs();
// "2026-12-17T06:52:43.123Z"
std::string IsoMillis(std::int64_t ms);
// Takes "2026-12-17", "2026-12-17T06:52:43Z", "...43.123Z" (UTC only) or
// epoch milliseconds.
std::optional<std::int64_t> ParseTime(const std::string &text);

} // namespace zqtool
