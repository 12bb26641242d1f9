// Where zqgate and zqsite find their broker: mqtt://HOST[:PORT] or
// mqtts://HOST[:PORT], one (broker.url) or several (broker.urls) tried in
// turn, so that a service outlives the loss of one node of a cluster or one
// of a pair of brokers.
#pragma once

#include <zqtool/yaml_walker.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zqtool {

struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 1883;
};

std::optional<BrokerAddress> ParseBrokerUrl(const std::string &url);

// Takes broker.url or broker.urls from the broker mapping into urls, which
// keeps its default when neither is there. Both at once, an empty list, a
// URL given twice or one that is not mqtt(s)://HOST[:PORT] is a complaint at
// its line, and urls is left as it was.
void ReadBrokerUrls(YamlWalker &walker, const YAML::Node &broker, const std::string &path,
                    std::vector<std::string> &urls);

// What is wrong with a list of broker URLs from anywhere (the command line
// as well as a file); empty when nothing is.
std::string BrokerUrlsProblem(const std::vector<std::string> &urls);

// The brokers in the order they are tried: after a failed attempt or a lost
// connection the next one, wrapping round. Not thread-safe: one connecting
// thread owns it.
class BrokerRing {
public:
  // Throws std::invalid_argument when BrokerUrlsProblem finds something.
  explicit BrokerRing(std::vector<std::string> urls);

  const std::string &Url() const { return urls_[at_]; }
  const BrokerAddress &Address() const { return addresses_[at_]; }
  const std::vector<BrokerAddress> &Addresses() const { return addresses_; }
  std::size_t Size() const { return urls_.size(); }
  // Moves on to the next broker; the same one when there is only one.
  void Next() { at_ = (at_ + 1) % urls_.size(); }
  // "mqtt://a:1883", or "mqtt://a:1883 (2 of 3)" when there are several.
  std::string Describe() const;
  // Every URL, comma-separated, for a line of the log.
  std::string All() const;

private:
  std::vector<std::string> urls_;
  std::vector<BrokerAddress> addresses_;
  std::size_t at_ = 0;
};

} // namespace zqtool
