// The topic tree of one gateway: <base>/<gw>/...
#pragma once

#include <string>

namespace zqgate {

struct Topics {
  std::string root; // <base>/<gw>

  std::string BridgeState() const { return root + "/bridge/state"; }
  std::string BridgeStats() const { return root + "/bridge/stats"; }
  // Where a site asks for reads again (subscribed, QoS 1).
  std::string Replay() const { return root + "/replay"; }
  std::string Availability(const std::string &reader) const {
    return root + "/readers/" + reader + "/availability";
  }
  std::string Status(const std::string &reader) const {
    return root + "/readers/" + reader + "/status";
  }
  std::string Reads(const std::string &reader) const {
    return root + "/readers/" + reader + "/reads";
  }
  std::string Tag(const std::string &uid) const { return root + "/tags/" + uid; }
  std::string Events() const { return root + "/events"; }
};

} // namespace zqgate
