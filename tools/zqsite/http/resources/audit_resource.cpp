// The audit trail: who changed what, newest first, in pages.
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/site.h"
#include "time_text.h"

#include <httplib.h>

#include <limits>

namespace zqsite {

namespace {

constexpr std::size_t kAuditPage = 500;

void ListAudit(ApiContext &api, const httplib::Request &req, httplib::Response &res,
               const Principal &) {
  // The page size is fixed, so ?before= is the one way to reach older entries; without it the
  // bound is above every valid ID.
  std::int64_t before = std::numeric_limits<std::int64_t>::max();
  if (req.has_param("before")) {
    const auto id = ParseId(req.get_param_value("before"));
    if (!id) return Error(res, 400, "'before' is not an audit entry ID");
    before = *id;
  }
  Json out = Json::array();
  for (auto &row : api.site.Store().Audit(before, kAuditPage)) {
    // The API shows the time as text under ts in place of the stored milliseconds. ts_ms has to be
    // read before it is erased, and the row is moved out last.
    row["ts"] = IsoMillis(row["ts_ms"].get<std::int64_t>());
    row.erase("ts_ms");
    out.push_back(std::move(row));
  }
  Send(res, out);
}

} // namespace

const std::vector<RouteEntry> &AuditRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/audit", "/api/audit", Role::Admin, ListAudit},
  };
  return routes;
}

} // namespace zqsite
