// Strict readers for the values typed on the command line. Each throws
// UsageError naming the option, so a typo never reaches a reader as a
// silently truncated byte.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zqctl {

// Decimal, or hexadecimal with 0x; the whole text must be the number.
long long ParseInteger(std::string_view text, long long min, long long max, std::string_view name);

// Seconds, fractions allowed ("2", "0.5"); must be greater than 0.
std::chrono::milliseconds ParseSeconds(std::string_view text, std::string_view name);

// Dotted IPv4 text ("192.168.1.50"), the only form the library connects to.
bool IsIPv4(std::string_view text);

} // namespace zqctl
