// Turning the library's packed tag buffers into UID texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqctl {

// `count` UIDs of 4 bytes each from a buffer of `capacity` bytes: 8 upper-case
// hex characters apiece. A count the buffer cannot hold is cut to what it can.
std::vector<std::string> PackedUids(const std::uint8_t *buf, std::size_t capacity,
                                    std::int32_t count);

// `count` records of 8 characters each, as the ASCII stream delivers them.
std::vector<std::string> TextUids(const std::uint8_t *buf, std::size_t capacity,
                                  std::int32_t count);

} // namespace zqctl
