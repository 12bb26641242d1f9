// The HTTP side: JSON API under /api, live events (SSE), /metrics,
// /healthz, and static files at / for the page. Every route is in one
// table with its role, and the OpenAPI document is checked against it.
#pragma once

#include "http/auth.h"
#include "site_config.h"
#include "state/event_hub.h"
#include "state/site.h"

#include <atomic>
#include <functional>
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
  class Handlers;
  HttpSettings settings_;
  Site &site_;
  Auth &auth_;
  EventHub &hub_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Handlers> handlers_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

} // namespace zqsite
