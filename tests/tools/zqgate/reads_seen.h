// What a consumer made of the reads messages it received: each seq once
// (a repeat must carry the same payload), and the UIDs per reader address in
// the order they came.
#pragma once

#include "mqtt_client.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zqtest {

struct ReadsSeen {
  std::map<std::uint64_t, std::string> bySeq; // first payload per seq
  std::map<int, std::vector<std::uint32_t>> uidsByAddr;
  int duplicates = 0;
  std::string problem; // a seq that came back with another payload
};

// Only messages on topic count, unless topic is empty.
ReadsSeen CollectReads(const std::vector<MqttMessage> &messages, const std::string &topic = {});

} // namespace zqtest
