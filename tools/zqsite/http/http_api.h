// The HTTP side: JSON API under /api, live events (SSE), /metrics,
// /healthz, and static files at / for the page. The server checks who is
// asking and whether they may; each resource (resources/) does the rest.
// Every route has its role, and the OpenAPI document is checked against
// the routes.
#pragma once

#include "http/auth.h"
#include "http/route.h"
#include "site_config.h"
#include "state/event_hub.h"
#include "state/site.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace zqsite {

struct RouteInfo {
  std::string method;
  std::string path;          // as the OpenAPI document writes it: /api/zones/{id}/tags
  std::optional<Role> least; // nullopt: answers without credentials
};

// Where the page's files are when the configuration names no static_dir:
// beside an installed zqsite (../share/zqsite/web), else the build tree's
// bundle for a zqsite run from where it was built; empty when neither has
// an index.html.
std::string DefaultStaticDir();

class HttpApi {
public:
  HttpApi(const HttpSettings &settings, Site &site, Auth &auth, EventHub &hub);
  ~HttpApi();
  HttpApi(const HttpApi &) = delete;
  HttpApi &operator=(const HttpApi &) = delete;

  // Binds the listening socket; throws std::runtime_error with the reason.
  void Bind();
  int Port() const { return port_; }
  void Run(); // until Stop
  void Stop();

  static std::vector<RouteInfo> Routes();
  static const char *OpenApiText();

private:
  // Credentials, role, CSRF and the standby's refusal of changes, then the
  // route's handler.
  void Authorized(const RouteEntry &route, const httplib::Request &req, httplib::Response &res);

  HttpSettings settings_;
  Site &site_;
  Auth &auth_;
  EventHub &hub_;
  std::atomic<std::size_t> sseClients_{0};
  std::atomic<bool> stopping_{false};
  ApiContext context_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

} // namespace zqsite
