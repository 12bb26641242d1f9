// The floor plan an admin draws: shapes checked before they are kept, and
// the image types the page may upload (an SVG is served sandboxed).
#pragma once

#include "storage/site_records.h"

#include <functional>
#include <string>

namespace zqsite {

constexpr std::size_t kMaxPlanImageBytes = 10 * 1024 * 1024;

// {"width","height","shapes"} as the page sends it; returns the complaint
// (naming the zone where one is at fault) or an empty string.
std::string ReadPlan(const nlohmann::json &body,
                     const std::function<bool(const std::string &)> &zoneExists, PlanRow &out);
nlohmann::json PlanJson(const PlanRow &plan, bool hasImage);
// The media type without parameters, or empty when it is not one we keep.
std::string PlanImageType(const std::string &contentType);

} // namespace zqsite
