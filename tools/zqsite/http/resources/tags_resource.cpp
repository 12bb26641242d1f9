// The tag registry: who or what holds each UID, and where a tag has been.
#include "http/resources/resources.h"

#include "csv_text.h"
#include "http/reply.h"
#include "state/site.h"
#include "time_text.h"

#include <httplib.h>
#include <zqtool/utf8_text.h>

namespace zqsite {

namespace {

constexpr std::int64_t kDefaultVisitSpanMs = 30 * kMsPerDay;
// Caps the JSON list of a tag's visits, which is built whole in memory, unlike the streamed CSV
// report.
constexpr std::size_t kMaxVisits = 100000;
constexpr std::size_t kMaxImportRows = 100000;

// A tag registry in CSV: uid,label,group[,from]; a first line starting with
// "uid" is a heading. Returns the complaint naming the line, or empty.
std::string ReadRegistryCsv(const std::string &text, std::vector<RegistryRow> &rows) {
  // A spreadsheet on a Chinese Windows saves CSV as GBK unless told
  // otherwise; its labels would be stored as bytes no page can show.
  if (const auto fault = zqtool::FindNonUtf8(text))
    return "line " + std::to_string(fault->line) + ": " + fault->Text() +
           "; save the file as UTF-8 (in Excel: CSV UTF-8)";
  std::vector<CsvLine> lines;
  int bad = 0;
  if (!ParseCsv(text, lines, bad)) return "line " + std::to_string(bad) + ": a quote is not closed";
  // Only an exact lower-case "uid" counts as a heading; "UID" would be read as a row and refused
  // as not hex.
  if (!lines.empty() && !lines[0].fields.empty() && lines[0].fields[0] == "uid")
    lines.erase(lines.begin());
  // Tested after the heading is gone, so a file with nothing but a heading is refused too.
  if (lines.empty()) return "no rows";
  if (lines.size() > kMaxImportRows) return "more than " + std::to_string(kMaxImportRows) + " rows";
  for (const CsvLine &l : lines) {
    // Uses the line number kept by the parser, not the index in the list, which shifts when the
    // heading is erased.
    const std::string at = "line " + std::to_string(l.line) + ": ";
    if (l.fields.size() < 3 || l.fields.size() > 4)
      return at + "needs uid,label,group and an optional from";
    // The 0 is validFromMs: without a fourth field, or with an empty one, the row holds from the
    // epoch on.
    RegistryRow row{NormalUid(l.fields[0]), 0, l.fields[1], l.fields[2]};
    if (row.uid.empty()) return at + "'" + l.fields[0].substr(0, 40) + "' is not a hex UID";
    // These are bytes, not characters: a common Chinese character takes three in UTF-8, so a label
    // holds up to 66 of them.
    if (row.label.size() > 200 || row.group.size() > 64)
      return at + "a label is up to 200 bytes, a group up to 64";
    if (l.fields.size() == 4 && !l.fields[3].empty()) {
      const auto t = ParseTime(l.fields[3]);
      if (!t) return at + "'" + l.fields[3].substr(0, 40) + "' is not a time such as 2026-12-17";
      row.validFromMs = *t;
    }
    // Rows are added as they pass, so after a complaint the list holds those before the bad line
    // and the caller must not use it.
    rows.push_back(std::move(row));
  }
  return {};
}

void ListTags(ApiContext &api, const httplib::Request &req, httplib::Response &res,
              const Principal &) {
  std::size_t limit = 0;
  if (!LimitParam(req, res, limit)) return;
  const std::string q = req.get_param_value("q");
  if (q.size() > 200) return Error(res, 400, "'q' is longer than 200 bytes");
  Send(res, api.site.TagList(q, limit, NormalUid(req.get_param_value("cursor"))));
}

void ImportTags(ApiContext &api, const httplib::Request &req, httplib::Response &res,
                const Principal &who) {
  std::vector<RegistryRow> rows;
  // The whole file is read before the site sees a row, so one bad line refuses the import and
  // nothing of it is stored.
  if (const std::string why = ReadRegistryCsv(req.body, rows); !why.empty())
    return Error(res, 400, why);
  api.site.ImportTags(rows, who.user);
  Send(res, {{"imported", rows.size()}});
}

void GetTag(ApiContext &api, const httplib::Request &req, httplib::Response &res,
            const Principal &) {
  const std::string uid = NormalUid(req.matches[1]);
  // A UID that is not hex cannot be in the registry, so it gets the same 404 as an unknown one;
  // PutTag answers 400 instead.
  const auto tag = uid.empty() ? std::nullopt : api.site.Tag(uid);
  if (!tag) return Error(res, 404, "no tag '" + std::string(req.matches[1]) + "'");
  Send(res, *tag);
}

void PutTag(ApiContext &api, const httplib::Request &req, httplib::Response &res,
            const Principal &who) {
  const std::string uid = NormalUid(req.matches[1]);
  if (uid.empty()) return Error(res, 400, "'" + std::string(req.matches[1]) + "' is not a hex UID");
  Json body;
  RegistryRow row{uid, 0, "", ""};
  std::string from;
  if (!Body(req, res, {"label", "group", "from"}, body) ||
      !StringField(body, "label", row.label, res, 200) ||
      !StringField(body, "group", row.group, res, 64) || !StringField(body, "from", from, res, 40))
    return;
  // Without a "from" the entry keeps validFromMs at 0, as in an import.
  if (!from.empty()) {
    const auto t = ParseTime(from);
    if (!t) return Error(res, 400, "'from' is not a time such as 2026-12-17");
    row.validFromMs = *t;
  }
  api.site.PutTag(row, who.user);
  // Read back from the site, so the reply has the same form as GetTag's.
  Send(res, *api.site.Tag(uid));
}

void TagVisits(ApiContext &api, const httplib::Request &req, httplib::Response &res,
               const Principal &) {
  VisitQuery q;
  q.uid = NormalUid(req.matches[1]);
  if (q.uid.empty()) return Error(res, 404, "no tag '" + std::string(req.matches[1]) + "'");
  // The default span ends one millisecond past now and starts 30 days before that. Both ends are
  // set before the parameters are read, so a "to" on its own does not move the start.
  q.toMs = api.site.Now() + 1;
  q.fromMs = q.toMs - kDefaultVisitSpanMs;
  if (!TimeParam(req, res, "from", q.fromMs) || !TimeParam(req, res, "to", q.toMs)) return;
  q.limit = kMaxVisits;
  Json out = Json::array();
  api.site.Store().Visits(q, [&](const Visit &v) {
    // "left" is null for a visit with no end recorded; the CSV report leaves that field empty.
    out.push_back({{"zone", v.zone},
                   {"entered", IsoMillis(v.enteredMs)},
                   {"left", v.leftMs ? Json(IsoMillis(*v.leftMs)) : Json(nullptr)}});
    return true;
  });
  Send(res, out);
}

} // namespace

const std::vector<RouteEntry> &TagRoutes() {
  // Each [^/]+ takes a single path level, so "/api/tags/04A1/visits" does not match the pattern
  // for one tag. The import names "text/csv" to replace the JSON body type that a route expects by
  // default.
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/tags", "/api/tags", Role::Viewer, ListTags},
      {"POST", "/api/tags/import", "/api/tags/import", Role::Admin, ImportTags, "text/csv"},
      {"GET", R"(/api/tags/([^/]+))", "/api/tags/{uid}", Role::Viewer, GetTag},
      {"PUT", R"(/api/tags/([^/]+))", "/api/tags/{uid}", Role::Admin, PutTag},
      {"GET", R"(/api/tags/([^/]+)/visits)", "/api/tags/{uid}/visits", Role::Viewer, TagVisits},
  };
  return routes;
}

} // namespace zqsite
