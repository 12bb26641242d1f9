// Reader operations on a link: the command set, the passive searches and the
// active-mode stream reader. Each returns what happened with its reason; the
// export layers turn that into their own results.
#pragma once

#include "Fault.h"
#include "Link.h"

#include <cstddef>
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

// What came back from one request. On failure fault says why and length is
// negative; received tells nothing (0) from something that did not parse.
struct Reply {
  Fault fault = Fault::None;
  std::int32_t received = 0;
  std::int32_t address = 0;
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  std::int32_t length = -1;
  // On a link that matches replies: well-formed frames skipped because they
  // answered another command or came from another reader, and the last one's
  // address and command.
  std::int32_t ignored = 0;
  std::int32_t ignoredAddress = 0;
  std::uint8_t ignoredCommand = 0;
};

// One request to the reader at readerAddress and its reply, awaited for
// timeoutMs. The reply's DATA goes to data (dataCapacity bytes: at most that
// is accepted). For the exports the reply is not matched to the request:
// whatever well-formed frame completes in the window is the answer. A link
// with matchReplies takes only a frame with the request's command and
// address (any address when address 0 was asked), past any noise before it.
// A STATUS other than 0 is not a fault here.
Reply Exchange(Link &link, std::uint8_t command, std::int32_t readerAddress,
               std::int32_t requestLength, const std::uint8_t *request, std::uint8_t *data,
               std::int32_t dataCapacity, std::uint32_t timeoutMs);

// The index of a line rate in BaudTable, or -1.
std::int32_t BaudIndex(std::int32_t baud);

// ---- passive searches ----------------------------------------------------

// Reply and DATA areas of a search (and the room for new bytes in each call
// of the stream reader).
inline constexpr std::int32_t kSearchArea = 5024;

// A passive search over the link's serial line or TCP connection, awaited
// for the link's search time-out. DATA goes to data (kSearchArea bytes).
Reply Search(Link &link, std::int32_t readerAddress, std::uint8_t *data);
// A passive search of host through the link's socket table (ADDR 0x0001).
Reply SearchHost(Link &link, const char *host, std::uint8_t *data);

// ---- active-mode stream reader -------------------------------------------

// Most bytes one call writes to the caller's buffer, so that the documented
// 5001-byte buffer always has room (and a zeroed one stays terminated).
inline constexpr std::int32_t kMaxActiveOutput = 5000;
inline constexpr std::int32_t kMaxActiveRecords = kMaxActiveOutput / 8;
inline constexpr std::int32_t kAsciiRecordMin = 18;

// The default link's carry-over.
CarryOver &StreamCarryOver();

// Collects the reports pushed since the last call: mode 1 framed (CMD 0xCF),
// mode 0 ASCII records. Returns 1 when a report was delivered; mode 1: -3
// bytes but no report, -1 no bytes; mode 0 and any other mode: -1.
std::int32_t SearchTagActive(Link &link, std::int32_t *readerAddress, std::int32_t mode,
                             std::int32_t *count, std::uint8_t *buffer);

// Collects the reports pushed since the last call for a link of its own:
// each UID (mode 1) or record (mode 0) becomes one TagRead with its own
// report's reader address, appended to link.pendingReads. Reads only when
// fewer than want reads are pending, waiting for bytes only when none are.
// Returns the line's fault (hang-up, lost connection), else None.
Fault ReadStream(Link &link, std::int32_t mode, std::size_t want);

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
