// A zqsite HTTP side on a real loopback server over the pipeline harness,
// with an admin, an operator and a viewer from the configuration, and the
// page's files in a static directory.
#pragma once

#include "http/auth.h"
#include "http/http_api.h"
#include "site_harness.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

namespace zqtest {

class ZqsiteHttp : public ::testing::Test {
protected:
  using json = nlohmann::json;

  void SetUp() override {
    site_ = std::make_unique<SiteHarness>(
        "rules:\n  - { kind: restricted, zone: lab, groups: [visitor] }\n");
    for (const auto &[name, role] :
         {std::pair{"admin", zqsite::Role::Admin}, std::pair{"op", zqsite::Role::Operator},
          std::pair{"view", zqsite::Role::Viewer}}) {
      const std::string file =
          site_->dir.Write(std::string(name) + ".pw", std::string(name) + "-secret\n");
      chmod(file.c_str(), 0600);
      ASSERT_EQ(auth_.AddConfigUser({name, role, file, 0}), "");
    }
    zqsite::HttpSettings http;
    http.port = 0;
    http.maxBodyBytes = 4096;
    http.threads = 8;
    http.staticDir = site_->dir.File("web");
    mkdir(http.staticDir.c_str(), 0755);
    for (const char *name : {"web/index.html", "web/app.js", "web/app.css", "web/chunk-3F2A.js"})
      site_->dir.Write(name, std::string("/* ") + name + " */");
    api_ = std::make_unique<zqsite::HttpApi>(http, site_->site(), auth_, site_->hub());
    api_->Bind();
    server_ = std::thread([this] { api_->Run(); });
    // Serving before the test starts: a Stop that comes before Run has
    // begun (a test that skips at once) would leave Run listening for good.
    ASSERT_TRUE(Client().Get("/healthz"));
  }
  void TearDown() override {
    api_->Stop();
    server_.join();
  }
  httplib::Client Client(const std::string &user = "") {
    httplib::Client c("127.0.0.1", api_->Port());
    c.set_read_timeout(20, 0);
    if (!user.empty()) c.set_basic_auth(user.c_str(), (user + "-secret").c_str());
    return c;
  }
  static json ErrorOf(const httplib::Result &r) {
    const json j = json::parse(r->body, nullptr, false);
    EXPECT_TRUE(j.contains("error")) << r->body;
    return j.is_object() && j.contains("error") ? j["error"] : json();
  }
  static std::string Concrete(std::string path) {
    for (const auto &[from, to] :
         {std::pair{"{id}", "1"}, std::pair{"{uid}", "A7D966EB"}, std::pair{"{name}", "someone"}}) {
      if (const auto at = path.find(from); at != std::string::npos)
        path.replace(at, std::string(from).size(), to);
    }
    return path;
  }
  httplib::Result Call(httplib::Client &c, const std::string &method, const std::string &path,
                       const std::string &body = "", httplib::Headers headers = {}) {
    if (method == "GET") return c.Get(path.c_str(), headers);
    if (method == "POST") return c.Post(path.c_str(), headers, body, "application/json");
    if (method == "PUT") return c.Put(path.c_str(), headers, body, "application/json");
    return c.Delete(path.c_str(), headers);
  }

  std::unique_ptr<SiteHarness> site_;
  zqsite::Auth auth_;
  std::unique_ptr<zqsite::HttpApi> api_;
  std::thread server_;
};

} // namespace zqtest
