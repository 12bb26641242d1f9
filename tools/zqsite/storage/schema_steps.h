// Forward-only schema steps shared by every storage: step N takes a
// database from version N-1 to N. A database newer than the program is
// refused rather than guessed at.
#pragma once

#include "storage/storage.h"

#include <functional>
#include <string>
#include <vector>

namespace zqsite {

struct SchemaStep {
  int version;
  const char *sql;
};

// Applies the steps above `found` in order through run, and returns the
// change; throws std::runtime_error when found is newer than the last step.
// `where` names the database in the message (already redacted).
SchemaChange ApplySchemaSteps(int found, const std::vector<SchemaStep> &steps,
                              const std::string &where,
                              const std::function<void(const SchemaStep &)> &run);

} // namespace zqsite
