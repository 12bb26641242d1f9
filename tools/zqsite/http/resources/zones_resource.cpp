// Zones: the board's counts, an admin's name and capacity, who is in one.
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/site.h"

#include <httplib.h>

namespace zqsite {

namespace {

void ListZones(ApiContext &api, const httplib::Request &, httplib::Response &res,
               const Principal &) {
  Send(res, api.site.Zones());
}

void EditZone(ApiContext &api, const httplib::Request &req, httplib::Response &res,
              const Principal &who) {
  Json body;
  std::string name;
  if (!Body(req, res, {"name", "capacity"}, body) || !StringField(body, "name", name, res, 200))
    return;
  // Both changes are optionals so that EditZone can tell a field that was not sent from one that
  // was. A body of {"capacity": 50} leaves newName unset, while {"name": ""} is refused.
  std::optional<std::string> newName;
  if (body.contains("name")) {
    if (name.empty()) return Error(res, 400, "'name' is empty");
    newName = name;
  }
  std::optional<int> capacity;
  if (const auto c = body.find("capacity"); c != body.end()) {
    // Null is passed on as 0, the value for no capacity; a 0 sent as a number is refused, so there
    // is one way to say it.
    if (c->is_null())
      capacity = 0;
    else if (c->is_number_integer() && c->get<std::int64_t>() > 0 &&
             c->get<std::int64_t>() <= 1000000)
      capacity = c->get<int>();
    else
      return Error(res, 400, "'capacity' is a whole number from 1 to 1000000, or null");
  }
  const auto zone = api.site.EditZone(req.matches[1], newName, capacity, who.user);
  // The zone is looked up last, so a bad body gets its 400 even when the zone does not exist.
  if (!zone) return Error(res, 404, "no zone '" + std::string(req.matches[1]) + "'");
  Send(res, *zone);
}

void ZoneTags(ApiContext &api, const httplib::Request &req, httplib::Response &res,
              const Principal &) {
  const auto tags = api.site.ZoneTags(req.matches[1]);
  if (!tags) return Error(res, 404, "no zone '" + std::string(req.matches[1]) + "'");
  Send(res, *tags);
}

} // namespace

const std::vector<RouteEntry> &ZoneRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/zones", "/api/zones", Role::Viewer, ListZones},
      {"PUT", R"(/api/zones/([^/]+))", "/api/zones/{id}", Role::Admin, EditZone},
      {"GET", R"(/api/zones/([^/]+)/tags)", "/api/zones/{id}/tags", Role::Viewer, ZoneTags},
  };
  return routes;
}

} // namespace zqsite
