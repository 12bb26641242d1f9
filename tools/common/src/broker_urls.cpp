/*
 * Turns broker URLs into addresses and checks lists of them before anything connects. One parser
 * decides what a URL may look like, and the list check runs it on the entries in turn. The
 * configuration reader and the ring's constructor both go through that check, so they accept the
 * same lists. The reader replaces the caller's vector only after the check has passed.
 */
#include <zqtool/broker_urls.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace zqtool {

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
    // Five digits at most keep atoi from overflowing; 99999 gets this far and falls to the range
    // test below.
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

std::string BrokerUrlsProblem(const std::vector<std::string> &urls) {
  if (urls.empty()) return "no broker URL";
  std::set<std::string> seen;
  for (const std::string &url : urls) {
    if (!ParseBrokerUrl(url))
      return "'" + url + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    // Twice in the ring would only mean trying the same broker twice as often.
    if (!seen.insert(url).second) return "'" + url + "' is listed twice";
  }
  return {};
}

void ReadBrokerUrls(YamlWalker &walker, const YAML::Node &broker, const std::string &path,
                    std::vector<std::string> &urls) {
  const YAML::Node one = broker["url"];
  const YAML::Node list = broker["urls"];
  const bool hasOne = one.IsDefined() && !one.IsNull();
  const bool hasList = list.IsDefined() && !list.IsNull();
  if (hasOne && hasList) {
    walker.Fail(list, YamlWalker::Join(path, "urls"),
                "give url (one broker) or urls (a list), not both");
    return;
  }
  if (hasOne) {
    std::string url;
    if (!walker.Scalar(broker, path, "url", url)) return; // Scalar complained
    // The complaint quotes the URL as it was given, so it goes through Shown before it is
    // reported.
    if (std::string why = BrokerUrlsProblem({url}); !why.empty())
      walker.Fail(one, YamlWalker::Join(path, "url"), walker.Shown(why));
    else
      urls = {url};
    return;
  }
  if (!hasList) return;
  const std::vector<std::string> given = walker.Strings(broker, path, "urls");
  // An empty list needs its own complaint here, since the return below takes an empty result to
  // mean that Strings has already spoken.
  if (list.IsSequence() && list.size() == 0) {
    walker.Fail(list, YamlWalker::Join(path, "urls"), "an empty list: name at least one broker");
    return;
  }
  if (given.empty()) return; // Strings complained
  if (std::string why = BrokerUrlsProblem(given); !why.empty())
    walker.Fail(list, YamlWalker::Join(path, "urls"), walker.Shown(why));
  else
    urls = given;
}

BrokerRing::BrokerRing(std::vector<std::string> urls) : urls_(std::move(urls)) {
  // Must come before the loop, which dereferences each parse result unchecked. It also rules out
  // an empty ring, where Next() would divide by zero.
  if (std::string why = BrokerUrlsProblem(urls_); !why.empty()) throw std::invalid_argument(why);
  for (const std::string &url : urls_)
    addresses_.push_back(*ParseBrokerUrl(url));
}

std::string BrokerRing::Describe() const {
  if (urls_.size() == 1) return urls_.front();
  return Url() + " (" + std::to_string(at_ + 1) + " of " + std::to_string(urls_.size()) + ")";
}

std::string BrokerRing::All() const {
  std::string out;
  for (const std::string &url : urls_)
    out += (out.empty() ? "" : ", ") + url;
  return out;
}

} // namespace zqtool
