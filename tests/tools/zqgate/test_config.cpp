// zqgate.yaml and --reader: what is accepted, and that every mistake is
// named by line and field.
#include "broker_url.h"
#include "gate_config.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

using namespace zqgate;

TEST(ZqgateConfig, ExampleFileInTheRepositoryIsValid) {
  GateConfig c;
  const auto errors = LoadConfigFile(ZQGATE_EXAMPLE_CONFIG, c);
  // ADD_FAILURE does not end the test, so one run lists every mistake in the example file.
  for (const auto &e : errors)
    ADD_FAILURE() << e.Text();
  EXPECT_TRUE(FinishConfig(c, "zqgate.yaml").empty());
  EXPECT_FALSE(c.readers.empty());
}

TEST(ZqgateConfig, ReadsEveryField) {
  const char *text = R"(gateway_id: dock-a
base_topic: site/zq
stats_interval: 5
log_level: debug
broker:
  url: mqtts://broker.example:8884
  ca_file: /etc/ca.crt
  cert_file: /etc/c.crt
  key_file: /etc/c.key
  username: gate
  password_env: GATE_PW
  client_id: gate-a
  keepalive: 20
  qos_reads: 0
spool:
  path: /var/lib/zqgate/spool.db
  max_messages: 5000
reads:
  dedup_window_ms: 250
  rate_limit: 2.5
readers:
  - name: line1
    place: serial:/dev/ttyUSB0?baud=115200
    addresses: [1, 2, 3]
    mode: framed
    departed_after: 12.5
  - place: tcp:10.0.0.5:6000
    mode: passive
    addresses: 7
    poll_ms: 250
    search_timeout_ms: 800
)";
  // Reading takes two steps that share c: LoadConfigText fills in what the text says, then
  // FinishConfig derives what was left out and checks the whole. Both return a list of errors,
  // empty when all is well.
  GateConfig c;
  ASSERT_TRUE(LoadConfigText(text, "t.yaml", c).empty());
  ASSERT_TRUE(FinishConfig(c, "t.yaml").empty());
  EXPECT_EQ(c.gatewayId, "dock-a");
  EXPECT_EQ(c.baseTopic, "site/zq");
  EXPECT_EQ(c.statsIntervalS, 5);
  EXPECT_EQ(c.logLevel, "debug");
  EXPECT_EQ(c.broker.urls, std::vector<std::string>{"mqtts://broker.example:8884"});
  EXPECT_EQ(c.broker.caFile, "/etc/ca.crt");
  EXPECT_EQ(c.broker.username, "gate");
  EXPECT_EQ(c.broker.passwordEnv, "GATE_PW");
  EXPECT_EQ(c.broker.clientId, "gate-a");
  EXPECT_EQ(c.broker.keepaliveS, 20);
  EXPECT_EQ(c.broker.qosReads, 0);
  EXPECT_EQ(c.spool.maxMessages, 5000);
  EXPECT_EQ(c.reads.dedupWindowMs, 250);
  EXPECT_DOUBLE_EQ(c.reads.rateLimit, 2.5);
  ASSERT_EQ(c.readers.size(), 2u);
  EXPECT_EQ(c.readers[0].name, "line1");
  EXPECT_EQ(c.readers[0].addresses, (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(c.readers[0].mode, ReadMode::Framed);
  EXPECT_DOUBLE_EQ(c.readers[0].departedAfterS, 12.5);
  EXPECT_EQ(c.readers[1].name, "tcp-10.0.0.5-6000");
  // A single value is taken as a list of one, so "addresses: 7" needs no brackets.
  EXPECT_EQ(c.readers[1].addresses, (std::vector<std::uint16_t>{7}));
  EXPECT_EQ(c.readers[1].pollMs, 250);
  EXPECT_EQ(c.readers[1].searchTimeoutMs, 800);
}

TEST(ZqgateConfig, DefaultsWhenLeftOut) {
  GateConfig c;
  ASSERT_TRUE(LoadConfigText("readers:\n  - place: com:1\n", "t.yaml", c).empty());
  ASSERT_TRUE(FinishConfig(c, "t.yaml").empty());
  EXPECT_FALSE(c.gatewayId.empty()); // the host name
  EXPECT_EQ(c.baseTopic, "zq83k");
  // The client ID is built from the gateway ID, so the fallback to the host name has to be settled
  // first.
  EXPECT_EQ(c.broker.clientId, "zqgate-" + c.gatewayId);
  EXPECT_EQ(c.broker.qosReads, 1);
  EXPECT_EQ(c.readers[0].mode, ReadMode::Passive);
  EXPECT_DOUBLE_EQ(c.readers[0].departedAfterS, 30);
  EXPECT_EQ(c.readers[0].addresses, (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(c.statsIntervalS, 10);
  EXPECT_EQ(c.reads.dedupWindowMs, 0);
  EXPECT_EQ(c.reads.rateLimit, 0);
}

// One faulty text and the first error it must give: line counts from 1, field is the full path
// with list indexes from 0, and says is a part of the message, not all of it.
struct BadConfig {
  const char *text;
  int line;
  const char *field;
  const char *says;
};

class ZqgateBadConfig : public testing::TestWithParam<BadConfig> {};

TEST_P(ZqgateBadConfig, NamesLineAndField) {
  const BadConfig &b = GetParam();
  GateConfig c;
  auto errors = LoadConfigText(b.text, "site.yaml", c);
  // Some mistakes show only in the finished configuration, such as two readers of one name.
  // FinishConfig runs only when loading found nothing, so a row is judged by the first stage that
  // objects.
  if (errors.empty()) errors = FinishConfig(c, "site.yaml");
  ASSERT_FALSE(errors.empty()) << b.text;
  // Only the first error is compared; a text may give more.
  const ConfigError &e = errors.front();
  EXPECT_EQ(e.line, b.line) << e.Text();
  EXPECT_EQ(e.field, b.field) << e.Text();
  EXPECT_NE(e.Text().find(b.says), std::string::npos) << e.Text();
  // rfind with position 0 can match only at the start, so this checks the prefix, for example
  // "site.yaml:2: ".
  EXPECT_EQ(e.Text().rfind("site.yaml:" + std::to_string(b.line) + ": ", 0), 0u) << e.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ZqgateBadConfig,
    testing::Values(
        BadConfig{"gateway_id: a\nbrokr:\n  url: mqtt://h\n", 2, "brokr", "unknown field"},
        BadConfig{"broker:\n  url: http://h\n", 2, "broker.url", "mqtt://HOST"},
        BadConfig{"broker:\n  url: mqtt://a\n  urls: [mqtt://b]\n", 3, "broker.urls",
                  "url (one broker) or urls (a list), not both"},
        BadConfig{"broker:\n  urls: []\n", 2, "broker.urls", "empty list"},
        BadConfig{"broker:\n  urls:\n    - mqtt://a\n    - tcp://b:1883\n", 3, "broker.urls",
                  "'tcp://b:1883' is not mqtt://HOST[:PORT]"},
        BadConfig{"broker:\n  urls: [mqtt://a:1883, mqtt://b, mqtt://a:1883]\n", 2, "broker.urls",
                  "'mqtt://a:1883' is listed twice"},
        BadConfig{"broker:\n  urls: { first: mqtt://a }\n", 2, "broker.urls", "expected a list"},
        BadConfig{"broker:\n  urls: [mqtt://a, [mqtt://b]]\n", 2, "broker.urls[1]", "single value"},
        BadConfig{"broker:\n  keepalive: soon\n", 2, "broker.keepalive", "whole number"},
        BadConfig{"broker:\n  qos_reads: 2\n", 2, "broker.qos_reads", "0 to 1"},
        BadConfig{"readers:\n  - place: com:1\n  - place: com:2\n    mode: fast\n", 4,
                  "readers[1].mode", "not one of passive, framed, ascii"},
        BadConfig{"readers:\n  - name: a\n", 2, "readers[0].place", "missing"},
        BadConfig{"readers:\n  - place: com:1\n    addresses: [1, 70000]\n", 3,
                  "readers[0].addresses", "0..65535"},
        BadConfig{"readers:\n  - place: com:1\n    departed_after: -1\n", 3,
                  "readers[0].departed_after", "not a number from"},
        BadConfig{"readers:\n  - place: com:1\n    pol_ms: 5\n", 3, "readers[0].pol_ms",
                  "unknown field"},
        BadConfig{"readers: com:1\n", 1, "readers", "list of readers"},
        BadConfig{"spool:\n  max_messages: 10\n", 2, "spool.max_messages", "100 to"},
        BadConfig{"spool:\n  keep_sent_s: -1\n", 2, "spool.keep_sent_s", "0 to"},
        BadConfig{"log_level: loud\n", 1, "log_level", "not one of"},
        BadConfig{"readers:\n  - place: com:1\n    name: a\n  - place: com:2\n    name: a\n", 4,
                  "readers[1].name", "names two readers"},
        BadConfig{"readers:\n  - place: com:1\n    name: a/b\n", 2, "readers[0].name",
                  "topic level"},
        BadConfig{"broker:\n  url: mqtt://h\n   port: 1\n", 3, "", ""}),
    [](const testing::TestParamInfo<BadConfig> &info) {
      // GoogleTest takes only letters, digits and underscores in a parameter name, and each name
      // once. Other characters become underscores, and the index keeps rows with the same field
      // apart: readers[0].name at index 11 would become readers_0__name_11.
      std::string name = info.param.field[0] ? info.param.field : "yaml_syntax";
      // The cast matters: isalnum is undefined for a negative char.
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name + "_" + std::to_string(info.index);
    });

TEST(ZqgateConfig, ReaderArgumentTakesGatewayOptionsOutOfThePlace) {
  struct Case {
    const char *text;
    const char *place;
    ReadMode mode;
    std::vector<std::uint16_t> addresses;
    const char *name;
  };
  // mode, addr and name are the gateway's own and leave the place; other options, such as baud and
  // connect_timeout, stay in it. In the last case mode stands first, so what follows must move up
  // behind the "?". A name made from the place leaves out the options: com:1?baud=19200 gives
  // com-1.
  const Case cases[] = {
      {"com:1?baud=19200", "com:1?baud=19200", ReadMode::Passive, {1}, "com-1"},
      {"tcp:127.0.0.1:6000", "tcp:127.0.0.1:6000", ReadMode::Passive, {1}, "tcp-127.0.0.1-6000"},
      {"serial:/dev/ttyUSB0?baud=115200&mode=framed&addr=1,2,3&name=line1",
       "serial:/dev/ttyUSB0?baud=115200",
       ReadMode::Framed,
       {1, 2, 3},
       "line1"},
      {"tcp:10.0.0.5?mode=ascii&connect_timeout=500",
       "tcp:10.0.0.5?connect_timeout=500",
       ReadMode::Ascii,
       {1},
       "tcp-10.0.0.5"},
  };
  for (const Case &c : cases) {
    ReaderConfig r;
    // An empty string means success; otherwise the result is the message.
    ASSERT_EQ(ParseReaderArgument(c.text, 0, r), "") << c.text;
    EXPECT_EQ(r.place, c.place);
    EXPECT_EQ(r.mode, c.mode) << c.text;
    EXPECT_EQ(r.addresses, c.addresses) << c.text;
    EXPECT_EQ(r.name, c.name);
  }
  for (const char *bad : {"tcp:h?mode=fast", "com:1?addr=x", "?mode=framed", "com:1?poll_ms=1"}) {
    ReaderConfig r;
    EXPECT_NE(ParseReaderArgument(bad, 0, r), "") << bad;
  }
}

TEST(ZqgateConfig, BrokerUrls) {
  struct Case {
    const char *url;
    bool ok, tls;
    const char *host;
    int port;
  };
  const Case cases[] = {
      {"mqtt://127.0.0.1", true, false, "127.0.0.1", 1883},
      {"mqtt://broker:1884", true, false, "broker", 1884},
      {"mqtts://broker.example", true, true, "broker.example", 8883},
      {"mqtts://b:9/", true, true, "b", 9},
      {"tcp://b:1883", false, false, "", 0},
      {"mqtt://", false, false, "", 0},
      {"mqtt://b:0", false, false, "", 0},
      {"mqtt://b:99999", false, false, "", 0},
      {"mqtt://user@b", false, false, "", 0},
  };
  for (const Case &c : cases) {
    const auto a = ParseBrokerUrl(c.url);
    // ASSERT, since the checks below read through a: a refused URL has no address to look at.
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    if (!a) continue;
    EXPECT_EQ(a->tls, c.tls) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
  }
}

TEST(ZqgateConfig, BrokerListKeepsItsOrderAndOneUrlIsAListOfOne) {
  GateConfig listed;
  ASSERT_TRUE(
      LoadConfigText("broker:\n  urls:\n    - mqtt://b:1884\n    - mqtts://a\n", "t.yaml", listed)
          .empty());
  // b before a shows that the list is neither sorted nor grouped by scheme.
  EXPECT_EQ(listed.broker.urls, (std::vector<std::string>{"mqtt://b:1884", "mqtts://a"}));
  GateConfig one;
  ASSERT_TRUE(LoadConfigText("broker:\n  url: mqtt://b:1884\n", "t.yaml", one).empty());
  EXPECT_EQ(one.broker.urls, std::vector<std::string>{"mqtt://b:1884"});
  GateConfig neither;
  ASSERT_TRUE(LoadConfigText("broker:\n  keepalive: 10\n", "t.yaml", neither).empty());
  // The local default is there after loading alone; FinishConfig has not run.
  EXPECT_EQ(neither.broker.urls, std::vector<std::string>{"mqtt://127.0.0.1:1883"});
}

TEST(ZqgateConfig, BrokerRingTriesEachInTurnAndWrapsRound) {
  zqtool::BrokerRing ring({"mqtt://a", "mqtts://b:9", "mqtt://c:7"});
  std::vector<std::string> seen;
  // Next runs after each Describe, so four rounds show brokers 1, 2, 3 and then 1 again.
  for (int i = 0; i < 4; ++i, ring.Next())
    seen.push_back(ring.Describe());
  EXPECT_EQ(seen, (std::vector<std::string>{"mqtt://a (1 of 3)", "mqtts://b:9 (2 of 3)",
                                            "mqtt://c:7 (3 of 3)", "mqtt://a (1 of 3)"}));
  // An empty ring has no current broker to describe, so it is refused when built.
  EXPECT_THROW(zqtool::BrokerRing({}), std::invalid_argument);
  zqtool::BrokerRing alone({"mqtt://a"});
  alone.Next();
  // With one broker Next comes back to the same one, and the "(1 of 1)" is left out.
  EXPECT_EQ(alone.Describe(), "mqtt://a");
}
