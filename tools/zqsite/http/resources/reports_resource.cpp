// Reports for spreadsheets: visits as CSV, streamed from storage.
#include "http/resources/resources.h"

#include "csv_text.h"
#include "http/reply.h"
#include "state/site.h"
#include "time_text.h"

#include <httplib.h>

#include <limits>

namespace zqsite {

namespace {

// Checks every parameter before the response is set up: once the body has begun, a fault could no
// longer be answered with a 400 or 404.
void VisitsCsv(ApiContext &api, const httplib::Request &req, httplib::Response &res,
               const Principal &) {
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
    if (!api.site.ZoneExists(q.zone)) return Error(res, 404, "no zone '" + q.zone + "'");
  }
  res.set_header("Content-Disposition", "attachment; filename=\"visits.csv\"");
  // The provider runs after this handler has returned, so it holds its own copy of the query and a
  // pointer to the site, never a reference to a local.
  Site *site = &api.site;
  res.set_chunked_content_provider(
      "text/csv; charset=utf-8", [site, q](std::size_t, httplib::DataSink &sink) {
        std::string out = "uid,label,zone,entered,left\r\n";
        bool open = true;
        site->Store().Visits(q, [&](const Visit &v) {
          out += CsvRow({v.uid, site->LabelOf(v.uid, v.enteredMs), v.zone, IsoMillis(v.enteredMs),
                         v.leftMs ? IsoMillis(*v.leftMs) : ""});
          // Rows gather until they pass 64 KiB, which saves a write per visit and keeps memory
          // bounded. After a failed write the callback returns false and the remainder below is
          // not sent.
          if (out.size() > 65536) {
            open = sink.write(out.data(), out.size());
            out.clear();
          }
          return open;
        });
        // Sends the rows left in the buffer, or the heading alone when no visit matched.
        if (open && !out.empty()) sink.write(out.data(), out.size());
        sink.done();
        return true;
      });
}

} // namespace

const std::vector<RouteEntry> &ReportRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/reports/visits.csv", "/api/reports/visits.csv", Role::Viewer, VisitsCsv},
  };
  return routes;
}

} // namespace zqsite
