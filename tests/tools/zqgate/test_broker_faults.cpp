// zqgate against brokers that fail in the ways a site meets: one that never
// answers the connection, one that refuses the credentials, and TLS that
// does not verify. Each is told once per outage with its reason, and a stop
// is prompt whatever the broker does.
#include "broker.h"
#include "gate_process.h"
#include "silent_listener.h"
#include "sim_process.h"
#include "text_checks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace zqtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ZqgateBrokerFaults, StopIsPromptWhenTheBrokerNeverAnswers) {
  // A host down behind a firewall: the connection is never made.
  SilentListener silent(Silence::NoHandshake);
  TempDir dir;
  SimProcess sim({"--tcp", "0", "--mode", "1", "--interval-ms", "100", "--tags", "A7D966EB"});
  GateProcess gate(ZQGATE_PATH,
                   {"--broker", "mqtt://127.0.0.1:" + std::to_string(silent.port()), "--id",
                    "silent", "--spool", dir.File("spool.db"), "--reader",
                    "tcp:127.0.0.1:" + std::to_string(sim.tcpPort()) + "?mode=framed&name=yard"},
                   dir.File("log"));
  // Long enough for one attempt to be given up (2 s asking the broker who
  // holds the ID, then 5 s for the connection) and the next to be under way.
  std::this_thread::sleep_for(seconds(9));
  const auto start = std::chrono::steady_clock::now();
  gate.Signal(SIGTERM);
  ASSERT_EQ(gate.Wait(seconds(20)), 0) << gate.Log();
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took, milliseconds(2500)) << gate.Log();
  const std::string log = gate.Log();
  EXPECT_EQ(Occurrences(log, "no answer within"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "stay in the spool for the next start"), 1u) << log;
}

TEST(ZqgateBrokerFaults, RefusedCredentialsAndTlsFailuresAreToldOncePerOutage) {
  TempDir pki;
  // Made out to a name the gateway does not connect to: 127.0.0.1 must be
  // refused as a host name mismatch, localhost accepted.
  const TestPki made = MakeTestPki(pki, "DNS:localhost", "localhost");
  const std::string &ca = made.caFile, &cert = made.certFile, &key = made.keyFile;
  const std::string other = MakeStrangerCa(pki);
  const std::string users = pki.Write("users", "");
  ASSERT_EQ(RunProgram({"mosquitto_passwd", "-b", users, "gate", "right"}), 0);
  BrokerTls tls{ca, cert, key, users};
  Broker broker(&tls);
  const std::string port = std::to_string(broker.port());

  struct Case {
    const char *name;
    std::string host, caFile, password;
    const char *says;
  };
  const Case cases[] = {
      {"WrongPassword", "localhost", ca, "wrong", "not authorised"},
      {"UnknownCa", "localhost", other, "right", "certificate verify failed"},
      {"HostNameMismatch", "127.0.0.1", ca, "right", "host name verification failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string config = dir.Write(
        "zqgate.yaml", "gateway_id: refused\nbroker:\n  url: mqtts://" + c.host + ":" + port +
                           "\n  ca_file: " + c.caFile + "\n  username: gate\n  password_file: " +
                           dir.Write("pass", c.password + "\n") +
                           "\nreaders:\n  - place: tcp:127.0.0.1:1\n    name: none\n");
    chmod(dir.File("pass").c_str(), 0600);
    GateProcess gate(ZQGATE_PATH, {"-c", config, "--spool", dir.File("spool.db")}, dir.File("log"));
    // Several attempts (0.25, 0.5, 1, 2, 2 s apart).
    std::this_thread::sleep_for(seconds(6));
    gate.Signal(SIGTERM);
    ASSERT_EQ(gate.Wait(seconds(10)), 0) << gate.Log();
    const std::string log = gate.Log();
    EXPECT_EQ(Occurrences(log, "; retrying"), 1u) << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(Occurrences(log, "connected to"), 0u) << log;
  }
}
