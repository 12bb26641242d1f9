// A passive search over the network. The library's first request to an
// address only starts its connection and fails at once, and it reports every
// failure alike; this wraps it in the retries and the diagnosis a person
// needs.
#pragma once

#include "connection.h"
#include "failure.h"

#include <array>
#include <cstdint>
#include <string>

#include "zq83k.h"

namespace zqctl {

struct FoundTags {
  std::int32_t count = 0;
  std::array<std::uint8_t, ZQ_TAG_BUFFER_SIZE> tags{};
};

// Searches the reader at port.ip; on failure tells a connection that could
// not be made (exit 2) from no reply (3) and a refusal or bad reply (4).
Outcome SearchOverNetwork(const PortChoice &port, FoundTags &result);

// Makes the library's connection to port.ip current without a search, so
// that the active stream reads from it. Fails when no connection can be made.
Outcome ConnectForStream(const PortChoice &port);

} // namespace zqctl
