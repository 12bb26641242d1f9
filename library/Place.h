// Places a link can open, named by text: "com:3?baud=19200",
// "serial:/dev/ttyUSB0?baud=115200", "tcp:10.0.0.5:6000". Parsed in one
// place, strictly, so that a typing error is refused rather than guessed at
// (and so that the parser can be fuzzed on its own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq83k {

inline constexpr std::size_t kMaxPlaceText = 255;
inline constexpr std::int32_t kMaxComPort = 255;
inline constexpr std::int32_t kDefaultPlaceBaud = 19200;
inline constexpr std::int32_t kMinPlaceBaud = 50;
inline constexpr std::int32_t kMaxPlaceBaud = 4000000;
inline constexpr std::uint32_t kDefaultConnectTimeoutMs = 3000;
inline constexpr std::uint32_t kMaxTimeoutMs = 600000;
inline constexpr std::size_t kMaxHostName = 253;

struct Place {
  enum class Kind : std::uint8_t { ComPort, SerialPath, Tcp };
  Kind kind = Kind::ComPort;
  std::int32_t comPort = 0; // ComPort: 1..kMaxComPort
  std::string path;         // SerialPath: the device as given
  std::string host;         // Tcp: IPv4 dotted quad or host name
  std::uint16_t tcpPort = 6000;
  std::int32_t baud = kDefaultPlaceBaud;
  std::uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
};

// Parses text into place. On failure returns false and, when why is given,
// says what is wrong in words; place is then unspecified.
bool ParsePlace(std::string_view text, Place &place, std::string *why = nullptr);

// The canonical text of a place, every option spelled out; parsing it gives
// the same place back.
std::string FormatPlace(const Place &place);

} // namespace zq83k
