// The lease in PostgreSQL: a session-level advisory lock on a key derived
// from the site ID, held by a connection used for nothing else. The server
// drops the lock with the session, so a killed holder frees it at once.
#pragma once

#include "storage/lease.h"

#include <pqxx/connection>

#include <memory>
#include <string>

namespace zqsite {

class PgLease : public Lease {
public:
  // conninfo as libpq takes it; key names what is leased (one per site).
  PgLease(std::string conninfo, std::string shown, std::string key);
  bool TryTake(std::string &why) override;
  bool StillHeld(std::string &why) override;
  // Closing the connection ends the session and with it the lock.
  void Release() override { Drop(); }

private:
  void Drop();

  std::string conninfo_, shown_, key_;
  std::unique_ptr<pqxx::connection> connection_;
  bool held_ = false;
};

} // namespace zqsite
