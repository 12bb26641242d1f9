#include "http/http_api.h"

#include "csv_text.h"
#include "site_log.h"
#include "state/site_plan.h"
#include "time_text.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

namespace zqsite {

namespace {

using Json = nlohmann::json;
constexpr std::int64_t kDefaultVisitSpanMs = 30 * kMsPerDay;
constexpr std::size_t kMaxVisits = 100000;
constexpr auto kSseWait = std::chrono::seconds(10);

const char *CodeFor(int status) {
  switch (status) {
  case 400: return "bad_request";
  case 401: return "unauthorized";
  case 403: return "forbidden";
  case 404: return "not_found";
  case 405: return "method_not_allowed";
  case 409: return "conflict";
  case 413: return "too_large";
  default: return status >= 500 ? "internal" : "error";
  }
}

void Error(httplib::Response &res, int status, const std::string &message,
           const std::string &code = {}) {
  res.status = status;
  res.set_content(
      Json{{"error", {{"code", code.empty() ? CodeFor(status) : code}, {"message", message}}}}
          .dump(),
      "application/json; charset=utf-8");
}

void Send(httplib::Response &res, const Json &j, int status = 200) {
  res.status = status;
  res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

// A JSON object body with only the known fields; false after answering 400.
bool Body(const httplib::Request &req, httplib::Response &res, const std::set<std::string> &known,
          Json &out) {
  if (req.body.empty()) {
    out = Json::object();
    return true;
  }
  out = Json::parse(req.body, nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    Error(res, 400, "the body is not a JSON object");
    return false;
  }
  for (const auto &[key, value] : out.items()) {
    if (known.count(key) == 0) {
      Error(res, 400, "unknown field '" + key + "'");
      return false;
    }
  }
  return true;
}

bool StringField(const Json &body, const char *key, std::string &out, httplib::Response &res,
                 std::size_t maxBytes) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string() || it->get_ref<const std::string &>().size() > maxBytes) {
    Error(res, 400,
          std::string("'") + key + "' is not a string of up to " + std::to_string(maxBytes) +
              " bytes");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// ?from=&to= as ISO-8601 UTC or epoch milliseconds.
bool TimeParam(const httplib::Request &req, httplib::Response &res, const char *name,
               std::int64_t &out) {
  if (!req.has_param(name)) return true;
  const auto t = ParseTime(req.get_param_value(name));
  if (!t) {
    Error(res, 400, std::string("'") + name + "' is not a time such as 2026-12-17T06:52:43.123Z");
    return false;
  }
  out = *t;
  return true;
}

struct RouteEntry {
  const char *method;
  const char *pattern; // httplib's regular expression
  const char *path;    // OpenAPI's form
  std::optional<Role> least;
  const char *body = "application/json"; // what a change must send, as a prefix
};

constexpr std::size_t kDefaultListLimit = 100;
constexpr std::size_t kMaxListLimit = 1000;
constexpr std::size_t kMaxImportRows = 100000;

// ?limit= as 1..kMaxListLimit; false after answering 400.
bool LimitParam(const httplib::Request &req, httplib::Response &res, std::size_t &out) {
  out = kDefaultListLimit;
  if (!req.has_param("limit")) return true;
  const std::string text = req.get_param_value("limit");
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) == 0 ||
      std::stoul(text) > kMaxListLimit) {
    Error(res, 400, "'limit' is a number from 1 to " + std::to_string(kMaxListLimit));
    return false;
  }
  out = std::stoul(text);
  return true;
}

// A tag registry in CSV: uid,label,group[,from]; a first line starting with
// "uid" is a heading. Returns the complaint naming the line, or empty.
std::string ReadRegistryCsv(const std::string &text, std::vector<RegistryRow> &rows) {
  std::vector<CsvLine> lines;
  int bad = 0;
  if (!ParseCsv(text, lines, bad)) return "line " + std::to_string(bad) + ": a quote is not closed";
  if (!lines.empty() && !lines[0].fields.empty() && lines[0].fields[0] == "uid")
    lines.erase(lines.begin());
  if (lines.empty()) return "no rows";
  if (lines.size() > kMaxImportRows) return "more than " + std::to_string(kMaxImportRows) + " rows";
  for (const CsvLine &l : lines) {
    const std::string at = "line " + std::to_string(l.line) + ": ";
    if (l.fields.size() < 3 || l.fields.size() > 4)
      return at + "needs uid,label,group and an optional from";
    RegistryRow row{NormalUid(l.fields[0]), 0, l.fields[1], l.fields[2]};
    if (row.uid.empty()) return at + "'" + l.fields[0].substr(0, 40) + "' is not a hex UID";
    if (row.label.size() > 200 || row.group.size() > 64)
      return at + "a label is up to 200 bytes, a group up to 64";
    if (l.fields.size() == 4 && !l.fields[3].empty()) {
      const auto t = ParseTime(l.fields[3]);
      if (!t) return at + "'" + l.fields[3].substr(0, 40) + "' is not a time such as 2026-12-17";
      row.validFromMs = *t;
    }
    rows.push_back(std::move(row));
  }
  return {};
}

// The one list of routes: registered from here, and compared with the
// OpenAPI document by a test.
const std::vector<RouteEntry> &Table() {
  static const std::vector<RouteEntry> table = {
      {"GET", "/healthz", "/healthz", std::nullopt},
      {"POST", "/api/login", "/api/login", std::nullopt},
      {"POST", "/api/logout", "/api/logout", Role::Viewer},
      {"GET", "/api/session", "/api/session", Role::Viewer},
      {"GET", "/api/openapi.json", "/api/openapi.json", Role::Viewer},
      {"GET", "/metrics", "/metrics", Role::Viewer},
      {"GET", "/api/zones", "/api/zones", Role::Viewer},
      {"PUT", R"(/api/zones/([^/]+))", "/api/zones/{id}", Role::Admin},
      {"GET", R"(/api/zones/([^/]+)/tags)", "/api/zones/{id}/tags", Role::Viewer},
      {"GET", "/api/plan", "/api/plan", Role::Viewer},
      {"PUT", "/api/plan", "/api/plan", Role::Admin},
      {"GET", "/api/plan/image", "/api/plan/image", Role::Viewer},
      {"PUT", "/api/plan/image", "/api/plan/image", Role::Admin, "image/"},
      {"GET", "/api/tags", "/api/tags", Role::Viewer},
      {"POST", "/api/tags/import", "/api/tags/import", Role::Admin, "text/csv"},
      {"GET", R"(/api/tags/([^/]+))", "/api/tags/{uid}", Role::Viewer},
      {"PUT", R"(/api/tags/([^/]+))", "/api/tags/{uid}", Role::Admin},
      {"GET", R"(/api/tags/([^/]+)/visits)", "/api/tags/{uid}/visits", Role::Viewer},
      {"GET", "/api/alarms", "/api/alarms", Role::Viewer},
      {"POST", R"(/api/alarms/([^/]+)/ack)", "/api/alarms/{id}/ack", Role::Operator},
      {"GET", "/api/muster", "/api/muster", Role::Viewer},
      {"POST", "/api/muster", "/api/muster", Role::Operator},
      {"POST", "/api/muster/end", "/api/muster/end", Role::Operator},
      {"GET", R"(/api/musters/([^/]+)/report\.json)", "/api/musters/{id}/report.json",
       Role::Viewer},
      {"GET", R"(/api/musters/([^/]+)/report\.csv)", "/api/musters/{id}/report.csv", Role::Viewer},
      {"GET", "/api/readers", "/api/readers", Role::Viewer},
      {"GET", "/api/events", "/api/events", Role::Viewer},
      {"GET", "/api/reports/visits.csv", "/api/reports/visits.csv", Role::Viewer},
      {"GET", "/api/users", "/api/users", Role::Admin},
      {"PUT", R"(/api/users/([^/]+))", "/api/users/{name}", Role::Admin},
      {"DELETE", R"(/api/users/([^/]+))", "/api/users/{name}", Role::Admin},
      {"GET", "/api/audit", "/api/audit", Role::Admin},
  };
  return table;
}

} // namespace

using Handler =
    std::function<void(const httplib::Request &, httplib::Response &, const Principal &)>;

class HttpApi::Handlers {
public:
  Handlers(HttpApi &api) : api_(api) {}

  Handler For(const std::string &method, const std::string &path);
  void Authorized(const RouteEntry &route, const Handler &handler, const httplib::Request &req,
                  httplib::Response &res);
  std::atomic<std::size_t> sseClients{0};

private:
  void Events(const httplib::Request &req, httplib::Response &res);
  void VisitsCsv(const httplib::Request &req, httplib::Response &res);
  HttpApi &api_;
};

void HttpApi::Handlers::Authorized(const RouteEntry &route, const Handler &handler,
                                   const httplib::Request &req, httplib::Response &res) {
  Principal who;
  if (route.least) {
    std::optional<Principal> p;
    if (req.has_header("Authorization"))
      p = api_.auth_.Basic(req.get_header_value("Authorization"));
    else if (req.has_header("Cookie"))
      p = api_.auth_.Session(req.get_header_value("Cookie"));
    if (!p) {
      // The challenge is for scripts and for a person opening an API URL:
      // the page's own fetch() calls would make the browser ask for a
      // password in a dialog of its own instead of the page's login form.
      const std::string mode = req.get_header_value("Sec-Fetch-Mode");
      if (mode.empty() || mode == "navigate")
        res.set_header("WWW-Authenticate", "Basic realm=\"zqsite\", charset=\"UTF-8\"");
      Error(res, 401, "credentials missing or wrong");
      return;
    }
    who = *p;
    if (static_cast<int>(who.role) < static_cast<int>(*route.least)) {
      Error(res, 403, std::string("needs the ") + RoleName(*route.least) + " role");
      return;
    }
  }
  const std::string method = route.method;
  if (method != "GET") {
    // A page elsewhere cannot send JSON here without asking first (and we
    // answer no such question), nor read the session's CSRF token.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      const std::string host = req.get_header_value("Host");
      if (origin != "http://" + host && origin != "https://" + host) {
        Error(res, 403, "request from another origin", "csrf");
        return;
      }
    }
    if (who.bySession && req.get_header_value("X-CSRF-Token") != who.csrf) {
      Error(res, 403, "missing or wrong X-CSRF-Token", "csrf");
      return;
    }
    // Only the active instance writes: two writers would each hold a
    // picture of the site the other does not see. Signing in and out only
    // touch sessions, which any instance may keep.
    const std::string pattern = route.pattern;
    if (!api_.site_.Active() && pattern != "/api/login" && pattern != "/api/logout") {
      Error(res, 503, "this instance is the standby; use the active one", "standby");
      return;
    }
    if (!req.body.empty() && req.get_header_value("Content-Type").rfind(route.body, 0) != 0) {
      Error(res, 400,
            std::string("the body must be ") + route.body +
                (std::string(route.body).back() == '/' ? "..." : ""));
      return;
    }
  }
  handler(req, res, who);
}

Handler HttpApi::Handlers::For(const std::string &method, const std::string &path) {
  Site &site = api_.site_;
  Auth &auth = api_.auth_;
  if (path == "/healthz")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &) {
      Send(res, {{"status", "ok"}, {"role", site.Active() ? "active" : "standby"}});
    };
  if (path == "/api/login")
    return [&auth, this](const httplib::Request &req, httplib::Response &res, const Principal &) {
      Json body;
      std::string user, password;
      if (!Body(req, res, {"user", "password"}, body) ||
          !StringField(body, "user", user, res, 64) ||
          !StringField(body, "password", password, res, 1024))
        return;
      const auto ticket = auth.Login(user, password);
      if (!ticket) return Error(res, 401, "wrong user or password");
      std::string cookie =
          std::string(Auth::kCookie) + "=" + ticket->token + "; Path=/; HttpOnly; SameSite=Strict";
      if (!api_.settings_.certFile.empty()) cookie += "; Secure";
      res.set_header("Set-Cookie", cookie);
      Send(res, {{"user", user}, {"csrf", ticket->csrf}});
    };
  if (path == "/api/logout")
    return [&auth](const httplib::Request &req, httplib::Response &res, const Principal &) {
      auth.Logout(req.get_header_value("Cookie"));
      res.set_header("Set-Cookie", std::string(Auth::kCookie) +
                                       "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
      res.status = 204;
    };
  if (path == "/api/session")
    return [](const httplib::Request &, httplib::Response &res, const Principal &who) {
      Send(res, {{"user", who.user},
                 {"role", RoleName(who.role)},
                 {"csrf", who.bySession ? Json(who.csrf) : Json(nullptr)}});
    };
  if (path == "/api/openapi.json")
    return [](const httplib::Request &, httplib::Response &res, const Principal &) {
      res.set_content(OpenApiText(), "application/json; charset=utf-8");
    };
  if (path == "/metrics")
    return [&site, this](const httplib::Request &, httplib::Response &res, const Principal &) {
      res.set_content(site.MetricsText(sseClients), "text/plain; version=0.0.4; charset=utf-8");
    };
  if (path == "/api/zones")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &) {
      Send(res, site.Zones());
    };
  if (path == "/api/zones/{id}")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &who) {
      Json body;
      std::string name;
      if (!Body(req, res, {"name", "capacity"}, body) || !StringField(body, "name", name, res, 200))
        return;
      std::optional<std::string> newName;
      if (body.contains("name")) {
        if (name.empty()) return Error(res, 400, "'name' is empty");
        newName = name;
      }
      std::optional<int> capacity;
      if (const auto c = body.find("capacity"); c != body.end()) {
        if (c->is_null())
          capacity = 0;
        else if (c->is_number_integer() && c->get<std::int64_t>() > 0 &&
                 c->get<std::int64_t>() <= 1000000)
          capacity = c->get<int>();
        else
          return Error(res, 400, "'capacity' is a whole number from 1 to 1000000, or null");
      }
      const auto zone = site.EditZone(req.matches[1], newName, capacity, who.user);
      if (!zone) return Error(res, 404, "no zone '" + std::string(req.matches[1]) + "'");
      Send(res, *zone);
    };
  if (path == "/api/plan" && method == "GET")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &) {
      Send(res, site.Plan());
    };
  if (path == "/api/plan")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &who) {
      const Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object())
        return Error(res, 400, "the body is not a JSON object");
      PlanRow plan;
      if (const std::string why = ReadPlan(
              body, [&](const std::string &z) { return site.ZoneExists(z); }, plan);
          !why.empty())
        return Error(res, 400, why);
      site.PutPlan(plan, who.user);
      Send(res, site.Plan());
    };
  if (path == "/api/plan/image" && method == "GET")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &) {
      const auto image = site.Store().PlanImage();
      if (!image) return Error(res, 404, "no floor plan image");
      // An SVG may hold script: the browser runs none of it, nor may it be
      // read as anything but what it was stored as.
      res.set_header("Content-Security-Policy",
                     "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Cache-Control", "no-cache");
      res.set_content(image->bytes, image->contentType);
    };
  if (path == "/api/plan/image")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &who) {
      const std::string type = PlanImageType(req.get_header_value("Content-Type"));
      if (type.empty())
        return Error(res, 400,
                     "the image must be image/png, image/jpeg, image/webp or image/svg+xml");
      if (req.body.empty()) return Error(res, 400, "the body holds no image");
      site.PutPlanImage({type, req.body}, who.user);
      Send(res, site.Plan());
    };
  if (path == "/api/zones/{id}/tags")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &) {
      const auto tags = site.ZoneTags(req.matches[1]);
      if (!tags) return Error(res, 404, "no zone '" + std::string(req.matches[1]) + "'");
      Send(res, *tags);
    };
  if (path == "/api/tags")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &) {
      std::size_t limit = 0;
      if (!LimitParam(req, res, limit)) return;
      const std::string q = req.get_param_value("q");
      if (q.size() > 200) return Error(res, 400, "'q' is longer than 200 bytes");
      Send(res, site.TagList(q, limit, NormalUid(req.get_param_value("cursor"))));
    };
  if (path == "/api/tags/import")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &who) {
      std::vector<RegistryRow> rows;
      if (const std::string why = ReadRegistryCsv(req.body, rows); !why.empty())
        return Error(res, 400, why);
      site.ImportTags(rows, who.user);
      Send(res, {{"imported", rows.size()}});
    };
  if (path == "/api/tags/{uid}" && method == "GET")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &) {
      const std::string uid = NormalUid(req.matches[1]);
      const auto tag = uid.empty() ? std::nullopt : site.Tag(uid);
      if (!tag) return Error(res, 404, "no tag '" + std::string(req.matches[1]) + "'");
      Send(res, *tag);
    };
  if (path == "/api/tags/{uid}")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &who) {
      const std::string uid = NormalUid(req.matches[1]);
      if (uid.empty())
        return Error(res, 400, "'" + std::string(req.matches[1]) + "' is not a hex UID");
      Json body;
      RegistryRow row{uid, 0, "", ""};
      std::string from;
      if (!Body(req, res, {"label", "group", "from"}, body) ||
          !StringField(body, "label", row.label, res, 200) ||
          !StringField(body, "group", row.group, res, 64) ||
          !StringField(body, "from", from, res, 40))
        return;
      if (!from.empty()) {
        const auto t = ParseTime(from);
        if (!t) return Error(res, 400, "'from' is not a time such as 2026-12-17");
        row.validFromMs = *t;
      }
      site.PutTag(row, who.user);
      Send(res, *site.Tag(uid));
    };
  if (path == "/api/tags/{uid}/visits")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &) {
      VisitQuery q;
      q.uid = NormalUid(req.matches[1]);
      if (q.uid.empty()) return Error(res, 404, "no tag '" + std::string(req.matches[1]) + "'");
      q.toMs = site.Now() + 1;
      q.fromMs = q.toMs - kDefaultVisitSpanMs;
      if (!TimeParam(req, res, "from", q.fromMs) || !TimeParam(req, res, "to", q.toMs)) return;
      q.limit = kMaxVisits;
      Json out = Json::array();
      site.Store().Visits(q, [&](const Visit &v) {
        out.push_back({{"zone", v.zone},
                       {"entered", IsoMillis(v.enteredMs)},
                       {"left", v.leftMs ? Json(IsoMillis(*v.leftMs)) : Json(nullptr)}});
        return true;
      });
      Send(res, out);
    };
  if (path == "/api/alarms")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &) {
      std::optional<AlarmState> state;
      if (req.has_param("state")) {
        state = ParseAlarmState(req.get_param_value("state"));
        if (!state) return Error(res, 400, "'state' is not one of active, acknowledged, cleared");
      }
      // History pages back from ?before= (an alarm ID), newest first.
      if (state == AlarmState::Cleared || state == AlarmState::Acknowledged) {
        std::size_t limit = 0;
        if (!LimitParam(req, res, limit)) return;
        std::int64_t before = std::numeric_limits<std::int64_t>::max();
        if (req.has_param("before")) {
          const std::string b = req.get_param_value("before");
          if (b.empty() || b.size() > 18 || b.find_first_not_of("0123456789") != std::string::npos)
            return Error(res, 400, "'before' is not an alarm ID");
          before = std::stoll(b);
        }
        Json out = Json::array();
        for (const AlarmRow &a : site.Store().Alarms(*state, before, limit))
          out.push_back(a.Json());
        return Send(res, out);
      }
      Send(res, site.OpenAlarms(state));
    };
  if (path == "/api/alarms/{id}/ack")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &who) {
      Json body;
      std::string comment;
      if (!Body(req, res, {"comment"}, body) || !StringField(body, "comment", comment, res, 2000))
        return;
      const std::string idText = req.matches[1];
      if (idText.empty() || idText.size() > 18 ||
          idText.find_first_not_of("0123456789") != std::string::npos)
        return Error(res, 404, "no alarm '" + idText + "'");
      switch (site.Acknowledge(std::stoll(idText), who.user, comment)) {
      case AckResult::Done: res.status = 204; return;
      case AckResult::NotFound: return Error(res, 404, "no open alarm " + idText);
      case AckResult::NotActive:
        return Error(res, 409, "alarm " + idText + " is acknowledged already");
      }
    };
  if (path == "/api/muster" && method == "GET")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &) {
      Send(res, site.MusterStatus());
    };
  if (path == "/api/muster")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &who) {
      if (!site.StartMuster(who.user)) return Error(res, 409, "a muster is running already");
      Send(res, site.MusterStatus(), 201);
    };
  if (path == "/api/muster/end")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &who) {
      const auto report = site.EndMuster(who.user);
      if (!report) return Error(res, 409, "no muster is running");
      Send(res, Muster::ReportJson(*report));
    };
  if (path == "/api/musters/{id}/report.json" || path == "/api/musters/{id}/report.csv") {
    const bool csv = path.find(".csv") != std::string::npos;
    return [&site, csv](const httplib::Request &req, httplib::Response &res, const Principal &) {
      const std::string idText = req.matches[1];
      std::optional<MusterRow> row;
      if (!idText.empty() && idText.size() < 18 &&
          idText.find_first_not_of("0123456789") == std::string::npos)
        row = site.Store().Muster(std::stoll(idText));
      if (!row) return Error(res, 404, "no muster '" + idText + "'");
      if (csv)
        res.set_content(Muster::ReportCsv(*row), "text/csv; charset=utf-8");
      else
        Send(res, Muster::ReportJson(*row));
    };
  }
  if (path == "/api/readers")
    return [&site](const httplib::Request &, httplib::Response &res, const Principal &) {
      Send(res, site.Readers());
    };
  if (path == "/api/events")
    return [this](const httplib::Request &req, httplib::Response &res, const Principal &) {
      Events(req, res);
    };
  if (path == "/api/reports/visits.csv")
    return [this](const httplib::Request &req, httplib::Response &res, const Principal &) {
      VisitsCsv(req, res);
    };
  if (path == "/api/users")
    return [&auth](const httplib::Request &, httplib::Response &res, const Principal &) {
      Send(res, auth.Users());
    };
  if (path == "/api/users/{name}" && method == "PUT")
    return [&site, &auth](const httplib::Request &req, httplib::Response &res,
                          const Principal &who) {
      Json body;
      std::string roleText, password;
      if (!Body(req, res, {"role", "password"}, body) ||
          !StringField(body, "role", roleText, res, 16) ||
          !StringField(body, "password", password, res, 1024))
        return;
      const std::string name = req.matches[1];
      Role role{};
      if (!ParseRole(roleText, role))
        return Error(res, 400, "'role' is not one of viewer, operator, admin");
      if (name.empty() || name.size() > 64 ||
          name.find_first_not_of(
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
              std::string::npos)
        return Error(res, 400, "a user name is letters, digits, _ and -");
      if (!auth.Known(name) && password.size() < 8)
        return Error(res, 400, "a new user needs a 'password' of 8 or more bytes");
      UserRow row;
      if (!auth.SetUser(name, role, password, row))
        return Error(res, 409, "'" + name + "' is set in the configuration file");
      site.Audit({site.Now(),
                  who.user,
                  "user.put",
                  {{"name", name}, {"role", roleText}, {"password_changed", !password.empty()}}},
                 {row});
      res.status = 204;
    };
  if (path == "/api/users/{name}")
    return [&site, &auth](const httplib::Request &req, httplib::Response &res,
                          const Principal &who) {
      const std::string name = req.matches[1];
      if (!auth.Known(name)) return Error(res, 404, "no user '" + name + "'");
      if (!auth.RemoveUser(name))
        return Error(res, 409, "'" + name + "' is set in the configuration file");
      site.Audit({site.Now(), who.user, "user.removed", {{"name", name}}}, {{name, "", "", true}});
      res.status = 204;
    };
  if (path == "/api/audit")
    return [&site](const httplib::Request &req, httplib::Response &res, const Principal &) {
      std::int64_t before = std::numeric_limits<std::int64_t>::max();
      if (req.has_param("before")) {
        const std::string b = req.get_param_value("before");
        if (b.empty() || b.size() > 18 || b.find_first_not_of("0123456789") != std::string::npos)
          return Error(res, 400, "'before' is not an audit entry ID");
        before = std::stoll(b);
      }
      Json out = Json::array();
      for (auto &row : site.Store().Audit(before, 500)) {
        row["ts"] = IsoMillis(row["ts_ms"].get<std::int64_t>());
        row.erase("ts_ms");
        out.push_back(std::move(row));
      }
      Send(res, out);
    };
  throw std::logic_error("no handler for " + method + " " + path);
}

void HttpApi::Handlers::Events(const httplib::Request &req, httplib::Response &res) {
  std::int64_t last = api_.hub_.LastId();
  std::string resume = req.get_header_value("Last-Event-ID");
  if (resume.empty() && req.has_param("last_event_id"))
    resume = req.get_param_value("last_event_id");
  if (!resume.empty()) {
    if (resume.size() > 18 || resume.find_first_not_of("0123456789") != std::string::npos)
      return Error(res, 400, "Last-Event-ID is not an event ID");
    last = std::stoll(resume);
  }
  auto cursor = std::make_shared<std::int64_t>(last);
  ++sseClients;
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, cursor](std::size_t, httplib::DataSink &sink) {
        if (api_.stopping_) return false;
        bool gap = false;
        auto events = api_.hub_.After(*cursor, kSseWait, gap);
        if (gap) events = api_.site_.Store().EventsAfter(*cursor, 1000);
        std::string out;
        for (const auto &[id, json] : events) {
          out += "id: " + std::to_string(id) + "\ndata: " + json + "\n\n";
          *cursor = id;
        }
        if (out.empty()) out = ": still here\n\n";
        return !api_.stopping_ && sink.write(out.data(), out.size());
      },
      [this](bool) { --sseClients; });
}

void HttpApi::Handlers::VisitsCsv(const httplib::Request &req, httplib::Response &res) {
  VisitQuery q;
  q.fromMs = 0;
  q.toMs = std::numeric_limits<std::int64_t>::max();
  if (!TimeParam(req, res, "from", q.fromMs) || !TimeParam(req, res, "to", q.toMs)) return;
  if (req.has_param("uid")) {
    q.uid = NormalUid(req.get_param_value("uid"));
    if (q.uid.empty()) return Error(res, 400, "'uid' is not a hex UID");
  }
  if (req.has_param("zone")) {
    q.zone = req.get_param_value("zone");
    if (!api_.site_.ZoneExists(q.zone)) return Error(res, 404, "no zone '" + q.zone + "'");
  }
  res.set_header("Content-Disposition", "attachment; filename=\"visits.csv\"");
  res.set_chunked_content_provider(
      "text/csv; charset=utf-8", [this, q](std::size_t, httplib::DataSink &sink) {
        std::string out = "uid,label,zone,entered,left\r\n";
        bool open = true;
        api_.site_.Store().Visits(q, [&](const Visit &v) {
          out += CsvRow({v.uid, api_.site_.LabelOf(v.uid, v.enteredMs), v.zone,
                         IsoMillis(v.enteredMs), v.leftMs ? IsoMillis(*v.leftMs) : ""});
          if (out.size() > 65536) {
            open = sink.write(out.data(), out.size());
            out.clear();
          }
          return open;
        });
        if (open && !out.empty()) sink.write(out.data(), out.size());
        sink.done();
        return true;
      });
}

HttpApi::HttpApi(const HttpSettings &settings, Site &site, Auth &auth, EventHub &hub)
    : settings_(settings), site_(site), auth_(auth), hub_(hub),
      handlers_(std::make_unique<Handlers>(*this)) {
  if (!settings_.certFile.empty()) {
    auto tls =
        std::make_unique<httplib::SSLServer>(settings_.certFile.c_str(), settings_.keyFile.c_str());
    if (!tls->is_valid())
      throw std::runtime_error("http: cannot use " + settings_.certFile + " and " +
                               settings_.keyFile);
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  httplib::Server &s = *server_;
  const int threads = settings_.threads;
  s.new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  // The plan image is the one body allowed to be large; every other route
  // keeps max_body_bytes, checked before the body is read.
  const auto maxBody = static_cast<std::size_t>(settings_.maxBodyBytes);
  s.set_payload_max_length(std::max(maxBody, kMaxPlanImageBytes));
  s.set_pre_routing_handler([maxBody](const httplib::Request &req, httplib::Response &res) {
    const std::size_t limit = req.path == "/api/plan/image" ? kMaxPlanImageBytes : maxBody;
    const std::string length = req.get_header_value("Content-Length");
    if (!length.empty() &&
        (length.size() > 15 || length.find_first_not_of("0123456789") != std::string::npos ||
         std::stoull(length) > limit)) {
      Error(res, 413, "the body is larger than " + std::to_string(limit) + " bytes");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: with Nagle on, a small
  // answer on a kept-alive connection waits for the client's delayed ACK
  // (40 ms on Linux) before its body leaves.
  s.set_tcp_nodelay(true);
  s.set_read_timeout(10, 0);
  s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.body.empty())
      Error(res, res.status, res.status == 413 ? "the body is too large" : "no such resource");
  });
  s.set_exception_handler(
      [](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "?";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception &e) {
          what = e.what();
        } catch (...) {
        }
        LogError("http: " + req.method + " " + req.path + ": " + what);
        Error(res, 500, "internal error");
      });
  for (const RouteEntry &route : Table()) {
    Handler h = handlers_->For(route.method, route.path);
    const bool large = route.path == std::string("/api/plan/image");
    auto wrapped = [this, route, h, large, maxBody](const httplib::Request &req,
                                                    httplib::Response &res) {
      // A chunked body has no Content-Length to refuse it by up front.
      if (!large && req.body.size() > maxBody)
        return Error(res, 413, "the body is larger than " + std::to_string(maxBody) + " bytes");
      handlers_->Authorized(route, h, req, res);
    };
    const std::string m = route.method;
    if (m == "GET")
      s.Get(route.pattern, wrapped);
    else if (m == "POST")
      s.Post(route.pattern, wrapped);
    else if (m == "PUT")
      s.Put(route.pattern, wrapped);
    else if (m == "DELETE")
      s.Delete(route.pattern, wrapped);
  }
  if (!settings_.staticDir.empty()) {
    // The page's files answer without credentials: the login form is one of them.
    if (!s.set_mount_point("/", settings_.staticDir))
      throw std::runtime_error("http: static_dir " + settings_.staticDir + " is not a directory");
    // Module scripts are refused under any type but JavaScript's.
    s.set_file_extension_and_mimetype_mapping("js", "text/javascript; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("mjs", "text/javascript; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("css", "text/css; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("html", "text/html; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("svg", "image/svg+xml");
    s.set_file_request_handler([](const httplib::Request &req, httplib::Response &res) {
      // Chunk names carry a hash of their content; everything else is
      // checked on each load so a new release shows at once.
      const bool hashed = req.path.rfind("/chunk-", 0) == 0;
      res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
      res.set_header("X-Content-Type-Options", "nosniff");
    });
  }
}

HttpApi::~HttpApi() { Stop(); }

void HttpApi::Bind() {
  port_ = settings_.port == 0
              ? server_->bind_to_any_port(settings_.host)
              : (server_->bind_to_port(settings_.host, settings_.port) ? settings_.port : -1);
  if (port_ < 0)
    throw std::runtime_error("http: cannot listen on " + settings_.host + ":" +
                             std::to_string(settings_.port));
}

void HttpApi::Run() { server_->listen_after_bind(); }

void HttpApi::Stop() {
  stopping_ = true;
  hub_.Stop();
  if (server_) server_->stop();
}

std::vector<RouteInfo> HttpApi::Routes() {
  std::vector<RouteInfo> out;
  for (const RouteEntry &r : Table())
    out.push_back({r.method, r.path, r.least});
  return out;
}

} // namespace zqsite
