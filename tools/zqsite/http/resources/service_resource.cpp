// The service itself: is it up and which role it has, its API document,
// its counters for Prometheus.
#include "http/resources/resources.h"

#include "http/http_api.h"
#include "http/reply.h"
#include "state/site.h"

#include <httplib.h>

namespace zqsite {

namespace {

void Health(ApiContext &api, const httplib::Request &, httplib::Response &res, const Principal &) {
  // A standby reports "ok" as well; a probe that must find the active one has to look at the role.
  // The route asks for no credentials.
  Send(res, {{"status", "ok"}, {"role", api.site.Active() ? "active" : "standby"}});
}

void OpenApi(ApiContext &, const httplib::Request &, httplib::Response &res, const Principal &) {
  res.set_content(HttpApi::OpenApiText(), "application/json; charset=utf-8");
}

void Metrics(ApiContext &api, const httplib::Request &, httplib::Response &res, const Principal &) {
  // The count of live event clients belongs to the server and not to the site, so it is passed in
  // to appear among the site's counters. Version 0.0.4 is that of Prometheus' text format.
  res.set_content(api.site.MetricsText(api.sseClients), "text/plain; version=0.0.4; charset=utf-8");
}

} // namespace

const std::vector<RouteEntry> &ServiceRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/healthz", "/healthz", std::nullopt, Health},
      {"GET", "/api/openapi.json", "/api/openapi.json", Role::Viewer, OpenApi},
      {"GET", "/metrics", "/metrics", Role::Viewer, Metrics},
  };
  return routes;
}

} // namespace zqsite
