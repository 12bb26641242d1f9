// One file per resource of the API, each with its routes: zones, plan,
// tags, alarms, muster, readers, events, reports, users, audit, and the
// service's own (health, session, OpenAPI, metrics).
#pragma once

#include "http/route.h"

#include <vector>

namespace zqsite {

const std::vector<RouteEntry> &ServiceRoutes();
const std::vector<RouteEntry> &SessionRoutes();
const std::vector<RouteEntry> &ZoneRoutes();
const std::vector<RouteEntry> &PlanRoutes();
const std::vector<RouteEntry> &TagRoutes();
const std::vector<RouteEntry> &AlarmRoutes();
const std::vector<RouteEntry> &MusterRoutes();
const std::vector<RouteEntry> &ReaderRoutes();
const std::vector<RouteEntry> &EventRoutes();
const std::vector<RouteEntry> &ReportRoutes();
const std::vector<RouteEntry> &UserRoutes();
const std::vector<RouteEntry> &AuditRoutes();

} // namespace zqsite
