// Just enough JSON to check zqctl's output lines: one flat object whose
// members are strings, integers or arrays of them. Anything else, or any
// syntax error, makes the parse fail.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zqtest {

using JsonScalar = std::variant<long long, std::string>;
using JsonValue = std::variant<long long, std::string, std::vector<JsonScalar>>;
using JsonObject = std::map<std::string, JsonValue>;

std::optional<JsonObject> ParseJsonLine(const std::string &line);

} // namespace zqtest
