/*
 * Builds the units that a reader in an active mode sends unasked, and turns units into wire bytes.
 * Faults come in only at Render, on a copy, so the queued unit stays as it was built.
 */
#include "active_reports.h"

#include <algorithm>

namespace readersim {

std::vector<OutgoingUnit> ReportsFor(const Reader &reader, const std::vector<Uid> &tags) {
  std::vector<OutgoingUnit> units;
  switch (static_cast<WorkMode>(reader.WorkModeByte())) {
  case WorkMode::ProtocolActive: {
    std::size_t from = 0;
    // The test comes last so that no tags still give one frame. 600 tags give three, starting at
    // 0, 250 and 500; exactly 250 give one.
    do {
      OutgoingUnit u;
      u.frame = Reply{reader.Id(), cmd::kSearch, kAccepted, PackUids(tags, from, kUidsPerReport)};
      units.push_back(std::move(u));
      from += kUidsPerReport;
    } while (from < tags.size());
    break;
  }
  case WorkMode::AsciiActive:
    for (const Uid &uid : tags) {
      OutgoingUnit u;
      u.kind = OutgoingUnit::Kind::AsciiRecord;
      u.frame.address = reader.Id();
      u.uid = uid;
      units.push_back(std::move(u));
    }
    break;
  default: break;
  }
  return units;
}

Millis PushPeriod(const Reader &reader, std::optional<Millis> override) {
  const Millis period = override ? *override : Millis(100 * reader.IntervalByte());
  // The floor holds for the override too, and turns an interval byte of 0 into 50 ms.
  return std::max(period, Millis(50));
}

Bytes Render(const OutgoingUnit &unit, const FaultChoice &faults) {
  if (unit.kind == OutgoingUnit::Kind::AsciiRecord) {
    return BuildAsciiRecord(unit.frame.address, unit.uid, faults.badCheck);
  }
  Reply r = unit.frame;
  // Only an accepted reply turns into a refusal; other statuses stay.
  if (faults.refuse && r.status == kAccepted) r.status = kRefused;
  return BuildReplyFrame(r, faults.badCheck);
}

} // namespace readersim
