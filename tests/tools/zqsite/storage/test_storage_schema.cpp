// Schema steps on SQLite: a database made before steps were counted
// upgrades in place, a current one is left alone, a newer one is refused;
// and URLs are shown without their password.
#include "broker.h"
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

using namespace zqtest;

namespace {

void Sql(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char *error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string why = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << why;
}

std::size_t VisitCount(zqsite::Storage &s) {
  std::size_t n = 0;
  s.Visits({"", "", 0, 1LL << 50, 0}, [&](const zqsite::Visit &) { return ++n > 0; });
  return n;
}

TEST(ZqsiteSchema, SqliteFromBeforeStepsUpgradesKeepingItsRows) {
  TempDir dir;
  const std::string url = "sqlite://" + dir.File("old.db");
  {
    auto s = zqsite::OpenStorage(url);
    EXPECT_EQ(s->Schema().from, 0);
    zqsite::Changes c;
    c.visitOpens.push_back({1, "A7D966EB", "lab", 1797000000000});
    s->Commit(c);
  }
  // What the program wrote before schema steps: the same tables, with
  // neither the version record nor what later steps add.
  Sql(dir.File("old.db"), "DROP TABLE zqsite_schema; DROP INDEX visits_zone;");

  auto s = zqsite::OpenStorage(url);
  EXPECT_EQ(s->Schema().from, 0);
  EXPECT_GE(s->Schema().to, 2);
  EXPECT_EQ(VisitCount(*s), 1u);
  EXPECT_EQ(s->Load().lastVisitId, 1);
  s.reset();
  s = zqsite::OpenStorage(url);
  EXPECT_EQ(s->Schema().from, s->Schema().to); // nothing left to do
}

TEST(ZqsiteSchema, SqliteFromANewerProgramIsRefused) {
  TempDir dir;
  const std::string url = "sqlite://" + dir.File("new.db");
  zqsite::OpenStorage(url).reset();
  Sql(dir.File("new.db"), "UPDATE zqsite_schema SET version = 999");
  try {
    zqsite::OpenStorage(url);
    FAIL() << "opened a database from a newer program";
  } catch (const std::runtime_error &e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("999"), std::string::npos) << what;
    EXPECT_NE(what.find("newer zqsite"), std::string::npos) << what;
  }
}

TEST(ZqsiteSchema, UrlsAreShownWithoutPasswords) {
  const std::pair<std::string, std::string> cases[] = {
      {"sqlite:///var/lib/zqsite/site.db", "sqlite:///var/lib/zqsite/site.db"},
      {"postgresql://site@db:5432/zq", "postgresql://site@db:5432/zq"},
      {"postgresql://site:s3cr%40t@db/zq?sslmode=require",
       "postgresql://site:***@db/zq?sslmode=require"},
      {"postgres://db/zq?sslmode=verify-full&password=s3cret&user=x",
       "postgres://db/zq?sslmode=verify-full&password=***&user=x"},
      {"postgresql://a:b@c@db/zq", "postgresql://a:***@db/zq"},
  };
  for (const auto &[url, shown] : cases)
    EXPECT_EQ(zqsite::RedactUrl(url), shown) << url;
}

} // namespace
