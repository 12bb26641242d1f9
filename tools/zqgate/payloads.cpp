/*
 * Turns reads, tag states, presence events and reader statuses into JSON text. ReadsPayload
 * appends its text piece by piece; the other three fill a json object, whose members come out
 * sorted by name whatever the order of assignment. Both ways end in JsonText for the strings they
 * are given, because a plain dump() throws on bad UTF-8.
 */
#include "payloads.h"

#include "json_text.h"

#include <nlohmann/json.hpp>

namespace zqgate {

using nlohmann::json;

namespace {
// Writes one instant twice: the name "since" gives since as text and since_ms as a number.
void Stamp(json &j, const char *name, WallClock::time_point t) {
  j[name] = IsoUtcMillis(t);
  j[std::string(name) + "_ms"] = EpochMillis(t);
}
} // namespace

std::string ReadsPayload(const std::string &gw, const std::string &epoch, const std::string &reader,
                         std::uint16_t addr, std::uint64_t seq, WallClock::time_point time,
                         const std::vector<TagCount> &tags) {
  // By far the most frequent payload, so it is written out directly instead
  // of built as a json object (an allocation per member): the same members
  // in the same (sorted) order, strings escaped by the library.
  const auto quoted = [](const std::string &text) { return JsonText(json(text)); };
  std::string out;
  // Only an estimate: a longer epoch or uid makes the string grow, nothing is cut.
  out.reserve(128 + gw.size() + reader.size() + 26 * tags.size());
  out += "{\"addr\":";
  out += std::to_string(addr);
  out += ",\"epoch\":";
  out += quoted(epoch);
  out += ",\"gw\":";
  out += quoted(gw);
  out += ",\"reader\":";
  out += quoted(reader);
  out += ",\"seq\":";
  out += std::to_string(seq);
  out += ",\"tags\":[";
  // The comma goes before every element but the first, so no tags gives "tags":[]. A new member
  // must be put in its sorted place by hand, as n stands before uid.
  for (std::size_t i = 0; i < tags.size(); ++i) {
    out += i == 0 ? "{\"n\":" : ",{\"n\":";
    out += std::to_string(tags[i].n);
    out += ",\"uid\":";
    out += quoted(tags[i].uid);
    out += '}';
  }
  // The time text goes in unescaped, so IsoUtcMillis must not return quotes or backslashes.
  out += "],\"ts\":\"";
  out += IsoUtcMillis(time);
  out += "\",\"ts_ms\":";
  out += std::to_string(EpochMillis(time));
  out += '}';
  return out;
}

std::string TagPayload(const TagState &tag) {
  json j;
  j["uid"] = tag.uid;
  j["state"] = tag.present ? "present" : "departed";
  j["reader"] = tag.at.reader;
  j["addr"] = tag.at.addr;
  Stamp(j, "first_seen", tag.firstSeen);
  Stamp(j, "last_seen", tag.lastSeen);
  j["reads"] = tag.reads;
  return JsonText(j);
}

std::string EventPayload(const std::string &gw, const PresenceEvent &event) {
  json j;
  j["event"] = EventName(event.kind);
  j["gw"] = gw;
  j["uid"] = event.tag.uid;
  j["reader"] = event.tag.at.reader;
  j["addr"] = event.tag.at.addr;
  j["ts"] = IsoUtcMillis(event.time);
  j["ts_ms"] = EpochMillis(event.time);
  Stamp(j, "first_seen", event.tag.firstSeen);
  Stamp(j, "last_seen", event.tag.lastSeen);
  j["reads"] = event.tag.reads;
  // Only a move has a place to come from; reader and addr above already name the new one.
  if (event.kind == PresenceEvent::Kind::Moved)
    j["from"] = {{"reader", event.from.reader}, {"addr", event.from.addr}};
  return JsonText(j);
}

std::string StatusPayload(const ReaderStatus &s) {
  json j;
  j["state"] = s.online ? "online" : "offline";
  Stamp(j, "since", s.since);
  j["last_error"] = s.lastError;
  j["reads"] = s.reads;
  j["errors"] = s.errors;
  j["place"] = s.place;
  j["mode"] = s.mode;
  return JsonText(j);
}

} // namespace zqgate
