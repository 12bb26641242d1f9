/*
 * Folds reads messages into one record by seq: the first payload is kept and its UIDs are filed
 * under the reader address, while a repeat is only counted and compared.
 */
#include "reads_seen.h"

#include <nlohmann/json.hpp>

namespace zqtest {

ReadsSeen CollectReads(const std::vector<MqttMessage> &messages, const std::string &topic) {
  ReadsSeen c;
  for (const auto &m : messages) {
    if (!topic.empty() && m.topic != topic) continue;
    const auto j = nlohmann::json::parse(m.payload);
    const auto seq = j["seq"].get<std::uint64_t>();
    if (const auto it = c.bySeq.find(seq); it != c.bySeq.end()) {
      ++c.duplicates;
      if (it->second != m.payload)
        c.problem = "seq " + std::to_string(seq) + " came with two payloads";
      // Skipping here keeps a redelivered message's UIDs from being listed twice.
      continue;
    }
    c.bySeq[seq] = m.payload;
    for (const auto &t : j["tags"])
      c.uidsByAddr[j["addr"].get<int>()].push_back(
          static_cast<std::uint32_t>(std::stoul(t["uid"].get<std::string>(), nullptr, 16)));
  }
  return c;
}

} // namespace zqtest
