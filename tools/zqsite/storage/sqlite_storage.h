// Storage in one SQLite file (WAL): nothing to set up. One connection
// writes (the pipeline), another reads (the HTTP side), so a long report
// never holds up a commit.
#pragma once

#include "storage/storage.h"

#include <mutex>

struct sqlite3;

namespace zqsite {

class SqliteStorage : public Storage {
public:
  explicit SqliteStorage(const std::string &path);
  ~SqliteStorage() override;
  SqliteStorage(const SqliteStorage &) = delete;
  SqliteStorage &operator=(const SqliteStorage &) = delete;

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

private:
  std::mutex writeMutex_, readMutex_;
  sqlite3 *writer_ = nullptr;
  sqlite3 *reader_ = nullptr;
  SchemaChange schema_;
};

} // namespace zqsite
