// Whatever text a caller passes as a place, parsing stays inside it and an
// accepted place has exactly one spelling: its canonical text parses back to
// the same place.
#include "Place.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace zq83k;
  const std::string text(reinterpret_cast<const char *>(data), size);
  Place place;
  std::string why;
  if (!ParsePlace(text, place, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (text.size() > kMaxPlaceText) std::abort();
  if (place.baud < kMinPlaceBaud || place.baud > kMaxPlaceBaud) std::abort();
  if (place.connectTimeoutMs < 1 || place.connectTimeoutMs > kMaxTimeoutMs) std::abort();
  if (place.kind == Place::Kind::ComPort && (place.comPort < 1 || place.comPort > kMaxComPort))
    std::abort();
  if (place.kind == Place::Kind::Tcp && (place.host.empty() || place.tcpPort == 0)) std::abort();
  const std::string canonical = FormatPlace(place);
  if (canonical.size() <= kMaxPlaceText) {
    Place again;
    if (!ParsePlace(canonical, again) || FormatPlace(again) != canonical) std::abort();
  }
  return 0;
}
