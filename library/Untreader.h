// Reader operations: the command set, the passive searches and the
// active-mode stream reader.
#pragma once

#include <cstdint>

namespace zq83k {

// ---- command set -------------------------------------------------------
std::int32_t ChangeBaud(std::int32_t baud);
std::int32_t SetReaderID(std::int32_t readerAddress, std::int32_t newId);
std::int32_t GetReaderID(std::int32_t readerAddress);
std::int32_t GetReaderVersion(std::int32_t readerAddress);
std::int32_t GetReaderSerial(std::int32_t readerAddress, std::uint8_t *buffer);
std::int32_t GetReaderModel(std::int32_t readerAddress, std::uint8_t *buffer);
std::int32_t QueryParam(std::int32_t readerAddress, std::uint8_t *buffer);
std::int32_t Buzzer(std::int32_t readerAddress, const std::uint8_t bytes[3]);
std::int32_t LED(std::int32_t readerAddress, const std::uint8_t bytes[5]);
std::int32_t SetWorkMode(std::int32_t readerAddress, std::uint8_t mode);
std::int32_t SetIntervalofReadTag(std::int32_t readerAddress, std::uint8_t interval);
std::int32_t SetReaderPower(std::int32_t readerAddress, std::uint8_t power);

// ---- passive searches ----------------------------------------------------
std::int32_t SearchTag(const char *host, std::int32_t *count, std::uint8_t *buffer);
std::int32_t SearchTagByID(std::int32_t readerAddress, std::int32_t *count, std::uint8_t *buffer);

// ---- active-mode stream reader -------------------------------------------
std::int32_t SearchTagActive(std::int32_t *readerAddress, std::int32_t mode, std::int32_t *count,
                             std::uint8_t *buffer);

} // namespace zq83k
