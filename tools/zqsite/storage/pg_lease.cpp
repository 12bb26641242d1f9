/*
 * Takes and watches a PostgreSQL session advisory lock on a dedicated connection. TryTake opens
 * the connection when needed and asks for the lock without waiting; StillHeld then proves the
 * session alive with a trivial query. A database error in either goes through Drop, which forgets
 * the lock and closes the connection, so the next TryTake starts afresh.
 */
#include "storage/pg_lease.h"

#include <pqxx/pqxx>

#include <utility>

namespace zqsite {

namespace {

std::string Flattened(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  for (char &c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

} // namespace

PgLease::PgLease(std::string conninfo, std::string shown, std::string key)
    : conninfo_(std::move(conninfo)), shown_(std::move(shown)), key_(std::move(key)) {}

void PgLease::Drop() {
  held_ = false;
  connection_.reset();
}

bool PgLease::TryTake(std::string &why) {
  // Asking again in the same session would succeed and stack a second lock, so a held lease is
  // only checked.
  if (held_) return StillHeld(why);
  try {
    if (!connection_ || !connection_->is_open()) {
      connection_.reset();
      connection_ = std::make_unique<pqxx::connection>(conninfo_);
    }
    pqxx::nontransaction n(*connection_);
    // hashtextextended: the same 64-bit key on every server version since 11.
    held_ =
        n.exec_params1("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", key_)[0].as<bool>();
    if (!held_) why = "another instance holds the lease";
    return held_;
  } catch (const std::exception &e) {
    why = "lease: " + shown_ + ": " + Flattened(e.what());
    Drop();
    return false;
  }
}

bool PgLease::StillHeld(std::string &why) {
  if (!held_ || !connection_) {
    why = "lease not held";
    return false;
  }
  try {
    pqxx::nontransaction n(*connection_);
    n.exec1("SELECT 1");
    return true;
  } catch (const std::exception &e) {
    why = "lease connection to " + shown_ + " lost: " + Flattened(e.what());
    Drop();
    return false;
  }
}

} // namespace zqsite
