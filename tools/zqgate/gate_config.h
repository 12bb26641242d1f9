// zqgate's settings: from zqgate.yaml, from the command line, or both (the
// command line wins).
#pragma once

#include <zqtool/yaml_walker.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zqgate {

enum class ReadMode { Passive, Framed, Ascii };

const char *ModeName(ReadMode mode);
std::optional<ReadMode> ParseMode(const std::string &text);

struct ReaderConfig {
  std::string name;
  std::string place; // handed to zq_link_open as it stands
  std::vector<std::uint16_t> addresses{1};
  ReadMode mode = ReadMode::Passive;
  int pollMs = 500;           // passive: one search of every address per period
  int searchTimeoutMs = 1000; // passive: a reader that does not answer by then is offline
  double departedAfterS = 30; // presence: silence after which a tag has departed
  double idleTimeoutS = 30;   // stream: silence after which the link is reopened; 0: never
  int line = 0;               // where the file defines it, for messages
};

struct BrokerConfig {
  // Tried in turn: the next one after a failed attempt or a lost connection.
  std::vector<std::string> urls{"mqtt://127.0.0.1:1883"};
  std::string caFile, certFile, keyFile;
  std::string username;
  std::string passwordFile;
  std::string passwordEnv; // name of the variable that holds the password
  std::string clientId;    // default: zqgate-<gateway id>
  int keepaliveS = 30;
  int qosReads = 1;
};

struct SpoolConfig {
  std::string path = "zqgate-spool.db";
  std::int64_t maxMessages = 1000000;
  std::int64_t maxBytes = std::int64_t{1} << 30; // payloads and topics
  int keepSentS = 600; // reads kept after the broker acknowledged them, for replays
};

struct ReadsConfig {
  int dedupWindowMs = 0; // 0: off
  double rateLimit = 0;  // reads messages per second per tag; 0: off
};

struct GateConfig {
  std::string gatewayId; // default: the host name
  std::string baseTopic = "zq83k";
  BrokerConfig broker;
  SpoolConfig spool;
  ReadsConfig reads;
  int statsIntervalS = 10;
  std::string logLevel = "info";
  std::vector<ReaderConfig> readers;
};

// Where a configuration went wrong: "zqgate.yaml:12: readers[1].mode: ...".
using zqtool::ConfigError;

// Reads and checks a configuration file. Returns every error found (empty
// on success).
std::vector<ConfigError> LoadConfigFile(const std::string &path, GateConfig &out);
// The same for configuration text, named file in messages.
std::vector<ConfigError> LoadConfigText(const std::string &text, const std::string &file,
                                        GateConfig &out);

// A reader from the command line: a zqlink place with zqgate's own options
// in its query (mode=passive|framed|ascii, addr=1,2,3, name=, poll_ms=,
// departed_after=, idle_timeout=), which are taken out before the place
// goes to zqlink.
// Returns the complaint, or an empty string.
std::string ParseReaderArgument(const std::string &text, int index, ReaderConfig &out);

// Checks what the file and the command line made together (readers named
// uniquely, names fit for topics, a broker URL we can use); fills defaults
// such as the gateway ID.
std::vector<ConfigError> FinishConfig(GateConfig &config, const std::string &file);

// Why text cannot be one level of a topic (a gateway ID, a reader name):
// not MQTT text (mqtt_text.h), a wildcard, a separator, a $, empty or over
// 128 bytes. Empty when it can.
std::string TopicLevelProblem(const std::string &text);
bool IsTopicLevel(const std::string &text);
// The same for the base topic, which may have levels of its own.
std::string TopicPrefixProblem(const std::string &text);

} // namespace zqgate
