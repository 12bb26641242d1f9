// zqsite's tables in PostgreSQL, as numbered forward steps. Visits and
// events are partitioned by day on their time column, so retention detaches
// and drops whole days instead of deleting rows.
#pragma once

#include "storage/schema_steps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zqsite::pg {

const std::vector<SchemaStep> &Steps();

// Day number of a time, rounded down (also before 1970).
std::int64_t PartitionDay(std::int64_t ms);
// "visits_2026_12_11": quoted, ready for SQL.
std::string PartitionName(const std::string &table, std::int64_t day);
// CREATE TABLE IF NOT EXISTS ... PARTITION OF table for that day.
std::string CreatePartitionSql(const std::string &table, std::int64_t day);

// The day tables partitioned by day.
inline const char *const kDayTables[] = {"visits", "events"};

} // namespace zqsite::pg
