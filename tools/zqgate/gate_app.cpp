/*
 * Runs the gateway process from command line to exit code. RunGate parses the arguments, lets
 * Assemble merge them with the configuration file, then wires the spool, the publisher, the
 * gateway and one worker per configured reader together. The main thread stays in gateway.Run
 * until the stop callback has stopped the workers and asked the gateway to end. Only after that is
 * the publisher drained and stopped; messages not sent by then stay in the spool.
 */
#include "gate_app.h"

#include "gate_config.h"
#include "gate_log.h"
#include "gateway.h"
#include "publisher.h"
#include "replay.h"
#include "secret.h"
#include "spool.h"

#include <nlohmann/json.hpp>
#include <zqtool/broker_urls.h>
#include <zqtool/service_life.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace zqgate {

namespace {

constexpr auto kDrainOnStop = std::chrono::seconds(5);
constexpr auto kOfflineAck = std::chrono::seconds(2);

struct Arguments {
  std::string configFile;
  bool checkOnly = false;
  bool takeOver = false;
  std::vector<std::string> brokers;
  std::string gatewayId, baseTopic, spoolPath, logLevel;
  std::vector<std::string> readers;
  // 0 means not given: the option itself accepts 1 to 86400.
  int statsInterval = 0;
};

int Complain(const std::string &text) { return zqtool::Complain("zqgate", text); }

bool Readable(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

std::string OwnerPayload(const std::string &clientId, const std::string &epoch) {
  char host[256] = {};
  // One byte less than the array, so the zeroed last byte ends the name even if gethostname cuts
  // it without a terminator.
  gethostname(host, sizeof host - 1);
  // With its default error handler dump() throws on text that is not UTF-8; here such bytes are
  // replaced.
  return nlohmann::json{{"client", clientId}, {"epoch", epoch}, {"host", host}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Who else holds this gateway ID: a retained "online" whose owner has
// another spool (a gateway of our own spool, killed a moment ago, is us).
// Empty when nobody does or the broker cannot be asked now.
std::string LiveTwin(const PublisherSettings &ps, const std::string &epoch) {
  const auto holder = ReadBridgeHolder(ps, std::chrono::seconds(2));
  if (!holder || holder->state != "online") return {};
  // A payload that is not JSON gives a discarded value instead of an exception; is_object() is
  // then false and the holder is reported as an owner that does not say who it is.
  const auto owner = nlohmann::json::parse(holder->owner, nullptr, false);
  if (owner.is_object() && owner.value("epoch", "") == epoch) return {};
  return owner.is_object()
             ? "client " + owner.value("client", "?") + " on host " + owner.value("host", "?")
             : "an owner that does not say who";
}

// The configuration the file and the command line make together.
// hostNameId tells that the gateway ID fell back to the host name.
bool Assemble(const Arguments &a, GateConfig &config, bool &hostNameId) {
  std::vector<ConfigError> errors;
  const std::string file = a.configFile.empty() ? "command line" : a.configFile;
  // The file is loaded first so that the command line wins. Brokers given there replace the file's
  // list, whereas --reader entries are appended to the file's readers.
  if (!a.configFile.empty()) errors = LoadConfigFile(a.configFile, config);
  if (!a.brokers.empty()) config.broker.urls = a.brokers;
  if (!a.gatewayId.empty()) config.gatewayId = a.gatewayId;
  if (!a.baseTopic.empty()) config.baseTopic = a.baseTopic;
  if (!a.spoolPath.empty()) config.spool.path = a.spoolPath;
  if (!a.logLevel.empty()) config.logLevel = a.logLevel;
  if (a.statsInterval > 0) config.statsIntervalS = a.statsInterval;
  for (std::size_t i = 0; i < a.readers.size(); ++i) {
    ReaderConfig r;
    if (std::string why = ParseReaderArgument(a.readers[i], static_cast<int>(i), r); !why.empty())
      errors.push_back({"command line", 0, "", why});
    else
      config.readers.push_back(r);
  }
  // Has to be taken before FinishConfig, while an ID that neither source gave is still empty.
  hostNameId = config.gatewayId.empty();
  // FinishConfig gets only a configuration that loaded and parsed without errors. The log level
  // and file checks below run in any case, so that one start reports more than the first problem.
  if (errors.empty()) {
    const auto more = FinishConfig(config, file);
    errors.insert(errors.end(), more.begin(), more.end());
  }
  LogLevel level{};
  if (!ParseLogLevel(config.logLevel, level))
    errors.push_back({file, 0, "log_level",
                      "'" + config.logLevel + "' is not one of error, warning, info, debug"});
  else
    SetLogLevel(level);
  for (const auto &[field, path] : {std::pair{"broker.ca_file", config.broker.caFile},
                                    std::pair{"broker.cert_file", config.broker.certFile},
                                    std::pair{"broker.key_file", config.broker.keyFile}}) {
    if (!path.empty() && !Readable(path)) errors.push_back({file, 0, field, "cannot read " + path});
  }
  // True when exactly one of the two is set.
  if (config.broker.certFile.empty() != config.broker.keyFile.empty())
    errors.push_back({file, 0, "broker.cert_file", "cert_file and key_file go together"});
  // Held back when there are other errors, since a rejected --reader may be the very reason the
  // list is empty.
  if (errors.empty() && config.readers.empty())
    errors.push_back({file, 0, "readers", "no readers: list them under readers: or give --reader"});
  std::stable_sort(errors.begin(), errors.end(),
                   [](const ConfigError &x, const ConfigError &y) { return x.line < y.line; });
  for (const ConfigError &e : errors)
    std::fprintf(stderr, "zqgate: %s\n", e.Text().c_str());
  return errors.empty();
}

} // namespace

int RunGate(int argc, char **argv, const WorkerFactory &makeWorker) {
  Arguments a;
  CLI::App app{"zqgate: tag reads from many readers to an MQTT broker, with presence events"};
  app.add_option("-c,--config", a.configFile, "configuration file (zqgate.yaml)");
  app.add_flag("--check-config", a.checkOnly,
               "check the configuration, say what is wrong, and exit");
  app.add_option(
      "--broker", a.brokers,
      "broker URL: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; repeatable, tried in turn");
  app.add_option(
      "--reader", a.readers,
      "a reader's place, e.g. tcp:10.0.0.5:6000 or 'com:1?baud=19200&mode=framed&addr=1,2'"
      " (polled passively unless mode= says otherwise); repeatable");
  app.add_option("--id", a.gatewayId, "gateway ID in the topics (default: the host name)");
  app.add_flag("--take-over", a.takeOver,
               "start even when another gateway with the same ID is online on the broker");
  app.add_option("--base-topic", a.baseTopic, "first topic level (default zq83k)");
  app.add_option("--spool", a.spoolPath, "spool database file");
  app.add_option("--log-level", a.logLevel, "error, warning, info (default) or debug");
  app.add_option("--stats-interval", a.statsInterval, "seconds between bridge/stats messages")
      ->check(CLI::Range(1, 86400));
  app.set_version_flag("--version", std::string("zqgate ") + ZQGATE_VERSION);
  app.footer("The broker password comes from broker.password_file, broker.password_env or\n"
             "$ZQGATE_MQTT_PASSWORD, never from the command line.");
  if (const auto done = zqtool::ParseCommandLine(app, argc, argv, "zqgate")) return *done;

  GateConfig config;
  bool hostNameId = false;
  if (!Assemble(a, config, hostNameId)) return 2;
  std::string password;
  if (std::string why = ReadPassword(config.broker, password); !why.empty()) return Complain(why);
  if (std::string warning = ClearTextWarning(config.broker, password); !warning.empty())
    LogWarning(warning);
  // The spool is opened and the broker asked only further down, so a check ends without doing
  // either.
  if (a.checkOnly) {
    std::printf("%s: configuration is valid: gateway %s, broker %s, %zu reader(s)\n",
                a.configFile.empty() ? "command line" : a.configFile.c_str(),
                config.gatewayId.c_str(), zqtool::BrokerRing(config.broker.urls).All().c_str(),
                config.readers.size());
    return 0;
  }

  // Done before the publisher and the workers start, because a new thread inherits the signal mask
  // of the thread that creates it.
  zqtool::BlockStopSignals();

  try {
    if (hostNameId)
      LogWarning("no gateway_id given: using the host name '" + config.gatewayId +
                 "'; two gateways on hosts of the same name would share every topic");
    // The publisher and the gateway are built on the spool, and the workers are started with the
    // gateway. Locals are destroyed in reverse order, so declaring the spool first makes it go
    // last.
    Spool spool(config.spool.path, config.spool.maxMessages);
    spool.SetLimits(config.spool.maxBytes);
    const std::string root = config.baseTopic + "/" + config.gatewayId;
    PublisherSettings ps;
    ps.broker = config.broker;
    ps.password = password;
    ps.stateTopic = Topics{root}.BridgeState();
    ps.ownerTopic = root + "/bridge/owner";
    // LiveTwin compares this epoch with the one in the retained owner message, which is why the
    // spool has to be open before the check for a twin.
    ps.owner = OwnerPayload(config.broker.clientId, spool.Epoch());
    ServeReplays(ps, spool, root, config.spool.keepSentS);
    Publisher publisher(ps, spool);
    // A broker that cannot be reached yields an empty answer, so the gateway still starts and can
    // collect reads while offline.
    if (!a.takeOver) {
      if (const std::string other = LiveTwin(ps, spool.Epoch()); !other.empty())
        return Complain("another gateway holds the ID '" + config.gatewayId + "' and is online (" +
                        other +
                        "); stop it, give this one another --id, or start with --take-over");
    }
    Gateway gateway(config, spool, publisher);
    std::vector<std::unique_ptr<ReaderWorker>> workers;
    for (std::size_t i = 0; i < config.readers.size(); ++i)
      workers.push_back(makeWorker(i, config.readers[i]));

    LogInfo("gateway " + config.gatewayId + " on " + root + ": " +
            std::to_string(config.readers.size()) + " reader(s), spool " + config.spool.path +
            " (" + std::to_string(spool.Depth()) + " waiting, seq " +
            std::to_string(spool.LastSeq()) + ")");
    publisher.Start();
    for (auto &w : workers)
      w->Start(gateway);

    zqtool::ServiceNotify service;
    // The callback uses the service, the workers and the gateway by reference, so Join() below has
    // to come before any of them is destroyed.
    zqtool::StopSignalThread stopper([&](const char *signal) {
      LogInfo(std::string("stopping (") + signal + ")");
      service.Stopping();
      // Readers first, so the pipeline's last pass holds everything read.
      // Each may be in the middle of a stream read: all are asked at once,
      // so that the wait is one stream time-out, not one per reader.
      for (auto &w : workers)
        w->RequestStop();
      for (auto &w : workers)
        w->Stop();
      gateway.RequestStop();
    });
    service.Ready("publishing to " + zqtool::BrokerRing(config.broker.urls).All());
    // Holds the main thread until the callback's RequestStop. The keep-alive is handed to Run, so
    // it depends on the gateway's own loop and not on a separate timer.
    gateway.Run([&] { service.Alive(); });
    stopper.Join();

    // The workers and the gateway have ended by now, so the wait, bounded by kDrainOnStop, is for
    // what they left in the spool.
    if (!publisher.Drain(kDrainOnStop))
      LogWarning(std::to_string(spool.Depth()) +
                 " message(s) stay in the spool for the next start");
    publisher.Stop(kOfflineAck);
    LogInfo("stopped: " + std::to_string(publisher.Published()) + " message(s) published");
  } catch (const std::exception &e) {
    // A failure during set-up or the run becomes a message and an exit code here; the locals of
    // the try block have already been destroyed.
    return Complain(e.what());
  } catch (...) {
    return Complain("stopped by an unknown failure");
  }
  return 0;
}

} // namespace zqgate
