// zqsite's settings, from zqsite.yaml. Every mistake is reported with the
// line and the field it was found at, all of them at once.
#pragma once

#include <zqtool/yaml_walker.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zqsite {

enum class Role { Viewer = 0, Operator = 1, Admin = 2 };
const char *RoleName(Role role);
bool ParseRole(const std::string &text, Role &out);

enum class ZoneKind { Area, MusterPoint };
const char *ZoneKindName(ZoneKind kind);

struct ZoneConfig {
  std::string id;
  std::string name;
  ZoneKind kind = ZoneKind::Area;
  std::vector<std::string> readers; // "gw/reader" or "gw/reader/addr"
  int capacity = 0;                 // 0: no limit
  double enterAfterS = 2;
  double exitAfterS = 30;
  int line = 0;
};

struct TagConfig {
  std::string uid; // upper-case hex
  std::string label;
  std::string group;
  int line = 0;
};

struct UserConfig {
  std::string name;
  Role role = Role::Viewer;
  std::string passwordFile;
  int line = 0;
};

enum class RuleKind { Restricted, NotSeen, Overstay, Capacity, ReaderOffline };
const char *RuleKindName(RuleKind kind);

struct RuleConfig {
  RuleKind kind = RuleKind::Restricted;
  std::string zone;                // restricted, overstay, capacity
  std::vector<std::string> groups; // restricted, not_seen
  double afterS = 0;               // not_seen, overstay, reader_offline
  int line = 0;
};

struct BrokerSettings {
  // Tried in turn: the next one after a failed attempt or a lost connection.
  std::vector<std::string> urls{"mqtt://127.0.0.1:1883"};
  std::string base = "zq83k";
  std::string clientId; // default: zqsite-<site_id>
  std::string username;
  std::string passwordFile;
  std::string caFile;
  int keepaliveS = 30;
};

struct HttpSettings {
  std::string host = "127.0.0.1";
  int port = 8470;
  std::string certFile, keyFile; // both or neither: https
  std::string staticDir;         // served at /; empty: nothing there
  std::int64_t maxBodyBytes = 65536;
  int threads = 16;
};

struct StorageSettings {
  std::string url = "sqlite://zqsite.db"; // or postgresql://...
  std::string passwordFile;               // PostgreSQL: else $ZQSITE_DB_PASSWORD
  int retentionDays = 90;
  std::string SqlitePath() const; // empty unless a sqlite:// URL
};

struct IngestSettings {
  // How long a gap in a gateway's reads holds the ones after it, waiting
  // for the missing ones (late, or replayed by the gateway); 0: never.
  double gapWaitS = 5;
};

struct SiteConfig {
  std::string siteId = "site";
  std::string logLevel = "info";
  double exitAfterS = 600; // not heard anywhere for this long: off site
  double staleAfterS = 60; // reads older than this update history only
  BrokerSettings broker;
  HttpSettings http;
  StorageSettings storage;
  IngestSettings ingest;
  std::vector<UserConfig> users;
  std::vector<ZoneConfig> zones;
  std::vector<TagConfig> tags;
  std::vector<RuleConfig> rules;
};

// "zqsite.yaml:12: zones[1].readers[0]: ..."
using zqtool::ConfigError;

std::vector<ConfigError> LoadConfigText(const std::string &text, const std::string &file,
                                        SiteConfig &out);
std::vector<ConfigError> LoadConfigFile(const std::string &path, SiteConfig &out);

// Upper-case hex of 1 to 32 digits, or empty when text is not a UID.
std::string NormalUid(const std::string &text);

} // namespace zqsite
