// JSON as the services write it. A string that is not UTF-8 must not stop
// what is being written: nlohmann's default throws in the middle of a batch
// or a pass, and the batch is lost or the program stops. Bad bytes become
// U+FFFD instead (text is checked where it comes in, so this is the last
// line only).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zqtool {

inline std::string JsonText(const nlohmann::json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zqtool
