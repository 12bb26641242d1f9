/*
 * Brings a database up to the newest known version by running, through a callback, the steps above
 * the version found.
 */
#include "storage/schema_steps.h"

#include <stdexcept>

namespace zqsite {

SchemaChange ApplySchemaSteps(int found, const std::vector<SchemaStep> &steps,
                              const std::string &where,
                              const std::function<void(const SchemaStep &)> &run) {
  // The last entry sets the target, so the list must be sorted by version; an empty list means
  // version 0.
  const int known = steps.empty() ? 0 : steps.back().version;
  if (found > known)
    throw std::runtime_error("storage: " + where + " has schema version " + std::to_string(found) +
                             ", made by a newer zqsite; this one knows up to version " +
                             std::to_string(known) + " (upgrade zqsite, or restore a backup)");
  for (const SchemaStep &step : steps) {
    if (step.version > found) run(step);
  }
  return {found, known};
}

} // namespace zqsite
