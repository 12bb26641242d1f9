/*
 * Turns a gateway's topics and payloads into typed values and keeps no state between calls.
 * ClassifyTopic tells from the topic alone what a message is, and so which of the parsers suits
 * its payload. Bad JSON is reported through the return value: parsing runs with exceptions off,
 * and each field's type is tested before it is read. ParseReads takes a message whole or not at
 * all, so one bad tag refuses the rest with it.
 */
#include "ingest/gateway_messages.h"

#include "site_config.h"

#include <nlohmann/json.hpp>

namespace zqsite {

namespace {
constexpr std::size_t kMaxTagsPerMessage = 10000;
constexpr std::size_t kMaxNameLength = 128;
} // namespace

TopicInfo ClassifyTopic(const std::string &base, const std::string &topic) {
  TopicInfo info;
  // The length test comes first, so that the index after the base is valid. The slash test keeps
  // base "plant" from matching "plant2/...".
  if (topic.size() <= base.size() + 1 || topic.compare(0, base.size(), base) != 0 ||
      topic[base.size()] != '/')
    return info;
  std::vector<std::string> levels;
  std::size_t start = base.size() + 1;
  // With base "plant", the topic "plant/g1/readers/r2/reads" gives the levels g1, readers, r2,
  // reads. At the last level slash is npos, and substr takes what is left.
  for (;;) {
    const auto slash = topic.find('/', start);
    levels.push_back(topic.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (levels.size() == 4 && levels[1] == "readers" && levels[3] == "reads")
    info.kind = TopicKind::Reads;
  else if (levels.size() == 4 && levels[1] == "readers" && levels[3] == "availability")
    info.kind = TopicKind::Availability;
  else if (levels.size() == 4 && levels[1] == "readers" && levels[3] == "status")
    info.kind = TopicKind::Status;
  else if (levels.size() == 3 && levels[1] == "bridge" && levels[2] == "state")
    info.kind = TopicKind::BridgeState;
  else
    return info;
  // Reached only for a known kind; otherwise gw and reader stay empty and the kind is Other.
  info.gw = levels[0];
  if (levels[1] == "readers") info.reader = levels[2];
  return info;
}

std::optional<std::string> ParseStatusError(const std::string &payload) {
  const auto j = nlohmann::json::parse(payload, nullptr, false);
  // Text that is not JSON comes back from parse as a discarded value, which is no object either,
  // so this one test covers both.
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find("last_error");
  if (it == j.end() || !it->is_string()) return std::string();
  return it->get<std::string>().substr(0, 500);
}

std::optional<ReadsMessage> ParseReads(const std::string &payload, std::string &why) {
  using nlohmann::json;
  const json j = json::parse(payload, nullptr, false);
  if (j.is_discarded()) {
    why = "not JSON";
    return std::nullopt;
  }
  if (!j.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  ReadsMessage m;
  // Returns false when the message must be refused, with the reason in why. A missing or null
  // optional field passes and leaves its output alone, but one that is present must be a string of
  // 1 to 128 bytes, so an empty "epoch" is refused.
  auto text = [&](const char *key, std::string &out, bool required) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      if (required) why = std::string("no \"") + key + "\"";
      return !required;
    }
    if (!it->is_string() || it->get_ref<const std::string &>().empty() ||
        it->get_ref<const std::string &>().size() > kMaxNameLength) {
      why = std::string("\"") + key + "\" is not a short string";
      return false;
    }
    out = it->get<std::string>();
    return true;
  };
  if (!text("gw", m.gw, true) || !text("reader", m.reader, true) || !text("epoch", m.epoch, false))
    return std::nullopt;
  const auto seq = j.find("seq");
  // A whole number too big for a signed 64-bit value, such as 9223372036854775808, turns negative
  // when read this way and is refused as well.
  if (seq == j.end() || !seq->is_number_integer() || seq->get<std::int64_t>() < 0) {
    why = "\"seq\" is not a whole number of 0 or more";
    return std::nullopt;
  }
  m.seq = seq->get<std::int64_t>();
  const auto ts = j.find("ts_ms");
  // Unlike "seq", zero is refused here.
  if (ts == j.end() || !ts->is_number_integer() || ts->get<std::int64_t>() <= 0) {
    why = "\"ts_ms\" is not epoch milliseconds";
    return std::nullopt;
  }
  m.tsMs = ts->get<std::int64_t>();
  // A missing or null address is no fault and leaves addr at -1.
  if (const auto addr = j.find("addr"); addr != j.end() && !addr->is_null()) {
    if (!addr->is_number_integer() || addr->get<std::int64_t>() < 0 ||
        addr->get<std::int64_t>() > 65535) {
      why = "\"addr\" is not 0..65535";
      return std::nullopt;
    }
    m.addr = addr->get<int>();
  }
  const auto tags = j.find("tags");
  if (tags == j.end() || !tags->is_array() || tags->size() > kMaxTagsPerMessage) {
    why = "\"tags\" is not a list of up to 10000 tags";
    return std::nullopt;
  }
  for (const auto &t : *tags) {
    const auto uid = t.is_object() ? t.find("uid") : t.end();
    // The object test must come first: for anything else uid is only an end iterator and must not
    // be followed.
    if (!t.is_object() || uid == t.end() || !uid->is_string()) {
      why = "a tag without a \"uid\"";
      return std::nullopt;
    }
    TagCount tc;
    tc.uid = NormalUid(uid->get<std::string>());
    if (tc.uid.empty()) {
      why = "tag UID is not hex";
      return std::nullopt;
    }
    // The count is lenient where the UID is strict: a missing or non-integer "n" leaves 1, 0
    // becomes 1 and 5000000 becomes 1000000.
    if (const auto n = t.find("n"); n != t.end() && n->is_number_integer())
      tc.n = static_cast<int>(std::clamp<std::int64_t>(n->get<std::int64_t>(), 1, 1000000));
    m.tags.push_back(std::move(tc));
  }
  return m;
}

// The comparison is exact, so "Online" or a trailing newline gives nullopt.
std::optional<bool> ParseOnline(const std::string &payload) {
  if (payload == "online") return true;
  if (payload == "offline") return false;
  return std::nullopt;
}

} // namespace zqsite
