// The zqsite program as a child process on a free loopback HTTP port, asked
// over HTTP (the tests and benches of several instances on one database).
#pragma once

#include "broker.h"
#include "gate_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace zqtest {

class SiteProcess {
public:
  // yaml: the configuration without its http section, which this adds.
  // With a user, requests go as that user (HTTP basic).
  SiteProcess(const TempDir &dir, std::string name, const std::string &yaml, std::string user = "",
              std::string password = "")
      : dir_(dir), name_(std::move(name)), port_(FreePort()), user_(std::move(user)),
        password_(std::move(password)) {
    config_ = dir.Write(name_ + ".yaml",
                        yaml + "http: { listen: \"127.0.0.1:" + std::to_string(port_) + "\" }\n");
  }

  // Starts it (again, after a kill); does not wait for it.
  void Start() {
    process_.reset();
    process_ = std::make_unique<GateProcess>(ZQSITE_PATH, std::vector<std::string>{"-c", config_},
                                             dir_.File(name_ + ".log"));
  }
  void Kill() { process_->Signal(SIGKILL); }
  std::string Log() const { return process_ ? process_->Log() : ""; }
  int Port() const { return port_; }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    if (!user_.empty()) c.set_basic_auth(user_, password_);
    c.set_connection_timeout(1, 0);
    c.set_read_timeout(5, 0);
    return c;
  }
  // "active", "standby", or empty while it does not answer.
  std::string Role() const {
    auto r = Client().Get("/healthz");
    if (!r || r->status != 200) return "";
    return nlohmann::json::parse(r->body).value("role", "");
  }
  // The JSON answer, or null when the status is not 200.
  nlohmann::json Get(const std::string &path) const {
    auto r = Client().Get(path.c_str());
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json();
  }
  // A line of /metrics by its name (labels included): its value as text,
  // empty when absent.
  std::string Metric(const std::string &name) const {
    auto r = Client().Get("/metrics");
    if (!r || r->status != 200) return "";
    const auto at = r->body.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    const auto from = at + name.size() + 2;
    return r->body.substr(from, r->body.find('\n', from) - from);
  }

private:
  const TempDir &dir_;
  std::string name_;
  int port_;
  std::string user_, password_;
  std::string config_;
  std::unique_ptr<GateProcess> process_;
};

} // namespace zqtest
