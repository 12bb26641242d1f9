// The PostgreSQL cluster that tests/support/pg_cluster.sh starts once per
// ctest run (a CTest fixture), and a fresh database on it for each test.
#pragma once

#include <string>

namespace zqtest {

// True when this run is the PostgreSQL pass of zqsite's storage tests
// (ZQSITE_TEST_STORAGE=postgresql).
bool UsePostgres();

// The cluster's base URL (postgresql://zqtest@127.0.0.1:PORT); throws
// std::runtime_error when the fixture did not start one.
std::string PgClusterUrl();

// A new empty database named after the running test; returns its URL.
std::string FreshPgDatabase();

// Runs one statement as the cluster's superuser, outside a transaction
// (CREATE DATABASE, pg_terminate_backend, ...), on database db.
void PgAdmin(const std::string &sql, const std::string &db = "postgres");

} // namespace zqtest
