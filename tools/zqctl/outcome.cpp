#include "outcome.h"

namespace zqctl {

std::string FormatDuration(std::chrono::milliseconds span) {
  const long long ms = span.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 >= 100) text += "." + std::to_string(ms % 1000 / 100);
  return text + " s";
}

bool WaitedOut(std::chrono::milliseconds elapsed, std::chrono::milliseconds window) {
  // A reply that arrives is read at once; only a missing one uses up the
  // window. 90 % leaves room for a late but complete bad reply.
  return elapsed * 10 >= window * 9;
}

Failure CommandFailure(const std::string &what, const Timed &call, bool refusalPossible) {
  if (WaitedOut(call.elapsed, kCommandWindow)) {
    return {Exit::NoReply, what, "no reply within " + FormatDuration(kCommandWindow)};
  }
  if (refusalPossible) {
    return {Exit::Refused, what, "the reader refused (or its reply was malformed)"};
  }
  return {Exit::Malformed, what, "the reply was malformed (or the request could not be sent)"};
}

Outcome SearchByIdOutcome(const std::string &what, std::int32_t code) {
  switch (code) {
  case 1: return std::nullopt;
  case -2: return Failure{Exit::Other, what, "the request could not be sent"};
  case -1: return Failure{Exit::NoReply, what, "no reply within " + FormatDuration(kSearchWindow)};
  case -3: return Failure{Exit::Malformed, what, "the reply was malformed"};
  case -4: return Failure{Exit::Refused, what, "the reader refused"};
  default: return Failure{Exit::Other, what, "unexpected result " + std::to_string(code)};
  }
}

} // namespace zqctl
