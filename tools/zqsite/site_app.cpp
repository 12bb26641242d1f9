/*
 * Runs the program from command line to exit code: options and configuration first, then a
 * configuration check, a schema migration or the service itself. For the service, storage and the
 * Site are built first, then the HTTP API and the broker session on top of them, with RoleKeeper
 * deciding when the session starts. The calling thread stays in Site::Run until a stop is
 * requested, while HTTP and the stop signals have threads of their own. Locals end in reverse
 * order, so whatever holds a reference must be declared after what it refers to.
 */
#include "site_app.h"

#include "config_files.h"
#include "http/auth.h"
#include "http/http_api.h"
#include "ingest/ingest.h"
#include "role.h"
#include "site_config.h"
#include "site_log.h"
#include "site_metrics.h"
#include "state/event_hub.h"
#include "state/site.h"
#include "storage/storage.h"
#include "time_text.h"

#include <zqtool/broker_urls.h>
#include <zqtool/service_life.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zqsite {

namespace {

int Complain(const std::string &text) { return zqtool::Complain("zqsite", text); }

// The database password: storage.password_file, else $ZQSITE_DB_PASSWORD,
// else none (libpq may still find PGPASSWORD or ~/.pgpass).
std::string DatabasePassword(const StorageSettings &storage, std::string &password) {
  // A configured file that cannot be read is an error; the environment is not tried in its place.
  // An empty return means no error, even when no password was found.
  if (!storage.passwordFile.empty()) return ReadFirstLine(storage.passwordFile, password);
  if (const char *env = std::getenv("ZQSITE_DB_PASSWORD"); env != nullptr) password = env;
  return {};
}

int MigrateOnly(const StorageSettings &settings, const std::string &password) {
  const std::string where = RedactUrl(settings.url);
  try {
    // The storage is a temporary that ends with this statement; change is a value of its own and
    // outlives it.
    const SchemaChange change = OpenStorage(settings.url, password)->Schema();
    if (change.from == change.to)
      std::printf("%s: schema at version %d, nothing to do\n", where.c_str(), change.to);
    else
      std::printf("%s: schema migrated from version %d to %d\n", where.c_str(), change.from,
                  change.to);
    return 0;
  } catch (const std::exception &e) {
    return Complain(e.what());
  }
}

} // namespace

int RunSite(int argc, char **argv) {
  std::string configFile = "/etc/zqsite/zqsite.yaml";
  std::string logLevel;
  bool checkOnly = false;
  bool migrateOnly = false;
  CLI::App app{"zqsite: who and what is where on a site, from the gateways' reads"};
  app.add_option("-c,--config", configFile, "configuration file (default /etc/zqsite/zqsite.yaml)");
  app.add_flag("--check-config", checkOnly, "check the configuration, say what is wrong, and exit");
  app.add_flag("--migrate-only", migrateOnly,
               "bring the storage's schema up to date, say what was done, and exit");
  app.add_option("--log-level", logLevel, "error, warning, info (default) or debug");
  app.set_version_flag("--version", std::string("zqsite ") + ZQSITE_VERSION);
  // A value here is the exit code to end with at once; without one the start goes on.
  if (const auto done = zqtool::ParseCommandLine(app, argc, argv, "zqsite")) return *done;

  SiteConfig config;
  // Errors in the configuration and in the files it names are all printed before either can end
  // the run, so one attempt shows both kinds.
  const auto errors = LoadConfigFile(configFile, config);
  for (const ConfigError &e : errors)
    std::fprintf(stderr, "zqsite: %s\n", e.Text().c_str());
  // The files it names are this machine's business: a check made elsewhere
  // (a checkout, a deployment's staging) warns, a run refuses to start.
  const auto unusable = CheckConfigFiles(config, configFile);
  for (const ConfigError &e : unusable)
    std::fprintf(stderr, "zqsite: %s%s\n", checkOnly ? "warning: " : "", e.Text().c_str());
  if (!errors.empty()) return 2;
  if (!unusable.empty() && !checkOnly) return 2;
  // The command line wins over the file, so this has to come before the level is set.
  if (!logLevel.empty()) config.logLevel = logLevel;
  if (config.http.staticDir.empty()) config.http.staticDir = DefaultStaticDir();
  if (!SetLogLevel(config.logLevel))
    return Complain("--log-level: '" + logLevel + "' is not one of error, warning, info, debug");

  // Ends before the storage is opened, so a check needs no database and leaves its schema alone.
  if (checkOnly) {
    std::printf(
        "%s: configuration is valid: site %s, %zu zone(s), %zu tag(s), %zu rule(s), %zu user(s)\n",
        configFile.c_str(), config.siteId.c_str(), config.zones.size(), config.tags.size(),
        config.rules.size(), config.users.size());
    if (!unusable.empty())
      std::printf("%s: %zu file(s) it names cannot be used on this machine (the warnings above)\n",
                  configFile.c_str(), unusable.size());
    return 0;
  }

  std::string brokerPassword;
  if (!config.broker.passwordFile.empty()) {
    if (std::string why = ReadFirstLine(config.broker.passwordFile, brokerPassword); !why.empty())
      return Complain(configFile + ": broker.password_file: " + why);
  }
  std::string databasePassword;
  if (std::string why = DatabasePassword(config.storage, databasePassword); !why.empty())
    return Complain(configFile + ": storage.password_file: " + why);
  if (migrateOnly) return MigrateOnly(config.storage, databasePassword);

  // Has to come before the first thread is started: a new thread inherits the signal mask of its
  // creator, and a thread without the block could still take the signal and end the process before
  // the orderly stop below.
  zqtool::BlockStopSignals();

  try {
    Auth auth;
    for (const UserConfig &u : config.users) {
      // One user that cannot be added ends the start, before the storage is opened.
      if (std::string why = auth.AddConfigUser(u); !why.empty())
        return Complain(configFile + ": user " + u.name + ": " + why);
    }
    auto storage = OpenStorage(config.storage.url, databasePassword);
    if (const SchemaChange schema = storage->Schema(); schema.from != schema.to)
      LogInfo("storage: schema migrated from version " + std::to_string(schema.from) + " to " +
              std::to_string(schema.to));
    EventHub hub;
    SiteMetrics metrics;
    Site site(config, *storage, hub, metrics, [] { return NowMs(); });
    const SavedState saved = storage->Load();
    for (const UserRow &u : saved.users)
      auth.AddStoredUser(u);
    for (const SessionRow &s : saved.sessions)
      auth.AddStoredSession(s);
    // Set after the stored sessions are in, so loading them at start-up cannot send them back to
    // storage through this sink.
    auth.SetSessionSink([&site](const SessionRow &row) { site.SaveSession(row); });
    // Sign-ins made on another instance of the site hold here too, so that a
    // takeover keeps the dashboards signed in.
    site.OnReload([&auth](const SavedState &loaded) {
      for (const UserRow &u : loaded.users)
        auth.AddStoredUser(u);
      for (const SessionRow &s : loaded.sessions)
        auth.AddStoredSession(s);
    });
    HttpApi http(config.http, site, auth, hub);
    // Comes before the role starts, so an exception thrown here ends the program before the lease
    // is tried or the broker session started. The log line below also needs the port.
    http.Bind();
    Ingest ingest(config.broker, brokerPassword, site);
    // One lease per site: instances of other sites may share the database server.
    RoleKeeper role(storage->NewLease("zqsite:" + config.siteId), site, ingest, metrics);
    // By the time this returns, the lease has been tried once, so HTTP starts serving with the
    // role already decided.
    role.Start();
    std::thread httpThread([&] { http.Run(); });
    zqtool::ServiceNotify service;
    zqtool::StopSignalThread stopper([&](const char *signal) {
      LogInfo(std::string("stopping (") + signal + ")");
      service.Stopping();
      // The role first, so that nothing starts the session again; then the
      // broker, so that the last pass holds everything received.
      role.Stop();
      ingest.Stop();
      // Last, because it is what lets site.Run return on the main thread; any earlier, the final
      // pass could run while messages were still coming in.
      site.RequestStop();
    });
    LogInfo("site " + config.siteId + ": http" +
            std::string(config.http.certFile.empty() ? "" : "s") + "://" + config.http.host + ":" +
            std::to_string(http.Port()) + ", broker " +
            zqtool::BrokerRing(config.broker.urls).All() + ", storage " + config.storage.url);
    service.Ready("listening on " + config.http.host + ":" + std::to_string(http.Port()));
    // Alive is handed to Run instead of being called from a timer, so a site loop that hangs is
    // not reported as alive by some other thread.
    site.Run([&] { service.Alive(); });
    // Run may return while the stop handler is still finishing. The handler uses role, ingest and
    // site, so it has to be done before they are destroyed.
    stopper.Join();
    // HTTP is stopped only after the site's last pass. Stop has to come before the join, which
    // waits for http.Run to return.
    http.Stop();
    httpThread.join();
    LogInfo("stopped");
  } catch (const std::exception &e) {
    return Complain(e.what());
  }
  return 0;
}

} // namespace zqsite
