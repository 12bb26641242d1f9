// Cuts request frames out of the byte stream a host sends.
#pragma once

#include "sim_types.h"

#include <optional>

namespace readersim {

class RequestCutter {
public:
  void Feed(const std::uint8_t *bytes, std::size_t count);
  // The next complete frame in wire form (STX through ETX, still stuffed).
  std::optional<Bytes> Next();

private:
  Bytes pending_;
};

} // namespace readersim
