/*
 * Tracks two things per reader: the online state with the time it last changed, and the activity
 * seen here (last sign of life, tag rate, last error). Reader and Gateway set the first; Reader,
 * Heard and Status feed the second through Touch. Online, Offline and Json combine a reader's own
 * state with its gateway's, which outranks it when offline. There is no locking here, so the
 * caller must keep writers and readers apart.
 */
#include "state/reader_health.h"

#include "time_text.h"

#include <algorithm>

namespace zqsite {

namespace {
std::string GatewayOf(const std::string &name) { return name.substr(0, name.find('/')); }
// Cuts an address off: "gw1/r1/3" gives "gw1/r1". Without a second slash the name comes back
// whole, as substr takes npos to mean the rest.
std::string ReaderKey(const std::string &name) {
  const auto first = name.find('/');
  const auto second = first == std::string::npos ? first : name.find('/', first + 1);
  return name.substr(0, second);
}
} // namespace

void ReaderHealth::Activity::Touch(std::int64_t nowMs) {
  lastHeardMs = std::max(lastHeardMs, nowMs);
  if (windowStartMs == 0) windowStartMs = nowMs;
  // The count is divided by the window's real length, which may exceed kRateWindowMs: 50 tags
  // between 1000 and 21000 give 2.5 per second.
  if (nowMs - windowStartMs >= kRateWindowMs) {
    // A window with nothing after it (a silent reader) reads as zero below.
    rate = static_cast<double>(windowTags) * 1000.0 / static_cast<double>(nowMs - windowStartMs);
    windowStartMs = nowMs;
    windowTags = 0;
  }
}

bool ReaderHealth::Reader(const std::string &gw, const std::string &reader, bool online,
                          std::int64_t nowMs) {
  activity_[gw + "/" + reader].Touch(nowMs);
  State &s = readers_[gw + "/" + reader];
  if (s.sinceMs != 0 && s.online == online) return false;
  // sinceMs is 0 until the reader's state is first set. That first time counts as a change only
  // when it is offline, because an unknown reader is taken as online already.
  const bool changed = s.sinceMs != 0 || !online;
  s = {online, nowMs};
  return changed;
}

bool ReaderHealth::Gateway(const std::string &gw, bool online, std::int64_t nowMs) {
  State &s = gateways_[gw];
  if (s.sinceMs != 0 && s.online == online) return false;
  const bool changed = s.sinceMs != 0 || !online;
  s = {online, nowMs};
  return changed;
}

void ReaderHealth::Heard(const std::string &gw, const std::string &reader, std::size_t tags,
                         std::int64_t nowMs) {
  const std::string key = gw + "/" + reader;
  Activity &a = activity_[key];
  // Touch goes first, so when it closes the window these tags count toward the new one.
  a.Touch(nowMs);
  a.windowTags += tags;
  // Reads enter an unknown reader as online but leave an existing state alone, even an offline
  // one.
  if (readers_.count(key) == 0) readers_[key] = {true, nowMs};
}

void ReaderHealth::Status(const std::string &gw, const std::string &reader,
                          const std::string &lastError, std::int64_t nowMs) {
  Activity &a = activity_[gw + "/" + reader];
  a.Touch(nowMs);
  a.lastError = lastError;
}

bool ReaderHealth::Online(const std::string &name) const {
  // A gateway that is down takes its readers with it, whatever they last said; an unknown gateway
  // does not.
  if (const auto g = gateways_.find(GatewayOf(name)); g != gateways_.end() && !g->second.online)
    return false;
  const auto r = readers_.find(ReaderKey(name));
  return r == readers_.end() || r->second.online;
}

std::map<std::string, std::int64_t> ReaderHealth::Offline() const {
  std::map<std::string, std::int64_t> out;
  for (const auto &[name, s] : readers_) {
    // Here 0 stands for online. When reader and gateway are both down the earlier time wins: 5000
    // and 3000 give 3000.
    std::int64_t since = s.online ? 0 : s.sinceMs;
    if (const auto g = gateways_.find(GatewayOf(name)); g != gateways_.end() && !g->second.online)
      since = since == 0 ? g->second.sinceMs : std::min(since, g->second.sinceMs);
    if (since != 0) out[name] = since;
  }
  return out;
}

nlohmann::json ReaderHealth::ReaderJson(const std::string &name, const State &r, bool gatewayOnline,
                                        std::int64_t nowMs, std::int64_t staleMs) const {
  const bool online = r.online && gatewayOnline;
  nlohmann::json j = {{"reader", name.substr(name.find('/') + 1)},
                      {"online", online},
                      {"since", IsoMillis(r.sinceMs)},
                      {"reads_per_s", nullptr},
                      {"last_error", nullptr}};
  std::string state = online ? "online" : "offline";
  if (const auto a = activity_.find(name); a != activity_.end()) {
    const Activity &act = a->second;
    // Touch alone replaces the rate, so once no message has closed the window for two window
    // lengths the old figure no longer holds.
    if (nowMs - act.windowStartMs >= 2 * kRateWindowMs)
      j["reads_per_s"] = 0.0;
    else if (act.rate >= 0)
      j["reads_per_s"] = act.rate;
    if (!act.lastError.empty()) j["last_error"] = act.lastError;
    // The "online" field stays true for a stale reader; the difference shows in "state" alone.
    if (online && nowMs - act.lastHeardMs > staleMs) state = "stale";
  }
  j["state"] = state;
  return j;
}

nlohmann::json ReaderHealth::Json(std::int64_t nowMs, std::int64_t staleMs) const {
  nlohmann::json gws = nlohmann::json::array();
  for (const auto &[gw, g] : gateways_) {
    nlohmann::json readers = nlohmann::json::array();
    for (const auto &[name, r] : readers_) {
      if (GatewayOf(name) == gw) readers.push_back(ReaderJson(name, r, g.online, nowMs, staleMs));
    }
    gws.push_back(
        {{"gw", gw}, {"online", g.online}, {"since", IsoMillis(g.sinceMs)}, {"readers", readers}});
  }
  // Readers whose gateway never said anything about itself.
  for (const auto &[name, r] : readers_) {
    if (gateways_.count(GatewayOf(name)) != 0) continue;
    nlohmann::json reader = ReaderJson(name, r, true, nowMs, staleMs);
    // Map order keeps names with the same gateway prefix together, so looking at the last element
    // is enough to group them.
    if (!gws.empty() && gws.back()["gw"] == GatewayOf(name) && gws.back()["online"].is_null()) {
      gws.back()["readers"].push_back(std::move(reader));
      continue;
    }
    gws.push_back({{"gw", GatewayOf(name)},
                   {"online", nullptr},
                   {"since", nullptr},
                   {"readers", nlohmann::json::array({reader})}});
  }
  return gws;
}

} // namespace zqsite
