// Signing in and out for the page: a session cookie and its CSRF token.
#include "http/resources/resources.h"

#include "http/reply.h"

#include <httplib.h>

namespace zqsite {

namespace {

void Login(ApiContext &api, const httplib::Request &req, httplib::Response &res,
           const Principal &) {
  Json body;
  std::string user, password;
  // Body and StringField get the response because they answer a fault themselves, so a false
  // result only needs a return. The order matters: fields are read only from a body that passed.
  if (!Body(req, res, {"user", "password"}, body) || !StringField(body, "user", user, res, 64) ||
      !StringField(body, "password", password, res, 1024))
    return;
  const auto ticket = api.auth.Login(user, password);
  if (!ticket) return Error(res, 401, "wrong user or password");
  // HttpOnly hides the token from the page's scripts, which is why the CSRF token travels
  // separately in the JSON reply.
  std::string cookie =
      std::string(Auth::kCookie) + "=" + ticket->token + "; Path=/; HttpOnly; SameSite=Strict";
  // Added only when the server has a certificate: browsers refuse a Secure cookie set over plain
  // HTTP.
  if (!api.settings.certFile.empty()) cookie += "; Secure";
  res.set_header("Set-Cookie", cookie);
  Send(res, {{"user", user}, {"csrf", ticket->csrf}});
}

void Logout(ApiContext &api, const httplib::Request &req, httplib::Response &res,
            const Principal &) {
  api.auth.Logout(req.get_header_value("Cookie"));
  // Max-Age=0 makes the browser drop the cookie; name and path must match those set at login.
  res.set_header("Set-Cookie",
                 std::string(Auth::kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  res.status = 204;
}

void Session(ApiContext &, const httplib::Request &, httplib::Response &res, const Principal &who) {
  // A caller who did not come by session cookie gets null here.
  Send(res, {{"user", who.user},
             {"role", RoleName(who.role)},
             {"csrf", who.bySession ? Json(who.csrf) : Json(nullptr)}});
}

} // namespace

const std::vector<RouteEntry> &SessionRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"POST", "/api/login", "/api/login", std::nullopt, Login},
      {"POST", "/api/logout", "/api/logout", Role::Viewer, Logout},
      {"GET", "/api/session", "/api/session", Role::Viewer, Session},
  };
  return routes;
}

} // namespace zqsite
