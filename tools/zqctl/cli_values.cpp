/*
 * Turns option text into checked numbers with std::from_chars, which skips no blanks, takes no
 * leading plus and ignores the locale. ParseInteger and ParseSeconds accept the text only when the
 * scan stops exactly at its end and otherwise throw UsageError quoting it. IsIPv4 puts each dotted
 * part to the same test but answers false.
 */
#include "cli_values.h"

#include "failure.h"

#include <charconv>
#include <cmath>
#include <string>

namespace zqctl {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

} // namespace

long long ParseInteger(std::string_view text, long long min, long long max, std::string_view name) {
  int base = 10;
  std::string_view digits = text;
  // "0x1F" loses its prefix and gives 31. A bare "0x" stays decimal, so the scan stops at the x
  // and the text is rejected.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw UsageError(std::string(name) + ": " + Quoted(text) + " is not a number");
  }
  if (value < min || value > max) {
    throw UsageError(std::string(name) + ": " + Quoted(text) + " is out of range (" +
                     std::to_string(min) + " to " + std::to_string(max) + ")");
  }
  return value;
}

std::chrono::milliseconds ParseSeconds(std::string_view text, std::string_view name) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also reads "inf" and "nan", and nan would slip through both comparisons, hence
  // isfinite.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds <= 0 || seconds > 1e9) {
    throw UsageError(std::string(name) + ": " + Quoted(text) +
                     " is not a number of seconds greater than 0");
  }
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

bool IsIPv4(std::string_view text) {
  int parts = 0;
  std::size_t pos = 0;
  // With <= a trailing dot still yields an empty last part, so "1.2.3.4." is rejected.
  while (pos <= text.size()) {
    const std::size_t dot = std::min(text.find('.', pos), text.size());
    const std::string_view part = text.substr(pos, dot - pos);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() ||
        value > 255) {
      return false;
    }
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

} // namespace zqctl
