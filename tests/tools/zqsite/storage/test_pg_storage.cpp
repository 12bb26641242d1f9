// What only PostgreSQL storage does, on the cluster of the zqsite_pg
// fixture: schema steps on an empty database, retention by whole day
// partitions while commits go on, errors in words without the password,
// and a pass that survives a lost connection.
#include "broker.h"
#include "pg_cluster.h"
#include "site_harness.h"
#include "storage/storage.h"
#include "zqsite_command.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <atomic>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace zqtest;

namespace {

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kToday = 20800; // 2026-12-14

std::string OpenError(const std::string &url, const std::string &password = "") {
  try {
    zqsite::OpenStorage(url, password);
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "(opened)";
}

std::string DbName(const std::string &url) { return url.substr(url.rfind('/') + 1); }

std::int64_t Scalar(const std::string &url, const std::string &sql) {
  pqxx::connection c(url);
  pqxx::nontransaction w(c);
  return w.exec1(sql)[0].as<std::int64_t>();
}

zqsite::Changes Visit(std::int64_t id, std::int64_t enteredMs, std::optional<std::int64_t> left) {
  zqsite::Changes c;
  c.visitOpens.push_back({id, "A7D966EB", "lab", enteredMs});
  if (left) c.visitCloses.push_back({id, *left, enteredMs});
  zqsite::SiteEvent e;
  e.id = id;
  e.type = "entered";
  e.tsMs = enteredMs;
  c.events.push_back(e);
  return c;
}

std::vector<zqsite::Visit> AllVisits(zqsite::Storage &s) {
  std::vector<zqsite::Visit> out;
  s.Visits({"", "", 0, 1LL << 50, 0}, [&](const zqsite::Visit &v) {
    out.push_back(v);
    return true;
  });
  return out;
}

TEST(ZqsitePg, SchemaStepsOnAnEmptyDatabaseThenNothingToDo) {
  const std::string url = FreshPgDatabase();
  EXPECT_EQ(zqsite::OpenStorage(url)->Schema().from, 0);
  const auto again = zqsite::OpenStorage(url)->Schema();
  EXPECT_GE(again.to, 1);
  EXPECT_EQ(again.from, again.to);
  // Two services starting at once: one migrates, the other finds it done.
  const std::string second = FreshPgDatabase();
  std::vector<zqsite::SchemaChange> seen(2);
  std::thread a([&] { seen[0] = zqsite::OpenStorage(second)->Schema(); });
  std::thread b([&] { seen[1] = zqsite::OpenStorage(second)->Schema(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0].from + seen[1].from, again.to); // one from 0, one from current

  PgAdmin("UPDATE zqsite_schema SET version = 999", DbName(url));
  const std::string why = OpenError(url);
  EXPECT_NE(why.find("newer zqsite"), std::string::npos) << why;
}

TEST(ZqsitePg, RetentionDropsWholeDaysWhileCommitsGoOn) {
  const std::string url = FreshPgDatabase();
  auto storage = zqsite::OpenStorage(url);
  const std::int64_t old = kToday - 40;
  std::int64_t id = 0;
  for (int d = 0; d < 5; ++d) {
    for (int i = 0; i < 200; ++i) {
      const std::int64_t at = (old + d) * kDay + i * 1000;
      storage->Commit(Visit(++id, at, at + 500));
    }
  }
  storage->Commit(Visit(++id, old * kDay + 999999, std::nullopt)); // never left
  const std::int64_t openId = id;
  ASSERT_GE(Scalar(url, "SELECT count(*) FROM pg_inherits WHERE inhparent = 'visits'::regclass"),
            5);

  std::atomic<bool> stop{false};
  std::atomic<int> commits{0}, failures{0};
  std::thread ingest([&] {
    std::int64_t next = 1000000;
    while (!stop) {
      try {
        ++next;
        storage->Commit(Visit(next, kToday * kDay + next, kToday * kDay + next + 1));
        ++commits;
      } catch (const std::exception &e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    }
  });
  int calls = 0;
  while (storage->DropDaysBefore(kToday - 30) > 0)
    ASSERT_LT(++calls, 100);
  // Let ingest run past the drop, so commits before, during and after count.
  while (commits < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  ingest.join();
  EXPECT_EQ(failures, 0);

  EXPECT_EQ(Scalar(url, "SELECT count(*) FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                        "WHERE i.inhparent = 'visits'::regclass AND c.relname < 'visits_2026_11'"),
            0);
  const auto visits = AllVisits(*storage);
  ASSERT_FALSE(visits.empty());
  EXPECT_EQ(visits.front().enteredMs, old * kDay + 999999); // the open one is kept
  EXPECT_FALSE(visits.front().leftMs.has_value());
  for (std::size_t i = 1; i < visits.size(); ++i)
    EXPECT_GE(visits[i].enteredMs, kToday * kDay);
  EXPECT_EQ(storage->EventsAfter(0, 1).front().first, 1000001);

  // It leaves at last, and goes with the next retention.
  zqsite::Changes close;
  close.visitCloses.push_back({openId, kToday * kDay, old * kDay + 999999});
  storage->Commit(close);
  EXPECT_EQ(AllVisits(*storage).front().leftMs, kToday * kDay);
  while (storage->DropDaysBefore(kToday - 30) > 0) {
  }
  EXPECT_GE(AllVisits(*storage).front().enteredMs, kToday * kDay);
  // A restart still counts visit IDs on from the highest.
  EXPECT_GT(zqsite::OpenStorage(url)->Load().lastVisitId, 1000000);
}

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(ZqsitePg, ConnectionErrorsInWordsWithoutThePassword) {
  const std::string base = PgClusterUrl(); // postgresql://zqtest@127.0.0.1:PORT
  const std::string hostPort = base.substr(base.find('@') + 1);
  const std::string db = DbName(FreshPgDatabase());
  PgAdmin("ALTER SCHEMA public OWNER TO zqpw", db);
  struct Case {
    const char *name;
    std::string url, password, expected;
  };
  const Case cases[] = {
      {"NoServer", "postgresql://zqtest@127.0.0.1:" + std::to_string(ClosedPort()) + "/" + db, "",
       "refused"},
      {"WrongPasswordInUrl", "postgresql://zqpw:Wrong-Secret-1@" + hostPort + "/" + db, "",
       "password authentication failed"},
      {"WrongPasswordFromFile", "postgres://zqpw@" + hostPort + "/" + db, "Wrong-Secret-2",
       "password authentication failed"},
      {"BadParameter", "postgresql://zqtest@" + hostPort + "/" + db + "?sslmode=sometimes", "",
       "sslmode"},
      {"NoDatabase", "postgresql://zqtest@" + hostPort + "/no_such_db", "", "no_such_db"},
  };
  for (const Case &c : cases) {
    const std::string why = OpenError(c.url, c.password);
    EXPECT_EQ(why.rfind("storage: ", 0), 0u) << c.name << ": " << why;
    EXPECT_NE(why.find(c.expected), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.find("Wrong-Secret"), std::string::npos) << c.name << ": " << why;
  }
  // The right password, given apart from the URL.
  EXPECT_NO_THROW(zqsite::OpenStorage("postgresql://zqpw@" + hostPort + "/" + db, "pw-secret"));
}

TEST(ZqsitePg, APassRefusedOnALostConnectionIsStoredOnRetry) {
  const std::string url = FreshPgDatabase();
  auto storage = zqsite::OpenStorage(url);
  storage->Commit(Visit(1, kToday * kDay, std::nullopt));
  PgAdmin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + DbName(url) +
          "' AND pid <> pg_backend_pid()");
  const zqsite::Changes pass = Visit(2, kToday * kDay + 1, kToday * kDay + 2);
  int refused = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      storage->Commit(pass);
      break;
    } catch (const std::runtime_error &e) {
      ++refused;
      EXPECT_NE(std::string(e.what()).find("connection"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(refused, 1);
  // Stored once, and the same pass again (its outcome unknown to the
  // pipeline) changes nothing.
  storage->Commit(pass);
  EXPECT_EQ(storage->EventsAfter(0, 10).size(), 2u);
  EXPECT_EQ(AllVisits(*storage).size(), 2u);
  EXPECT_EQ(AllVisits(*storage).back().leftMs, kToday * kDay + 2);
}

// Tag states go many rows to a statement (every tag's last-seen time every
// 30 s): more rows than one statement takes, quotes and backslashes in the
// text, and a second pass over the same tags updating every column.
TEST(ZqsitePg, ManyTagStatesInOnePassComeBackAsCommitted) {
  const std::string url = FreshPgDatabase();
  auto storage = zqsite::OpenStorage(url);
  constexpr int kTags = 1234;
  const auto row = [](int i, int pass) {
    zqsite::TagStateRow t;
    t.uid = i == 8 ? std::string("O'B\\\"8") : "T" + std::to_string(i);
    t.onSite = pass == 0 || i % 2 == 0;
    t.zone = t.onSite ? (i == 8 ? "it's \\ here" : "z" + std::to_string(i % 5 + pass)) : "";
    t.sinceMs = kToday * kDay + i;
    t.lastSeenMs = kToday * kDay + i + 1000 * (pass + 1);
    t.lastZone = "last" + std::to_string(pass);
    t.visitId = t.onSite ? i + 1 + pass * kTags : 0;
    return t;
  };
  for (int pass = 0; pass < 2; ++pass) {
    zqsite::Changes c;
    for (int i = 0; i < kTags; ++i) {
      const auto t = row(i, pass);
      c.tagStates[t.uid] = t;
    }
    storage->Commit(c);
  }
  EXPECT_EQ(Scalar(url, "SELECT count(*) FROM tag_state"), kTags);
  EXPECT_EQ(Scalar(url, "SELECT count(*) FROM tag_state WHERE last_zone = 'last1'"), kTags);
  const auto loaded = zqsite::OpenStorage(url)->Load().tags; // those on site
  ASSERT_EQ(loaded.size(), static_cast<std::size_t>(kTags / 2));
  for (const auto &got : loaded) {
    const int i = got.uid == "O'B\\\"8" ? 8 : std::stoi(got.uid.substr(1));
    const auto want = row(i, 1);
    EXPECT_EQ(
        std::tie(got.onSite, got.zone, got.sinceMs, got.lastSeenMs, got.lastZone, got.visitId),
        std::tie(want.onSite, want.zone, want.sinceMs, want.lastSeenMs, want.lastZone,
                 want.visitId))
        << got.uid;
  }
}

// zqsite --migrate-only: what it did in words, the password from
// storage.password_file, and a failure that says why without it.
using zqtest::RunZqsite;

TEST(ZqsitePg, MigrateOnlySaysWhatItDid) {
  TempDir dir;
  const std::string base = PgClusterUrl();
  const std::string hostPort = base.substr(base.find('@') + 1);
  const std::string db = DbName(FreshPgDatabase());
  PgAdmin("ALTER DATABASE " + db + " OWNER TO zqpw");
  PgAdmin("ALTER SCHEMA public OWNER TO zqpw", db);
  const auto config = [&](const std::string &password) {
    const std::string pw = dir.Write("db.pw", password + "\n");
    chmod(pw.c_str(), 0600);
    return dir.Write("site.yaml", "storage:\n  url: \"postgresql://zqpw@" + hostPort + "/" + db +
                                      "?sslmode=disable\"\n  password_file: " + pw + "\n");
  };
  const std::string good = config("pw-secret");
  auto [rc, out] = RunZqsite("--migrate-only -c " + good);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("migrated from version 0 to "), std::string::npos) << out;
  std::tie(rc, out) = RunZqsite("--migrate-only -c " + good);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("nothing to do"), std::string::npos) << out;

  // The password from the environment when there is no file.
  const std::string noFile =
      dir.Write("env.yaml", "storage:\n  url: \"postgresql://zqpw@" + hostPort + "/" + db + "\"\n");
  std::tie(rc, out) = RunZqsite("--migrate-only -c " + noFile, "ZQSITE_DB_PASSWORD=pw-secret");
  EXPECT_EQ(rc, 0) << out;
  std::tie(rc, out) = RunZqsite("--migrate-only -c " + noFile, "ZQSITE_DB_PASSWORD=Wrong-Secret-4");
  EXPECT_NE(rc, 0) << out;
  EXPECT_EQ(out.find("Wrong-Secret"), std::string::npos) << out;

  std::tie(rc, out) = RunZqsite("--migrate-only -c " + config("Wrong-Secret-3"));
  EXPECT_NE(rc, 0) << out;
  EXPECT_NE(out.find("password authentication failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Wrong-Secret"), std::string::npos) << out;
}

// The pipeline keeps a pass the database refused and stores it with the
// next one: after the server cut every connection, the visit that began
// meanwhile is there once, with its event, and survives a restart.
TEST(ZqsitePg, PipelineStoresWhatALostConnectionRefused) {
  setenv("ZQSITE_TEST_STORAGE", "postgresql", 1);
  SiteHarness h;
  h.Dwell("gw2", "desk", {"0000CAFE"});
  const std::string db = DbName(h.config().storage.url);
  PgAdmin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db +
          "' AND pid <> pg_backend_pid()");
  h.Dwell("gw1", "line", {"A7D966EB"});
  EXPECT_EQ((*h.site().Tag("A7D966EB"))["zone"], "lab");
  EXPECT_GE(h.metrics().storageErrors.load(), 1u);
  ASSERT_TRUE(h.WaitFor([&] { return h.EventTypes("A7D966EB").size() == 1; }));
  EXPECT_EQ(h.EventTypes("A7D966EB"), std::vector<std::string>{"entered"});
  h.Restart();
  EXPECT_EQ((*h.site().Tag("A7D966EB"))["zone"], "lab");
  EXPECT_EQ((*h.site().Tag("0000CAFE"))["zone"], "office");
}

} // namespace
