// JSON as the payloads carry it. A string that is not UTF-8 must not stop a
// payload from being written: nlohmann's default throws in the middle of a
// batch, and the batch is lost. Bad bytes become U+FFFD instead (names are
// checked when the configuration is read, so this is the last line only).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zqgate {

inline std::string JsonText(const nlohmann::json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zqgate
