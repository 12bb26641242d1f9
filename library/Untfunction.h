// The library core: a link's transport lifecycle, the frame codec and reply
// reception. Everything acts on the link it is given; the functions without
// one act on DefaultLink(), the exports' connection.
#pragma once

#include "Link.h"
#include "Pccomm.h"
#include "Place.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zq83k {

inline constexpr std::uint8_t STX = 0x02;
inline constexpr std::uint8_t ETX = 0x03;
inline constexpr std::uint8_t DLE = 0x10;

// Fixed work areas of the frame codec.
inline constexpr std::int32_t kWorkArea = 4096;
// Reply time-outs count units of 50 ms.
inline constexpr std::uint32_t kWaitUnitMs = 50;
inline constexpr std::uint32_t kCommandWait = 1;
inline constexpr std::uint32_t kSearchWait = 150;

// ---- connection lifecycle ------------------------------------------------

// Releases everything the link holds, then opens the exports' network
// transport (port 0: a socket table) or serial port COM<port>. Returns 1 on
// success, 0 on failure.
std::int32_t OpenTransport(Link &link, std::int32_t port, std::int32_t baud,
                           SerialOpenError *why = nullptr);
// Closes the serial port, the socket table or the TCP connection, whichever
// the link holds, and forgets the stream's carry-over and pending reads.
void CloseTransport(Link &link);
std::int32_t SetSocketPort(Link &link, std::int32_t port);
// Opens a place for a link of its own (zqlink). On failure the link holds
// nothing and detail says why in words.
Fault OpenPlace(Link &link, const Place &place, std::string &detail);

// ---- frame codec -------------------------------------------------------

// Stuffs an unstuffed frame of length bytes (>= 2) into dst. Returns the wire
// length, or -1 when it would not fit dstCapacity.
std::int32_t EscapeFrame(std::int32_t length, const std::uint8_t *src, std::uint8_t *dst,
                         std::int32_t dstCapacity = kWorkArea);
// Removes the stuffing from length wire bytes (>= 2). The result is never
// longer than the input. Returns the unstuffed length.
std::int32_t UnescapeFrame(std::int32_t length, const std::uint8_t *src, std::uint8_t *dst);

// Builds a request frame (with ADDR) in wire form into wire (kWorkArea
// bytes). Returns the wire length, or -1 when the frame does not fit.
std::int32_t BuildRequest(std::uint8_t command, std::uint16_t address, std::int32_t dataLength,
                          const std::uint8_t *data, std::uint8_t *wire);

// Writes a request to the link's serial line or TCP connection. Returns
// bytes written, or -1 with the reason in link.lineFault.
std::int32_t SendToReader(Link &link, std::uint8_t command, std::int32_t readerAddress,
                          std::int32_t dataLength, const std::uint8_t *data);
// Sends a request with ADDR 0x0001 to host through the link's socket table.
// Returns bytes accepted (0 when none), or -1.
std::int32_t SendToHost(Link &link, std::uint8_t command, const char *host, std::int32_t dataLength,
                        const std::uint8_t *data);

// Validates and splits a received reply. address, command and status are
// written on success only; DATA goes to data, which must hold at least
// length - 9 bytes (never more than dataCapacity is written). Returns the DATA
// length, -1 on a length error (including replies over kWorkArea wire bytes
// or DATA beyond dataCapacity), -2 on a check error.
std::int32_t ParseReply(std::int32_t *address, std::uint8_t *command, std::uint8_t *status,
                        std::int32_t length, const std::uint8_t *frame, std::uint8_t *data,
                        std::int32_t dataCapacity = kWorkArea);

// ---- reception ---------------------------------------------------------

// Gathers bytes from the link's transport into buffer until they start with
// STX and hold an ETX not preceded by DLE, or timeoutMs have passed, or the
// buffer is full, or the transport reports a hang-up or a lost connection
// (in link.lineFault). Returns the number of bytes gathered.
std::int32_t ReceiveFrame(Link &link, std::uint8_t *buffer, std::int32_t capacity,
                          std::uint32_t timeoutMs);
// As ReceiveFrame, but complete as soon as any ETX is present.
std::int32_t ReceiveText(Link &link, std::uint8_t *buffer, std::int32_t capacity,
                         std::uint32_t timeoutMs);
// Whether count bytes start with STX and hold an unstuffed ETX.
bool FrameComplete(const std::uint8_t *bytes, std::int32_t count);
// The same for a link that pairs each DLE with the byte it stuffs
// (Link::pairedStuffing): DLE DLE ETX ends the frame.
bool FramePairedComplete(const std::uint8_t *bytes, std::int32_t count);
// Where that frame's ETX is, or -1 while it is not complete.
std::int32_t FramePairedEnd(const std::uint8_t *bytes, std::int32_t count);

// What a link that matches replies (Link::matchReplies) makes of one
// complete frame at the start of its reception buffer.
enum class FrameVerdict : std::uint8_t {
  Take,      // the answer: reception ends with it
  DropFrame, // well formed but not the answer: skipped whole
  DropStart, // failed its checks: only its STX is skipped, since the real
             // start of a frame may be inside it (noise that holds an STX)
};
using FrameJudge = std::function<FrameVerdict(const std::uint8_t *frame, std::int32_t length)>;
// Reception for such a link: bytes before a frame's STX are dropped as they
// come, and every complete frame goes to judge until one is taken, timeoutMs
// have passed, the buffer is full or the line fails (link.lineFault).
// Returns the length of the frame taken, which is then at the start of
// buffer, or 0.
std::int32_t ReceiveMatching(Link &link, std::uint8_t *buffer, std::int32_t capacity,
                             std::uint32_t timeoutMs, const FrameJudge &judge);

// ---- the default link, as the exports and their tests see it -------------

ConnectionState &Connection();
std::int32_t OpenTransport(std::int32_t port, std::int32_t baud, SerialOpenError *why = nullptr);
void CloseTransport();
std::int32_t SetSocketPort(std::int32_t port);
std::int32_t SendToReader(std::uint8_t command, std::int32_t readerAddress, std::int32_t dataLength,
                          const std::uint8_t *data);
std::int32_t SendToHost(std::uint8_t command, const char *host, std::int32_t dataLength,
                        const std::uint8_t *data);
// What reception on the default link does once the serial line has hung up
// (nothing will ever arrive; Connection().lineHungUp is set either way).
enum class OnHangUp : std::uint8_t {
  // Sleep out the rest of the window: a caller that polls in a loop does not
  // spin, and one that tells "no reply" from "bad reply" by how long a call
  // took still sees a window waited out. What the zq83k exports do.
  SleepOutWindow,
  // Return what was gathered at once, for callers that report the hang-up.
  ReturnAtOnce,
};
// Time-outs in units of kWaitUnitMs.
std::int32_t ReceiveFrame(std::uint8_t *buffer, std::int32_t capacity, std::uint32_t timeoutUnits,
                          OnHangUp onHangUp = OnHangUp::SleepOutWindow);
std::int32_t ReceiveText(std::uint8_t *buffer, std::int32_t capacity, std::uint32_t timeoutUnits,
                         OnHangUp onHangUp = OnHangUp::SleepOutWindow);

// The tick source of reception for every link; tests replace it to move the
// clock (never while another thread receives).
using TickSource = std::uint32_t (*)();
void SetTickSource(TickSource source); // nullptr restores SystemTick

} // namespace zq83k
