// Types shared by the simulator's parts.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace readersim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
// A tag identifier, 4 bytes in the order the reader sends them.
using Uid = std::array<std::uint8_t, 4>;

} // namespace readersim
