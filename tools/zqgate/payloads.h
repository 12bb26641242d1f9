// The JSON of each topic.
#pragma once

#include "presence.h"
#include "time_text.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zqgate {

struct TagCount {
  std::string uid;
  std::int64_t n = 0;
};

// {"gw","epoch","reader","addr","seq","ts","ts_ms","tags":[{"uid","n"}]}; (gw, epoch,
// seq) is the key under which a consumer keeps each reads message once.
std::string ReadsPayload(const std::string &gw, const std::string &epoch, const std::string &reader,
                         std::uint16_t addr, std::uint64_t seq, WallClock::time_point time,
                         const std::vector<TagCount> &tags);

// {"uid","state","reader","addr","first_seen","last_seen","reads"} (+ ms twins)
std::string TagPayload(const TagState &tag);

// {"event","gw","uid","reader","addr","ts","ts_ms","first_seen","last_seen","reads"[,"from"]}
std::string EventPayload(const std::string &gw, const PresenceEvent &event);

struct ReaderStatus {
  bool online = false;
  WallClock::time_point since{};
  std::string lastError; // the last failure; empty until a first one
  std::int64_t reads = 0;
  std::int64_t errors = 0;
  std::string place;
  std::string mode;
};
std::string StatusPayload(const ReaderStatus &status);

} // namespace zqgate
