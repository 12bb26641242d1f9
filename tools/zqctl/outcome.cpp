/*
 * Translates zqlink result codes into a Failure with an exit status and a sentence. The window
 * functions ask the link how long it waits for replies, and callers can hand that span to
 * LinkFailure so that the message names the real time. Refusal status and extra details come from
 * the library's last error message, so they must be read before another library call replaces it.
 */
#include "outcome.h"

#include "zqlink.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zqctl {

// The template in outcome.h compares with a literal -8; this stops the build if the two drift
// apart.
static_assert(ZQ_ENOREPLY == -8, "CallCommand repeats calls that got no reply");

namespace {

std::chrono::milliseconds Timeout(const zq_link *link, zq_timeout_kind kind,
                                  std::chrono::milliseconds otherwise) {
  std::uint32_t ms = 0;
  if (link == nullptr || zq_link_get_timeout(link, kind, &ms) != ZQ_OK) return otherwise;
  return std::chrono::milliseconds(ms);
}

} // namespace

std::chrono::milliseconds CommandWindow(const zq_link *link) {
  return Timeout(link, ZQ_TIMEOUT_COMMAND, std::chrono::milliseconds(50));
}

std::chrono::milliseconds SearchWindow(const zq_link *link) {
  return Timeout(link, ZQ_TIMEOUT_SEARCH, std::chrono::milliseconds(7500));
}

// Tenths are cut off, not rounded: 7500 gives "7.5 s", 1050 gives "1 s".
std::string FormatDuration(std::chrono::milliseconds span) {
  const long long ms = span.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 >= 100) text += "." + std::to_string(ms % 1000 / 100);
  return text + " s";
}

int RefusalStatus() {
  // zqlink puts the refusing STATUS in its details: "... STATUS 0x01".
  const char *at = std::strstr(zq_last_error_message(), "STATUS 0x");
  if (at == nullptr) return -1;
  // Skips the nine characters of "STATUS 0x" and reads hexadecimal, so "STATUS 0x01" yields 1.
  return static_cast<int>(std::strtol(at + 9, nullptr, 16));
}

Failure LinkFailure(const std::string &what, int code, std::chrono::milliseconds window) {
  switch (code) {
  case ZQ_ENOREPLY: return {Exit::NoReply, what, "no reply within " + FormatDuration(window)};
  case ZQ_EREFUSED: return {Exit::Refused, what, "the reader refused"};
  case ZQ_EMALFORMED: return {Exit::Malformed, what, "the reply was malformed"};
  // A line lost midway shares exit 2 with a port that never opened.
  case ZQ_EHUNGUP:
  case ZQ_ECONNLOST:
  case ZQ_ENOTCONN: return {Exit::PortNotOpened, what, zq_strerror(code)};
  default: break;
  }
  std::string why = zq_strerror(code);
  const std::string details = zq_last_error_message();
  if (!details.empty()) why += " (" + details + ")";
  return {Exit::Other, what, why};
}

} // namespace zqctl
