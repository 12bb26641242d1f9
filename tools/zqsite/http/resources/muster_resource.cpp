// The muster: start, follow, end, and the reports of past ones.
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/site.h"

#include <httplib.h>

namespace zqsite {

namespace {

void Status(ApiContext &api, const httplib::Request &, httplib::Response &res, const Principal &) {
  Send(res, api.site.MusterStatus());
}

void Start(ApiContext &api, const httplib::Request &, httplib::Response &res,
           const Principal &who) {
  // The test and the start are one call on the site, whose result decides between 409 and 201;
  // there is no separate look at the status first that a second request could slip behind.
  if (!api.site.StartMuster(who.user)) return Error(res, 409, "a muster is running already");
  Send(res, api.site.MusterStatus(), 201);
}

void End(ApiContext &api, const httplib::Request &, httplib::Response &res, const Principal &who) {
  // The final report comes straight from the call that ends the muster, in the same shape that the
  // report.json route gives for a stored one.
  const auto report = api.site.EndMuster(who.user);
  if (!report) return Error(res, 409, "no muster is running");
  Send(res, Muster::ReportJson(*report));
}

// Finds the muster named in the path for both report formats. An empty result means the 404 has
// already been written, so the callers do nothing more in that case.
std::optional<MusterRow> Stored(ApiContext &api, const httplib::Request &req,
                                httplib::Response &res) {
  const std::string idText = req.matches[1];
  std::optional<MusterRow> row;
  // Text that is no ID skips the lookup and leaves row empty, so "abc" and an unknown number end
  // in the same 404.
  if (const auto id = ParseId(idText)) row = api.site.Store().Muster(*id);
  if (!row) Error(res, 404, "no muster '" + idText + "'");
  return row;
}

void ReportJson(ApiContext &api, const httplib::Request &req, httplib::Response &res,
                const Principal &) {
  if (const auto row = Stored(api, req, res)) Send(res, Muster::ReportJson(*row));
}

void ReportCsv(ApiContext &api, const httplib::Request &req, httplib::Response &res,
               const Principal &) {
  if (const auto row = Stored(api, req, res))
    res.set_content(Muster::ReportCsv(*row), "text/csv; charset=utf-8");
}

} // namespace

const std::vector<RouteEntry> &MusterRoutes() {
  // The muster in progress is under /api/muster, past ones under /api/musters with their ID. The
  // first group of the pattern is the ID that Stored reads, and the escaped dot matches just a
  // dot.
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/muster", "/api/muster", Role::Viewer, Status},
      {"POST", "/api/muster", "/api/muster", Role::Operator, Start},
      {"POST", "/api/muster/end", "/api/muster/end", Role::Operator, End},
      {"GET", R"(/api/musters/([^/]+)/report\.json)", "/api/musters/{id}/report.json", Role::Viewer,
       ReportJson},
      {"GET", R"(/api/musters/([^/]+)/report\.csv)", "/api/musters/{id}/report.csv", Role::Viewer,
       ReportCsv},
  };
  return routes;
}

} // namespace zqsite
