/*
 * Builds a GateConfig from YAML text and --reader arguments, and reports bad settings as returned
 * complaints. LoadConfigFile hands the file's text to LoadConfigText, whose Reader walks the tree
 * and writes each setting over the default already in the config; ParseReaderArgument fills one
 * ReaderConfig from a place and its query. Both routes share the same parsing of modes and address
 * lists. FinishConfig has to come last, on the merged result: it derives the names still empty,
 * and only then checks that names can go into topics and differ from each other.
 */
#include "gate_config.h"

#include "gate_log.h"
#include "mqtt_text.h"

#include <yaml-cpp/yaml.h>
#include <zqtool/broker_urls.h>

#include <cctype>
#include <set>
#include <sstream>
#include <unistd.h>

namespace zqgate {

// The one spelling of each mode: ParseMode compares with these strings, so changing one changes
// what configurations are accepted.
const char *ModeName(ReadMode mode) {
  switch (mode) {
  case ReadMode::Passive: return "passive";
  case ReadMode::Framed: return "framed";
  case ReadMode::Ascii: return "ascii";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new mode lacks its case.
  return "passive";
}

std::optional<ReadMode> ParseMode(const std::string &text) {
  // A new mode must join this list as well, or its name is refused. The match is exact: "Passive"
  // gives nullopt.
  for (ReadMode m : {ReadMode::Passive, ReadMode::Framed, ReadMode::Ascii}) {
    if (text == ModeName(m)) return m;
  }
  return std::nullopt;
}

// The empty check comes first because front() needs a character. Sizes count bytes, not
// characters: 128 pass, 129 do not.
std::string TopicLevelProblem(const std::string &text) {
  if (text.empty()) return "empty";
  if (text.size() > 128) return "longer than 128 bytes";
  if (std::string why = MqttTextProblem(text); !why.empty()) return why;
  if (text.front() == '$') return "starts with $ (topics of the broker's own)";
  // A $ at the front has returned above with its own reason; here it is caught further in, as in
  // "a$b".
  if (const auto at = text.find_first_of("/+#$"); at != std::string::npos)
    return std::string("contains ") + text[at] + " (no / + # $ in a topic level)";
  return {};
}

bool IsTopicLevel(const std::string &text) { return TopicLevelProblem(text).empty(); }

// Unlike a single level, a prefix may hold separators, and a $ anywhere but at its front:
// "site/$a" passes.
std::string TopicPrefixProblem(const std::string &text) {
  if (text.empty()) return "empty";
  if (text.size() > 1024) return "longer than 1024 bytes";
  if (std::string why = MqttTextProblem(text); !why.empty()) return why;
  if (text.front() == '$') return "starts with $ (topics of the broker's own)";
  if (text.find_first_of("+#") != std::string::npos) return "contains a wildcard (+ or #)";
  // Each / must stand between two non-empty levels, since the gateway ID is appended after another
  // /: "a/b" passes, "/a", "a/" and "a//b" do not.
  if (text.front() == '/' || text.back() == '/' || text.find("//") != std::string::npos)
    return "has an empty level (a / at either end or //)";
  return {};
}

namespace {

using zqtool::ParseInteger;
using zqtool::ParseNumber;

// Parses "1,2,3" or a YAML list into reader addresses.
std::optional<std::vector<std::uint16_t>> ToAddresses(const std::vector<std::string> &parts) {
  // All or nothing: one bad part discards the whole list. Order and duplicates are kept.
  std::vector<std::uint16_t> out;
  for (const auto &p : parts) {
    const auto v = ParseInteger(p, 0, 65535);
    if (!v) return std::nullopt;
    out.push_back(static_cast<std::uint16_t>(*v));
  }
  // An empty list is refused too, so a caller never replaces its default address with none at all.
  if (out.empty()) return std::nullopt;
  return out;
}

// A comma at the end adds no part, but one in the middle can: "1,2," gives two parts, "1,,2" three
// with an empty one between. Empty text gives no parts, which ToAddresses then refuses.
std::vector<std::string> SplitCommas(const std::string &text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

// Walks the YAML tree; every complaint names the line and the field path,
// and quotes a value with its bad bytes escaped.
class Reader : public zqtool::YamlWalker {
public:
  Reader(std::string file, std::vector<ConfigError> &errors)
      : YamlWalker(std::move(file), errors, "",
                   [](std::string_view t) { return zqgate::Shown(t); }) {}

  // Fills r over its defaults. Mode and addresses are assigned only once they parse, so after a
  // complaint r still holds the earlier value.
  void ReaderEntry(const YAML::Node &node, std::size_t index, ReaderConfig &r) {
    const std::string path = "readers[" + std::to_string(index) + "]";
    if (!Fields(node, path,
                {"name", "place", "addresses", "mode", "poll_ms", "search_timeout_ms",
                 "departed_after", "idle_timeout"}))
      return;
    // The only setting a reader must have; a missing name is made from the place in FinishConfig.
    if (!Scalar(node, path, "place", r.place)) Fail(node, path + ".place", "missing");
    Scalar(node, path, "name", r.name);
    const YAML::Node addresses = node["addresses"];
    // A key that is absent or has nothing after it keeps the default address.
    if (addresses.IsDefined() && !addresses.IsNull()) {
      std::vector<std::string> parts;
      if (addresses.IsSequence()) {
        // A nested list or map becomes "?", which is no integer, so ToAddresses refuses the list
        // instead of the item being passed over.
        for (const auto &a : addresses)
          parts.push_back(a.IsScalar() ? a.Scalar() : std::string("?"));
      } else if (addresses.IsScalar()) {
        // A single number works as a list of one. A map matches neither branch, leaves parts empty
        // and is refused below.
        parts = SplitCommas(addresses.Scalar());
      }
      const auto list = ToAddresses(parts);
      if (!list) {
        Fail(addresses, path + ".addresses", "expected reader addresses 0..65535, e.g. [1, 2, 3]");
      } else {
        r.addresses = *list;
      }
    }
    std::string mode;
    if (Scalar(node, path, "mode", mode)) {
      if (const auto m = ParseMode(mode)) {
        r.mode = *m;
      } else {
        Fail(node["mode"], path + ".mode",
             "'" + Shown(mode) + "' is not one of passive, framed, ascii");
      }
    }
    Integer(node, path, "poll_ms", r.pollMs, 10, 3600000);
    Integer(node, path, "search_timeout_ms", r.searchTimeoutMs, 1, 600000);
    // The lower bound equals the pipeline's 100 ms tick, the finest step at which it looks for
    // departures.
    Number(node, path, "departed_after", r.departedAfterS, 0.1, 86400.0 * 365);
    Number(node, path, "idle_timeout", r.idleTimeoutS, 0, 86400);
  }

  // Sections are independent: one that Fields refuses is skipped, and the ones after it are still
  // read, so one run can report errors from several.
  void Root(const YAML::Node &root, GateConfig &c) {
    if (root.IsNull() || !root.IsDefined()) return; // an empty file: all defaults
    if (!Fields(root, "",
                {"gateway_id", "base_topic", "broker", "spool", "reads", "stats_interval",
                 "log_level", "readers"}))
      return;
    Scalar(root, "", "gateway_id", c.gatewayId);
    Scalar(root, "", "base_topic", c.baseTopic);
    Integer(root, "", "stats_interval", c.statsIntervalS, 1, 86400);
    std::string level;
    if (Scalar(root, "", "log_level", level)) {
      // Parsed only to check the spelling; the config keeps the level as text.
      LogLevel parsed{};
      if (!ParseLogLevel(level, parsed)) {
        Fail(root["log_level"], "log_level",
             "'" + Shown(level) + "' is not one of error, warning, info, debug");
      } else {
        c.logLevel = level;
      }
    }
    // "broker:" with nothing under it counts as absent and keeps the defaults, as do empty spool
    // and reads sections.
    if (const YAML::Node b = root["broker"]; b.IsDefined() && !b.IsNull()) {
      if (Fields(b, "broker",
                 {"url", "urls", "ca_file", "cert_file", "key_file", "username", "password_file",
                  "password_env", "client_id", "keepalive", "qos_reads"})) {
        zqtool::ReadBrokerUrls(*this, b, "broker", c.broker.urls);
        Scalar(b, "broker", "ca_file", c.broker.caFile);
        Scalar(b, "broker", "cert_file", c.broker.certFile);
        Scalar(b, "broker", "key_file", c.broker.keyFile);
        Scalar(b, "broker", "username", c.broker.username);
        Scalar(b, "broker", "password_file", c.broker.passwordFile);
        Scalar(b, "broker", "password_env", c.broker.passwordEnv);
        Scalar(b, "broker", "client_id", c.broker.clientId);
        Integer(b, "broker", "keepalive", c.broker.keepaliveS, 5, 3600);
        Integer(b, "broker", "qos_reads", c.broker.qosReads, 0, 1);
      }
    }
    if (const YAML::Node s = root["spool"]; s.IsDefined() && !s.IsNull()) {
      if (Fields(s, "spool", {"path", "max_messages", "max_bytes", "keep_sent_s"})) {
        Scalar(s, "spool", "path", c.spool.path);
        Integer(s, "spool", "max_messages", c.spool.maxMessages, 100, 1000000000LL);
        // From 1 MiB to 4 TiB. The upper bound needs the 64-bit literal: 1 << 42 does not fit a
        // 32-bit int.
        Integer(s, "spool", "max_bytes", c.spool.maxBytes, 1LL << 20, 1LL << 42);
        Integer(s, "spool", "keep_sent_s", c.spool.keepSentS, 0, 86400 * 7);
      }
    }
    if (const YAML::Node r = root["reads"]; r.IsDefined() && !r.IsNull()) {
      if (Fields(r, "reads", {"dedup_window_ms", "rate_limit"})) {
        Integer(r, "reads", "dedup_window_ms", c.reads.dedupWindowMs, 0, 3600000);
        Number(r, "reads", "rate_limit", c.reads.rateLimit, 0, 1e6);
      }
    }
    List(
        root, "readers",
        [&](const YAML::Node &entry, const std::string &) {
          ReaderConfig r;
          // yaml-cpp counts lines from 0, messages from 1.
          r.line = entry.Mark().line + 1;
          // The size before the push is this entry's index, so the first is readers[0]. An entry
          // with errors is pushed all the same, which keeps later indexes in step with the file.
          ReaderEntry(entry, c.readers.size(), r);
          c.readers.push_back(r);
        },
        "a list of readers");
  }
};

// Default gateway ID: "gate7.lan" gives "gate7". A dot in first place is not cut at, as nothing
// would be left. The last byte of the buffer stays zero because gethostname need not terminate a
// name it truncates.
std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "zqgate";
  std::string name = buf;
  // A dotted host name would still be one topic level, but the short name is
  // what people recognise.
  if (const auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Names a reader after its place when none is given: tcp:10.0.0.5:6000 ->
// tcp-10.0.0.5-6000.
std::string NameFromPlace(const std::string &place) {
  // Without a ? find gives npos and substr takes the whole place.
  std::string base = place.substr(0, place.find('?'));
  std::string name;
  for (const char c : base) {
    const bool keep =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    name += keep ? c : '-';
  }
  // Takes one dash out per pass until no pair is left: "a---b", "a--b", "a-b".
  while (name.find("--") != std::string::npos)
    name.erase(name.find("--"), 1);
  // A path would otherwise start with a dash: /dev/ttyS0 becomes -dev-ttyS0, then dev-ttyS0.
  while (!name.empty() && name.front() == '-')
    name.erase(0, 1);
  // A place of nothing but replaced characters ends up empty here; a second such reader gets the
  // same name, which FinishConfig reports.
  return name.empty() ? "reader" : name;
}

} // namespace

// Writes into out as it goes and does not reset it: settings the text leaves out keep what the
// caller had there, and settings read before an error stay.
std::vector<ConfigError> LoadConfigText(const std::string &text, const std::string &file,
                                        GateConfig &out) {
  std::vector<ConfigError> errors;
  Reader reader(file, errors);
  zqtool::WalkYaml(text, file, errors, [&](const YAML::Node &root) { reader.Root(root, out); });
  return errors;
}

std::vector<ConfigError> LoadConfigFile(const std::string &path, GateConfig &out) {
  std::string text;
  // A file that cannot be read yields this one error and leaves out untouched.
  if (auto error = zqtool::ReadConfigText(path, text)) return {*error};
  return LoadConfigText(text, path, out);
}

// Stops at the first complaint, unlike the YAML route, and out may by then hold the options before
// it. When an option is repeated the last one wins.
std::string ParseReaderArgument(const std::string &text, int index, ReaderConfig &out) {
  const std::string where = "--reader " + Shown(text);
  const auto q = text.find('?');
  std::string place = text.substr(0, q);
  if (place.empty()) return where + ": no place";
  std::string kept;
  if (q != std::string::npos) {
    // The parts come from a temporary vector, which the range-for keeps alive for the whole loop.
    for (const std::string &option : [&] {
           std::vector<std::string> parts;
           std::stringstream in(text.substr(q + 1));
           std::string part;
           while (std::getline(in, part, '&'))
             parts.push_back(part);
           return parts;
         }()) {
      // An option without = is all key with an empty value, so a bare "mode" is refused as an
      // unknown mode.
      const auto eq = option.find('=');
      const std::string key = option.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
      if (key == "mode") {
        const auto m = ParseMode(value);
        if (!m) return where + ": mode '" + Shown(value) + "' is not one of passive, framed, ascii";
        out.mode = *m;
      } else if (key == "addr") {
        const auto list = ToAddresses(SplitCommas(value));
        if (!list)
          return where + ": addr '" + Shown(value) + "' is not a list of addresses 0..65535";
        out.addresses = *list;
      } else if (key == "name") {
        // An empty name= counts as not given: the name is then made from the place below.
        out.name = value;
      } else if (key == "poll_ms") {
        const auto v = ParseInteger(value, 10, 3600000);
        if (!v) return where + ": poll_ms '" + Shown(value) + "' is not 10..3600000";
        // The range check above guarantees that the value fits an int.
        out.pollMs = static_cast<int>(*v);
      } else if (key == "departed_after") {
        const auto v = ParseNumber(value, 0.1, 86400.0 * 365);
        if (!v) return where + ": departed_after '" + Shown(value) + "' is not a number of seconds";
        out.departedAfterS = *v;
      } else if (key == "idle_timeout") {
        const auto v = ParseNumber(value, 0, 86400);
        if (!v) return where + ": idle_timeout '" + value + "' is not 0..86400 seconds";
        out.idleTimeoutS = *v;
      } else {
        // Everything else (baud, connect_timeout) is zqlink's.
        kept += (kept.empty() ? "?" : "&") + option;
      }
    }
  }
  out.place = place + kept;
  if (out.name.empty()) out.name = NameFromPlace(place);
  (void)index;
  return {};
}

std::vector<ConfigError> FinishConfig(GateConfig &c, const std::string &file) {
  std::vector<ConfigError> errors;
  if (c.gatewayId.empty()) c.gatewayId = HostName();
  // Checked after the default is filled in, so a host name unfit for a topic is reported too.
  if (std::string why = TopicLevelProblem(c.gatewayId); !why.empty())
    errors.push_back(
        {file, 0, "gateway_id", "'" + Shown(c.gatewayId) + "' cannot be a topic level: " + why});
  if (std::string why = TopicPrefixProblem(c.baseTopic); !why.empty())
    errors.push_back({file, 0, "base_topic",
                      "'" + Shown(c.baseTopic) + "' is not a usable topic prefix: " + why});
  if (std::string why = zqtool::BrokerUrlsProblem(c.broker.urls); !why.empty())
    errors.push_back(
        {file, 0, c.broker.urls.size() == 1 ? "broker.url" : "broker.urls", Shown(why)});
  // Needs the gateway ID settled above: "gate7" gives "zqgate-gate7".
  if (c.broker.clientId.empty()) c.broker.clientId = "zqgate-" + c.gatewayId;
  // Both go to the broker as MQTT strings in the connection request.
  for (const auto &[field, text] : {std::pair{"broker.client_id", &c.broker.clientId},
                                    std::pair{"broker.username", &c.broker.username}}) {
    if (std::string why = MqttTextProblem(*text); !why.empty())
      errors.push_back({file, 0, field, "'" + Shown(*text) + "': " + why});
  }
  if (!c.broker.passwordFile.empty() && !c.broker.passwordEnv.empty())
    errors.push_back(
        {file, 0, "broker.password_file", "give password_file or password_env, not both"});
  std::set<std::string> names;
  for (std::size_t i = 0; i < c.readers.size(); ++i) {
    ReaderConfig &r = c.readers[i];
    const std::string field = "readers[" + std::to_string(i) + "]";
    // Before the checks, so that derived names pass through them as well: two readers with the
    // same place and no names are reported as duplicates.
    if (r.name.empty()) r.name = NameFromPlace(r.place);
    if (std::string why = TopicLevelProblem(r.name); !why.empty())
      errors.push_back({file, r.line, field + ".name",
                        "'" + Shown(r.name) + "' cannot be a topic level: " + why});
    // Topics are built from the name, so two readers sharing one would overwrite each other's
    // retained status. The first keeps it; the complaint goes to the later one.
    if (!names.insert(r.name).second)
      errors.push_back(
          {file, r.line, field + ".name", "'" + Shown(r.name) + "' names two readers"});
    // The place is shown in the reader's status.
    if (std::string why = MqttTextProblem(r.place); !why.empty())
      errors.push_back({file, r.line, field + ".place", "'" + Shown(r.place) + "': " + why});
    if (r.place.size() > 255)
      errors.push_back({file, r.line, field + ".place", "longer than 255 bytes"});
  }
  return errors;
}

} // namespace zqgate
