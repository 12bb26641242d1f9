// What every resource answers with: JSON bodies and errors in one shape
// ({"error":{"code","message"}}), and the checks of what a request sends
// that answer 400 themselves, so a handler reads as the resource's logic.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace zqsite {

using Json = nlohmann::json;

constexpr std::size_t kDefaultListLimit = 100;
constexpr std::size_t kMaxListLimit = 1000;

void Error(httplib::Response &res, int status, const std::string &message,
           const std::string &code = {});
void Send(httplib::Response &res, const Json &j, int status = 200);

// A JSON object body with only the known fields; false after answering 400.
bool Body(const httplib::Request &req, httplib::Response &res, const std::set<std::string> &known,
          Json &out);
// An optional string field of up to maxBytes; false after answering 400.
bool StringField(const Json &body, const char *key, std::string &out, httplib::Response &res,
                 std::size_t maxBytes);
// ?name= as ISO-8601 UTC or epoch milliseconds, when given; false after
// answering 400.
bool TimeParam(const httplib::Request &req, httplib::Response &res, const char *name,
               std::int64_t &out);
// ?limit= as 1..kMaxListLimit; false after answering 400.
bool LimitParam(const httplib::Request &req, httplib::Response &res, std::size_t &out);
// An ID as the API hands them out (alarms, musters, audit entries, events):
// up to 18 decimal digits, so it always fits an int64.
std::optional<std::int64_t> ParseId(const std::string &text);

} // namespace zqsite
