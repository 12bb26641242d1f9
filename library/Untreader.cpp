#include "Untreader.h"

namespace zq83k {

// Placeholders until the reader operations land: every one fails.
std::int32_t ChangeBaud(std::int32_t) { return -1; }
std::int32_t SetReaderID(std::int32_t, std::int32_t) { return -1; }
std::int32_t GetReaderID(std::int32_t) { return -1; }
std::int32_t GetReaderVersion(std::int32_t) { return -1; }
std::int32_t GetReaderSerial(std::int32_t, std::uint8_t *) { return -1; }
std::int32_t GetReaderModel(std::int32_t, std::uint8_t *) { return -1; }
std::int32_t QueryParam(std::int32_t, std::uint8_t *) { return -1; }
std::int32_t Buzzer(std::int32_t, const std::uint8_t *) { return -1; }
std::int32_t LED(std::int32_t, const std::uint8_t *) { return -1; }
std::int32_t SetWorkMode(std::int32_t, std::uint8_t) { return -1; }
std::int32_t SetIntervalofReadTag(std::int32_t, std::uint8_t) { return -1; }
std::int32_t SetReaderPower(std::int32_t, std::uint8_t) { return -1; }
std::int32_t SearchTag(const char *, std::int32_t *, std::uint8_t *) { return -1; }
std::int32_t SearchTagByID(std::int32_t, std::int32_t *, std::uint8_t *) { return -2; }
std::int32_t SearchTagActive(std::int32_t *, std::int32_t, std::int32_t *count, std::uint8_t *) {
  if (count != nullptr) *count = 0;
  return -1;
}

} // namespace zq83k
