#include "Untreader.h"

#include "Untfunction.h"

#include <bitset>
#include <cstring>

namespace zq83k {

namespace {

Fault LineFaultOr(const Link &link, Fault otherwise) {
  return link.lineFault != Fault::None ? link.lineFault : otherwise;
}

// The reply to a request already sent, on a link that matches replies.
Reply ReceiveAnswer(Link &link, std::uint8_t command, std::int32_t readerAddress,
                    std::uint8_t *data, std::int32_t dataCapacity, std::int32_t wireCapacity,
                    std::uint32_t timeoutMs) {
  Reply r;
  const std::int32_t wanted = readerAddress & 0xFFFF;
  bool malformed = false;
  std::uint8_t wire[kSearchArea];
  const std::int32_t got = ReceiveMatching(
      link, wire, wireCapacity, timeoutMs, [&](const std::uint8_t *frame, std::int32_t length) {
        std::int32_t address = 0;
        std::uint8_t answered = 0;
        std::uint8_t status = 0;
        const std::int32_t n =
            ParseReply(&address, &answered, &status, length, frame, data, dataCapacity);
        if (n < 0) {
          malformed = true;
          return FrameVerdict::DropStart;
        }
        if (answered != command || (wanted != 0 && address != wanted)) {
          ++r.ignored;
          r.ignoredAddress = address;
          r.ignoredCommand = answered;
          return FrameVerdict::DropFrame;
        }
        r.address = address;
        r.command = answered;
        r.status = status;
        r.length = n;
        return FrameVerdict::Take;
      });
  r.received = got;
  if (got <= 0) r.fault = malformed ? Fault::Malformed : LineFaultOr(link, Fault::NoReply);
  return r;
}

// One request and its reply, received into wireCapacity bytes.
Reply Transact(Link &link, std::uint8_t command, std::int32_t readerAddress,
               std::int32_t requestLength, const std::uint8_t *request, std::uint8_t *data,
               std::int32_t dataCapacity, std::int32_t wireCapacity, std::uint32_t timeoutMs,
               bool *sent) {
  Reply r;
  link.lineFault = Fault::None;
  *sent = SendToReader(link, command, readerAddress, requestLength, request) > 0;
  if (!*sent) {
    r.fault = LineFaultOr(link, Fault::System);
    return r;
  }
  if (link.matchReplies)
    return ReceiveAnswer(link, command, readerAddress, data, dataCapacity, wireCapacity, timeoutMs);
  std::uint8_t wire[kSearchArea];
  const std::int32_t got = ReceiveFrame(link, wire, wireCapacity, timeoutMs);
  r.received = got;
  if (got <= 0) {
    r.fault = LineFaultOr(link, Fault::NoReply);
    return r;
  }
  r.length = ParseReply(&r.address, &r.command, &r.status, got, wire, data, dataCapacity);
  if (r.length < 0) {
    // Something framed arrived and failed its checks, or only part of a
    // reply (or noise) came before the line went quiet.
    const bool framed = std::memchr(wire, ETX, static_cast<std::size_t>(got)) != nullptr &&
                        std::memchr(wire, STX, static_cast<std::size_t>(got)) != nullptr;
    r.fault = framed ? Fault::Malformed : LineFaultOr(link, Fault::NoReply);
  }
  return r;
}

} // namespace

Reply Exchange(Link &link, std::uint8_t command, std::int32_t readerAddress,
               std::int32_t requestLength, const std::uint8_t *request, std::uint8_t *data,
               std::int32_t dataCapacity, std::uint32_t timeoutMs) {
  bool sent = false;
  return Transact(link, command, readerAddress, requestLength, request, data, dataCapacity,
                  kCommandReplyArea, timeoutMs, &sent);
}

std::int32_t BaudIndex(std::int32_t baud) {
  for (std::int32_t i = 0; i < 8; ++i) {
    if (BaudTable[i] == baud) return i;
  }
  return -1;
}

// ---- passive searches ----------------------------------------------------

Reply Search(Link &link, std::int32_t readerAddress, std::uint8_t *data) {
  bool sent = false;
  Reply r = Transact(link, kSearch, readerAddress, 0, nullptr, data, kSearchArea, kSearchArea,
                     link.Timeout(TimeoutKind::Search), &sent);
  if (!sent) r.received = -1;
  return r;
}

Reply SearchHost(Link &link, const char *host, std::uint8_t *data) {
  Reply r;
  link.lineFault = Fault::None;
  if (SendToHost(link, kSearch, host, 0, nullptr) <= 0) {
    r.received = -1;
    r.fault = Fault::NotConnected;
    return r;
  }
  std::uint8_t wire[kSearchArea];
  const std::int32_t got = ReceiveFrame(link, wire, kSearchArea, link.Timeout(TimeoutKind::Search));
  r.received = got;
  if (got <= 0) {
    r.fault = LineFaultOr(link, Fault::NoReply);
    return r;
  }
  r.length = ParseReply(&r.address, &r.command, &r.status, got, wire, data, kSearchArea);
  if (r.length < 0) r.fault = Fault::Malformed;
  return r;
}

// ---- active-mode stream reader -------------------------------------------

CarryOver &StreamCarryOver() { return DefaultLink().carry; }

namespace {

// Which bytes of one scan are report starts and ends. In framed reports a
// DLE stuffs the one byte after it, so DLE DLE is a plain 0x10 and an ETX
// after that pair ends the report: a report whose check byte is 0x10 ends
// 10 10 03 on the wire. At position 0 there is no byte before, so a control
// byte there always counts.
class Boundaries {
public:
  Boundaries(const std::uint8_t *scan, std::int32_t n, bool framed) : scan_(scan), framed_(framed) {
    if (!framed_) return;
    // Bytes are paired from the start of the scan, which is always the
    // start of a report or the junk before one.
    for (std::int32_t k = 1; k < n && k < kStreamScanArea; ++k)
      stuffed_[Bit(k)] = scan_[k - 1] == DLE && !stuffed_[Bit(k - 1)];
  }
  bool Start(std::int32_t k) const { return Is(k, STX); }
  bool End(std::int32_t k) const { return Is(k, ETX); }

private:
  bool Is(std::int32_t k, std::uint8_t marker) const {
    if (scan_[k] != marker) return false;
    if (!framed_ || k == 0) return true;
    if (k < kStreamScanArea) return !stuffed_[Bit(k)];
    return scan_[k - 1] != DLE;
  }
  static std::size_t Bit(std::int32_t k) { return static_cast<std::size_t>(k); }
  const std::uint8_t *scan_;
  bool framed_;
  std::bitset<kStreamScanArea> stuffed_;
};

// A tail longer than limit keeps its newest bytes: they are the ones that
// the next call's bytes continue.
void KeepTail(CarryOver &carry, const std::uint8_t *tail, std::int32_t length, std::int32_t limit) {
  if (limit > kCarryOverSize) limit = kCarryOverSize;
  if (length > limit) {
    tail += length - limit;
    length = limit;
  }
  if (length > 0) std::memmove(carry.bytes, tail, static_cast<std::size_t>(length));
  carry.count = length;
}

// Readers send upper-case hex; anything else still gets a value, computed on
// the byte as a signed char, so that bytes 0x80..0xFF count as below '0' and
// lower-case letters land above 15.
std::int32_t DigitValue(std::uint8_t byte) {
  const auto c = static_cast<std::int8_t>(byte);
  if (c >= 'A') return c - 55;
  if (c >= '0') return c - 48;
  return 0;
}

} // namespace

bool ParseAsciiRecord(const std::uint8_t *record, std::int32_t length, std::int32_t *readerId,
                      std::uint8_t uid[8]) {
  // Below 18 bytes the reader ID, UID and check value would overlap.
  if (length < kAsciiRecordMin) return false;
  std::uint8_t x = 0;
  for (std::int32_t i = 1; i <= length - 6; ++i)
    x ^= record[i];
  const auto check = static_cast<std::uint8_t>(16 * DigitValue(record[length - 5]) +
                                               DigitValue(record[length - 4]));
  if (x != check) return false;
  *readerId = (16 * DigitValue(record[1]) + DigitValue(record[2])) * 256 +
              (16 * DigitValue(record[3]) + DigitValue(record[4]));
  std::memcpy(uid, record + 5, 8);
  return true;
}

namespace {

// Walks the n bytes of scan (carried-over plus received), cuts them into
// reports, checks each and offers the ones that pass to deliver(address,
// accepted, data, size), which returns false when it has no room for an
// accepted one: the walk then ends and that report waits for the next call.
// Replaces carry with what the next call has to finish.
// Counts in *rejected (when given) the reports that failed their checks.
template <typename Deliver>
void CutReports(const std::uint8_t *scan, std::int32_t n, bool framed, CarryOver &carry,
                std::uint64_t *rejected, Deliver &&deliver) {
  const Boundaries at(scan, n, framed);
  std::int32_t first = n - 1;
  for (std::int32_t k = 0; k < n - 1; ++k) {
    if (at.Start(k)) {
      first = k;
      break;
    }
  }
  std::int32_t last = -1;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    if (at.End(k)) {
      last = k;
      break;
    }
  }

  // Everything up to the last report end is used up; what follows it is the
  // start of a report that the next call completes. Reports held back for
  // want of output room move carryFrom back to their start.
  std::int32_t carryFrom = last + 1;
  bool heldBack = false;
  std::int32_t start = -1;     // most recent frame start met in the walk
  std::int32_t delivered = -1; // end of the last report delivered
  std::uint8_t data[kSearchArea];

  for (std::int32_t k = first; k <= last; ++k) {
    if (at.Start(k)) {
      start = k;
      continue;
    }
    // An end with no start before it has nothing to cut.
    if (start < 0 || !at.End(k)) continue;
    const std::int32_t length = k - start + 1;

    std::int32_t address = 0;
    std::int32_t size = 0;
    bool accepted = false;
    if (framed) {
      std::uint8_t command = 0;
      std::uint8_t status = 0;
      size = ParseReply(&address, &command, &status, length, scan + start, data, kSearchArea);
      if (size < 0) {
        if (rejected != nullptr) ++*rejected;
        continue;
      }
      accepted = status == 0 && command == kSearch;
      // Callers read count x 4 bytes, one UID per 4: a DATA length that is
      // not a multiple of 4 must not advance the buffer by its odd bytes, or
      // every later UID of the call would be shifted into bytes never sent
      // as one. The 1 to 3 bytes left over are no UID and are dropped.
      size -= size % 4;
    } else {
      if (!ParseAsciiRecord(scan + start, length, &address, data)) {
        if (rejected != nullptr) ++*rejected;
        continue;
      }
      size = 8;
      accepted = true;
    }

    // A report that does not fit ends this call's walk and waits, from its
    // start, for the next one. When its start is shared with a report already
    // delivered (several ends after one STX), going back there would deliver
    // that one again, so only what follows it is kept.
    if (!deliver(address, accepted, data, size)) {
      carryFrom = start > delivered ? start : delivered + 1;
      heldBack = true;
      break;
    }
    if (accepted) delivered = k;
  }

  // Held-back reports are kept whole: they are good reports, and losing them
  // would lose tags. A cut-off tail keeps what could still become one frame.
  KeepTail(carry, scan + carryFrom, n - carryFrom, heldBack ? kCarryOverSize : kCutOffKeep);
}

// The carried-over bytes and whatever arrives within waitMs, into scan
// (kStreamScanArea bytes). Returns their number.
std::int32_t GatherStream(Link &link, std::int32_t mode, std::uint8_t *scan, std::uint32_t waitMs) {
  CarryOver &carry = link.carry;
  const std::int32_t kept = carry.count;
  if (kept > 0) std::memcpy(scan, carry.bytes, static_cast<std::size_t>(kept));
  // Reception gets the room behind the carried-over bytes: a whole search
  // area after a cut-off report, less after reports held back.
  const std::int32_t room = kStreamScanArea - kept;
  const std::int32_t got = mode == 1 ? ReceiveFrame(link, scan + kept, room, waitMs)
                                     : ReceiveText(link, scan + kept, room, waitMs);
  return kept + got;
}

std::uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return 0xFF;
}

TagRead FramedRead(std::int32_t address, const std::uint8_t *uid) {
  static const char kHex[] = "0123456789ABCDEF";
  TagRead read;
  read.reader = static_cast<std::uint16_t>(address & 0xFFFF);
  for (std::size_t i = 0; i < 4; ++i) {
    read.uid[i] = uid[i];
    read.text[2 * i] = kHex[uid[i] >> 4];
    read.text[2 * i + 1] = kHex[uid[i] & 0x0F];
  }
  return read;
}

bool HexText(const std::uint8_t *text) {
  for (int i = 0; i < 8; ++i) {
    if (HexValue(static_cast<char>(text[i])) == 0xFF) return false;
  }
  return true;
}

// The 8 characters, which HexText has passed.
TagRead AsciiRead(std::int32_t address, const std::uint8_t *text) {
  TagRead read;
  read.reader = static_cast<std::uint16_t>(address & 0xFFFF);
  for (std::size_t i = 0; i < 8; ++i)
    read.text[i] = static_cast<char>(text[i]);
  for (std::size_t i = 0; i < 4; ++i) {
    read.uid[i] =
        static_cast<std::uint8_t>(HexValue(read.text[2 * i]) << 4 | HexValue(read.text[2 * i + 1]));
  }
  return read;
}

} // namespace

std::int32_t CutStream(const std::uint8_t *scan, std::int32_t n, std::int32_t mode,
                       std::int32_t *readerAddress, std::int32_t *count, std::uint8_t *out,
                       CarryOver &carry) {
  *count = 0;
  if ((mode != 0 && mode != 1) || n <= 0) return -1;
  const bool framed = mode == 1;
  std::int32_t result = framed ? -3 : -1;
  std::int32_t written = 0;
  // The caller's buffer has room for kMaxActiveOutput bytes and no more.
  CutReports(scan, n, framed, carry, nullptr,
             [&](std::int32_t address, bool accepted, const std::uint8_t *data, std::int32_t size) {
               if (accepted && written + size > kMaxActiveOutput) return false;
               *readerAddress = address;
               if (!accepted) return true;
               if (size > 0) std::memcpy(out + written, data, static_cast<std::size_t>(size));
               written += size;
               *count += framed ? size / 4 : 1;
               result = 1;
               return true;
             });
  return result;
}

std::int32_t SearchTagActive(Link &link, std::int32_t *readerAddress, std::int32_t mode,
                             std::int32_t *count, std::uint8_t *buffer) {
  *count = 0;
  if (mode != 0 && mode != 1) return -1;
  link.lineFault = Fault::None;
  std::uint8_t scan[kStreamScanArea];
  const std::int32_t n = GatherStream(link, mode, scan, link.Timeout(TimeoutKind::Stream));
  if (n <= 0) return -1;
  return CutStream(scan, n, mode, readerAddress, count, buffer, link.carry);
}

Fault ReadStream(Link &link, std::int32_t mode, std::size_t want) {
  if (link.pendingReads.size() >= want) return Fault::None;
  link.lineFault = Fault::None;
  if (link.connection.transportKind == TransportKind::Tcp) {
    const Fault fault = link.tcp.Ready(0);
    if (fault != Fault::None) return fault;
  }
  const std::uint32_t waitMs = link.pendingReads.empty() ? link.Timeout(TimeoutKind::Stream) : 0;
  std::uint8_t scan[kStreamScanArea];
  const std::int32_t n = GatherStream(link, mode, scan, waitMs);
  if (n > 0) {
    const bool framed = mode == 1;
    CutReports(
        scan, n, framed, link.carry, &link.rejectedReports,
        [&](std::int32_t address, bool accepted, const std::uint8_t *data, std::int32_t size) {
          if (!accepted) {
            ++link.rejectedReports;
            return true;
          }
          if (framed) {
            for (std::int32_t i = 0; i + 4 <= size; i += 4)
              link.pendingReads.push_back(FramedRead(address, data + i));
          } else if (HexText(data)) {
            link.pendingReads.push_back(AsciiRead(address, data));
          } else {
            // A UID that is no hex number names no tag: passing it on as
            // 00000000 would invent one.
            ++link.rejectedReports;
          }
          return true;
        });
  }
  return link.lineFault;
}

} // namespace zq83k
