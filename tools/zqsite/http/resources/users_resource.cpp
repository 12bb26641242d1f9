// Users an admin keeps on the page (those in the configuration file stay
// as the file says).
#include "http/resources/resources.h"

#include "http/reply.h"
#include "state/site.h"

#include <httplib.h>

namespace zqsite {

namespace {

void ListUsers(ApiContext &api, const httplib::Request &, httplib::Response &res,
               const Principal &) {
  Send(res, api.auth.Users());
}

// Creates a user or changes one. All checks come before SetUser, so a refused request leaves the
// users as they were.
void PutUser(ApiContext &api, const httplib::Request &req, httplib::Response &res,
             const Principal &who) {
  Json body;
  std::string roleText, password;
  if (!Body(req, res, {"role", "password"}, body) ||
      !StringField(body, "role", roleText, res, 16) ||
      !StringField(body, "password", password, res, 1024))
    return;
  const std::string name = req.matches[1];
  Role role{};
  if (!ParseRole(roleText, role))
    return Error(res, 400, "'role' is not one of viewer, operator, admin");
  // The route's pattern lets through anything but a slash, so length and alphabet are checked
  // here, before the name reaches the user list or the audit.
  if (name.empty() || name.size() > 64 ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
          std::string::npos)
    return Error(res, 400, "a user name is letters, digits, _ and -");
  // A known user may be sent without a password, for instance to change only the role; the audit
  // entry then has password_changed as false.
  if (!api.auth.Known(name) && password.size() < 8)
    return Error(res, 400, "a new user needs a 'password' of 8 or more bytes");
  UserRow row;
  // SetUser also fills the row, which is handed to Audit together with the entry. It returns false
  // for a name the configuration file owns.
  if (!api.auth.SetUser(name, role, password, row))
    return Error(res, 409, "'" + name + "' is set in the configuration file");
  api.site.Audit({api.site.Now(),
                  who.user,
                  "user.put",
                  {{"name", name}, {"role", roleText}, {"password_changed", !password.empty()}}},
                 {row});
  res.status = 204;
}

void RemoveUser(ApiContext &api, const httplib::Request &req, httplib::Response &res,
                const Principal &who) {
  const std::string name = req.matches[1];
  // Asked first because RemoveUser only says no: this separates an unknown name (404) from one
  // held by the configuration file (409).
  if (!api.auth.Known(name)) return Error(res, 404, "no user '" + name + "'");
  if (!api.auth.RemoveUser(name))
    return Error(res, 409, "'" + name + "' is set in the configuration file");
  // Here the row is built by hand from the name alone, with its last field true; PutUser passes on
  // the one SetUser filled.
  api.site.Audit({api.site.Now(), who.user, "user.removed", {{"name", name}}},
                 {{name, "", "", true}});
  res.status = 204;
}

} // namespace

const std::vector<RouteEntry> &UserRoutes() {
  static const std::vector<RouteEntry> routes = {
      {"GET", "/api/users", "/api/users", Role::Admin, ListUsers},
      {"PUT", R"(/api/users/([^/]+))", "/api/users/{name}", Role::Admin, PutUser},
      {"DELETE", R"(/api/users/([^/]+))", "/api/users/{name}", Role::Admin, RemoveUser},
  };
  return routes;
}

} // namespace zqsite
