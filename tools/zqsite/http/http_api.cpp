#include "http/http_api.h"

#include "http/reply.h"
#include "http/resources/resources.h"
#include "site_log.h"
#include "state/site_plan.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace zqsite {

namespace {

// Every resource's routes, registered from here and compared with the
// OpenAPI document by a test.
std::vector<RouteEntry> Table() {
  std::vector<RouteEntry> table;
  for (const auto *routes : {&ServiceRoutes(), &SessionRoutes(), &ZoneRoutes(), &PlanRoutes(),
                             &TagRoutes(), &AlarmRoutes(), &MusterRoutes(), &ReaderRoutes(),
                             &EventRoutes(), &ReportRoutes(), &UserRoutes(), &AuditRoutes()})
    table.insert(table.end(), routes->begin(), routes->end());
  return table;
}

} // namespace

void HttpApi::Authorized(const RouteEntry &route, const httplib::Request &req,
                         httplib::Response &res) {
  Principal who;
  if (route.least) {
    std::optional<Principal> p;
    if (req.has_header("Authorization"))
      p = auth_.Basic(req.get_header_value("Authorization"));
    else if (req.has_header("Cookie"))
      p = auth_.Session(req.get_header_value("Cookie"));
    if (!p) {
      // The challenge is for scripts and for a person opening an API URL:
      // the page's own fetch() calls would make the browser ask for a
      // password in a dialog of its own instead of the page's login form.
      const std::string mode = req.get_header_value("Sec-Fetch-Mode");
      if (mode.empty() || mode == "navigate")
        res.set_header("WWW-Authenticate", "Basic realm=\"zqsite\", charset=\"UTF-8\"");
      Error(res, 401, "credentials missing or wrong");
      return;
    }
    who = *p;
    if (static_cast<int>(who.role) < static_cast<int>(*route.least)) {
      Error(res, 403, std::string("needs the ") + RoleName(*route.least) + " role");
      return;
    }
  }
  const std::string method = route.method;
  if (method != "GET") {
    // A page elsewhere cannot send JSON here without asking first (and we
    // answer no such question), nor read the session's CSRF token.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      const std::string host = req.get_header_value("Host");
      if (origin != "http://" + host && origin != "https://" + host) {
        Error(res, 403, "request from another origin", "csrf");
        return;
      }
    }
    if (who.bySession && req.get_header_value("X-CSRF-Token") != who.csrf) {
      Error(res, 403, "missing or wrong X-CSRF-Token", "csrf");
      return;
    }
    // Only the active instance writes: two writers would each hold a
    // picture of the site the other does not see. Signing in and out only
    // touch sessions, which any instance may keep.
    const std::string pattern = route.pattern;
    if (!site_.Active() && pattern != "/api/login" && pattern != "/api/logout") {
      Error(res, 503, "this instance is the standby; use the active one", "standby");
      return;
    }
    if (!req.body.empty() && req.get_header_value("Content-Type").rfind(route.body, 0) != 0) {
      Error(res, 400,
            std::string("the body must be ") + route.body +
                (std::string(route.body).back() == '/' ? "..." : ""));
      return;
    }
  }
  route.handle(context_, req, res, who);
}

HttpApi::HttpApi(const HttpSettings &settings, Site &site, Auth &auth, EventHub &hub)
    : settings_(settings), site_(site), auth_(auth),
      hub_(hub), context_{site_, auth_, hub_, settings_, sseClients_, stopping_} {
  if (!settings_.certFile.empty()) {
    auto tls =
        std::make_unique<httplib::SSLServer>(settings_.certFile.c_str(), settings_.keyFile.c_str());
    if (!tls->is_valid())
      throw std::runtime_error("http: cannot use " + settings_.certFile + " and " +
                               settings_.keyFile);
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  httplib::Server &s = *server_;
  const int threads = settings_.threads;
  s.new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  // The plan image is the one body allowed to be large; every other route
  // keeps max_body_bytes, checked before the body is read.
  const auto maxBody = static_cast<std::size_t>(settings_.maxBodyBytes);
  s.set_payload_max_length(std::max(maxBody, kMaxPlanImageBytes));
  s.set_pre_routing_handler([maxBody](const httplib::Request &req, httplib::Response &res) {
    const std::size_t limit = req.path == "/api/plan/image" ? kMaxPlanImageBytes : maxBody;
    const std::string length = req.get_header_value("Content-Length");
    if (!length.empty() &&
        (length.size() > 15 || length.find_first_not_of("0123456789") != std::string::npos ||
         std::stoull(length) > limit)) {
      Error(res, 413, "the body is larger than " + std::to_string(limit) + " bytes");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: with Nagle on, a small
  // answer on a kept-alive connection waits for the client's delayed ACK
  // (40 ms on Linux) before its body leaves.
  s.set_tcp_nodelay(true);
  s.set_read_timeout(10, 0);
  s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.body.empty())
      Error(res, res.status, res.status == 413 ? "the body is too large" : "no such resource");
  });
  s.set_exception_handler(
      [](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "?";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception &e) {
          what = e.what();
        } catch (...) {
        }
        LogError("http: " + req.method + " " + req.path + ": " + what);
        Error(res, 500, "internal error");
      });
  for (const RouteEntry &route : Table()) {
    const bool large = route.path == std::string("/api/plan/image");
    auto wrapped = [this, route, large, maxBody](const httplib::Request &req,
                                                 httplib::Response &res) {
      // A chunked body has no Content-Length to refuse it by up front.
      if (!large && req.body.size() > maxBody)
        return Error(res, 413, "the body is larger than " + std::to_string(maxBody) + " bytes");
      Authorized(route, req, res);
    };
    const std::string m = route.method;
    if (m == "GET")
      s.Get(route.pattern, wrapped);
    else if (m == "POST")
      s.Post(route.pattern, wrapped);
    else if (m == "PUT")
      s.Put(route.pattern, wrapped);
    else if (m == "DELETE")
      s.Delete(route.pattern, wrapped);
  }
  if (!settings_.staticDir.empty()) {
    // The page's files answer without credentials: the login form is one of them.
    if (!s.set_mount_point("/", settings_.staticDir))
      throw std::runtime_error("http: static_dir " + settings_.staticDir + " is not a directory");
    // Module scripts are refused under any type but JavaScript's.
    s.set_file_extension_and_mimetype_mapping("js", "text/javascript; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("mjs", "text/javascript; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("css", "text/css; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("html", "text/html; charset=utf-8");
    s.set_file_extension_and_mimetype_mapping("svg", "image/svg+xml");
    s.set_file_request_handler([](const httplib::Request &req, httplib::Response &res) {
      // Chunk names carry a hash of their content; everything else is
      // checked on each load so a new release shows at once.
      const bool hashed = req.path.rfind("/chunk-", 0) == 0;
      res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
      res.set_header("X-Content-Type-Options", "nosniff");
    });
  }
}

HttpApi::~HttpApi() { Stop(); }

void HttpApi::Bind() {
  port_ = settings_.port == 0
              ? server_->bind_to_any_port(settings_.host)
              : (server_->bind_to_port(settings_.host, settings_.port) ? settings_.port : -1);
  if (port_ < 0)
    throw std::runtime_error("http: cannot listen on " + settings_.host + ":" +
                             std::to_string(settings_.port));
}

void HttpApi::Run() { server_->listen_after_bind(); }

void HttpApi::Stop() {
  stopping_ = true;
  hub_.Stop();
  if (server_) server_->stop();
}

std::vector<RouteInfo> HttpApi::Routes() {
  std::vector<RouteInfo> out;
  for (const RouteEntry &r : Table())
    out.push_back({r.method, r.path, r.least});
  return out;
}

} // namespace zqsite
