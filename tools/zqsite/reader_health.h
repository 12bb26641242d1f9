// Reader health from the gateways' retained availability and bridge state:
// a reader counts as online when it says so and its gateway is up. A zone
// whose readers are all offline is blind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zqsite {

class ReaderHealth {
public:
  void Reader(const std::string &gw, const std::string &reader, bool online, std::int64_t nowMs);
  void Gateway(const std::string &gw, bool online, std::int64_t nowMs);
  // "gw/reader" or "gw/reader/addr"; a reader never heard of counts as online.
  bool Online(const std::string &name) const;
  // Readers offline, with the time they went offline.
  std::map<std::string, std::int64_t> Offline() const;
  nlohmann::json Json() const;

private:
  struct State {
    bool online = true;
    std::int64_t sinceMs = 0;
  };
  std::map<std::string, State> gateways_;
  std::map<std::string, State> readers_; // "gw/reader"
};

} // namespace zqsite
