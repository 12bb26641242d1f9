// The floor plan: its shapes and its image.
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/site.h"
#include "state/site_plan.h"

#include <httplib.h>

namespace zqsite {

namespace {

void GetPlan(ApiContext &api, const httplib::Request &, httplib::Response &res, const Principal &) {
  Send(res, api.site.Plan());
}

void PutPlan(ApiContext &api, const httplib::Request &req, httplib::Response &res,
             const Principal &who) {
  // Parsed here rather than with Body, which takes an empty body as an empty object: a PUT without
  // a body fails to parse and gets 400 instead of reaching ReadPlan.
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return Error(res, 400, "the body is not a JSON object");
  PlanRow plan;
  // ReadPlan returns the complaint, or an empty string when the plan is good. It asks about zones
  // through the callback, and the site is changed only after it has passed.
  if (const std::string why = ReadPlan(
          body, [&](const std::string &z) { return api.site.ZoneExists(z); }, plan);
      !why.empty())
    return Error(res, 400, why);
  api.site.PutPlan(plan, who.user);
  Send(res, api.site.Plan());
}

void GetImage(ApiContext &api, const httplib::Request &, httplib::Response &res,
              const Principal &) {
  const auto image = api.site.Store().PlanImage();
  if (!image) return Error(res, 404, "no floor plan image");
  // An SVG may hold script: the browser runs none of it, nor may it be
  // read as anything but what it was stored as.
  res.set_header("Content-Security-Policy",
                 "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-cache");
  res.set_content(image->bytes, image->contentType);
}

void PutImage(ApiContext &api, const httplib::Request &req, httplib::Response &res,
              const Principal &who) {
  // The type that PlanImageType returns is stored with the bytes, not the header as sent, and
  // GetImage later answers with it as the Content-Type.
  const std::string type = PlanImageType(req.get_header_value("Content-Type"));
  if (type.empty())
    return Error(res, 400, "the image must be image/png, image/jpeg, image/webp or image/svg+xml");
  // An empty body has to be caught here, since the Content-Type check made before the handler
  // skips requests without a body.
  if (req.body.empty()) return Error(res, 400, "the body holds no image");
  api.site.PutPlanImage({type, req.body}, who.user);
  Send(res, api.site.Plan());
}

} // namespace

// The last entry's "image/" is the prefix that the request's Content-Type must start with. It lets
// image/bmp through to PutImage, where PlanImageType settles which formats are taken.
const std::vector<RouteEntry> &PlanRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/plan", "/api/plan", Role::Viewer, GetPlan},
      {"PUT", "/api/plan", "/api/plan", Role::Admin, PutPlan},
      {"GET", "/api/plan/image", "/api/plan/image", Role::Viewer, GetImage},
      {"PUT", "/api/plan/image", "/api/plan/image", Role::Admin, PutImage, "image/"},
  };
  return routes;
}

} // namespace zqsite
