/*
 * Writes JSON answers and errors onto an httplib response, and checks what a request sends before
 * a handler uses it. Body comes first and yields the object that StringField reads from; TimeParam
 * and LimitParam work on the query string. Those four answer 400 through Error and return false,
 * so a caller must then return without writing more. ParseId has no response to write to: it
 * returns nullopt, and its caller picks the status.
 */
#include "http/reply.h"

#include "time_text.h"

#include <httplib.h>
#include <zqtool/json_text.h>

namespace zqsite {

namespace {

const char *CodeFor(int status) {
  switch (status) {
  case 400: return "bad_request";
  case 401: return "unauthorized";
  case 403: return "forbidden";
  case 404: return "not_found";
  case 405: return "method_not_allowed";
  case 409: return "conflict";
  case 413: return "too_large";
  default: return status >= 500 ? "internal" : "error";
  }
}

} // namespace

// Without a code the status picks one: 403 gives "forbidden", while a caller passing "csrf" keeps
// that. A 503 without a code would read "internal".
void Error(httplib::Response &res, int status, const std::string &message,
           const std::string &code) {
  res.status = status;
  // The message may quote what the client sent, bytes that are not UTF-8
  // included.
  res.set_content(
      zqtool::JsonText(
          Json{{"error", {{"code", code.empty() ? CodeFor(status) : code}, {"message", message}}}}),
      "application/json; charset=utf-8");
}

void Send(httplib::Response &res, const Json &j, int status) {
  res.status = status;
  res.set_content(zqtool::JsonText(j), "application/json; charset=utf-8");
}

bool Body(const httplib::Request &req, httplib::Response &res, const std::set<std::string> &known,
          Json &out) {
  if (req.body.empty()) {
    out = Json::object();
    return true;
  }
  // With exceptions off, bad JSON comes back as a discarded value and gets a 400 here.
  out = Json::parse(req.body, nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    Error(res, 400, "the body is not a JSON object");
    return false;
  }
  for (const auto &[key, value] : out.items()) {
    if (known.count(key) == 0) {
      Error(res, 400, "unknown field '" + key + "'");
      return false;
    }
  }
  return true;
}

bool StringField(const Json &body, const char *key, std::string &out, httplib::Response &res,
                 std::size_t maxBytes) {
  const auto it = body.find(key);
  // Absent and null both leave out untouched, so the caller's initial value is the default; ""
  // does overwrite it.
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string() || it->get_ref<const std::string &>().size() > maxBytes) {
    Error(res, 400,
          std::string("'") + key + "' is not a string of up to " + std::to_string(maxBytes) +
              " bytes");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool TimeParam(const httplib::Request &req, httplib::Response &res, const char *name,
               std::int64_t &out) {
  if (!req.has_param(name)) return true;
  const auto t = ParseTime(req.get_param_value(name));
  if (!t) {
    Error(res, 400, std::string("'") + name + "' is not a time such as 2026-12-17T06:52:43.123Z");
    return false;
  }
  out = *t;
  return true;
}

bool LimitParam(const httplib::Request &req, httplib::Response &res, std::size_t &out) {
  out = kDefaultListLimit;
  if (!req.has_param("limit")) return true;
  const std::string text = req.get_param_value("limit");
  // The length and digit tests must come before stoul, which would throw on "abc" or a huge
  // number. "0" and "1001" are refused, "007" is 7.
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) == 0 ||
      std::stoul(text) > kMaxListLimit) {
    Error(res, 400, "'limit' is a number from 1 to " + std::to_string(kMaxListLimit));
    return false;
  }
  out = std::stoul(text);
  return true;
}

std::optional<std::int64_t> ParseId(const std::string &text) {
  // The largest text accepted, eighteen nines, is below the int64 maximum of 9223372036854775807,
  // so stoll cannot overflow. A sign is refused, so no ID is negative.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}

} // namespace zqsite
