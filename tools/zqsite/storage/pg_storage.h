// Storage in PostgreSQL, for sites that share one database server. Three
// connections: the pipeline writes, the HTTP side reads, retention drops
// old days, so none waits on another for long. A lost connection is an
// error in words for the call that met it and is opened again by the next.
#pragma once

#include "storage/storage.h"

#include <pqxx/connection>

#include <memory>
#include <mutex>
#include <set>

namespace zqsite {

class PgStorage : public Storage {
public:
  // url: postgresql://... or postgres://... (its parameters, sslmode and
  // the rest, go to libpq as they are).
  PgStorage(const std::string &url, const std::string &password);
  ~PgStorage() override;
  PgStorage(const PgStorage &) = delete;
  PgStorage &operator=(const PgStorage &) = delete;

  SchemaChange Schema() const override { return schema_; }
  SavedState Load() override;
  void Commit(const Changes &changes) override;
  void Visits(const VisitQuery &query, const std::function<bool(const Visit &)> &visit) override;
  std::vector<std::pair<std::int64_t, std::string>> EventsAfter(std::int64_t id,
                                                                std::size_t limit) override;
  std::vector<AlarmRow> Alarms(AlarmState state, std::int64_t beforeId, std::size_t limit) override;
  std::optional<MusterRow> Muster(std::int64_t id) override;
  std::vector<nlohmann::json> Audit(std::int64_t beforeId, std::size_t limit) override;
  std::optional<PlanImageRow> PlanImage() override;
  std::size_t DropDaysBefore(std::int64_t day) override;
  std::unique_ptr<Lease> NewLease(const std::string &key) override;

private:
  using Connection = std::unique_ptr<pqxx::connection>;
  template <class F>
  auto With(Connection &c, const char *what, bool readOnly, F &&work) -> decltype(work(*c));
  void EnsureDays(pqxx::connection &c, const Changes &changes);

  std::string conninfo_; // holds the password: never shown
  std::string shown_;    // the URL as it may be logged
  std::mutex writeMutex_, readMutex_, retentionMutex_, daysMutex_;
  Connection writer_, reader_, retention_;
  std::set<std::int64_t> days_; // day partitions known to exist in every day table
  SchemaChange schema_;
};

} // namespace zqsite
