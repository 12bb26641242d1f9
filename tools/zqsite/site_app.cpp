#include "site_app.h"

#include "auth.h"
#include "event_hub.h"
#include "http_api.h"
#include "ingest.h"
#include "site.h"
#include "site_config.h"
#include "site_log.h"
#include "site_metrics.h"
#include "storage.h"
#include "time_text.h"

#include <CLI/CLI.hpp>
#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace zqsite {

namespace {

int Complain(const std::string &text) {
  std::fprintf(stderr, "zqsite: %s\n", text.c_str());
  return 2;
}

// Tells systemd how the service is doing (Type=notify, WatchdogSec).
class Watchdog {
public:
  Watchdog() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) period_ = std::chrono::microseconds(usec / 2);
  }
  void Alive() {
    if (period_.count() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < period_) return;
    last_ = now;
    sd_notify(0, "WATCHDOG=1");
  }

private:
  std::chrono::microseconds period_{0};
  std::chrono::steady_clock::time_point last_{};
};

} // namespace

int RunSite(int argc, char **argv) {
  std::string configFile = "/etc/zqsite/zqsite.yaml";
  std::string logLevel;
  bool checkOnly = false;
  CLI::App app{"zqsite: who and what is where on a site, from the gateways' reads"};
  app.add_option("-c,--config", configFile, "configuration file (default /etc/zqsite/zqsite.yaml)");
  app.add_flag("--check-config", checkOnly, "check the configuration, say what is wrong, and exit");
  app.add_option("--log-level", logLevel, "error, warning, info (default) or debug");
  app.set_version_flag("--version", std::string("zqsite ") + ZQSITE_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Complain(std::string(e.what()) + " (see --help)");
  }

  SiteConfig config;
  const auto errors = LoadConfigFile(configFile, config);
  for (const ConfigError &e : errors)
    std::fprintf(stderr, "zqsite: %s\n", e.Text().c_str());
  if (!errors.empty()) return 2;
  if (!logLevel.empty()) config.logLevel = logLevel;
  if (config.http.staticDir.empty()) config.http.staticDir = DefaultStaticDir();
  if (!SetLogLevel(config.logLevel))
    return Complain("--log-level: '" + logLevel + "' is not one of error, warning, info, debug");

  std::string brokerPassword;
  if (!config.broker.passwordFile.empty()) {
    if (std::string why = ReadFirstLine(config.broker.passwordFile, brokerPassword); !why.empty())
      return Complain(configFile + ": broker.password_file: " + why);
  }
  if (checkOnly) {
    std::printf(
        "%s: configuration is valid: site %s, %zu zone(s), %zu tag(s), %zu rule(s), %zu user(s)\n",
        configFile.c_str(), config.siteId.c_str(), config.zones.size(), config.tags.size(),
        config.rules.size(), config.users.size());
    return 0;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    Auth auth;
    for (const UserConfig &u : config.users) {
      if (std::string why = auth.AddConfigUser(u); !why.empty())
        return Complain(configFile + ": user " + u.name + ": " + why);
    }
    auto storage = OpenStorage(config.storage.url);
    EventHub hub;
    SiteMetrics metrics;
    Site site(config, *storage, hub, metrics, [] { return NowMs(); });
    const SavedState saved = storage->Load();
    for (const UserRow &u : saved.users)
      auth.AddStoredUser(u);
    for (const SessionRow &s : saved.sessions)
      auth.AddStoredSession(s);
    auth.SetSessionSink([&site](const SessionRow &row) { site.SaveSession(row); });
    HttpApi http(config.http, site, auth, hub);
    http.Bind();
    Ingest ingest(config.broker, brokerPassword, site);
    ingest.Start();
    std::thread httpThread([&] { http.Run(); });
    std::thread signalThread([&] {
      int sig = 0;
      while (sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
      }
      LogInfo(std::string("stopping (") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ")");
      sd_notify(0, "STOPPING=1");
      // The broker first, so that the last pass holds everything received.
      ingest.Stop();
      site.RequestStop();
    });
    LogInfo("site " + config.siteId + ": http" +
            std::string(config.http.certFile.empty() ? "" : "s") + "://" + config.http.host + ":" +
            std::to_string(http.Port()) + ", broker " + config.broker.url + ", storage " +
            config.storage.url);
    sd_notifyf(0, "READY=1\nSTATUS=listening on %s:%d", config.http.host.c_str(), http.Port());
    Watchdog watchdog;
    site.Run([&] { watchdog.Alive(); });
    signalThread.join();
    http.Stop();
    httpThread.join();
    LogInfo("stopped");
  } catch (const std::exception &e) {
    return Complain(e.what());
  }
  return 0;
}

} // namespace zqsite
