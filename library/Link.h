// One link: everything a conversation with the readers on one serial line or
// one networked reader needs between calls. The transport (serial handle,
// the exports' socket table, or a link's own TCP connection), the reception
// clock, the active stream's carry-over and the reads not yet handed out,
// the frame trace and the time-outs.
//
// Nothing below this layer keeps state of its own: the 23 exports of zq83k.h
// act on one process-wide DefaultLink(), each zq_link of zqlink.h is a Link
// of its own, and different links share nothing.
#pragma once

#include "Fault.h"
#include "Pccomm.h"
#include "Trace.h"

#include <cstdint>
#include <deque>
#include <string>

namespace zq83k {

enum class TransportKind : std::int32_t { None = 0, Serial = 1, Network = 3, Tcp = 4 };

// The transport and reception clock. The exports' connection is this state
// of the default link.
struct ConnectionState {
  TransportKind transportKind = TransportKind::None;
  SerialHandle serialHandle = kNoSerial;
  SocketTable *socketTable = nullptr; // the exports' network transport
  std::uint8_t keepWaiting = 1;
  std::uint32_t waitStartTick = 0;
  // Set when the serial line was found hung up (by reception or by a failed
  // send); cleared when a transport is opened or closed. The exports cannot
  // say it (their results are fixed), but a caller with words for it can ask.
  bool lineHungUp = false;
};

// Of a report cut off at the end of a stream call, this much is kept for the
// next: the longest frame the codec accepts (its 4096-byte work area). An
// unfinished tail longer than that can never become a report.
inline constexpr std::int32_t kCutOffKeep = 4096;
// One stream call scans the carried-over bytes and then up to 5024 new ones
// (a search's reply area): a cut-off report never takes room from what
// arrives next.
inline constexpr std::int32_t kStreamScanArea = kCutOffKeep + 5024;
// Reports held back because the caller's output is full are carried whole,
// however many there are, so the carry-over can take a whole scan. Reception
// then gets less room in the next call, never less than the output it gave.
inline constexpr std::int32_t kCarryOverSize = kStreamScanArea;
// The bytes after the last report end of one stream call (and any reports
// held back), completed by the next.
struct CarryOver {
  std::uint8_t bytes[kCarryOverSize];
  std::int32_t count;
};

// One tag read from an active stream, with the address of its own report.
struct TagRead {
  std::uint16_t reader = 0;
  std::uint8_t uid[4] = {};
  char text[9] = {};
};

enum class TimeoutKind : std::uint8_t { Command = 0, Search = 1, Stream = 2 };
inline constexpr int kTimeoutKinds = 3;

class Link {
public:
  Link();
  ~Link();
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;

  ConnectionState connection;
  CarryOver carry{};
  TcpLine tcp;
  // Reads of the stream cut from the line but beyond what the caller took.
  std::deque<TagRead> pendingReads;
  // Stream reports that failed their checks or were refused, since opening.
  std::uint64_t rejectedReports = 0;
  // Bytes thrown away unread because the serial receive queue had overrun.
  std::uint64_t discardedBytes = 0;
  Trace trace;
  // What the transport met during the current call: a hang-up or a lost
  // connection ends reception at once; reset at the start of each exchange.
  Fault lineFault = Fault::None;
  // The place in words, for messages and the trace.
  std::string name;
  // What reception does once the serial line has hung up. The exports sleep
  // out their window: their callers poll in loops and tell "no reply" from
  // "bad reply" by how long a call took. A link that can say "hung up"
  // returns at once.
  bool hangUpEndsAtOnce = false;
  // How reception tells a stuffed ETX from a reply's end. The exports take
  // an ETX after any DLE as stuffed, so a reply whose check byte is 0x10
  // (sent DLE DLE ETX) is complete only at the time-out. zqlink's links pair
  // each DLE with the one byte it stuffs, as the reader meant.
  bool pairedStuffing = false;
  // Whether a reply must answer the request: the exports take whatever
  // well-formed frame completes in the window first, noise before it makes
  // it fail. zqlink's links skip bytes before a frame's start and frames
  // with another command or (unless address 0 was asked) another reader's
  // address: on a shared line a late reply is not the answer.
  bool matchReplies = false;

  std::uint32_t Timeout(TimeoutKind kind) const { return timeoutMs_[static_cast<int>(kind)]; }
  void SetTimeout(TimeoutKind kind, std::uint32_t ms) { timeoutMs_[static_cast<int>(kind)] = ms; }

private:
  std::uint32_t timeoutMs_[kTimeoutKinds] = {50, 7500, 50};
};

// The exports' link, made at first use.
Link &DefaultLink();

} // namespace zq83k
