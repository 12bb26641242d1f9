// The MQTT session zqgate and zqsite share, against real mosquittos on
// loopback ports: brokers that are down, that never answer, that go away or
// refuse; a stop wherever the session waits; the will kept by a goodbye; and
// both ways of running the loop (the library's, and the session's own turns
// for a session other threads publish on).
#include "broker.h"
#include "eventually.h"
#include "mqtt_client.h"
#include "silent_listener.h"
#include "tcp_relay.h"

#include <zqtool/mqtt_session.h>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace zqtest;
using std::chrono::milliseconds;
using std::chrono::seconds;
using zqtool::MqttSession;
using zqtool::MqttSessionHooks;
using zqtool::MqttSessionSettings;

namespace {

constexpr const char *kClientId = "zqtool-session-test";

// What the session told, each line in words that name its facts.
enum class Level { Warning, Info, Debug };

// Records what a session says, so that tests can check wording and level. The functions in Voice
// keep a pointer to this object, so a Told has to outlive its session; the tests declare it first
// for that reason. Lines are added and read under mutex_, since the session may speak while the
// test thread looks.
class Told {
public:
  struct Line {
    Level level;
    std::string text;
  };

  zqtool::MqttSessionVoice Voice() {
    zqtool::MqttSessionVoice v;
    v.warning = LogAs(Level::Warning);
    v.info = LogAs(Level::Info);
    v.debug = LogAs(Level::Debug);
    // This and the functions below only build text. A line is recorded, with its level, once the
    // session hands it to warning, info or debug.
    v.failed = [](const zqtool::MqttFailure &f) {
      const char *stage = f.stage == zqtool::OutageStage::First      ? "first"
                          : f.stage == zqtool::OutageStage::Reminder ? "reminder"
                                                                     : "between";
      return std::string("failed ") + stage + " " + f.broker + ": " + f.why;
    };
    v.connected = [](const std::string &broker, bool outageTold, std::int64_t failures) {
      // The count appears only if the outage had been told, even when it is 0: a loss followed by
      // a first attempt that succeeds gives "connected URL after 0 failed".
      return "connected " + broker +
             (outageTold ? " after " + std::to_string(failures) + " failed" : "");
    };
    v.lost = [](const std::string &broker, bool, const std::string &why) {
      return "lost " + broker + ": " + why;
    };
    v.noAnswer = [](milliseconds deadline) {
      return "no answer within " + std::to_string(deadline.count()) + " ms";
    };
    v.refused = [](const std::string &connack) { return "refused: " + connack; };
    return v;
  }

  std::vector<Line> Lines() const {
    // Hands out a copy, so that callers search and print it without holding the lock.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that start with prefix.
  std::vector<Line> Starting(const std::string &prefix) const {
    // Works on one snapshot from Lines. Searching backwards from position 0 can match only at the
    // very start of a line, which makes rfind a prefix test.
    std::vector<Line> out;
    for (const Line &l : Lines())
      if (l.text.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  bool Has(const std::string &prefix) const { return !Starting(prefix).empty(); }
  std::string Text() const {
    std::string out;
    for (const Line &l : Lines())
      out += l.text + "\n";
    return out;
  }

private:
  std::function<void(const std::string &)> LogAs(Level level) {
    return [this, level](const std::string &text) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, text});
    };
  }

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Short pauses and deadline, so that a test sees several attempts.
MqttSessionSettings Quick(std::vector<std::string> urls, bool ownTurns) {
  MqttSessionSettings s;
  s.urls = std::move(urls);
  s.client.clientId = kClientId;
  s.client.errorPrefix = "mqtt: ";
  // The parameter of the suite: false leaves the loop to the library, true makes the session run
  // its own turns.
  s.publishFromOtherThreads = ownTurns;
  s.connectDeadline = seconds(1);
  s.firstPause = milliseconds(50);
  s.longestPause = milliseconds(200);
  return s;
}

std::string Url(int port) { return "mqtt://127.0.0.1:" + std::to_string(port); }

bool ConnectsWithin(const MqttSession &session, milliseconds limit) {
  return Eventually([&] { return session.Connected(); }, limit, milliseconds(20));
}

// The loop either way: the library's own (zqsite) or the session's turns,
// woken by other threads that publish (zqgate).
class MqttSessionLoop : public ::testing::TestWithParam<bool> {};

TEST_P(MqttSessionLoop, PassesOverADeadBrokerAndRunsTheHooksInOrder) {
  Broker second;
  MqttClient feeder(second.url(), {"session-test/none"});
  // Retained, so that it comes with the subscription whenever that is.
  feeder.Publish("session-test/in", "hello", true);
  // A port with no listener, so the attempt fails at once instead of running into the deadline.
  const std::string dead = Url(FreePort());
  Told told;
  // The hooks need the session, but are built before it exists. The pointer is filled in before
  // Start, so it is set by the time a hook runs.
  MqttSession *self = nullptr;
  // Each flag starts as the opposite of what is expected, so a hook that never ran fails the test
  // too.
  std::atomic<bool> connectedInOnConnect{true}, connectedInOnConnected{false};
  std::mutex inboxMutex;
  std::vector<std::string> inbox;
  MqttSessionHooks hooks;
  hooks.onConnect = [&](mosquitto *client) {
    connectedInOnConnect = self->Connected();
    mosquitto_subscribe(client, nullptr, "session-test/in", 1);
  };
  hooks.onConnected = [&] { connectedInOnConnected = self->Connected(); };
  hooks.onMessage = [&](const std::string &topic, std::string payload) {
    std::lock_guard lock(inboxMutex);
    inbox.push_back(topic + " " + payload);
  };
  // Declared after everything the hooks capture by reference, so it is destroyed first and no hook
  // can reach a dead local.
  MqttSession session(Quick({dead, second.url()}, GetParam()), told.Voice(), hooks);
  self = &session;
  session.Start();
  ASSERT_TRUE(ConnectsWithin(session, seconds(10))) << told.Text();
  EXPECT_FALSE(connectedInOnConnect) << "what onConnect publishes must go first";
  EXPECT_TRUE(connectedInOnConnected);
  EXPECT_EQ(told.Starting("failed first " + dead + " (1 of 2): ").size(), 1u) << told.Text();
  EXPECT_TRUE(told.Has("connected " + second.url() + " (2 of 2) after 1 failed")) << told.Text();
  // The message comes some time after the connection, so the test polls for it. Comparing the
  // whole inbox also rejects any extra message.
  EXPECT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(inboxMutex);
        return inbox == std::vector<std::string>{"session-test/in hello"};
      },
      seconds(5)));
  session.Stop();
  EXPECT_FALSE(session.Connected());
}

TEST_P(MqttSessionLoop, GivesUpOnABrokerThatNeverAnswersAndTriesTheNext) {
  Broker next;
  // Each kind of silence gets a fresh session and listener, while the working broker serves both
  // rounds.
  for (const Silence silence : {Silence::NoHandshake, Silence::NoAnswer}) {
    SCOPED_TRACE(silence == Silence::NoHandshake ? "no handshake" : "no answer");
    SilentListener silent(silence);
    const std::string quiet = Url(silent.port());
    Told told;
    MqttSessionSettings settings = Quick({quiet, next.url()}, GetParam());
    // Shorter than the second Quick sets, and the same 500 that the expected failure text must
    // name.
    settings.connectDeadline = milliseconds(500);
    MqttSession session(settings, told.Voice(), {});
    session.Start();
    ASSERT_TRUE(ConnectsWithin(session, seconds(10))) << told.Text();
    EXPECT_TRUE(told.Has("failed first " + quiet + " (1 of 2): no answer within 500 ms"))
        << told.Text();
    EXPECT_TRUE(told.Has("connected " + next.url() + " (2 of 2)")) << told.Text();
  }
}

TEST_P(MqttSessionLoop, StopIsPromptWhereverTheSessionWaits) {
  Broker broker;
  SilentListener silent(Silence::NoAnswer);
  struct Case {
    const char *name;
    std::string url;
    milliseconds deadline, pause;
    // What shows that the session waits where the case wants it.
    std::function<bool(const MqttSession &, const Told &)> waiting;
  };
  // In the first two cases the wait under test lasts 60 s, so a Stop that sat it out would far
  // exceed the 2 s allowed below; only one that interrupts the wait passes. The other waits stay
  // short, so that each case gets to its own quickly. The predicates use what the test can
  // observe: a first client made, a first failure told, or a connection up.
  const Case cases[] = {
      {"OnAnAttemptNobodyAnswers", Url(silent.port()), seconds(60), milliseconds(50),
       [](const MqttSession &s, const Told &) { return s.Generation() == 1; }},
      {"InThePauseAfterAFailure", Url(FreePort()), seconds(1), seconds(60),
       [](const MqttSession &, const Told &t) { return t.Has("failed first "); }},
      {"OnAConnection", broker.url(), seconds(1), milliseconds(50),
       [](const MqttSession &s, const Told &) { return s.Connected(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Told told;
    MqttSessionSettings settings = Quick({c.url}, GetParam());
    settings.connectDeadline = c.deadline;
    settings.firstPause = c.pause;
    MqttSession session(settings, told.Voice(), {});
    session.Start();
    ASSERT_TRUE(Eventually([&] { return c.waiting(session, told); }, seconds(10))) << told.Text();
    // Well into the wait: the attempt is under way, the pause begun.
    std::this_thread::sleep_for(milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    session.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
    EXPECT_FALSE(told.Has("lost ")) << "a stop is no loss: " << told.Text();
  }
}

TEST_P(MqttSessionLoop, ALostBrokerMakesWayForTheNext) {
  Broker first, second;
  Told told;
  MqttSession session(Quick({first.url(), second.url()}, GetParam()), told.Voice(), {});
  session.Start();
  ASSERT_TRUE(ConnectsWithin(session, seconds(10))) << told.Text();
  first.Kill();
  // Connected alone could still be true from the first broker just after the kill; the count of 2
  // shows that a new connection was made.
  ASSERT_TRUE(
      Eventually([&] { return session.Connections() == 2 && session.Connected(); }, seconds(10)))
      << told.Text();
  // Exactly one line, since the loss must be told once and not again for each later step.
  EXPECT_EQ(told.Starting("lost " + first.url() + " (1 of 2): ").size(), 1u) << told.Text();
  // The loss was the outage's news: the reconnection says it is over.
  EXPECT_TRUE(told.Has("connected " + second.url() + " (2 of 2) after 0 failed")) << told.Text();
  EXPECT_EQ(session.Generation(), 2u) << "a client object per connection";
}

// A lost connection is the outage's first word: the attempts that follow
// are debug lines, with a warning again only every remindEvery, and the
// connection that ends it counts them.
TEST_P(MqttSessionLoop, AnOutageIsToldOnceThenOnlyAsReminders) {
  Broker broker;
  Told told;
  MqttSessionSettings settings = Quick({broker.url()}, GetParam());
  // Pauses of 20 to 50 ms fit many attempts into the 1.6 s outage, while a reminder every 700 ms
  // leaves room for two at most. That gap is what tells the two kinds of line apart.
  settings.firstPause = milliseconds(20);
  settings.longestPause = milliseconds(50);
  settings.remindEvery = milliseconds(700);
  MqttSession session(settings, told.Voice(), {});
  session.Start();
  ASSERT_TRUE(ConnectsWithin(session, seconds(10))) << told.Text();
  // Taken before the kill, and the end after the reconnection, so the measured time covers the
  // whole outage and the upper bound on reminders holds on a slow machine too.
  const auto outageBegan = std::chrono::steady_clock::now();
  broker.Kill();
  std::this_thread::sleep_for(milliseconds(1600));
  broker.Restart();
  ASSERT_TRUE(
      Eventually([&] { return session.Connections() == 2 && session.Connected(); }, seconds(10)))
      << told.Text();
  const auto outage = std::chrono::steady_clock::now() - outageBegan;
  session.Stop();

  const auto lost = told.Starting("lost ");
  ASSERT_EQ(lost.size(), 1u) << told.Text();
  EXPECT_EQ(lost[0].level, Level::Warning);
  // The loss already opened the outage, so no later failure may be told as its first.
  EXPECT_FALSE(told.Has("failed first ")) << told.Text();
  const auto reminders = told.Starting("failed reminder ");
  const auto between = told.Starting("failed between ");
  EXPECT_GE(reminders.size(), 1u) << told.Text();
  // Dividing two durations gives a whole number, rounded down: 1700 ms by 700 ms allows 2
  // reminders.
  EXPECT_LE(static_cast<long>(reminders.size()), outage / settings.remindEvery) << told.Text();
  // Far below what the pauses allow, so that a loaded machine does not fail the test.
  EXPECT_GE(between.size(), 5u) << told.Text();
  for (const auto &line : reminders)
    EXPECT_EQ(line.level, Level::Warning) << line.text;
  for (const auto &line : between)
    EXPECT_EQ(line.level, Level::Debug) << line.text;
  // Every failed attempt is told either as a reminder or as a line between, so their sum must
  // match the number the session gives when it connects again.
  const std::string failures = std::to_string(reminders.size() + between.size());
  EXPECT_TRUE(told.Has("connected " + broker.url() + " after " + failures + " failed"))
      << told.Text();
}

// A stop says goodbye, so the broker keeps the will to itself; a link cut
// under the connection ends it without one, and the broker sends the will.
// A stopped session starts again.
TEST_P(MqttSessionLoop, TheWillIsKeptByAGoodbyeAndSentWithoutOne) {
  Broker broker;
  // The session goes through the relay and the watcher straight to the broker, so a cut ends only
  // the session's connection and the watcher stays to see the will.
  TcpRelay link(broker.port());
  MqttClient watcher(broker.url(), {"session-test/will"});
  MqttSessionSettings settings = Quick({Url(link.port())}, GetParam());
  settings.client.willTopic = "session-test/will";
  settings.client.willPayload = "gone";
  // A retained will would be kept by the broker and handed to later subscribers; this one reaches
  // only those subscribed when it is sent.
  settings.client.willRetain = false;
  Told told;
  MqttSession session(settings, told.Voice(), {});
  session.Start();
  ASSERT_TRUE(ConnectsWithin(session, seconds(10))) << told.Text();
  session.Stop();
  // Has to wait out the full time, since only silence can show that no will was sent.
  EXPECT_FALSE(watcher.WaitOn("session-test/will", "", milliseconds(1500)))
      << "the broker sent the will after a goodbye";

  // The same object starts again and goes on counting, hence 2 connections here and 3 after the
  // restore.
  session.Start();
  ASSERT_TRUE(ConnectsWithin(session, seconds(10))) << told.Text();
  EXPECT_EQ(session.Connections(), 2);
  // The relay resets both sides, so the broker sees the connection end without an MQTT DISCONNECT,
  // and that is when it has to publish the will.
  link.Cut();
  EXPECT_TRUE(watcher.WaitOn("session-test/will", "gone", seconds(10)));
  // The relay returns on the same port, so the session's only URL works again and it can reconnect
  // by itself.
  link.Restore();
  EXPECT_TRUE(
      Eventually([&] { return session.Connections() == 3 && session.Connected(); }, seconds(10)))
      << told.Text();
  session.Stop();
}

// Runs each test of the suite twice, once per kind of loop, with the kind as the end of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Loops, MqttSessionLoop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "OwnTurns" : "LibraryLoop";
                         });

// zqgate's pump: a batch published from its own thread goes out with one
// wake, and every acknowledgement comes back with the connection's
// generation.
TEST(MqttSession, OtherThreadsPublishThroughTheCurrentClient) {
  Broker broker;
  MqttClient watcher(broker.url(), {"session-test/batch"});
  std::mutex ackMutex;
  std::vector<std::pair<std::uint64_t, int>> acks;
  MqttSessionHooks hooks;
  // The lock is needed because acknowledgements may arrive while the test thread checks the size
  // of acks.
  hooks.onPublished = [&](std::uint64_t generation, int mid) {
    std::lock_guard lock(ackMutex);
    acks.emplace_back(generation, mid);
  };
  Told told;
  MqttSessionSettings settings = Quick({broker.url()}, true);
  // The batch of 300 is three times this limit, so it cannot all be in flight at once: later
  // messages have to follow as earlier ones are acknowledged.
  settings.maxInflight = 100;
  MqttSession session(settings, told.Voice(), hooks);
  session.Start();
  ASSERT_TRUE(ConnectsWithin(session, seconds(10))) << told.Text();
  constexpr int kBatch = 300;
  std::vector<int> mids;
  // The whole batch is published inside one call, with the client and generation the session
  // passes in. The lambda returns that generation, to be compared with the one each
  // acknowledgement carries.
  const std::uint64_t generation = session.WithClient([&](mosquitto *client, std::uint64_t gen) {
    for (int i = 0; i < kBatch; ++i) {
      const std::string payload = std::to_string(i);
      int mid = 0;
      // QoS 1, because only then does the broker acknowledge each message; the library puts the
      // message's id in mid.
      EXPECT_EQ(mosquitto_publish(client, &mid, "session-test/batch",
                                  static_cast<int>(payload.size()), payload.data(), 1, false),
                MOSQ_ERR_SUCCESS);
      mids.push_back(mid);
    }
    return gen;
  });
  // Once, after the last publish, so the test also shows that a single wake is enough for 300
  // messages.
  session.WakeNetwork();
  ASSERT_TRUE(watcher.WaitFor([](const auto &all) { return all.size() >= kBatch; }, seconds(10)));
  const auto seen = watcher.On("session-test/batch");
  for (int i = 0; i < kBatch; ++i)
    EXPECT_EQ(seen[static_cast<std::size_t>(i)].payload, std::to_string(i));
  // The watcher having every message does not mean that every acknowledgement is back, so these
  // are awaited separately.
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(ackMutex);
        return acks.size() >= kBatch;
      },
      seconds(10)));
  // Declared after the session, so it is released before the session is destroyed; a hook that
  // waits for the mutex then cannot hold up the session's end.
  std::lock_guard lock(ackMutex);
  for (std::size_t i = 0; i < acks.size(); ++i) {
    EXPECT_EQ(acks[i].first, generation);
    // Acknowledgements are expected in the order of publishing, so entry i is matched with the
    // i-th id and not searched for.
    EXPECT_EQ(acks[i].second, mids[i]);
  }
}

// With detailed reasons (zqgate) the broker's refusal and the library's TLS
// words come in brackets after the result; without (zqsite) a refusal is
// told at once as a failure of its own.
TEST(MqttSession, RefusalsAndTlsFailuresAreToldWithTheirReasons) {
  TempDir pki;
  const TestPki made = MakeTestPki(pki, "IP:127.0.0.1", "127.0.0.1");
  const std::string other = MakeStrangerCa(pki);
  // The file has to exist first: mosquitto_passwd without -c adds to a password file and does not
  // create one.
  const std::string users = pki.Write("users", "");
  ASSERT_EQ(RunProgram({"mosquitto_passwd", "-b", users, "site", "right"}), 0);
  BrokerTls tls{made.caFile, made.certFile, made.keyFile, users};
  Broker broker(&tls);

  struct Case {
    const char *name;
    bool detailed;
    std::string caFile, password;
    std::string firstSays; // the first failure told, after "failed first URL: "
  };
  // The first two cases differ only in detailed, so they show the two wordings of the same
  // refusal. The third has the right password and another CA, which leaves the certificate as the
  // only cause of failure.
  const Case cases[] = {
      {"RefusedWithDetail", true, made.caFile, "wrong",
       "The connection was refused. (refused: Connection Refused: not authorised.)"},
      {"RefusedAtOnce", false, made.caFile, "wrong",
       "refused: Connection Refused: not authorised."},
      {"UnknownCaWithDetail", true, other, "right", "certificate verify failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MqttSessionSettings settings = Quick({broker.url()}, true);
    settings.detailedReasons = c.detailed;
    settings.client.username = "site";
    settings.client.password = c.password;
    settings.client.caFile = c.caFile;
    Told told;
    MqttSession session(settings, told.Voice(), {});
    session.Start();
    // Three failures, so that repeated attempts are covered: only one of them may be told as the
    // first.
    ASSERT_TRUE(Eventually([&] { return told.Starting("failed ").size() >= 3; }, seconds(10)))
        << told.Text();
    // Stopped before the lines are read, so the checks below look at a finished record.
    session.Stop();
    const auto first = told.Starting("failed first ");
    ASSERT_EQ(first.size(), 1u) << told.Text();
    // With a single URL no "(1 of 2)" follows the address, so the colon comes right after it.
    EXPECT_NE(first[0].text.find(broker.url() + ": "), std::string::npos) << first[0].text;
    EXPECT_NE(first[0].text.find(c.firstSays), std::string::npos) << first[0].text;
    EXPECT_FALSE(told.Has("connected ")) << told.Text();
  }
}

// A setting the library refuses stops the start, in words that say where.
TEST(MqttSession, ABadSettingStopsTheStart) {
  struct Case {
    const char *name;
    std::vector<std::string> urls;
    std::string caFile;
    const char *says;
  };
  const Case cases[] = {
      {"UnreadableCaFile", {"mqtts://127.0.0.1:1"}, "/nonexistent/ca.crt", "mqtt: TLS files: "},
      {"UrlOfAnotherScheme", {"http://127.0.0.1:1"}, "", "mqtt: broker URLs: "},
  };
  Told told;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MqttSessionSettings settings = Quick(c.urls, false);
    settings.client.caFile = c.caFile;
    // The constructor itself is expected to throw, so Start is never called; getting past it is
    // the failure.
    try {
      MqttSession session(settings, told.Voice(), {});
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error &e) {
      // The message must begin with the errorPrefix set in Quick, followed by the name of the
      // setting that was refused.
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
    }
  }
  zqtool::MqttSessionVoice mute = told.Voice();
  // Leaves one function of the voice empty. The URL is a valid one, so the exception can be put
  // down to the missing function, and its type differs from that of a refused setting.
  mute.debug = nullptr;
  EXPECT_THROW(MqttSession(Quick({"mqtt://127.0.0.1:1"}, false), mute, {}), std::invalid_argument);
}

} // namespace
