/*
 * Splits a broker URL into host, port and TLS flag, refusing paths, queries, fragments and user
 * names.
 */
#include "broker_url.h"

#include <cstdlib>

namespace zqgate {

std::optional<BrokerAddress> ParseBrokerUrl(const std::string &url) {
  BrokerAddress a;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
    a.port = 1883;
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    a.tls = true;
    a.port = 8883;
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#@") != std::string::npos) return std::nullopt;
  const auto colon = rest.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    // At most five digits, which keeps atoi within the range of int.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    a.port = std::atoi(port.c_str());
    if (a.port < 1 || a.port > 65535) return std::nullopt;
    rest.resize(colon);
  }
  if (rest.empty()) return std::nullopt;
  a.host = rest;
  return a;
}

} // namespace zqgate
