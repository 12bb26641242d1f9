// The zq_* exports: each checks its arguments, runs the link operation and
// turns the outcome into a ZQ_E* code, with the details for
// zq_last_error_message. Nothing thrown inside may reach the caller, so
// every export runs behind Guarded.
#include "zqlink.h"

#include "Link.h"
#include "Place.h"
#include "UidFormat.h"
#include "Untfunction.h"
#include "Untreader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#ifndef ZQLINK_VERSION_TEXT
// Used only when the build does not define the text itself; zq_version returns whichever of the
// two applies.
#define ZQLINK_VERSION_TEXT "1.2.2.71"
#endif

using zq83k::Fault;
using zq83k::Reply;
using zq83k::TimeoutKind;

// The handle a C caller holds. zq_link_open allocates it and zq_link_close deletes it; in between
// it must stay at one address, because zq_link_set_trace registers that address as the
// trampoline's user pointer.
struct zq_link {
  zq83k::Link link;
  // The caller's trace callback, behind a trampoline with the internal
  // signature (calling it through a cast pointer would not be portable).
  zq_trace_fn traceFn = nullptr;
  // Handed back to traceFn unchanged and not owned, so the caller must keep what it points to
  // alive while tracing is on.
  void *traceUser = nullptr;
};

namespace {

// One text per thread, so a failure must be read on the thread that made the call. Guarded empties
// it at the start of each export it wraps, and Fail fills it.
thread_local std::string t_message;

// There is no default case, which lets the compiler warn when a Fault is added without a code.
// Fault::System, and a value outside the enum, end at ZQ_EIO.
int Code(Fault fault) {
  switch (fault) {
  case Fault::None: return ZQ_OK;
  case Fault::BadArgument: return ZQ_EARG;
  case Fault::NoDevice: return ZQ_ENODEV;
  case Fault::Busy: return ZQ_EBUSY;
  case Fault::Permission: return ZQ_EPERM;
  case Fault::NotConnected: return ZQ_ENOTCONN;
  case Fault::ConnectionLost: return ZQ_ECONNLOST;
  case Fault::HungUp: return ZQ_EHUNGUP;
  case Fault::NoReply: return ZQ_ENOREPLY;
  case Fault::Refused: return ZQ_EREFUSED;
  case Fault::Malformed: return ZQ_EMALFORMED;
  case Fault::TooSmall: return ZQ_ETOOSMALL;
  case Fault::System: break;
  }
  return ZQ_EIO;
}

// Stores the text and returns the code together, so that a body can leave with "return Fail(...)"
// and the two cannot disagree.
int Fail(Fault fault, std::string detail) {
  t_message = std::move(detail);
  return Code(fault);
}

int Bad(const char *what) { return Fail(Fault::BadArgument, what); }

// The noexcept is the last barrier: an exception that got past the handlers would end the process
// instead of unwinding into C. Because the message is cleared first, it is empty after a success
// and does not repeat an older failure.
template <typename Body> int Guarded(Body body) noexcept {
  try {
    t_message.clear();
    return body();
  } catch (const std::bad_alloc &) {
    // Memory has just run out, so no text is built here; clear() needs none. The caller sees
    // ZQ_EIO with an empty message.
    t_message.clear();
    return ZQ_EIO;
  } catch (...) {
    // The assignment may allocate and so throw itself. Swallowing that loses only the text, while
    // letting it out of a noexcept function would call std::terminate.
    try {
      t_message = "internal error";
    } catch (...) {
    }
    return ZQ_EIO;
  }
}

// Two digits at least, so 7 gives "0x07"; the four characters and the NUL fit the 8 bytes.
std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The failure of an exchange in words: which link, which reader, why.
int FailReply(const zq_link *l, std::uint16_t addr, const Reply &r, std::uint32_t timeoutMs) {
  std::string detail = l->link.name + ", reader " + std::to_string(addr) + ": ";
  switch (r.fault) {
  case Fault::NoReply:
    detail += "no complete reply within " + std::to_string(timeoutMs) + " ms";
    // The count tells a line on which something did answer, though not to this request, from one
    // that stayed silent. Only the last such reply is described.
    if (r.ignored > 0) {
      detail += " (" + std::to_string(r.ignored) +
                " reply(ies) meant for another request ignored, the last from reader " +
                std::to_string(r.ignoredAddress) + " to command " + Hex2(r.ignoredCommand) + ")";
    }
    break;
  case Fault::Malformed: detail += "reply failed its checks"; break;
  // The remaining faults have no detail of their own and take the general text of the code they
  // map to.
  default: detail += zq_strerror(Code(r.fault)); break;
  }
  return Fail(r.fault, std::move(detail));
}

// ZQ_OK for an accepted reply; otherwise the failure with its details.
int Outcome(const zq_link *l, std::uint16_t addr, const Reply &r, std::uint32_t timeoutMs) {
  // The fault comes first: a status says something only once a reply has been accepted.
  if (r.fault != Fault::None) return FailReply(l, addr, r, timeoutMs);
  if (r.status != 0) {
    return Fail(Fault::Refused, l->link.name + ", reader " + std::to_string(addr) +
                                    ": refused with STATUS " + Hex2(r.status));
  }
  return ZQ_OK;
}

// One command exchange; DATA to data (kCommandReplyArea bytes).
int Command(zq_link *l, std::uint16_t addr, std::uint8_t command, std::int32_t requestLength,
            const std::uint8_t *request, std::uint8_t *data, std::int32_t *length) {
  // Read once, so that the time-out quoted in a failure message is the one the exchange ran with.
  const std::uint32_t timeout = l->link.Timeout(TimeoutKind::Command);
  const Reply r = zq83k::Exchange(l->link, command, addr, requestLength, request, data,
                                  zq83k::kCommandReplyArea, timeout);
  const int code = Outcome(l, addr, r, timeout);
  // Written on success only; after a failure the caller's variable keeps its value.
  if (code == ZQ_OK && length != nullptr) *length = r.length;
  return code;
}

// For commands whose reply matters only as a yes or no. The reply area is still needed, because
// Command always receives into one, but its contents are dropped.
int Acknowledged(zq_link *l, std::uint16_t addr, std::uint8_t command, std::int32_t requestLength,
                 const std::uint8_t *request) {
  std::uint8_t data[zq83k::kCommandReplyArea];
  return Command(l, addr, command, requestLength, request, data, nullptr);
}

// Sends a command without data and reads the first two reply bytes as a number, high byte first:
// 0x12 0x34 gives 0x1234. Both pointers are checked here because the exports pass them on
// unchecked and Command dereferences the link. On failure *value is left alone.
int Word(zq_link *l, std::uint16_t addr, std::uint8_t command, std::uint16_t *value) {
  if (l == nullptr || value == nullptr) return Bad("link and output must not be NULL");
  std::uint8_t data[zq83k::kCommandReplyArea];
  std::int32_t length = 0;
  const int code = Command(l, addr, command, 0, nullptr, data, &length);
  if (code != ZQ_OK) return code;
  // A reply can be accepted with STATUS 0 and still carry too little. Without this test the word
  // would be built from bytes of data that were not filled.
  if (length < 2) {
    return Fail(Fault::Malformed, l->link.name + ", reader " + std::to_string(addr) +
                                      ": reply too short to carry a word");
  }
  *value = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  return ZQ_OK;
}

// Receives into its own full-size area and copies only what fits, so a small buffer cannot be
// overrun. When the reply is too long, *length still gets the size needed and buf stays untouched:
// 12 bytes for a capacity of 8 give *length 12 and ZQ_ETOOSMALL. If the exchange itself fails,
// *length is not written.
int Block(zq_link *l, std::uint16_t addr, std::uint8_t command, std::uint8_t *buf,
          std::size_t capacity, std::size_t *length) {
  if (l == nullptr || buf == nullptr || length == nullptr)
    return Bad("link, buffer and length must not be NULL");
  if (capacity == 0) return Bad("capacity must be at least 1");
  std::uint8_t data[zq83k::kCommandReplyArea];
  std::int32_t got = 0;
  const int code = Command(l, addr, command, 0, nullptr, data, &got);
  if (code != ZQ_OK) return code;
  const auto size = static_cast<std::size_t>(got);
  *length = size;
  if (size > capacity) {
    return Fail(Fault::TooSmall, "the reply holds " + std::to_string(size) + " bytes, the buffer " +
                                     std::to_string(capacity));
  }
  // An empty reply is a success with *length 0.
  if (size > 0) std::memcpy(buf, data, size);
  return ZQ_OK;
}

// A C caller may pass any int as the kind; reading it as the enum would be
// undefined for values outside it, so its bytes are read as an int.
bool ValidKind(const zq_timeout_kind &kind) {
  // The copy below takes sizeof(int) bytes from kind; a compiler that gives the enum another size
  // must stop here rather than read too much or too little.
  static_assert(sizeof kind == sizeof(int));
  int k = 0;
  std::memcpy(&k, &kind, sizeof k);
  // A range test is enough only while the kinds are numbered without holes from ZQ_TIMEOUT_COMMAND
  // to ZQ_TIMEOUT_STREAM.
  return k >= ZQ_TIMEOUT_COMMAND && k <= ZQ_TIMEOUT_STREAM;
}

// user must be the zq_link registered by zq_link_set_trace. Direction 0 becomes ZQ_TRACE_SENT, and
// every other value ZQ_TRACE_RECEIVED.
void TraceTrampoline(void *user, int direction, const std::uint8_t *bytes, std::size_t length,
                     std::int64_t timeUs) {
  const auto *l = static_cast<const zq_link *>(user);
  // traceFn can be null while the trampoline is still registered: zq_link_set_trace clears it
  // before it removes the callback.
  if (l->traceFn != nullptr) {
    l->traceFn(l->traceUser, direction == 0 ? ZQ_TRACE_SENT : ZQ_TRACE_RECEIVED, bytes, length,
               timeUs);
  }
}

} // namespace

extern "C" {

// Returns literals, so the pointer stays valid and is not to be freed. Unknown codes get a text
// too, not NULL. FailReply relies on it leaving t_message alone.
ZQLINK_API const char *zq_strerror(int code) {
  switch (code) {
  case ZQ_OK: return "success";
  case ZQ_EARG: return "bad argument";
  case ZQ_ENODEV: return "no such device";
  case ZQ_EBUSY: return "port busy";
  case ZQ_EPERM: return "permission denied";
  case ZQ_ENOTCONN: return "not connected";
  case ZQ_ECONNLOST: return "connection lost";
  case ZQ_EHUNGUP: return "line hung up";
  case ZQ_ENOREPLY: return "no reply";
  case ZQ_EREFUSED: return "reader refused";
  case ZQ_EMALFORMED: return "malformed reply";
  case ZQ_ETOOSMALL: return "buffer too small";
  case ZQ_EIO: return "system error";
  default: return "unknown error";
  }
}

// Must not run behind Guarded, which would clear the very text asked for. The pointer refers to
// this thread's string, so a caller has to copy the text before its next guarded call.
ZQLINK_API const char *zq_last_error_message(void) { return t_message.c_str(); }

ZQLINK_API const char *zq_version(void) { return ZQLINK_VERSION_TEXT; }

// Checks the text, parses it into a Place, then opens that into a new link. *out is set to NULL
// early and gets the link only after the open succeeded, so a failure leaves no half-open handle
// behind. The caller owns the result and ends it with zq_link_close.
ZQLINK_API int zq_link_open(const char *where, zq_link **out) {
  return Guarded([&] {
    // This has to come before anything else, since the next statement writes through out.
    if (out == nullptr) return Bad("out must not be NULL");
    *out = nullptr;
    if (where == nullptr) return Bad("where must not be NULL");
    // Never read past the longest text accepted, whether or not it ends.
    const void *end = std::memchr(where, '\0', ZQ_MAX_WHERE + 1);
    // The search covers the NUL as well: a text of 255 bytes has it at index 255 and passes, one
    // of 256 does not.
    if (end == nullptr) return Bad("place longer than 255 bytes");
    zq83k::Place place;
    std::string why;
    if (!zq83k::ParsePlace(where, place, &why))
      return Fail(Fault::BadArgument, std::string(where) + ": " + why);
    auto *l = new zq_link();
    std::string detail;
    const Fault fault = zq83k::OpenPlace(l->link, place, detail);
    if (fault != Fault::None) {
      // The caller gets no handle on failure, so the link is released here. The reason survives
      // because detail is a string apart from the link.
      delete l;
      return Fail(fault, std::move(detail));
    }
    *out = l;
    return ZQ_OK;
  });
}

// NULL is accepted, as deleting it does nothing. The code from Guarded is dropped, and this
// thread's last message is cleared as with other guarded calls. Pointers from zq_link_name end
// with the link.
ZQLINK_API void zq_link_close(zq_link *link) {
  Guarded([&] {
    delete link;
    return ZQ_OK;
  });
}

// The pointer refers to the link's own string and must not be used after zq_link_close. Nothing
// here allocates, so it runs without Guarded and leaves the last error message in place.
ZQLINK_API const char *zq_link_name(const zq_link *link) {
  return link == nullptr ? "" : link->link.name.c_str();
}

ZQLINK_API int zq_link_set_timeout(zq_link *link, zq_timeout_kind kind, uint32_t ms) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    // Must precede the cast to TimeoutKind below, which also relies on both enums giving the same
    // number to the same kind.
    if (!ValidKind(kind)) return Bad("unknown time-out kind");
    // Zero is refused as well, so it cannot be used to mean "no limit".
    if (ms < 1 || ms > zq83k::kMaxTimeoutMs) return Bad("time-out must be 1 to 600000 ms");
    link->link.SetTimeout(static_cast<TimeoutKind>(kind), ms);
    return ZQ_OK;
  });
}

ZQLINK_API int zq_link_get_timeout(const zq_link *link, zq_timeout_kind kind, uint32_t *ms) {
  return Guarded([&] {
    if (link == nullptr || ms == nullptr) return Bad("link and ms must not be NULL");
    if (!ValidKind(kind)) return Bad("unknown time-out kind");
    *ms = link->link.Timeout(static_cast<TimeoutKind>(kind));
    return ZQ_OK;
  });
}

// A NULL fn turns tracing off. The function and its user pointer are stored before the trampoline
// is registered, so the first traced bytes already find both.
ZQLINK_API int zq_link_set_trace(zq_link *link, zq_trace_fn fn, void *user) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    link->traceFn = fn;
    link->traceUser = user;
    link->link.trace.SetCallback(fn != nullptr ? TraceTrampoline : nullptr, link);
    return ZQ_OK;
  });
}

ZQLINK_API int zq_reader_get_id(zq_link *link, uint16_t addr, uint16_t *id) {
  return Guarded([&] { return Word(link, addr, zq83k::kGetReaderId, id); });
}

ZQLINK_API int zq_reader_get_version(zq_link *link, uint16_t addr, uint16_t *version) {
  return Guarded([&] { return Word(link, addr, zq83k::kGetReaderVersion, version); });
}

ZQLINK_API int zq_reader_get_serial(zq_link *link, uint16_t addr, uint8_t *buf, size_t capacity,
                                    size_t *length) {
  return Guarded([&] { return Block(link, addr, zq83k::kGetReaderSerial, buf, capacity, length); });
}

ZQLINK_API int zq_reader_get_model(zq_link *link, uint16_t addr, uint8_t *buf, size_t capacity,
                                   size_t *length) {
  return Guarded([&] { return Block(link, addr, zq83k::kGetReaderModel, buf, capacity, length); });
}

ZQLINK_API int zq_reader_get_params(zq_link *link, uint16_t addr, uint8_t *buf, size_t capacity,
                                    size_t *length) {
  return Guarded([&] { return Block(link, addr, zq83k::kQueryParam, buf, capacity, length); });
}

ZQLINK_API int zq_reader_set_id(zq_link *link, uint16_t addr, uint16_t new_id) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    // High byte first, the order in which Word reads an ID back: 0x0102 goes out as 01 02.
    const std::uint8_t id[2] = {static_cast<std::uint8_t>(new_id >> 8),
                                static_cast<std::uint8_t>(new_id & 0xFF)};
    return Acknowledged(link, addr, zq83k::kSetReaderId, 2, id);
  });
}

ZQLINK_API int zq_reader_set_mode(zq_link *link, uint16_t addr, int mode) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    // Checked while still an int: narrowed to a byte first, 256 would turn into 0 and pass as
    // ASCII active.
    if (mode < ZQ_LINK_MODE_ASCII_ACTIVE || mode > ZQ_LINK_MODE_PASSIVE)
      return Bad("mode must be 0 (ASCII active), 1 (protocol active) or 2 (passive)");
    const auto value = static_cast<std::uint8_t>(mode);
    return Acknowledged(link, addr, zq83k::kSetWorkMode, 1, &value);
  });
}

ZQLINK_API int zq_reader_set_interval(zq_link *link, uint16_t addr, int interval) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    // The full range of the single byte sent; a larger value would wrap when narrowed, 256
    // becoming 0.
    if (interval < 0 || interval > 255) return Bad("interval must be 0 to 255");
    const auto value = static_cast<std::uint8_t>(interval);
    return Acknowledged(link, addr, zq83k::kSetInterval, 1, &value);
  });
}

ZQLINK_API int zq_reader_set_power(zq_link *link, uint16_t addr, int power) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    if (power < 0 || power > 63) return Bad("power must be 0 to 63");
    const auto value = static_cast<std::uint8_t>(power);
    return Acknowledged(link, addr, zq83k::kSetPower, 1, &value);
  });
}

ZQLINK_API int zq_reader_set_baud(zq_link *link, uint16_t addr, int32_t baud) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    // The reader is sent the position of the rate in the list of supported ones, not the rate
    // itself. A negative index marks a rate that is not in it.
    const std::int32_t index = zq83k::BaudIndex(baud);
    if (index < 0)
      return Bad("baud must be 4800, 9600, 14400, 19200, 28800, 38400, 57600 or 115200");
    const auto value = static_cast<std::uint8_t>(index);
    return Acknowledged(link, addr, zq83k::kChangeBaud, 1, &value);
  });
}

ZQLINK_API int zq_reader_buzzer(zq_link *link, uint16_t addr, uint8_t b1, uint8_t b2, uint8_t b3) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    // Sent in argument order and as given; no range is imposed here.
    const std::uint8_t bytes[3] = {b1, b2, b3};
    return Acknowledged(link, addr, zq83k::kBuzzer, 3, bytes);
  });
}

ZQLINK_API int zq_reader_led(zq_link *link, uint16_t addr, uint8_t b1, uint8_t b2, uint8_t b3,
                             uint8_t b4, uint8_t b5) {
  return Guarded([&] {
    if (link == nullptr) return Bad("link must not be NULL");
    const std::uint8_t bytes[5] = {b1, b2, b3, b4, b5};
    return Acknowledged(link, addr, zq83k::kLed, 5, bytes);
  });
}

// uids needs room for capacity times 4 bytes, as capacity counts UIDs. Unlike Block, it delivers
// what fits even when it reports ZQ_ETOOSMALL: a 20-byte reply holds 5 UIDs, so a capacity of 3
// gets the first 12 bytes and *count 5. Calling again with a larger buffer runs a new search,
// which may find other tags.
ZQLINK_API int zq_search(zq_link *link, uint16_t addr, uint8_t *uids, size_t capacity,
                         size_t *count) {
  return Guarded([&] {
    if (link == nullptr || uids == nullptr || count == nullptr)
      return Bad("link, uids and count must not be NULL");
    if (capacity == 0) return Bad("capacity must be at least 1");
    std::uint8_t data[zq83k::kSearchArea];
    const Reply r = zq83k::Search(link->link, addr, data);
    // The time-out is read only for the failure text; Search is not passed one.
    const int code = Outcome(link, addr, r, link->link.Timeout(TimeoutKind::Search));
    if (code != ZQ_OK) return code;
    // Whole UIDs only: the division drops a remainder, so 10 bytes would count as 2.
    const auto held = static_cast<std::size_t>(r.length / 4);
    const std::size_t copied = held < capacity ? held : capacity;
    if (copied > 0) std::memcpy(uids, data, copied * 4);
    *count = held;
    if (held > capacity) {
      return Fail(Fault::TooSmall, "the reply holds " + std::to_string(held) +
                                       " UIDs, the buffer " + std::to_string(capacity));
    }
    return ZQ_OK;
  });
}

// ReadStream leaves its reads in the link's pendingReads queue, and this moves up to capacity of
// them out, oldest first. What does not fit stays queued for the next call. Success with *count 0
// means that no read came and no fault was reported.
ZQLINK_API int zq_stream_read(zq_link *link, int mode, zq_tag_read *reads, size_t capacity,
                              size_t *count) {
  return Guarded([&] {
    if (link == nullptr || reads == nullptr || count == nullptr)
      return Bad("link, reads and count must not be NULL");
    if (capacity == 0) return Bad("capacity must be at least 1");
    if (mode != ZQ_STREAM_ASCII && mode != ZQ_STREAM_FRAMED)
      return Bad("mode must be 0 (ASCII) or 1 (framed)");
    zq83k::Link &l = link->link;
    // The fault is held back until the queue has been emptied into reads, so that tags already
    // received are not lost to it.
    const Fault fault = zq83k::ReadStream(l, mode, capacity);
    std::size_t n = 0;
    while (n < capacity && !l.pendingReads.empty()) {
      const zq83k::TagRead &read = l.pendingReads.front();
      zq_tag_read &to = reads[n++];
      to.reader = read.reader;
      // Both copies take their size from the public struct, so the arrays in TagRead must be at
      // least as large.
      std::memcpy(to.uid, read.uid, sizeof to.uid);
      std::memcpy(to.text, read.text, sizeof to.text);
      // Only now, since read refers to the element being removed.
      l.pendingReads.pop_front();
    }
    // With at least one read to deliver, the call succeeds and the fault is not reported; a
    // lasting one shows up in a later call that finds no reads. On this path *count is not
    // written.
    if (n == 0 && fault != Fault::None) {
      return Fail(fault, l.name + ": " + zq_strerror(Code(fault)));
    }
    *count = n;
    return ZQ_OK;
  });
}

// The sum mixes units, reports and single bytes: 3 rejected reports and 10 discarded bytes give
// 13. Read it as a sign of trouble on the line, not as a number of lost tags. Reading does not
// reset it.
ZQLINK_API int zq_stream_rejected(const zq_link *link, uint64_t *count) {
  return Guarded([&] {
    if (link == nullptr || count == nullptr) return Bad("link and count must not be NULL");
    *count = link->link.rejectedReports + link->link.discardedBytes;
    return ZQ_OK;
  });
}

// ---- UID texts: the formats live in UidFormat, shared with Tagscope ----------

ZQLINK_API int zq_uid_text(const uint8_t uid[4], char *text) {
  return Guarded([&] {
    if (uid == nullptr || text == nullptr) return Bad("uid and text must not be NULL");
    const std::string hex = zq83k::BytesToHex(uid, 4);
    // No capacity is passed, so text must have room for ZQ_UID_TEXT_SIZE bytes. The NUL is copied
    // along from c_str().
    std::memcpy(text, hex.c_str(), ZQ_UID_TEXT_SIZE);
    return ZQ_OK;
  });
}

// raw need not end in a NUL, and may be NULL when length is 0. *written gets the text's length
// without its NUL, also when out is too small, so a caller can allocate *written + 1 bytes and
// call again.
ZQLINK_API int zq_uid_format(const char *raw, size_t length, int format, char *out, size_t capacity,
                             size_t *written) {
  return Guarded([&] {
    if (out == nullptr || written == nullptr || (raw == nullptr && length > 0))
      return Bad("raw, out and written must not be NULL");
    // Must come before the cast to UidFormat below.
    if (!zq83k::IsUidFormat(format)) return Bad("format must be 1 to 4 (ZQ_UID_*)");
    const std::string text = zq83k::FormatUid(std::string_view(raw == nullptr ? "" : raw, length),
                                              static_cast<zq83k::UidFormat>(format));
    *written = text.size();
    // Equal is too small as well, because of the NUL: a text of 8 characters needs a capacity of
    // 9. out is not touched in that case.
    if (capacity <= text.size()) {
      return Fail(Fault::TooSmall, "the text needs " + std::to_string(text.size() + 1) +
                                       " bytes with its NUL, out holds " +
                                       std::to_string(capacity));
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return ZQ_OK;
  });
}

// Takes exactly length characters, so the text may be part of a longer one. uid is written only
// when parsing succeeds.
ZQLINK_API int zq_uid_parse(const char *text, size_t length, uint8_t uid[4]) {
  return Guarded([&] {
    if (uid == nullptr || (text == nullptr && length > 0))
      return Bad("text and uid must not be NULL");
    const auto bytes = zq83k::ParseUidHex(std::string_view(text == nullptr ? "" : text, length));
    if (!bytes) return Bad("a UID is 8 hex digits");
    std::memcpy(uid, bytes->data(), bytes->size());
    return ZQ_OK;
  });
}

} // extern "C"
