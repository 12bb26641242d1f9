// The exported interface: each export converts its arguments, calls the unit
// that owns the behaviour and returns its result. Nothing thrown inside the
// library may cross into the caller, whose language may not know C++
// exceptions at all, so every export runs behind Guarded.
#include "zq83k.h"

#include "Des3.h"
#include "Untfunction.h"
#include "Untreader.h"

#include <cstdint>

namespace {

template <typename Body> std::int32_t Guarded(std::int32_t onFailure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

std::uint8_t Low8(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

} // namespace

extern "C" {

ZQ_API int32_t ZQ_CALL ZQ_GetDLLVersion(void) { return 4; }

ZQ_API void ZQ_CALL ZQ_SetComEncryptMode(int32_t /*mode*/) {}

ZQ_API int32_t ZQ_CALL ZQ_ComInitial(int32_t port, int32_t baud) {
  return Guarded(0, [&] { return zq83k::OpenTransport(port, baud); });
}

ZQ_API int32_t ZQ_CALL ZQ_ComFree(void) {
  return Guarded(1, [] {
    zq83k::CloseTransport();
    return 1;
  });
}

ZQ_API int32_t ZQ_CALL ZQ_SetSocketPort(int32_t port) {
  return Guarded(0, [&] { return zq83k::SetSocketPort(port); });
}

ZQ_API int32_t ZQ_CALL ZQ_ChangeBaud(int32_t /*reader_addr*/, int32_t baud) {
  return Guarded(-1, [&] { return zq83k::ChangeBaud(baud); });
}

ZQ_API int32_t ZQ_CALL ZQ_SetReaderID(int32_t reader_addr, int32_t new_id) {
  return Guarded(-1, [&] { return zq83k::SetReaderID(reader_addr, new_id); });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderID(int32_t reader_addr) {
  return Guarded(-1, [&] { return zq83k::GetReaderID(reader_addr); });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderVersion(int32_t reader_addr) {
  return Guarded(-1, [&] { return zq83k::GetReaderVersion(reader_addr); });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderSerial(int32_t reader_addr, unsigned char *buf) {
  return Guarded(-1, [&] { return zq83k::GetReaderSerial(reader_addr, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_GetReaderModel(int32_t reader_addr, unsigned char *buf) {
  return Guarded(-1, [&] { return zq83k::GetReaderModel(reader_addr, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_QueryParam(int32_t reader_addr, unsigned char *buf) {
  return Guarded(-1, [&] { return zq83k::QueryParam(reader_addr, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_Buzzer(int32_t reader_addr, int32_t b1, int32_t b2, int32_t b3) {
  const std::uint8_t bytes[3] = {Low8(b1), Low8(b2), Low8(b3)};
  return Guarded(-1, [&] { return zq83k::Buzzer(reader_addr, bytes); });
}

ZQ_API int32_t ZQ_CALL ZQ_LED(int32_t reader_addr, int32_t b1, int32_t b2, int32_t b3,
                              int32_t b4, int32_t b5) {
  const std::uint8_t bytes[5] = {Low8(b1), Low8(b2), Low8(b3), Low8(b4), Low8(b5)};
  return Guarded(-1, [&] { return zq83k::LED(reader_addr, bytes); });
}

ZQ_API int32_t ZQ_CALL ZQ_SetWorkMode(int32_t reader_addr, int32_t mode) {
  return Guarded(-1, [&] { return zq83k::SetWorkMode(reader_addr, Low8(mode)); });
}

ZQ_API int32_t ZQ_CALL ZQ_SetIntervalofReadTag(int32_t reader_addr, int32_t interval) {
  return Guarded(-1, [&] { return zq83k::SetIntervalofReadTag(reader_addr, Low8(interval)); });
}

ZQ_API int32_t ZQ_CALL ZQ_SetReaderPower(int32_t reader_addr, int32_t power) {
  return Guarded(-1, [&] { return zq83k::SetReaderPower(reader_addr, Low8(power)); });
}

ZQ_API int32_t ZQ_CALL ZQ_SearchTag(const char *ip, int32_t *count, unsigned char *buf) {
  return Guarded(-1, [&] { return zq83k::SearchTag(ip, count, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_SearchTagByID(int32_t reader_addr, int32_t *count,
                                        unsigned char *buf) {
  return Guarded(-1, [&] { return zq83k::SearchTagByID(reader_addr, count, buf); });
}

ZQ_API int32_t ZQ_CALL ZQ_SearchTagActive_(int32_t *reader_addr, int32_t mode, int32_t *count,
                                           unsigned char *buf) {
  return Guarded(-1, [&] { return zq83k::SearchTagActive(reader_addr, mode, count, buf); });
}

ZQ_API int32_t ZQ_CALL DES(int32_t mode, const unsigned char *key, const unsigned char *in,
                           unsigned char *out) {
  return Guarded(ZQ_DES_RESULT, [&] {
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
  return Guarded(0, [&] {
    zq83k::Des3CbcBlock(Low8(mode) != 0, key, in, out, iv);
    return 0;
  });
}

} // extern "C"
