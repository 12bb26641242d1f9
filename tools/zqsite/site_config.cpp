/*
 * Turns the text of the YAML settings into a SiteConfig and collects the mistakes found on the way
 * instead of stopping at the first. LoadConfigFile reads the text and hands it to LoadConfigText,
 * which refuses non-UTF-8 input and then runs Walker over the tree. Walker::Root fills the config
 * section by section, and CrossCheck must come after it because it compares entries with each
 * other. The result is written straight into the caller's SiteConfig, so when errors are returned
 * that object may be half filled.
 */
#include "site_config.h"

#include "storage/storage.h"

#include <yaml-cpp/yaml.h>
#include <zqtool/broker_urls.h>
#include <zqtool/utf8_text.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace zqsite {

// These spellings are also what ParseRole accepts from the settings, so changing one changes the
// file format. The return after the switch covers a value outside the enum.
const char *RoleName(Role role) {
  switch (role) {
  case Role::Viewer: return "viewer";
  case Role::Operator: return "operator";
  case Role::Admin: return "admin";
  }
  return "viewer";
}

// Compares against RoleName, so the match is exact and case-sensitive: "admin" is accepted,
// "Admin" is not. On failure out keeps its old value.
bool ParseRole(const std::string &text, Role &out) {
  for (Role r : {Role::Viewer, Role::Operator, Role::Admin}) {
    if (text == RoleName(r)) {
      out = r;
      return true;
    }
  }
  return false;
}

const char *ZoneKindName(ZoneKind kind) {
  return kind == ZoneKind::MusterPoint ? "muster_point" : "area";
}

// Rule matches the kind field against these names and Alarms builds its cause keys from them, so a
// renamed kind would no longer match alarms restored under the old key.
const char *RuleKindName(RuleKind kind) {
  switch (kind) {
  case RuleKind::Restricted: return "restricted";
  case RuleKind::NotSeen: return "not_seen";
  case RuleKind::Overstay: return "overstay";
  case RuleKind::Capacity: return "capacity";
  case RuleKind::ReaderOffline: return "reader_offline";
  }
  return "restricted";
}

std::string StorageSettings::SqlitePath() const {
  const std::string scheme = "sqlite://";
  if (url.rfind(scheme, 0) != 0) return {};
  return url.substr(scheme.size());
}

// Brings a UID to the one form used for comparing: "04a2b3" becomes "04A2B3". Empty text, more
// than 32 characters or a single non-hex character gives an empty string, which callers take as
// "not a UID". An odd number of digits is accepted.
std::string NormalUid(const std::string &text) {
  if (text.empty() || text.size() > 32) return {};
  std::string out;
  for (const char c : text) {
    // The cast matters: a negative char passed to isxdigit or toupper is undefined behaviour.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

namespace {

// Accepts 1 to 64 characters. Site, zone and user names go through here, so they hold no slash,
// space or quote.
bool IsIdentifier(const std::string &text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

// "gw/reader" or "gw/reader/addr": topic levels, and an address 0..65535.
bool IsReaderName(const std::string &text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string p; std::getline(in, p, '/');)
    parts.push_back(p);
  // The trailing slash needs its own test because getline yields no last empty part: "gw/reader/"
  // splits into just "gw" and "reader" and would otherwise pass as a two-part name.
  if (text.empty() || text.back() == '/' || parts.size() < 2 || parts.size() > 3) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    // The first two parts are MQTT topic levels, where + and # are wildcards, so a name holding
    // one could not stand for a single reader. An empty level, as in "gw//5", is refused too.
    if (parts[i].empty() || parts[i].find_first_of("+#$") != std::string::npos) return false;
  }
  if (parts.size() == 3) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old value would make a
    // good address look bad. The end pointer catches trailing text: "12x" stops at the x and is
    // refused.
    errno = 0;
    const long v = std::strtol(parts[2].c_str(), &end, 10);
    if (parts[2].empty() || *end != '\0' || errno != 0 || v < 0 || v > 65535) return false;
  }
  return true;
}

// Walks the YAML tree; every complaint names the line and the field path.
class Walker : public zqtool::YamlWalker {
public:
  Walker(std::string file, std::vector<ConfigError> &errors)
      : YamlWalker(std::move(file), errors, "(top)") {}

  void Broker(const YAML::Node &b, BrokerSettings &s) {
    if (!Fields(b, "broker",
                {"url", "urls", "base", "client_id", "username", "password_file", "ca_file",
                 "keepalive"}))
      return;
    zqtool::ReadBrokerUrls(*this, b, "broker", s.urls);
    std::string base;
    if (Scalar(b, "broker", "base", base)) {
      // The empty test comes first because front() and back() need at least one character.
      // Wildcards cannot appear in a topic that is published to, and topics starting with $ are
      // reserved for the broker. "plant/a" passes, "/plant" and "plant/" do not.
      if (base.empty() || base.find_first_of("+#") != std::string::npos || base.front() == '/' ||
          base.back() == '/' || base.front() == '$')
        Fail(b["base"], "broker.base", "'" + base + "' is not a usable topic prefix");
      else
        s.base = base;
    }
    Scalar(b, "broker", "client_id", s.clientId);
    Scalar(b, "broker", "username", s.username);
    Scalar(b, "broker", "password_file", s.passwordFile);
    Scalar(b, "broker", "ca_file", s.caFile);
    Integer(b, "broker", "keepalive", s.keepaliveS, 5, 3600);
  }

  void Http(const YAML::Node &h, HttpSettings &s) {
    if (!Fields(h, "http", {"listen", "tls", "static_dir", "max_body_bytes", "threads"})) return;
    std::string listen;
    if (Scalar(h, "http", "listen", listen)) {
      // Splits at the last colon, so a host that has colons itself stays whole: "[::1]:8470" gives
      // host "[::1]" and port 8470.
      const auto colon = listen.rfind(':');
      char *end = nullptr;
      const long port =
          colon == std::string::npos ? -1 : std::strtol(listen.c_str() + colon + 1, &end, 10);
      // Without a colon strtol never runs and end stays null, so that case has to be ruled out
      // before *end is read. A number too big for long comes back as LONG_MAX and fails the 65535
      // limit. Host and port are stored together or not at all.
      if (colon == std::string::npos || colon == 0 || end == nullptr || *end != '\0' || port < 0 ||
          port > 65535)
        Fail(h["listen"], "http.listen", "'" + listen + "' is not HOST:PORT");
      else {
        s.host = listen.substr(0, colon);
        s.port = static_cast<int>(port);
      }
    }
    if (const YAML::Node t = h["tls"]; t.IsDefined() && !t.IsNull()) {
      if (Fields(t, "http.tls", {"cert_file", "key_file"})) {
        Required(t, "http.tls", "cert_file", s.certFile);
        Required(t, "http.tls", "key_file", s.keyFile);
      }
    }
    Scalar(h, "http", "static_dir", s.staticDir);
    // The upper limit is 64 * 2^20 = 67108864 bytes, or 64 MiB; the LL keeps the shift in 64 bits.
    Integer(h, "http", "max_body_bytes", s.maxBodyBytes, 1024, 64LL << 20);
    Integer(h, "http", "threads", s.threads, 2, 1024);
  }

  void Storage(const YAML::Node &n, StorageSettings &s) {
    if (!Fields(n, "storage", {"url", "password_file", "retention_days"})) return;
    std::string url;
    if (Scalar(n, "storage", "url", url)) {
      const bool postgres = url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
      if ((url.rfind("sqlite://", 0) == 0 && url.size() > 9) || postgres)
        s.url = url;
      else
        Fail(n["url"], "storage.url",
             "'" + RedactUrl(url) + "' is not sqlite://PATH or postgresql://...");
    }
    Scalar(n, "storage", "password_file", s.passwordFile);
    Integer(n, "storage", "retention_days", s.retentionDays, 1, 36500);
  }

  void Ingest(const YAML::Node &n, IngestSettings &s) {
    if (!Fields(n, "ingest", {"gap_wait_s"})) return;
    Number(n, "ingest", "gap_wait_s", s.gapWaitS, 0, 3600);
  }

  void Zone(const YAML::Node &z, const std::string &path, SiteConfig &c) {
    ZoneConfig zone;
    // yaml-cpp counts lines from 0, people from 1. The line is kept in the entry because
    // CrossCheck has no YAML nodes left to point at.
    zone.line = z.Mark().line + 1;
    if (!Fields(z, path,
                {"id", "name", "kind", "readers", "capacity", "enter_after_s", "exit_after_s"}))
      return;
    Required(z, path, "id", zone.id);
    if (!zone.id.empty() && !IsIdentifier(zone.id))
      Fail(z["id"], path + ".id", "'" + zone.id + "' is not letters, digits, _ and - (up to 64)");
    Scalar(z, path, "name", zone.name);
    // Runs after id is read, so a zone without a name shows its ID instead of a blank.
    if (zone.name.empty()) zone.name = zone.id;
    std::string kind;
    if (Scalar(z, path, "kind", kind)) {
      if (kind == "muster_point")
        zone.kind = ZoneKind::MusterPoint;
      else if (kind != "area")
        Fail(z["kind"], path + ".kind", "'" + kind + "' is not one of area, muster_point");
    }
    zone.readers = Strings(z, path, "readers");
    // Reported at the zone itself, since a missing list has no node of its own to give a line.
    if (zone.readers.empty()) Fail(z, path + ".readers", "a zone needs at least one reader");
    for (std::size_t i = 0; i < zone.readers.size(); ++i) {
      if (!IsReaderName(zone.readers[i]))
        Fail(z["readers"], path + ".readers[" + std::to_string(i) + "]",
             "'" + zone.readers[i] + "' is not gateway/reader or gateway/reader/address");
    }
    Integer(z, path, "capacity", zone.capacity, 0, 10000000);
    // Entering may be immediate (0), but leaving takes at least 1 second. The limits are one day
    // for entering and 7 * 86400 = 604800 seconds, a week, for leaving.
    Number(z, path, "enter_after_s", zone.enterAfterS, 0, 86400);
    Number(z, path, "exit_after_s", zone.exitAfterS, 1, 86400 * 7);
    c.zones.push_back(zone);
  }

  void Tag(const YAML::Node &t, const std::string &path, SiteConfig &c) {
    TagConfig tag;
    tag.line = t.Mark().line + 1;
    if (!Fields(t, path, {"uid", "label", "group"})) return;
    std::string uid;
    Required(t, path, "uid", uid);
    tag.uid = NormalUid(uid);
    // Tests the raw text as well, so that a missing uid, which is empty before NormalUid sees it,
    // does not also get the complaint about hex digits.
    if (!uid.empty() && tag.uid.empty())
      Fail(t["uid"], path + ".uid", "'" + uid + "' is not a UID of 1 to 32 hex digits");
    Scalar(t, path, "label", tag.label);
    Scalar(t, path, "group", tag.group);
    c.tags.push_back(tag);
  }

  void User(const YAML::Node &u, const std::string &path, SiteConfig &c) {
    UserConfig user;
    user.line = u.Mark().line + 1;
    if (!Fields(u, path, {"name", "role", "password_file"})) return;
    Required(u, path, "name", user.name);
    if (!user.name.empty() && (!IsIdentifier(user.name)))
      Fail(u["name"], path + ".name", "'" + user.name + "' is not letters, digits, _ and -");
    std::string role;
    Required(u, path, "role", role);
    // On a bad role user.role keeps its default, Viewer, and the entry is still added, so
    // CrossCheck can look for repeated names as well.
    if (!role.empty() && !ParseRole(role, user.role))
      Fail(u["role"], path + ".role", "'" + role + "' is not one of viewer, operator, admin");
    Required(u, path, "password_file", user.passwordFile);
    c.users.push_back(user);
  }

  void Rule(const YAML::Node &r, const std::string &path, SiteConfig &c) {
    RuleConfig rule;
    rule.line = r.Mark().line + 1;
    if (!Fields(r, path, {"kind", "zone", "groups", "after_s"})) return;
    std::string kind;
    Required(r, path, "kind", kind);
    // Stays false when kind is missing. rule.kind then still holds its default, Restricted, and
    // the checks below would demand fields for a kind nobody wrote, so each of them tests known
    // first.
    bool known = false;
    for (RuleKind k : {RuleKind::Restricted, RuleKind::NotSeen, RuleKind::Overstay,
                       RuleKind::Capacity, RuleKind::ReaderOffline}) {
      if (kind == RuleKindName(k)) {
        rule.kind = k;
        known = true;
      }
    }
    if (!kind.empty() && !known) {
      Fail(r["kind"], path + ".kind",
           "'" + kind + "' is not one of restricted, not_seen, overstay, capacity, reader_offline");
      return;
    }
    Scalar(r, path, "zone", rule.zone);
    rule.groups = Strings(r, path, "groups");
    Number(r, path, "after_s", rule.afterS, 0, 86400 * 30);
    // Which fields a kind must have: restricted a zone and groups, overstay a zone and after_s,
    // capacity a zone, not_seen groups and after_s, reader_offline none.
    const bool needsZone = rule.kind == RuleKind::Restricted || rule.kind == RuleKind::Overstay ||
                           rule.kind == RuleKind::Capacity;
    const bool needsGroups = rule.kind == RuleKind::Restricted || rule.kind == RuleKind::NotSeen;
    const bool needsAfter = rule.kind == RuleKind::NotSeen || rule.kind == RuleKind::Overstay;
    if (known && needsZone && rule.zone.empty()) Fail(r, path + ".zone", "missing");
    if (known && needsGroups && rule.groups.empty()) Fail(r, path + ".groups", "missing");
    // Asks whether the field is there, not whether it is above zero, because 0 is a valid wait and
    // also the default of afterS.
    if (known && needsAfter && !r["after_s"].IsDefined()) Fail(r, path + ".after_s", "missing");
    // A reader_offline rule without after_s waits 60 seconds; an explicit 0 is kept and raises the
    // alarm at the first tick that finds the reader offline.
    if (known && rule.kind == RuleKind::ReaderOffline && !r["after_s"].IsDefined())
      rule.afterS = 60;
    c.rules.push_back(rule);
  }

  void Root(const YAML::Node &root, SiteConfig &c) {
    // An empty file is no mistake: every setting keeps its default, and CrossCheck still runs.
    if (!root.IsDefined() || root.IsNull()) return;
    if (!Fields(root, "",
                {"site_id", "log_level", "exit_after_s", "stale_after_s", "broker", "http",
                 "storage", "ingest", "users", "zones", "tags", "rules"}))
      return;
    std::string id;
    if (Scalar(root, "", "site_id", id)) {
      if (!IsIdentifier(id))
        Fail(root["site_id"], "site_id", "'" + id + "' is not letters, digits, _ and -");
      else
        c.siteId = id;
    }
    std::string level;
    if (Scalar(root, "", "log_level", level)) {
      if (level != "error" && level != "warning" && level != "info" && level != "debug")
        Fail(root["log_level"], "log_level",
             "'" + level + "' is not one of error, warning, info, debug");
      else
        c.logLevel = level;
    }
    Number(root, "", "exit_after_s", c.exitAfterS, 1, 86400 * 30);
    Number(root, "", "stale_after_s", c.staleAfterS, 1, 86400);
    // A bare "broker:" with nothing under it parses as null and is treated like an absent section,
    // so its defaults stay.
    if (const YAML::Node b = root["broker"]; b.IsDefined() && !b.IsNull()) Broker(b, c.broker);
    if (const YAML::Node h = root["http"]; h.IsDefined() && !h.IsNull()) Http(h, c.http);
    if (const YAML::Node s = root["storage"]; s.IsDefined() && !s.IsNull()) Storage(s, c.storage);
    if (const YAML::Node i = root["ingest"]; i.IsDefined() && !i.IsNull()) Ingest(i, c.ingest);
    List(root, "users", [&](const YAML::Node &n, const std::string &p) { User(n, p, c); });
    List(root, "zones", [&](const YAML::Node &n, const std::string &p) { Zone(n, p, c); });
    List(root, "tags", [&](const YAML::Node &n, const std::string &p) { Tag(n, p, c); });
    List(root, "rules", [&](const YAML::Node &n, const std::string &p) { Rule(n, p, c); });
  }

  // What needs the whole file: names used twice, rules naming zones that
  // are not there, a reader in two zones, files that must be private.
  void CrossCheck(SiteConfig &c) {
    std::map<std::string, std::size_t> zoneIndex;
    std::map<std::string, std::string> readerZone;
    for (std::size_t i = 0; i < c.zones.size(); ++i) {
      const ZoneConfig &z = c.zones[i];
      const std::string path = "zones[" + std::to_string(i) + "]";
      // emplace keeps the first holder of an ID, so the complaint lands on the later zone. Empty
      // IDs are skipped, or several zones without one would be reported as repeats of each other.
      if (!z.id.empty() && !zoneIndex.emplace(z.id, i).second)
        FailAt(z.line, path + ".id", "'" + z.id + "' names two zones");
      for (const auto &r : z.readers) {
        // One map serves all zones, so a read from a reader can point to one zone only. A reader
        // listed twice in the same zone is caught here as well.
        const auto [it, fresh] = readerZone.emplace(r, z.id);
        if (!fresh)
          FailAt(z.line, path + ".readers",
                 "reader '" + r + "' is already in zone '" + it->second + "'");
      }
    }
    std::set<std::string> uids;
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
      // The UIDs were normalised in Tag, so "04ab" and "04AB" count as the same tag.
      if (!c.tags[i].uid.empty() && !uids.insert(c.tags[i].uid).second)
        FailAt(c.tags[i].line, "tags[" + std::to_string(i) + "].uid",
               "'" + c.tags[i].uid + "' is listed twice");
    }
    std::set<std::string> users;
    for (std::size_t i = 0; i < c.users.size(); ++i) {
      const UserConfig &u = c.users[i];
      const std::string path = "users[" + std::to_string(i) + "]";
      if (!u.name.empty() && !users.insert(u.name).second)
        FailAt(u.line, path + ".name", "'" + u.name + "' is listed twice");
    }
    for (std::size_t i = 0; i < c.rules.size(); ++i) {
      const RuleConfig &r = c.rules[i];
      const std::string path = "rules[" + std::to_string(i) + "]";
      // Rules without a zone have nothing to look up; where the kind needs one, Rule has already
      // complained.
      if (r.zone.empty()) continue;
      // Looked up only now, when all zones are known, so the order of sections in the file does
      // not matter. A capacity rule on a zone with capacity 0, meaning no limit, could never fire
      // and is refused.
      const auto z = zoneIndex.find(r.zone);
      if (z == zoneIndex.end())
        FailAt(r.line, path + ".zone", "no zone '" + r.zone + "'");
      else if (r.kind == RuleKind::Capacity && c.zones[z->second].capacity == 0)
        FailAt(r.line, path + ".zone", "zone '" + r.zone + "' has no capacity");
    }
    // Has to wait until Root has read both site_id and the broker section: with site_id "plant1"
    // and no client_id this gives "zqsite-plant1".
    if (c.broker.clientId.empty()) c.broker.clientId = "zqsite-" + c.siteId;
    if (c.http.certFile.empty() != c.http.keyFile.empty())
      FailAt(0, "http.tls", "cert_file and key_file go together");
  }
};

} // namespace

// Returns the mistakes ordered by line; an empty list means the config is usable. A UTF-8 fault is
// returned alone, before any parsing, and leaves out untouched.
std::vector<ConfigError> LoadConfigText(const std::string &text, const std::string &file,
                                        SiteConfig &out) {
  std::vector<ConfigError> errors;
  // Names and labels go into events and onto the page as they are: a file
  // saved in another encoding is refused here, at its line.
  if (const auto fault = zqtool::FindNonUtf8(text))
    return {{file, fault->line, "", fault->Text() + "; save the file as UTF-8"}};
  Walker walker(file, errors);
  // Root and CrossCheck share the walker and thus the same error list, so syntax, field and
  // cross-reference mistakes end up in one report.
  zqtool::WalkYaml(text, file, errors, [&](const YAML::Node &root) {
    walker.Root(root, out);
    walker.CrossCheck(out);
  });
  // CrossCheck adds its findings after those of Root, so they are merged by line here. The stable
  // sort keeps mistakes on the same line in the order they were found.
  std::stable_sort(errors.begin(), errors.end(),
                   [](const ConfigError &a, const ConfigError &b) { return a.line < b.line; });
  return errors;
}

// An unreadable file gives a single error and leaves out as it was.
std::vector<ConfigError> LoadConfigFile(const std::string &path, SiteConfig &out) {
  std::string text;
  if (auto error = zqtool::ReadConfigText(path, text)) return {*error};
  return LoadConfigText(text, path, out);
}

} // namespace zqsite
