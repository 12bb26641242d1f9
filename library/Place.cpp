/*
 * Turns the text name of a link's endpoint into a checked Place and a Place back into text.
 * ParsePlace cuts off the scheme at the first ':' and the options at the first '?', fills the
 * field that scheme needs, and reads the options last, because the key ParseOptions accepts
 * depends on place.kind. The helpers share no state; they answer with a bool and, if the caller
 * wants one, a message. Whatever the text leaves out keeps its default.
 */
#include "Place.h"

#include <charconv>

namespace zq83k {

namespace {

bool Fail(std::string *why, std::string_view what) {
  // Returning false lets a caller set the message and give up in one statement; with a null why
  // just the false remains.
  if (why != nullptr) *why = what;
  return false;
}

// Plain decimal digits only: no sign, no spaces, no leading zeros, so that
// every accepted number has exactly one spelling.
bool ParseNumber(std::string_view text, std::uint64_t min, std::uint64_t max,
                 std::uint64_t &value) {
  // Ten digits at most, so the largest value converted below is 9999999999, far inside 64 bits.
  if (text.empty() || text.size() > 10) return false;
  // "0" alone passes here and is left to the range check; "007" is refused.
  if (text.size() > 1 && text[0] == '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  // value is written only past this test, so a refused number leaves the caller's variable as it
  // was.
  if (v < min || v > max) return false;
  value = v;
  return true;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// Host names and dotted quads; IPv6 literals are not taken.
bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostName) return false;
  if (host.front() == '.' || host.back() == '.' || host.front() == '-') return false;
  char previous = '\0';
  for (const char c : host) {
    if (!IsHostChar(c)) return false;
    // With the checks on both ends above, this rules out empty labels such as the one in "a..b".
    if (c == '.' && previous == '.') return false;
    previous = c;
  }
  return true;
}

bool ValidPath(std::string_view path) {
  if (path.empty()) return false;
  for (const char c : path) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast, refusing UTF-8 paths.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Applies "key=value&key=value" to place; each key the scheme knows may
// appear once.
bool ParseOptions(std::string_view query, Place &place, std::string *why) {
  const bool serial = place.kind != Place::Kind::Tcp;
  bool seenBaud = false;
  bool seenTimeout = false;
  // One pair per turn, and at least one turn: an empty query, or the empty piece after the '&' in
  // "baud=9600&", fails for want of a '='.
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return Fail(why, "option without '=': expected key=value");
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    std::uint64_t number = 0;
    if (serial && key == "baud") {
      if (seenBaud) return Fail(why, "option baud given twice");
      if (!ParseNumber(value, kMinPlaceBaud, kMaxPlaceBaud, number))
        return Fail(why, "baud must be a whole number from 50 to 4000000");
      place.baud = static_cast<std::int32_t>(number);
      seenBaud = true;
    } else if (!serial && key == "connect_timeout") {
      if (seenTimeout) return Fail(why, "option connect_timeout given twice");
      if (!ParseNumber(value, 1, kMaxTimeoutMs, number))
        return Fail(why, "connect_timeout must be milliseconds from 1 to 600000");
      place.connectTimeoutMs = static_cast<std::uint32_t>(number);
      seenTimeout = true;
    } else {
      return Fail(why, serial ? "unknown option: serial places take baud"
                              : "unknown option: tcp places take connect_timeout");
    }
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

bool ParseTcp(std::string_view rest, Place &place, std::string *why) {
  const std::size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  if (!ValidHost(host))
    return Fail(why,
                "tcp needs a host: an IPv4 address or a host name (letters, digits, '-', '.')");
  place.host = host;
  // Without a colon the default port stays; with one, a number must follow, so "tcp:host:" is
  // refused.
  if (colon != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!ParseNumber(rest.substr(colon + 1), 1, 65535, port))
      return Fail(why, "tcp port must be a whole number from 1 to 65535");
    place.tcpPort = static_cast<std::uint16_t>(port);
  }
  return true;
}

} // namespace

bool ParsePlace(std::string_view text, Place &place, std::string *why) {
  // Clears what an earlier parse left. text must not be a view into place's own strings, which are
  // replaced here before text is read.
  place = Place{};
  if (text.empty()) return Fail(why, "empty place");
  if (text.size() > kMaxPlaceText) return Fail(why, "place longer than 255 bytes");
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return Fail(why, "no scheme: expected com:N, serial:PATH or tcp:HOST[:PORT]");
  const std::string_view scheme = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  std::string_view query;
  // The first '?' ends the path, so a device path cannot contain one; further colons in it are
  // kept.
  const std::size_t question = rest.find('?');
  const bool hasQuery = question != std::string_view::npos;
  if (hasQuery) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  if (scheme == "com") {
    place.kind = Place::Kind::ComPort;
    std::uint64_t n = 0;
    if (!ParseNumber(rest, 1, kMaxComPort, n))
      return Fail(why, "com needs a port number from 1 to 255");
    place.comPort = static_cast<std::int32_t>(n);
  } else if (scheme == "serial") {
    place.kind = Place::Kind::SerialPath;
    if (!ValidPath(rest)) return Fail(why, "serial needs a device path without control characters");
    place.path = rest;
  } else if (scheme == "tcp") {
    place.kind = Place::Kind::Tcp;
    if (!ParseTcp(rest, place, why)) return false;
  } else {
    return Fail(why, "unknown scheme: expected com, serial or tcp");
  }
  if (hasQuery && !ParseOptions(query, place, why)) return false;
  return true;
}

// Checks nothing: a default Place gives "com:0?baud=19200", which ParsePlace refuses because ports
// start at 1.
std::string FormatPlace(const Place &place) {
  switch (place.kind) {
  case Place::Kind::ComPort:
    return "com:" + std::to_string(place.comPort) + "?baud=" + std::to_string(place.baud);
  case Place::Kind::SerialPath:
    return "serial:" + place.path + "?baud=" + std::to_string(place.baud);
  case Place::Kind::Tcp:
    return "tcp:" + place.host + ":" + std::to_string(place.tcpPort) +
           "?connect_timeout=" + std::to_string(place.connectTimeoutMs);
  }
  return {};
}

} // namespace zq83k
