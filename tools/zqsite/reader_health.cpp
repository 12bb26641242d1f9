/*
 * Keeps the last reported state of gateways and of readers in two separate maps and combines them
 * only when asked, so a gateway that goes down leaves its readers' own states as they were for
 * when it returns. The times say when a state began, not when it was last reported. Names are cut
 * at their slashes to find the gateway and the reader they belong to.
 */
#include "reader_health.h"

#include "time_text.h"

#include <algorithm>

namespace zqsite {

namespace {
std::string GatewayOf(const std::string &name) { return name.substr(0, name.find('/')); }
std::string ReaderKey(const std::string &name) {
  // "gw1/door/2" gives "gw1/door"; with fewer than two slashes second is npos and the whole name
  // is kept.
  const auto first = name.find('/');
  const auto second = first == std::string::npos ? first : name.find('/', first + 1);
  return name.substr(0, second);
}
} // namespace

void ReaderHealth::Reader(const std::string &gw, const std::string &reader, bool online,
                          std::int64_t nowMs) {
  State &s = readers_[gw + "/" + reader];
  // Repeats of the same state keep the first time. A sinceMs of 0 marks a new entry, so a first
  // report is stored even when it equals the default online.
  if (s.sinceMs == 0 || s.online != online) s = {online, nowMs};
}

void ReaderHealth::Gateway(const std::string &gw, bool online, std::int64_t nowMs) {
  State &s = gateways_[gw];
  if (s.sinceMs == 0 || s.online != online) s = {online, nowMs};
}

bool ReaderHealth::Online(const std::string &name) const {
  if (const auto g = gateways_.find(GatewayOf(name)); g != gateways_.end() && !g->second.online)
    return false;
  const auto r = readers_.find(ReaderKey(name));
  return r == readers_.end() || r->second.online;
}

std::map<std::string, std::int64_t> ReaderHealth::Offline() const {
  std::map<std::string, std::int64_t> out;
  for (const auto &[name, s] : readers_) {
    std::int64_t since = s.online ? 0 : s.sinceMs;
    // With both down the earlier time counts: reader since 500, gateway since 300 gives 300. A
    // since of 0 means the reader itself is online, so it must not enter the min.
    if (const auto g = gateways_.find(GatewayOf(name)); g != gateways_.end() && !g->second.online)
      since = since == 0 ? g->second.sinceMs : std::min(since, g->second.sinceMs);
    if (since != 0) out[name] = since;
  }
  return out;
}

nlohmann::json ReaderHealth::Json() const {
  nlohmann::json gws = nlohmann::json::array();
  for (const auto &[gw, g] : gateways_) {
    nlohmann::json readers = nlohmann::json::array();
    for (const auto &[name, r] : readers_) {
      if (GatewayOf(name) != gw) continue;
      readers.push_back({{"reader", name.substr(gw.size() + 1)},
                         {"online", r.online && g.online},
                         {"since", IsoMillis(r.sinceMs)}});
    }
    gws.push_back(
        {{"gw", gw}, {"online", g.online}, {"since", IsoMillis(g.sinceMs)}, {"readers", readers}});
  }
  // Readers whose gateway never said anything about itself.
  for (const auto &[name, r] : readers_) {
    if (gateways_.count(GatewayOf(name)) != 0) continue;
    gws.push_back({{"gw", GatewayOf(name)},
                   {"online", nullptr},
                   {"since", nullptr},
                   {"readers", nlohmann::json::array({{{"reader", name.substr(name.find('/') + 1)},
                                                       {"online", r.online},
                                                       {"since", IsoMillis(r.sinceMs)}}})}});
  }
  return gws;
}

} // namespace zqsite
