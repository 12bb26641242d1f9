// A route: method, path, the least role that may call it, and its handler.
// Each resource under resources/ keeps its own routes; HttpApi registers
// them all and the OpenAPI document is checked against the same list.
#pragma once

#include "http/auth.h"
#include "site_config.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace zqsite {

class Site;
class EventHub;

// What a handler may reach: the pipeline and storage through Site, the users,
// the live events, and the server's own state.
struct ApiContext {
  Site &site;
  Auth &auth;
  EventHub &hub;
  const HttpSettings &settings;
  std::atomic<std::size_t> &sseClients;
  const std::atomic<bool> &stopping;
};

using RouteHandler = void (*)(ApiContext &api, const httplib::Request &req, httplib::Response &res,
                              const Principal &who);

struct RouteEntry {
  const char *method;
  const char *pattern;       // httplib's regular expression
  const char *path;          // OpenAPI's form: /api/zones/{id}/tags
  std::optional<Role> least; // nullopt: answers without credentials
  RouteHandler handle;
  const char *body = "application/json"; // what a change must send, as a prefix
};

} // namespace zqsite
