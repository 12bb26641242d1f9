#include "reader.h"

#include <algorithm>

namespace readersim {

namespace {

Bytes Word(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

// How many DATA bytes each command's request carries; shorter requests are
// refused. The reader reads no byte the host did not send.
std::size_t NeededData(std::uint8_t command) {
  switch (command) {
  case cmd::kChangeBaud:
  case cmd::kSetWorkMode:
  case cmd::kSetInterval:
  case cmd::kSetPower: return 1;
  case cmd::kSetReaderId: return 2;
  case cmd::kBuzzer: return 3;
  case cmd::kLed: return 5;
  default: return 0;
  }
}

// A reader answers a search with what one frame holds: the first tags, as
// many as a host's 4096-byte frame area takes once stuffed. That is 1021
// UIDs when none of their bytes needs stuffing, fewer when some do.
Bytes SearchReplyData(Reply reply, const std::vector<Uid> &tags) {
  std::size_t count = std::min(tags.size(), kMaxSearchUids);
  for (;;) {
    reply.data = PackUids(tags, 0, count);
    const std::size_t wire = BuildReplyFrame(reply).size();
    if (wire <= kHostFrameArea || count == 0) return reply.data;
    // A UID takes 4 to 8 wire bytes: dropping one per 8 bytes over never
    // drops more than needed, give or take the stuffing of LEN and BCC.
    count -= std::min(count, std::max<std::size_t>(1, (wire - kHostFrameArea) / 8));
  }
}

} // namespace

Reader::Reader(std::uint16_t id, const ReaderSettings &settings) : id_(id) {
  // Derived from the first ID so that readers on one line tell themselves
  // apart; fixed for the reader's life whatever ID it is given later.
  serial_ = {0x5A,
             0x51,
             0x83,
             0x20,
             0x24,
             0x00,
             static_cast<std::uint8_t>(id >> 8),
             static_cast<std::uint8_t>(id & 0xFF)};
  // Bytes without a meaning to the host hold stable values, some of them
  // bytes that need stuffing, so a block copied through unchanged is seen to
  // be so.
  params_ = {settings.workMode, 0x01, 0x10, 0x03, 0x00, settings.interval, 0x02,
             settings.power,    0x20, 0x00, 0x55, 0xAA};
}

Reply Reader::Handle(const Request &request, const std::vector<Uid> &tags) {
  Reply reply{id_, request.command, kAccepted, {}};
  if (request.data.size() < NeededData(request.command)) {
    reply.status = kRefused;
    return reply;
  }
  const auto &d = request.data;
  switch (request.command) {
  case cmd::kChangeBaud:
    if (d[0] > 7)
      reply.status = kRefused;
    else
      baudIndex_ = d[0];
    break;
  case cmd::kSetReaderId:
    // The acknowledgement still comes from the old ID; the new one applies
    // from the next request.
    id_ = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
    break;
  case cmd::kGetReaderId: reply.data = Word(id_); break;
  case cmd::kGetReaderVersion: reply.data = Word(version_); break;
  case cmd::kGetReaderSerial: reply.data.assign(serial_.begin(), serial_.end()); break;
  case cmd::kBuzzer:
  case cmd::kLed: break;
  case cmd::kGetReaderModel: reply.data.assign(model_.begin(), model_.end()); break;
  case cmd::kSetWorkMode:
    if (d[0] > static_cast<std::uint8_t>(WorkMode::Passive))
      reply.status = kRefused;
    else
      params_[kParamWorkMode] = d[0];
    break;
  case cmd::kSetInterval: params_[kParamInterval] = d[0]; break;
  case cmd::kSetPower:
    if (d[0] > kMaxPower)
      reply.status = kRefused;
    else
      params_[kParamPower] = d[0];
    break;
  case cmd::kQueryParam: reply.data.assign(params_.begin(), params_.end()); break;
  case cmd::kSearch: reply.data = SearchReplyData(reply, tags); break;
  default: reply.status = kRefused; break;
  }
  return reply;
}

Bytes PackUids(const std::vector<Uid> &uids, std::size_t from, std::size_t count) {
  Bytes out;
  const std::size_t end = std::min(uids.size(), from + count);
  out.reserve((end - std::min(from, end)) * 4);
  for (std::size_t i = from; i < end; ++i)
    out.insert(out.end(), uids[i].begin(), uids[i].end());
  return out;
}

} // namespace readersim
