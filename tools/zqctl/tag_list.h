// Turning the library's packed tag buffers into UID texts.
#pragma once

#include "uid_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zqctl {

// `count` UIDs of 4 bytes each from a buffer of `capacity` bytes: 8 upper-case
// hex characters apiece, or in `format`. A count the buffer cannot hold is cut
// to what it can.
std::vector<std::string> PackedUids(const std::uint8_t *buf, std::size_t capacity,
                                    std::int32_t count,
                                    std::optional<UidFormat> format = std::nullopt);

// `count` records of 8 characters each, as the ASCII stream delivers them, or
// in `format`.
std::vector<std::string> TextUids(const std::uint8_t *buf, std::size_t capacity, std::int32_t count,
                                  std::optional<UidFormat> format = std::nullopt);

} // namespace zqctl
