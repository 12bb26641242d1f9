#include "Untreader.h"

#include "Untfunction.h"

#include <cstring>

namespace zq83k {

namespace {

// What came back from one request: the reply's fields, or length < 0 when
// nothing was sent, nothing complete arrived in time, or the reply was
// malformed.
struct Reply {
  std::int32_t address = 0;
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  std::int32_t length = -1;
};

// One request to a reader on the serial line and its reply. DATA goes to
// data (kCommandReplyArea bytes). The reply is not matched to the request:
// readers on a shared line answer in turn, and whatever well-formed frame
// completes in the window is the answer.
Reply Exchange(std::uint8_t command, std::int32_t readerAddress, std::int32_t requestLength,
               const std::uint8_t *request, std::uint8_t *data) {
  Reply r;
  if (SendToReader(command, readerAddress, requestLength, request) <= 0) return r;
  std::uint8_t wire[kCommandReplyArea];
  const std::int32_t got = ReceiveFrame(wire, kCommandReplyArea, kCommandWait);
  if (got <= 0) return r;
  r.length = ParseReply(&r.address, &r.command, &r.status, got, wire, data, kCommandReplyArea);
  return r;
}

// ---- result rules ----

std::int32_t Ack(std::uint8_t command, std::int32_t readerAddress, std::int32_t requestLength,
                 const std::uint8_t *request) {
  std::uint8_t data[kCommandReplyArea];
  const Reply r = Exchange(command, readerAddress, requestLength, request, data);
  if (r.length < 0) return -1;
  return r.status == 0 ? 1 : -1;
}

std::int32_t Word(std::uint8_t command, std::int32_t readerAddress) {
  std::uint8_t data[kCommandReplyArea];
  const Reply r = Exchange(command, readerAddress, 0, nullptr, data);
  if (r.length < 0) return -1;
  if (r.status != 0) return 0;
  // An accepted reply too short to carry the word is malformed; the value is
  // never built from bytes the reader did not send.
  if (r.length < 2) return -1;
  return (data[0] << 8) | data[1];
}

std::int32_t Block(std::uint8_t command, std::int32_t readerAddress, std::uint8_t *buffer) {
  std::uint8_t data[kCommandReplyArea];
  const Reply r = Exchange(command, readerAddress, 0, nullptr, data);
  if (r.length < 0) return -1;
  if (r.status == 0 && r.length > 0) {
    std::memcpy(buffer, data, static_cast<std::size_t>(r.length));
  }
  return r.length;
}

std::uint8_t BaudIndex(std::int32_t baud) {
  for (std::uint8_t i = 0; i < 8; ++i) {
    if (BaudTable[i] == baud) return i;
  }
  return kDefaultBaudIndex;
}

} // namespace

// ---- command set -------------------------------------------------------

std::int32_t ChangeBaud(std::int32_t baud) {
  const std::uint8_t index = BaudIndex(baud);
  std::uint8_t data[kCommandReplyArea];
  // Every reader on the line listens to address 0 for its line rate.
  const Reply r = Exchange(kChangeBaud, 0, 1, &index, data);
  return r.length < 0 ? -1 : r.status;
}

std::int32_t SetReaderID(std::int32_t readerAddress, std::int32_t newId) {
  const std::uint8_t id[2] = {static_cast<std::uint8_t>((newId >> 8) & 0xFF),
                              static_cast<std::uint8_t>(newId & 0xFF)};
  std::uint8_t data[kCommandReplyArea];
  const Reply r = Exchange(kSetReaderId, readerAddress, 2, id, data);
  return r.length < 0 ? -1 : 1;
}

std::int32_t GetReaderID(std::int32_t readerAddress) { return Word(kGetReaderId, readerAddress); }

std::int32_t GetReaderVersion(std::int32_t readerAddress) {
  return Word(kGetReaderVersion, readerAddress);
}

std::int32_t GetReaderSerial(std::int32_t readerAddress, std::uint8_t *buffer) {
  return Block(kGetReaderSerial, readerAddress, buffer);
}

std::int32_t GetReaderModel(std::int32_t readerAddress, std::uint8_t *buffer) {
  return Block(kGetReaderModel, readerAddress, buffer);
}

std::int32_t QueryParam(std::int32_t readerAddress, std::uint8_t *buffer) {
  return Block(kQueryParam, readerAddress, buffer);
}

std::int32_t Buzzer(std::int32_t readerAddress, const std::uint8_t bytes[3]) {
  return Ack(kBuzzer, readerAddress, 3, bytes);
}

std::int32_t LED(std::int32_t readerAddress, const std::uint8_t bytes[5]) {
  return Ack(kLed, readerAddress, 5, bytes);
}

std::int32_t SetWorkMode(std::int32_t readerAddress, std::uint8_t mode) {
  return Ack(kSetWorkMode, readerAddress, 1, &mode);
}

std::int32_t SetIntervalofReadTag(std::int32_t readerAddress, std::uint8_t interval) {
  return Ack(kSetInterval, readerAddress, 1, &interval);
}

std::int32_t SetReaderPower(std::int32_t readerAddress, std::uint8_t power) {
  return Ack(kSetPower, readerAddress, 1, &power);
}

// ---- passive searches ----------------------------------------------------

namespace {

// The answer to a search request just sent: 1 delivered, -1 nothing complete
// within 7.5 s, -3 malformed, -4 refused. count and buffer are written only
// when the answer is delivered.
std::int32_t AwaitSearchReply(std::int32_t *count, std::uint8_t *buffer) {
  std::uint8_t wire[kSearchArea];
  const std::int32_t got = ReceiveFrame(wire, kSearchArea, kSearchWait);
  if (got <= 0) return -1;
  std::uint8_t data[kSearchArea];
  Reply r;
  r.length = ParseReply(&r.address, &r.command, &r.status, got, wire, data, kSearchArea);
  if (r.length < 0) return -3;
  if (r.status != 0) return -4;
  *count = r.length / 4;
  if (r.length > 0) std::memcpy(buffer, data, static_cast<std::size_t>(r.length));
  return 1;
}

} // namespace

std::int32_t SearchTag(const char *host, std::int32_t *count, std::uint8_t *buffer) {
  if (SendToHost(kSearch, host, 0, nullptr) <= 0) return -1;
  return AwaitSearchReply(count, buffer) == 1 ? 1 : -1;
}

std::int32_t SearchTagByID(std::int32_t readerAddress, std::int32_t *count, std::uint8_t *buffer) {
  if (SendToReader(kSearch, readerAddress, 0, nullptr) <= 0) return -2;
  return AwaitSearchReply(count, buffer);
}

// ---- active-mode stream reader -------------------------------------------

CarryOver &StreamCarryOver() {
  static CarryOver carry{};
  return carry;
}

namespace {

// In framed reports a control byte right after a DLE is data. At position 0
// there is no byte before it, so it always counts.
bool IsBoundary(const std::uint8_t *scan, std::int32_t k, std::uint8_t marker, bool framed) {
  if (scan[k] != marker) return false;
  return !framed || k == 0 || scan[k - 1] != DLE;
}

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

std::int32_t CutStream(const std::uint8_t *scan, std::int32_t n, std::int32_t mode,
                       std::int32_t *readerAddress, std::int32_t *count, std::uint8_t *out,
                       CarryOver &carry) {
  *count = 0;
  if ((mode != 0 && mode != 1) || n <= 0) return -1;
  const bool framed = mode == 1;
  std::int32_t result = framed ? -3 : -1;

  std::int32_t first = n - 1;
  for (std::int32_t k = 0; k < n - 1; ++k) {
    if (IsBoundary(scan, k, STX, framed)) {
      first = k;
      break;
    }
  }
  std::int32_t last = -1;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    if (IsBoundary(scan, k, ETX, framed)) {
      last = k;
      break;
    }
  }

  // Everything up to the last report end is used up; what follows it is the
  // start of a report that the next call completes. Reports held back for
  // want of output room move carryFrom back to their start.
  std::int32_t carryFrom = last + 1;
  bool heldBack = false;
  std::int32_t written = 0;
  std::int32_t start = -1;     // most recent frame start met in the walk
  std::int32_t delivered = -1; // end of the last report delivered
  std::uint8_t data[kSearchArea];

  for (std::int32_t k = first; k <= last; ++k) {
    if (IsBoundary(scan, k, STX, framed)) {
      start = k;
      continue;
    }
    // An end with no start before it has nothing to cut.
    if (start < 0 || !IsBoundary(scan, k, ETX, framed)) continue;
    const std::int32_t length = k - start + 1;

    std::int32_t address = 0;
    std::int32_t size = 0;
    bool accepted = false;
    if (framed) {
      std::uint8_t command = 0;
      std::uint8_t status = 0;
      size = ParseReply(&address, &command, &status, length, scan + start, data, kSearchArea);
      if (size < 0) continue;
      accepted = status == 0 && command == kSearch;
      // Callers read count x 4 bytes, one UID per 4: a DATA length that is
      // not a multiple of 4 must not advance the buffer by its odd bytes, or
      // every later UID of the call would be shifted into bytes never sent
      // as one. The 1 to 3 bytes left over are no UID and are dropped.
      size -= size % 4;
    } else {
      if (!ParseAsciiRecord(scan + start, length, &address, data)) continue;
      size = 8;
      accepted = true;
    }

    // The caller's buffer has room for kMaxActiveOutput bytes and no more:
    // a report that would not fit ends this call's walk and waits, from its
    // start, for the next one. When its start is shared with a report already
    // delivered (several ends after one STX), going back there would deliver
    // that one again, so only what follows it is kept.
    if (accepted && written + size > kMaxActiveOutput) {
      carryFrom = start > delivered ? start : delivered + 1;
      heldBack = true;
      break;
    }
    *readerAddress = address;
    if (!accepted) continue;
    if (size > 0) std::memcpy(out + written, data, static_cast<std::size_t>(size));
    written += size;
    *count += framed ? size / 4 : 1;
    delivered = k;
    result = 1;
  }

  // Held-back reports are kept whole: they are good reports, and losing them
  // would lose tags. A cut-off tail keeps what could still become one frame.
  KeepTail(carry, scan + carryFrom, n - carryFrom, heldBack ? kCarryOverSize : kCutOffKeep);
  return result;
}

std::int32_t SearchTagActive(std::int32_t *readerAddress, std::int32_t mode, std::int32_t *count,
                             std::uint8_t *buffer) {
  *count = 0;
  if (mode != 0 && mode != 1) return -1;
  CarryOver &carry = StreamCarryOver();
  std::uint8_t scan[kStreamScanArea];
  const std::int32_t kept = carry.count;
  if (kept > 0) std::memcpy(scan, carry.bytes, static_cast<std::size_t>(kept));
  // Reception gets the room behind the carried-over bytes: a whole search
  // area after a cut-off report, less after reports held back.
  const std::int32_t room = kStreamScanArea - kept;
  const std::int32_t got = mode == 1 ? ReceiveFrame(scan + kept, room, kCommandWait)
                                     : ReceiveText(scan + kept, room, kCommandWait);
  const std::int32_t n = kept + got;
  if (n <= 0) return -1;
  return CutStream(scan, n, mode, readerAddress, count, buffer, carry);
}

} // namespace zq83k
