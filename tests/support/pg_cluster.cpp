#include "pg_cluster.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

// libpqxx 6.4 drops a libpq result when a query meets a connection the
// server has closed (2 KiB each time): not ours to free, and only the tests
// that cut connections on purpose meet it.
extern "C" const char *__lsan_default_suppressions() { return "leak:libpqxx-6.4.so\n"; }

namespace zqtest {

bool UsePostgres() {
  const char *which = std::getenv("ZQSITE_TEST_STORAGE");
  return which != nullptr && std::string(which) == "postgresql";
}

std::string PgClusterUrl() {
  std::ifstream in(ZQ_TEST_PG_STATE);
  std::string url;
  if (!std::getline(in, url) || url.empty())
    throw std::runtime_error(std::string("no PostgreSQL cluster: ") + ZQ_TEST_PG_STATE +
                             " is missing (run through ctest: the pg_cluster fixture starts it)");
  return url;
}

void PgAdmin(const std::string &sql, const std::string &db) {
  pqxx::connection c(PgClusterUrl() + "/" + db);
  pqxx::nontransaction w(c);
  w.exec(sql);
}

std::string FreshPgDatabase() {
  static std::atomic<int> count{0};
  std::string name = "t";
  if (const auto *info = testing::UnitTest::GetInstance()->current_test_info()) {
    name += std::string("_") + info->test_suite_name() + "_" + info->name();
  }
  for (char &c : name) {
    c = std::isalnum(static_cast<unsigned char>(c)) != 0
            ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
            : '_';
  }
  const std::string tail = "_" + std::to_string(getpid()) + "_" + std::to_string(++count);
  name = name.substr(0, 63 - tail.size()) + tail;
  PgAdmin("CREATE DATABASE " + name);
  return PgClusterUrl() + "/" + name;
}

} // namespace zqtest
