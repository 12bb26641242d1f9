// Reader operations: the command set, the passive searches and the
// active-mode stream reader.
#pragma once

#include <cstdint>

namespace zq83k {

// ---- command set -------------------------------------------------------

// Command codes of the link protocol; the reader answers with the same code.
enum Command : std::uint8_t {
  kChangeBaud = 0x01,
  kSetReaderId = 0x02,
  kGetReaderId = 0x03,
  kGetReaderVersion = 0x04,
  kGetReaderSerial = 0x05,
  kBuzzer = 0x06,
  kLed = 0x07,
  kGetReaderModel = 0x08,
  kSetWorkMode = 0xC0,
  kSetInterval = 0xC4,
  kSetPower = 0xC6,
  kQueryParam = 0xCE,
  kSearch = 0xCF,
};

// Line rates a reader knows; the index, not the rate, goes on the wire.
inline constexpr std::int32_t BaudTable[8] = {4800,  9600,  14400, 19200,
                                              28800, 38400, 57600, 115200};
// Sent for a rate the table does not hold (19200).
inline constexpr std::uint8_t kDefaultBaudIndex = 3;

// Reply area of a command; a reply's DATA is at most this minus 9 bytes.
inline constexpr std::int32_t kCommandReplyArea = 1024;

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

// Reply and DATA areas of a search (and the room for new bytes in each call
// of the stream reader).
inline constexpr std::int32_t kSearchArea = 5024;

// -1 on every failure; count and buffer are written on success only.
std::int32_t SearchTag(const char *host, std::int32_t *count, std::uint8_t *buffer);
// 1 success, -2 not sent, -1 no complete reply, -3 malformed, -4 refused.
std::int32_t SearchTagByID(std::int32_t readerAddress, std::int32_t *count, std::uint8_t *buffer);

// ---- active-mode stream reader -------------------------------------------

// Of a report cut off at the end of a call, this much is kept for the next:
// the longest frame the codec accepts (its 4096-byte work area). An
// unfinished tail longer than that can never become a report.
inline constexpr std::int32_t kCutOffKeep = 4096;
// One call scans the carried-over bytes and then up to kSearchArea new ones:
// a cut-off report never takes room from what arrives next.
inline constexpr std::int32_t kStreamScanArea = kCutOffKeep + kSearchArea;
// Reports held back because the caller's output is full are carried whole,
// however many there are, so the carry-over can take a whole scan. Reception
// then gets less room in the next call, never less than the output it gave.
inline constexpr std::int32_t kCarryOverSize = kStreamScanArea;
// Most bytes one call writes to the caller's buffer, so that the documented
// 5001-byte buffer always has room (and a zeroed one stays terminated).
inline constexpr std::int32_t kMaxActiveOutput = 5000;
inline constexpr std::int32_t kMaxActiveRecords = kMaxActiveOutput / 8;
inline constexpr std::int32_t kAsciiRecordMin = 18;

// The bytes after the last report end of one call (and any reports held
// back), completed by the next. Process-wide; only the stream reader
// touches it.
struct CarryOver {
  std::uint8_t bytes[kCarryOverSize];
  std::int32_t count;
};
CarryOver &StreamCarryOver();

// Collects the reports pushed since the last call: mode 1 framed (CMD 0xCF),
// mode 0 ASCII records. Returns 1 when a report was delivered; mode 1: -3
// bytes but no report, -1 no bytes; mode 0 and any other mode: -1.
std::int32_t SearchTagActive(std::int32_t *readerAddress, std::int32_t mode, std::int32_t *count,
                             std::uint8_t *buffer);

// Cuts the n bytes of scan (carried-over plus received, at most
// kStreamScanArea) into reports, checks them and delivers the good ones to
// out (at most kMaxActiveOutput bytes), replacing carry with what the next
// call has to finish: the reports held back for want of output room, whole,
// and the newest kCutOffKeep bytes after the last report end. Sets *count to
// 0 first. Results as SearchTagActive, for n >= 1.
std::int32_t CutStream(const std::uint8_t *scan, std::int32_t n, std::int32_t mode,
                       std::int32_t *readerAddress, std::int32_t *count, std::uint8_t *out,
                       CarryOver &carry);

// Checks one ASCII record (STX .. ETX, length bytes, read in place). On a
// match writes the reader ID and the 8 UID characters and returns true.
bool ParseAsciiRecord(const std::uint8_t *record, std::int32_t length, std::int32_t *readerId,
                      std::uint8_t uid[8]);

} // namespace zq83k
