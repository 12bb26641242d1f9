// Alarms: the open ones live, the history in pages, acknowledging.
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/site.h"

#include <httplib.h>

#include <limits>

namespace zqsite {

namespace {

void ListAlarms(ApiContext &api, const httplib::Request &req, httplib::Response &res,
                const Principal &) {
  std::optional<AlarmState> state;
  if (req.has_param("state")) {
    state = ParseAlarmState(req.get_param_value("state"));
    if (!state) return Error(res, 400, "'state' is not one of active, acknowledged, cleared");
  }
  // History pages back from ?before= (an alarm ID), newest first.
  if (state == AlarmState::Cleared || state == AlarmState::Acknowledged) {
    std::size_t limit = 0;
    if (!LimitParam(req, res, limit)) return;
    // Without ?before= the bound lies above any ID that ParseId can return, so the first page
    // starts at the newest alarm.
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    if (req.has_param("before")) {
      const auto id = ParseId(req.get_param_value("before"));
      if (!id) return Error(res, 400, "'before' is not an alarm ID");
      before = *id;
    }
    Json out = Json::array();
    for (const AlarmRow &a : api.site.Store().Alarms(*state, before, limit))
      out.push_back(a.Json());
    return Send(res, out);
  }
  // Reached with no state or with "active". The optional is passed on as it is, and ?limit= and
  // ?before= are not looked at.
  Send(res, api.site.OpenAlarms(state));
}

void Acknowledge(ApiContext &api, const httplib::Request &req, httplib::Response &res,
                 const Principal &who) {
  Json body;
  std::string comment;
  // Body must run first, since StringField reads what it parsed. Whichever fails has already
  // answered 400. With no body or no comment field, comment stays empty; the limit of 2000 counts
  // bytes, not characters.
  if (!Body(req, res, {"comment"}, body) || !StringField(body, "comment", comment, res, 2000))
    return;
  const std::string idText = req.matches[1];
  const auto id = ParseId(idText);
  // The route's pattern lets any text without a slash through, so "abc" arrives here. It gets 404,
  // as an unknown number does, because the ID is part of the path.
  if (!id) return Error(res, 404, "no alarm '" + idText + "'");
  // Success is a bare 204 with no body; a repeated acknowledgement is a 409, so a client can tell
  // it from an alarm that is not open.
  switch (api.site.Acknowledge(*id, who.user, comment)) {
  case AckResult::Done: res.status = 204; return;
  case AckResult::NotFound: return Error(res, 404, "no open alarm " + idText);
  case AckResult::NotActive: return Error(res, 409, "alarm " + idText + " is acknowledged already");
  }
}

} // namespace

const std::vector<RouteEntry> &AlarmRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/alarms", "/api/alarms", Role::Viewer, ListAlarms},
      {"POST", R"(/api/alarms/([^/]+)/ack)", "/api/alarms/{id}/ack", Role::Operator, Acknowledge},
  };
  return routes;
}

} // namespace zqsite
