// What a reader in an active work mode pushes at each reading interval, and
// the wire form of every outgoing unit with its faults applied.
#pragma once

#include "fault_plan.h"
#include "reader.h"

#include <optional>

namespace readersim {

// A frame (reply or framed report) or one ASCII tag record.
struct OutgoingUnit {
  enum class Kind { Frame, AsciiRecord } kind = Kind::Frame;
  Reply frame;
  Uid uid{};
};

inline constexpr std::size_t kUidsPerReport = 250;

// Protocol mode: one frame per 250 tags (one empty frame when none are in
// range); ASCII mode: one record per tag; passive: nothing.
std::vector<OutgoingUnit> ReportsFor(const Reader &reader, const std::vector<Uid> &tags);

// The reading interval: override, else the interval byte in 100 ms units,
// never below 50 ms.
Millis PushPeriod(const Reader &reader, std::optional<Millis> override);

Bytes Render(const OutgoingUnit &unit, const FaultChoice &faults);

} // namespace readersim
