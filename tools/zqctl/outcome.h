// Turns the results of zqlink calls into zqctl's failures: each code has its
// own exit status and words.
#pragma once

#include "failure.h"

#include <chrono>
#include <string>

struct zq_link;

namespace zqctl {

// Calls a reader command again, up to `retries` more times, while it gets no
// reply at all within its window: on a busy line one lost or late reply
// should not fail the run. Only for requests that can safely be repeated.
template <class Call> int CallCommand(int retries, Call &&call);

// The link's reply windows (zqlink's time-outs: 50 ms and 7.5 s unless set).
std::chrono::milliseconds CommandWindow(const zq_link *link);
std::chrono::milliseconds SearchWindow(const zq_link *link);

// "50 ms", "7.5 s", "10 s".
std::string FormatDuration(std::chrono::milliseconds span);

// A zqlink call that did not return ZQ_OK, as `what` failed; window is the
// time a missing reply was waited for.
Failure LinkFailure(const std::string &what, int code, std::chrono::milliseconds window);

// The STATUS of the reader's last refusal on this thread, or -1.
int RefusalStatus();

template <class Call> int CallCommand(int retries, Call &&call) {
  int code = call();
  for (int i = 0; i < retries && code == -8 /* ZQ_ENOREPLY */; ++i)
    code = call();
  return code;
}

} // namespace zqctl
