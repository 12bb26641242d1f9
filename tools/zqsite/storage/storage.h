// The one storage interface. Only its implementations know SQL; the
// pipeline commits each pass as one Changes (the de-duplication marks with
// the state they produced), and the HTTP side reads through the queries.
// SQLite (sqlite_storage) and PostgreSQL (pg_storage, a library of its own)
// both migrate their schema forward when opened.
#pragma once

#include "storage/lease.h"
#include "storage/site_records.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqsite {

struct VisitQuery {
  std::string uid;                   // empty: every tag
  std::string zone;                  // empty: every zone
  std::int64_t fromMs = 0, toMs = 0; // visits overlapping [from, to)
  std::size_t limit = 0;             // 0: all
};

// What opening did to the schema: from == to when it was already current;
// from == 0 for a new database.
struct SchemaChange {
  int from = 0, to = 0;
};

class Storage {
public:
  virtual ~Storage() = default;

  virtual SchemaChange Schema() const = 0;

  virtual SavedState Load() = 0;
  // All of it or nothing; throws std::runtime_error when it cannot.
  virtual void Commit(const Changes &changes) = 0;

  // Each visit at most once, in order of entry; stops when visit returns false.
  virtual void Visits(const VisitQuery &query, const std::function<bool(const Visit &)> &visit) = 0;
  // Events as sent live: id and JSON text.
  virtual std::vector<std::pair<std::int64_t, std::string>> EventsAfter(std::int64_t id,
                                                                        std::size_t limit) = 0;
  virtual std::vector<AlarmRow> Alarms(AlarmState state, std::int64_t beforeId,
                                       std::size_t limit) = 0;
  virtual std::optional<MusterRow> Muster(std::int64_t id) = 0;
  virtual std::vector<nlohmann::json> Audit(std::int64_t beforeId, std::size_t limit) = 0;
  virtual std::optional<PlanImageRow> PlanImage() = 0;

  // Retention: removes every whole day before the given day number (days
  // since the epoch, UTC), a bounded slice at a time so ingest never waits
  // long. Returns the rows removed in this call; call again while non-zero.
  virtual std::size_t DropDaysBefore(std::int64_t day) = 0;

  // The lease on `key` for instances sharing this storage (lease.h), or
  // nullptr when the storage cannot be shared (a file on one host): then
  // this instance is always the active one.
  virtual std::unique_ptr<Lease> NewLease(const std::string &key) {
    (void)key;
    return nullptr;
  }
};

// "sqlite://PATH", or "postgresql://..." / "postgres://..." when the
// PostgreSQL library is linked in (it registers itself). The password, when
// not empty, goes to the server and nowhere else. Throws std::runtime_error
// with the reason, never with the password.
std::unique_ptr<Storage> OpenStorage(const std::string &url, const std::string &password = "");

using StorageOpener = std::unique_ptr<Storage> (*)(const std::string &url,
                                                   const std::string &password);
// For a storage library's static initialiser: URLs starting with prefix go
// to open.
bool RegisterStorage(const std::string &prefix, StorageOpener open);

// The URL as it may be shown: a password in it (user:PASSWORD@ or
// password=...) becomes "***".
std::string RedactUrl(const std::string &url);

} // namespace zqsite
