/*
 * Checks the page's floor plan piece by piece into a PlanRow, turns a stored row back into JSON,
 * and reduces an upload's content type to a known image type. ReadPlan stops at the first
 * complaint and fills its output as it goes, so the row is complete only when the returned string
 * is empty.
 */
#include "state/site_plan.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace zqsite {

namespace {
constexpr int kMaxSide = 100000;
constexpr std::size_t kMaxPoints = 1000;

bool Side(const nlohmann::json &j, int &out) {
  // The range is tested in 64 bits before narrowing, so 4294967296 is refused instead of wrapping
  // to 0; 0 and 100000 both pass.
  if (!j.is_number_integer() || j.get<std::int64_t>() < 0 || j.get<std::int64_t>() > kMaxSide)
    return false;
  out = j.get<int>();
  return true;
}
} // namespace

std::string ReadPlan(const nlohmann::json &body,
                     const std::function<bool(const std::string &)> &zoneExists, PlanRow &out) {
  for (const auto &[key, value] : body.items()) {
    if (key != "width" && key != "height" && key != "shapes") return "unknown field '" + key + "'";
  }
  // Each contains comes before its [] because reading a missing key of a const object is
  // undefined.
  if (!body.contains("width") || !Side(body["width"], out.width) || !body.contains("height") ||
      !Side(body["height"], out.height))
    return "'width' and 'height' are whole pixels from 0 to " + std::to_string(kMaxSide);
  const auto shapes = body.find("shapes");
  if (shapes == body.end() || !shapes->is_array()) return "'shapes' is not a list";
  out.shapes = nlohmann::json::array();
  std::set<std::string> seen;
  for (const auto &shape : *shapes) {
    // With both keys present, a size of 2 rules out any further key.
    if (!shape.is_object() || !shape.contains("zone") || !shape["zone"].is_string() ||
        !shape.contains("points") || !shape["points"].is_array() || shape.size() != 2)
      return "a shape is {\"zone\", \"points\"}";
    const std::string zone = shape["zone"];
    // The id is still unchecked input here, so at most 64 bytes are quoted; later messages quote
    // it whole.
    if (!zoneExists(zone)) return "shape of zone '" + zone.substr(0, 64) + "': no such zone";
    if (!seen.insert(zone).second) return "zone '" + zone + "' has more than one shape";
    const auto &points = shape["points"];
    if (points.size() < 3 || points.size() > kMaxPoints)
      return "shape of zone '" + zone + "' needs 3 to " + std::to_string(kMaxPoints) + " points";
    nlohmann::json kept = nlohmann::json::array();
    for (const auto &p : points) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
        return "shape of zone '" + zone + "': a point is [x, y]";
      kept.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    out.shapes.push_back({{"zone", zone}, {"points", kept}});
  }
  return {};
}

nlohmann::json PlanJson(const PlanRow &plan, bool hasImage) {
  return {{"image", hasImage ? nlohmann::json("/api/plan/image") : nlohmann::json(nullptr)},
          {"width", plan.width},
          {"height", plan.height},
          {"shapes", plan.shapes}};
}

std::string PlanImageType(const std::string &contentType) {
  // Without a ';' find gives npos and substr keeps the whole string. "Image/PNG; q=1" ends up as
  // "image/png".
  std::string type = contentType.substr(0, contentType.find(';'));
  type.erase(std::remove_if(type.begin(), type.end(),
                            [](unsigned char c) { return std::isspace(c) != 0; }),
             type.end());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char *known : {"image/png", "image/jpeg", "image/webp", "image/svg+xml"})
    if (type == known) return type;
  return {};
}

} // namespace zqsite
