// Turns the library's result codes into zqctl's failures. Reader commands
// report every failure as -1; how long the call took tells a reply that never
// came from one that came and was bad.
#pragma once

#include "failure.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zqctl {

struct Timed {
  std::int32_t result = 0;
  std::chrono::milliseconds elapsed{0};
};

template <class Call> Timed TimeCall(Call &&call) {
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t result = call();
  return {result, std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)};
}

// Calls a reader command again, up to `retries` more times, while it gets no
// reply at all within its window: on a busy line one lost or late reply
// should not fail the run. Only for requests that can safely be repeated.
template <class Call> Timed CallCommand(int retries, Call &&call);

// The library's reply windows.
inline constexpr std::chrono::milliseconds kCommandWindow{50};
inline constexpr std::chrono::milliseconds kSearchWindow{7500};

// "50 ms", "7.5 s", "10 s".
std::string FormatDuration(std::chrono::milliseconds span);

// True when a failed call ran (nearly) to the end of its window, i.e. it was
// waiting for a reply that did not come.
bool WaitedOut(std::chrono::milliseconds elapsed, std::chrono::milliseconds window);

// A reader command that returned -1. `refusalPossible`: the command's result
// is -1 also when the reader refuses (acknowledged commands).
Failure CommandFailure(const std::string &what, const Timed &call, bool refusalPossible);

// ZQ_SearchTagByID's codes (-1 to -4); nullopt for success.
Outcome SearchByIdOutcome(const std::string &what, std::int32_t code);

template <class Call> Timed CallCommand(int retries, Call &&call) {
  Timed last = TimeCall(call);
  for (int i = 0; i < retries && last.result < 0 && WaitedOut(last.elapsed, kCommandWindow); ++i) {
    last = TimeCall(call);
  }
  return last;
}

} // namespace zqctl
