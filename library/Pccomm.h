// Transports: the byte pipes under the link layer. The serial port is a thin
// set of procedures over an OS handle; the network side is a table of TCP
// client connections keyed by the reader's address text. Each platform
// provides both in its own file (Pccomm_posix.cpp, Pccomm_win32.cpp).
#pragma once

#include "Fault.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq83k {

// An open serial port; 0 means none. On POSIX it is the file descriptor
// (never 0, see SerialOpen), on Windows the HANDLE.
using SerialHandle = std::intptr_t;
inline constexpr SerialHandle kNoSerial = 0;
inline constexpr SerialHandle kInvalidSerial = -1;

// A receive queue holding more than this is treated as overrun and discarded.
inline constexpr std::int32_t kSerialReadLimit = 10240;

// Why a serial open failed, for callers that want to say so in words.
enum class SerialOpenError : std::uint8_t {
  None,
  BadPortNumber,
  NoSuchDevice,
  Busy,
  Refused,
  PermissionDenied
};

// Builds the OS device name of COM<port> into name (capacity bytes, always
// zero-terminated). Returns false when port names no device (port <= 0).
bool SerialDeviceName(std::int32_t port, char *name, std::size_t capacity);

SerialHandle SerialOpen(std::int32_t port, std::int32_t baud, SerialOpenError *why = nullptr);
// As SerialOpen, for a device named by its path ("/dev/ttyUSB0", "COM4").
SerialHandle SerialOpenPath(const char *device, std::int32_t baud, SerialOpenError *why = nullptr);
// Returned by SerialWrite and SerialRead when the line has hung up: its other
// side is gone (adapter pulled, pseudo-terminal peer closed) and nothing will
// ever pass again.
inline constexpr std::int32_t kSerialHungUp = -2;
// Bytes written, -1 on failure, kSerialHungUp.
std::int32_t SerialWrite(SerialHandle handle, const std::uint8_t *bytes, std::int32_t length);
// Bytes read (0: nothing waiting), or kSerialHungUp. A queue over
// kSerialReadLimit is discarded unread; how many bytes that threw away goes
// to *discarded (when given; 0 otherwise).
std::int32_t SerialRead(SerialHandle handle, std::uint8_t *dst, std::int32_t capacity,
                        std::int32_t *discarded = nullptr);
std::int32_t SerialClose(SerialHandle handle);

// What a wait on a serial line found.
enum class SerialWaitResult : std::uint8_t {
  Ready,    // bytes are waiting (or may be: read to see)
  TimedOut, // ms passed with nothing
  HungUp,   // the line is gone for good (see SerialHungUp); returned at once
};
// Blocks until bytes are waiting on the port or ms milliseconds have passed.
// A hung-up line is reported at once rather than slept on, so that each
// caller chooses: the zq83k exports sleep out their window, a link that
// can say "hung up" returns at once.
SerialWaitResult SerialWait(SerialHandle handle, std::uint32_t ms);
// Zero-wait check whether the line has hung up: the other side of a
// pseudo-terminal closed, or a USB adapter was pulled (the kernel hangs up
// its terminal), or on Windows the driver no longer answers. Nothing will
// ever arrive on such a line and nothing sent reaches anyone; only closing
// and reopening the device helps. Bytes still waiting count as not hung up,
// so they are read first.
bool SerialHungUp(SerialHandle handle);

inline constexpr int kMaxSockets = 200;
inline constexpr std::int32_t kDefaultTcpPort = 6000;
inline constexpr int kMaxAddressText = 63;

enum class SocketState : std::uint8_t { Connecting, Established, NotConnected };

// Up to kMaxSockets non-blocking TCP client connections, one per address
// text, opened by the first send to that address and kept for the table's
// life. A receive reads from the connection the most recent send used, so a
// request and its reply travel over the same connection. No operation waits
// for a connection to be established: it is noticed by a zero-wait check at
// the next send or receive.
class SocketTable {
public:
  SocketTable();
  ~SocketTable();
  SocketTable(const SocketTable &) = delete;
  SocketTable &operator=(const SocketTable &) = delete;

  // Bytes the connection accepted; 0 when it is not established (always so
  // for the first send to a new address), failed, or the table is full;
  // -1 when the system would have to wait to take them.
  std::int32_t NetSend(const char *address, const std::uint8_t *bytes, std::int32_t count);
  // Bytes read from the current connection, never negative.
  std::int32_t NetReceive(std::uint8_t *buffer, std::int32_t capacity);
  std::int32_t NetSetPort(std::int32_t port);
  // Blocks until the current connection has bytes (or changes state) or ms
  // milliseconds have passed.
  void Wait(std::uint32_t ms);

  // Introspection for tests and tools.
  std::int32_t Port() const { return port_; }
  int Used() const { return used_; }
  int CurrentSlot() const { return current_; }
  SocketState StateOf(int slot) const { return slots_[slot].state; }
  std::int32_t PortOf(int slot) const { return slots_[slot].port; }

private:
  struct Slot {
    char address[kMaxAddressText + 1];
    std::int32_t port;
    SocketState state;
    std::intptr_t socket; // OS socket, -1 when none
  };
  static void Refresh(Slot &slot);
  static void Drop(Slot &slot);

  std::int32_t port_ = kDefaultTcpPort;
  int used_ = 0;
  int current_ = -1;
  Slot slots_[kMaxSockets];
};

// Platform primitives behind SocketTable and reception; each platform file
// implements them. A socket value of -1 means none.
// One TCP connection to one reader, for a link of its own: made (and waited
// for) when the link opens, remade after a loss with a backoff, and never
// waited for long inside a later call. The host is resolved once, at open.
class TcpLine {
public:
  TcpLine() = default;
  ~TcpLine() { Close(); }
  TcpLine(const TcpLine &) = delete;
  TcpLine &operator=(const TcpLine &) = delete;

  // NoDevice when the host name does not resolve, NotConnected when the
  // reader refuses or does not answer within timeoutMs.
  Fault Open(const char *host, std::uint16_t port, std::uint32_t timeoutMs);
  void Close();
  // Before a request: None when connected; else NotConnected, having
  // started (or checked, waiting at most waitMs) a new connection when the
  // backoff allows one.
  Fault Ready(std::uint32_t waitMs);
  // Drops bytes left over from earlier exchanges; ConnectionLost when that
  // shows the reader gone.
  Fault Discard();
  Fault Send(const std::uint8_t *bytes, std::int32_t count);
  // Bytes read (0: nothing pending); a closed or reset connection sets
  // *fault to ConnectionLost.
  std::int32_t Receive(std::uint8_t *buffer, std::int32_t capacity, Fault *fault);
  void Wait(std::uint32_t ms);
  // "192.168.1.50:6000"
  const std::string &Address() const { return address_; }
  bool Connected() const { return state_ == SocketState::Established; }

  static constexpr std::uint32_t kFirstBackoffMs = 100;
  static constexpr std::uint32_t kMaxBackoffMs = 5000;

private:
  void Drop();
  void Lost();
  void Retry();

  std::string ip_;
  std::string address_;
  std::uint16_t port_ = 0;
  std::intptr_t socket_ = -1;
  SocketState state_ = SocketState::NotConnected;
  std::uint32_t backoffMs_ = kFirstBackoffMs;
  std::uint32_t nextAttempt_ = 0;
};

namespace net {
inline constexpr std::intptr_t kNoSocket = -1;
// Starts the system's socket layer on first use where it needs starting
// (Winsock); false when it cannot be had.
bool SocketsReady();
// Looks host up (IPv4) and writes its dotted quad to ip; false when there is
// none. One copy for both systems (Pccomm_resolve.cpp): the resolver calls
// are the same once SocketsReady.
bool ResolveIPv4(const char *host, std::string &ip);
// Starts a non-blocking connection; never waits. The state tells whether it
// is already Established, still Connecting, or NotConnected (bad address, no
// socket to be had, refused at once).
std::intptr_t Connect(const char *address, std::uint16_t port, SocketState *state);
// Zero-wait look at a connection: a Connecting one becomes Established or
// NotConnected once the system has decided; an Established one whose peer
// has failed becomes NotConnected (an orderly close is seen by Receive, after
// the bytes sent before it).
SocketState Check(std::intptr_t socket, SocketState state);
// True when the peer has closed its end (the reader hung up): a request sent
// now could never be answered.
bool PeerClosed(std::intptr_t socket);
// >= 0 bytes accepted; -1 would block; -2 the connection failed.
std::int32_t Send(std::intptr_t socket, const std::uint8_t *bytes, std::int32_t count);
// >= 0 bytes read (0: nothing pending); -2 the connection closed or failed.
std::int32_t Receive(std::intptr_t socket, std::uint8_t *buffer, std::int32_t capacity);
void Close(std::intptr_t socket);
// A networked reader that loses power leaves a connection that looks open
// for ever, and a stream link never sends: the system probes it instead.
// Probes start after this much silence, repeat at this interval, and this
// many unanswered end the connection; data sent and not acknowledged for
// kLinkUserTimeoutMs ends it too. The next call then sees the loss.
inline constexpr int kKeepAliveIdleS = 5;
inline constexpr int kKeepAliveIntervalS = 2;
inline constexpr int kKeepAliveProbes = 3;
inline constexpr unsigned kLinkUserTimeoutMs =
    1000U * (kKeepAliveIdleS + kKeepAliveIntervalS * kKeepAliveProbes);
// Sets those on a link's connection (best effort: a system without one of
// the settings keeps its own).
void KeepAlive(std::intptr_t socket);
// Blocks until the socket is readable (or, while connecting, writable) or ms
// milliseconds have passed.
void Wait(std::intptr_t socket, bool connecting, std::uint32_t ms);
} // namespace net

// Sleeps ms milliseconds (reception with nothing to wait on).
void SleepMs(std::uint32_t ms);
// The system's 32-bit millisecond tick; it wraps.
std::uint32_t SystemTick();

} // namespace zq83k
