// Reader health from the gateways' retained availability and bridge state:
// a reader counts as online when it says so and its gateway is up. A zone
// whose readers are all offline is blind. Beside that, what the page shows
// per reader: tags read per second (counted from the reads zqsite itself
// received, so it needs nothing more from the gateway), the last error its
// status topic named, and "stale" for a reader that says it is online but
// has sent nothing for a while.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zqsite {

class ReaderHealth {
public:
  // Each returns true when the reader's or gateway's online state changed.
  bool Reader(const std::string &gw, const std::string &reader, bool online, std::int64_t nowMs);
  bool Gateway(const std::string &gw, bool online, std::int64_t nowMs);
  void Heard(const std::string &gw, const std::string &reader, std::size_t tags,
             std::int64_t nowMs);
  // lastError empty: none.
  void Status(const std::string &gw, const std::string &reader, const std::string &lastError,
              std::int64_t nowMs);
  // "gw/reader" or "gw/reader/addr"; a reader never heard of counts as online.
  bool Online(const std::string &name) const;
  // Readers offline, with the time they went offline.
  std::map<std::string, std::int64_t> Offline() const;
  // staleMs: an online reader silent for longer than this is "stale".
  nlohmann::json Json(std::int64_t nowMs, std::int64_t staleMs) const;

  static constexpr std::int64_t kRateWindowMs = 10000;

private:
  struct State {
    bool online = true;
    std::int64_t sinceMs = 0;
  };
  struct Activity {
    std::int64_t lastHeardMs = 0;
    std::int64_t windowStartMs = 0;
    std::size_t windowTags = 0;
    double rate = -1; // tags per second over the last full window; -1: none yet
    std::string lastError;
    void Touch(std::int64_t nowMs);
  };
  nlohmann::json ReaderJson(const std::string &name, const State &r, bool gatewayOnline,
                            std::int64_t nowMs, std::int64_t staleMs) const;
  std::map<std::string, State> gateways_;
  std::map<std::string, State> readers_; // "gw/reader"
  std::map<std::string, Activity> activity_;
};

} // namespace zqsite
