// mqtt://HOST[:PORT] and mqtts://HOST[:PORT].
#pragma once

#include <optional>
#include <string>

namespace zqgate {

struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 1883;
};

std::optional<BrokerAddress> ParseBrokerUrl(const std::string &url);

} // namespace zqgate
