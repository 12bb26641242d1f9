// The exported interface: each export converts its arguments, calls the unit
// that owns the behaviour and returns its result. Nothing thrown inside the
// library may cross into the caller, whose language may not know C++
// exceptions at all, so every export runs behind Guarded.
#include "zq83k.h"

#include "Des3.h"
#include "Untfunction.h"
#include "Untreader.h"

#include <cstdint>
#include <cstring>

namespace {

// Calls body and hands its result back unchanged; anything thrown becomes onFailure, which each
// export picks to match its own result convention (0 for opening, -1 for reader commands). The
// function is noexcept, so an exception that got past the catch would end the whole process.
template <typename Body> std::int32_t Guarded(std::int32_t onFailure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// Keeps bits 0 to 7 and drops the rest without an error: 0x1234 gives 0x34, 256 gives 0 and -1
// gives 0xFF.
std::uint8_t Low8(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

using zq83k::DefaultLink;
using zq83k::Reply;

// ---- result rules: a reply and its reason, in the exports' numbers ----------

Reply Exchange(std::uint8_t command, std::int32_t readerAddress, std::int32_t requestLength,
               const std::uint8_t *request, std::uint8_t *data) {
  zq83k::Link &link = DefaultLink();
  // The qualified name reaches the library's function, not this wrapper. kCommandReplyArea is
  // passed as the capacity of data, so every caller's array must be at least that large.
  return zq83k::Exchange(link, command, readerAddress, requestLength, request, data,
                         zq83k::kCommandReplyArea, link.Timeout(zq83k::TimeoutKind::Command));
}

// 1 when the reader accepted, -1 otherwise.
std::int32_t Ack(std::uint8_t command, std::int32_t readerAddress, std::int32_t requestLength,
                 const std::uint8_t *request) {
  // The reply's DATA is not used here, but parsing needs somewhere to put it.
  std::uint8_t data[zq83k::kCommandReplyArea];
  const Reply r = Exchange(command, readerAddress, requestLength, request, data);
  // Length comes first because STATUS is written only when a reply parses; after a failure it says
  // nothing about the reader.
  if (r.length < 0) return -1;
  return r.status == 0 ? 1 : -1;
}

// The reply's first two DATA bytes as a word, 0 when refused.
std::int32_t Word(std::uint8_t command, std::int32_t readerAddress) {
  std::uint8_t data[zq83k::kCommandReplyArea];
  const Reply r = Exchange(command, readerAddress, 0, nullptr, data);
  if (r.length < 0) return -1;
  if (r.status != 0) return 0;
  // An accepted reply too short to carry the word is malformed; the value is
  // never built from bytes the reader did not send.
  if (r.length < 2) return -1;
  // High byte first: 0x01 0x2C gives 300. The result lies in 0 to 65535, so it cannot be mistaken
  // for the -1 of a failure.
  return (data[0] << 8) | data[1];
}

// The DATA length whatever the STATUS; the DATA copied only when accepted.
std::int32_t Block(std::uint8_t command, std::int32_t readerAddress, std::uint8_t *buffer) {
  std::uint8_t data[zq83k::kCommandReplyArea];
  const Reply r = Exchange(command, readerAddress, 0, nullptr, data);
  if (r.length < 0) return -1;
  // No buffer size is passed in, so the caller must provide room for the longest DATA a command
  // reply can carry, up to kCommandReplyArea bytes.
  if (r.status == 0 && r.length > 0) {
    std::memcpy(buffer, data, static_cast<std::size_t>(r.length));
  }
  return r.length;
}

// 1 delivered (count and buffer written), -1 no complete reply, -3 malformed,
// -4 refused; -2 for a request that was never sent.
std::int32_t SearchResult(const Reply &r, const std::uint8_t *data, std::int32_t *count,
                          std::uint8_t *buffer) {
  // The order matters: the searches set received to -1 when the request did not go out, and length
  // has a meaning only once bytes have arrived.
  if (r.received < 0) return -2;
  if (r.received == 0) return -1;
  if (r.length < 0) return -3;
  // All failures return before count and buffer are touched, so both keep the caller's values.
  if (r.status != 0) return -4;
  *count = r.length / 4;
  // Copies the whole DATA, including any 1 to 3 bytes beyond the last full group of four: 10 bytes
  // give a count of 2 but 10 bytes are written.
  if (r.length > 0) std::memcpy(buffer, data, static_cast<std::size_t>(r.length));
  return 1;
}

} // namespace

extern "C" {

ZQ_API int32_t ZQ_CALL ZQ_GetDLLVersion(void) { return 4; }

// Accepts any mode and changes nothing.
ZQ_API void ZQ_CALL ZQ_SetComEncryptMode(int32_t /*mode*/) {}

ZQ_API int32_t ZQ_CALL ZQ_ComInitial(int32_t port, int32_t baud) {
  return Guarded(0, [&] { return zq83k::OpenTransport(port, baud); });
}

ZQ_API int32_t ZQ_CALL ZQ_ComFree(void) {
  // Closing reports 1 even when something was thrown on the way.
  return Guarded(1, [] {
    zq83k::CloseTransport();
    return 1;
  });
}

ZQ_API int32_t ZQ_CALL ZQ_SetSocketPort(int32_t port) {
  return Guarded(0, [&] { return zq83k::SetSocketPort(port); });
}

ZQ_API int32_t ZQ_CALL ZQ_ChangeBaud(int32_t /*reader_addr*/, int32_t baud) {
  return Guarded(-1, [&] {
    // A rate missing from the table gives -1 and is replaced by the default index, so the request
    // is still sent.
    const std::int32_t index = zq83k::BaudIndex(baud);
    const std::uint8_t wireIndex =
        index < 0 ? zq83k::kDefaultBaudIndex : static_cast<std::uint8_t>(index);
    std::uint8_t data[zq83k::kCommandReplyArea];
    // Every reader on the line listens to address 0 for its line rate.
    const Reply r = Exchange(zq83k::kChangeBaud, 0, 1, &wireIndex, data);
    // Unlike Ack, this passes the STATUS byte through, so 0 means accepted and 1 to 255 are the
    // reader's refusals.
    return r.length < 0 ? -1 : static_cast<std::int32_t>(r.status);
  });
}

ZQ_API int32_t ZQ_CALL ZQ_SetReaderID(int32_t reader_addr, int32_t new_id) {
  return Guarded(-1, [&] {
    // High byte first, the order Word reads back: 0x0102 is sent as 01 02. Bits above the low 16
    // are dropped.
    const std::uint8_t id[2] = {Low8(new_id >> 8), Low8(new_id)};
    std::uint8_t data[zq83k::kCommandReplyArea];
    const Reply r = Exchange(zq83k::kSetReaderId, reader_addr, 2, id, data);
    // Any reply that parses gives 1; STATUS is not consulted.
    return r.length < 0 ? -1 : 1;
  });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderID(int32_t reader_addr) {
  return Guarded(-1, [&] { return Word(zq83k::kGetReaderId, reader_addr); });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderVersion(int32_t reader_addr) {
  return Guarded(-1, [&] { return Word(zq83k::kGetReaderVersion, reader_addr); });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderSerial(int32_t reader_addr, unsigned char *buf) {
  return Guarded(-1, [&] { return Block(zq83k::kGetReaderSerial, reader_addr, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderModel(int32_t reader_addr, unsigned char *buf) {
  return Guarded(-1, [&] { return Block(zq83k::kGetReaderModel, reader_addr, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_QueryParam(int32_t reader_addr, unsigned char *buf) {
  return Guarded(-1, [&] { return Block(zq83k::kQueryParam, reader_addr, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_Buzzer(int32_t reader_addr, int32_t b1, int32_t b2, int32_t b3) {
  // Built outside Guarded since nothing here can throw; the array outlives the call that reads it
  // by reference.
  const std::uint8_t bytes[3] = {Low8(b1), Low8(b2), Low8(b3)};
  return Guarded(-1, [&] { return Ack(zq83k::kBuzzer, reader_addr, 3, bytes); });
}

ZQ_API int32_t ZQ_CALL ZQ_LED(int32_t reader_addr, int32_t b1, int32_t b2, int32_t b3, int32_t b4,
                              int32_t b5) {
  const std::uint8_t bytes[5] = {Low8(b1), Low8(b2), Low8(b3), Low8(b4), Low8(b5)};
  return Guarded(-1, [&] { return Ack(zq83k::kLed, reader_addr, 5, bytes); });
}

ZQ_API int32_t ZQ_CALL ZQ_SetWorkMode(int32_t reader_addr, int32_t mode) {
  return Guarded(-1, [&] {
    // Only the low byte travels, so a mode of 256 is sent as 0.
    const std::uint8_t value = Low8(mode);
    return Ack(zq83k::kSetWorkMode, reader_addr, 1, &value);
  });
}

ZQ_API int32_t ZQ_CALL ZQ_SetIntervalofReadTag(int32_t reader_addr, int32_t interval) {
  return Guarded(-1, [&] {
    const std::uint8_t value = Low8(interval);
    return Ack(zq83k::kSetInterval, reader_addr, 1, &value);
  });
}

ZQ_API int32_t ZQ_CALL ZQ_SetReaderPower(int32_t reader_addr, int32_t power) {
  return Guarded(-1, [&] {
    const std::uint8_t value = Low8(power);
    return Ack(zq83k::kSetPower, reader_addr, 1, &value);
  });
}

ZQ_API int32_t ZQ_CALL ZQ_SearchTag(const char *ip, int32_t *count, unsigned char *buf) {
  return Guarded(-1, [&] {
    std::uint8_t data[zq83k::kSearchArea];
    const Reply r = zq83k::SearchHost(DefaultLink(), ip, data);
    // Folds the separate failure codes -1 to -4 into a single -1; ZQ_SearchTagByID passes them on
    // unfolded.
    return SearchResult(r, data, count, buf) == 1 ? 1 : -1;
  });
}

ZQ_API int32_t ZQ_CALL ZQ_SearchTagByID(int32_t reader_addr, int32_t *count, unsigned char *buf) {
  return Guarded(-1, [&] {
    std::uint8_t data[zq83k::kSearchArea];
    const Reply r = zq83k::Search(DefaultLink(), reader_addr, data);
    return SearchResult(r, data, count, buf);
  });
}

// Here reader_addr is an output, filled from the reports themselves. Unfinished or held-back
// reports stay in the default link's carry-over, so successive calls continue one stream. A framed
// report adds 4 bytes to buf per count, an ASCII one 8: a count of 2 means 8 bytes in mode 1 and
// 16 in mode 0.
ZQ_API int32_t ZQ_CALL ZQ_SearchTagActive_(int32_t *reader_addr, int32_t mode, int32_t *count,
                                           unsigned char *buf) {
  return Guarded(
      -1, [&] { return zq83k::SearchTagActive(DefaultLink(), reader_addr, mode, count, buf); });
}

ZQ_API int32_t ZQ_CALL DES(int32_t mode, const unsigned char *key, const unsigned char *in,
                           unsigned char *out) {
  // The same value is returned whether or not the body threw, so the result does not tell the two
  // apart.
  return Guarded(ZQ_DES_RESULT, [&] {
    // Only the low byte of mode selects the direction: 256 acts like 0, and -1 like 1.
    zq83k::DesBlock(Low8(mode) != 0, key, in, out);
    return ZQ_DES_RESULT;
  });
}

ZQ_API int32_t ZQ_CALL DES3(int32_t mode, const unsigned char *key, const unsigned char *in,
                            unsigned char *out) {
  return Guarded(1, [&] {
    zq83k::Des3Block(Low8(mode) != 0, key, in, out);
    return 1;
  });
}

ZQ_API int32_t ZQ_CALL DES3_CBC(int32_t mode, const unsigned char *key, const unsigned char *in,
                                unsigned char *out, const unsigned char *iv) {
  // Returns 0 on both paths, where DES3 returns 1 on both.
  return Guarded(0, [&] {
    zq83k::Des3CbcBlock(Low8(mode) != 0, key, in, out, iv);
    return 0;
  });
}

} // extern "C"
