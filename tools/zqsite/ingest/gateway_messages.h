// What the gateways publish, as zqsite reads it: the topic tells what a
// message is, the payload is checked field by field, and anything hostile
// is refused with a reason instead of half-read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zqsite {

enum class TopicKind { Reads, Availability, Status, BridgeState, Other };

struct TopicInfo {
  TopicKind kind = TopicKind::Other;
  std::string gw;
  std::string reader; // reads and availability
};

// <base>/<gw>/readers/<reader>/reads|availability|status, <base>/<gw>/bridge/state.
TopicInfo ClassifyTopic(const std::string &base, const std::string &topic);

struct TagCount {
  std::string uid; // upper-case hex
  int n = 1;
};

struct ReadsMessage {
  std::string gw;
  std::string reader;
  int addr = -1;     // -1: the payload named none
  std::string epoch; // empty: the gateway sends none (one epoch per gateway)
  std::int64_t seq = 0;
  std::int64_t tsMs = 0; // when the gateway read it
  std::vector<TagCount> tags;
};

// Parses a reads payload. On failure returns nullopt and says why.
std::optional<ReadsMessage> ParseReads(const std::string &payload, std::string &why);

// A reader's status payload: its "last_error" ("" when it names none);
// nullopt when the payload is not a JSON object.
std::optional<std::string> ParseStatusError(const std::string &payload);

// "online" / "offline"; nullopt for anything else.
std::optional<bool> ParseOnline(const std::string &payload);

} // namespace zqsite
