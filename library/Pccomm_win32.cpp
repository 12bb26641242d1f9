// Transports on Windows: COM ports through the Win32 communications API,
// TCP clients through non-blocking Winsock sockets.
#include "Pccomm.h"

// winsock2.h must come before windows.h, which would otherwise pull in the
// old Winsock 1 declarations.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on

#include <cstdio>
#include <string>

namespace zq83k {

namespace {

HANDLE Handle(SerialHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The error state must be cleared after a failed transfer, or the driver
// refuses every later read and write on the port.
void ClearErrors(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  ClearCommError(port, &errors, &status);
}

// A synchronous write waits while the port's flow control holds it back
// (CTS or DSR low: the reader switched off or its cable pulled). With no
// write time-out that wait never ends, and the caller's thread, often a
// GUI's, hangs with it. Writes get a few times their bytes' time on the wire
// (10 bits a byte in 8-N-1) plus a margin for the driver; the read time-outs
// stay as the port had them, since reads never ask for more than is queued.
constexpr DWORD kWriteTimeFactor = 3;
constexpr DWORD kWriteMarginMs = 500;

void BoundWrites(HANDLE port, std::int32_t baud) {
  COMMTIMEOUTS timeouts{};
  if (baud <= 0 || GetCommTimeouts(port, &timeouts) == 0) return;
  const DWORD rate = static_cast<DWORD>(baud);
  timeouts.WriteTotalTimeoutMultiplier = (kWriteTimeFactor * 10000 + rate - 1) / rate;
  timeouts.WriteTotalTimeoutConstant = kWriteMarginMs;
  SetCommTimeouts(port, &timeouts);
}

} // namespace

void SleepMs(std::uint32_t ms) { Sleep(ms); }

std::uint32_t SystemTick() { return GetTickCount(); }

// ---- serial port -----------------------------------------------------------

bool SerialDeviceName(std::int32_t port, char *name, std::size_t capacity) {
  if (capacity == 0) return false;
  // Only COM1..COM9 are reserved DOS device names; higher numbers exist
  // solely in the device namespace and need its prefix. Negative numbers
  // keep their sign and so name no device: the open fails.
  const int n = port <= 9 ? std::snprintf(name, capacity, "COM%d", static_cast<int>(port))
                          : std::snprintf(name, capacity, "\\\\.\\COM%d", static_cast<int>(port));
  return n > 0 && static_cast<std::size_t>(n) < capacity;
}

SerialHandle SerialOpen(std::int32_t port, std::int32_t baud, SerialOpenError *why) {
  char device[32];
  if (!SerialDeviceName(port, device, sizeof device)) {
    if (why != nullptr) *why = SerialOpenError::BadPortNumber;
    return kNoSerial;
  }
  return SerialOpenPath(device, baud, why);
}

SerialHandle SerialOpenPath(const char *device, std::int32_t baud, SerialOpenError *why) {
  SerialOpenError dummy{};
  SerialOpenError &err = why != nullptr ? *why : dummy;
  err = SerialOpenError::None;
  if (device == nullptr || device[0] == '\0') {
    err = SerialOpenError::NoSuchDevice;
    return kNoSerial;
  }
  // No sharing: a port held by another program (or by this one) fails here.
  // No FILE_FLAG_OVERLAPPED: every transfer is synchronous, which is safe
  // because reads never ask for more than the driver already holds.
  HANDLE port_handle =
      CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port_handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    err = (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
              ? SerialOpenError::Busy
              : SerialOpenError::NoSuchDevice;
    return kNoSerial;
  }
  SetupComm(port_handle, 2048, 1024);
  // Start from the port's own settings so that flow control, DTR/RTS and the
  // special characters stay as the driver or the user configured them.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool ok = GetCommState(port_handle, &dcb) != 0;
  if (ok) {
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ok = SetCommState(port_handle, &dcb) != 0;
  }
  if (!ok) {
    CloseHandle(port_handle);
    err = SerialOpenError::Refused;
    return kNoSerial;
  }
  BoundWrites(port_handle, baud);
  return reinterpret_cast<SerialHandle>(port_handle);
}

std::int32_t SerialWrite(SerialHandle handle, const std::uint8_t *bytes, std::int32_t length) {
  if (handle == kNoSerial || handle == kInvalidSerial || length < 0) return -1;
  HANDLE port = Handle(handle);
  // Every request starts with empty queues: the reply that follows is the
  // only thing reception will see.
  PurgeComm(port, PURGE_RXCLEAR);
  PurgeComm(port, PURGE_TXCLEAR);
  DWORD written = 0;
  // A write held back past its time-out reports the bytes that went out.
  if (WriteFile(port, bytes, static_cast<DWORD>(length), &written, nullptr) == 0) {
    const DWORD code = GetLastError();
    ClearErrors(port);
    return (code == ERROR_DEVICE_REMOVED || code == ERROR_BAD_COMMAND ||
            code == ERROR_INVALID_HANDLE)
               ? kSerialHungUp
               : -1;
  }
  return static_cast<std::int32_t>(written);
}

std::int32_t SerialRead(SerialHandle handle, std::uint8_t *dst, std::int32_t capacity,
                        std::int32_t *discarded) {
  if (discarded != nullptr) *discarded = 0;
  if (handle == kNoSerial || handle == kInvalidSerial || capacity <= 0) return 0;
  HANDLE port = Handle(handle);
  DWORD errors = 0;
  COMSTAT status{};
  // Fails only when the device itself is gone (a USB adapter pulled).
  if (ClearCommError(port, &errors, &status) == 0) return kSerialHungUp;
  if (status.cbInQue > static_cast<DWORD>(kSerialReadLimit)) {
    PurgeComm(port, PURGE_RXCLEAR);
    if (discarded != nullptr) *discarded = static_cast<std::int32_t>(status.cbInQue);
    return 0;
  }
  // Never more than the driver holds: with the port's default time-outs a
  // synchronous read of more would block until the bytes came.
  const DWORD want =
      status.cbInQue < static_cast<DWORD>(capacity) ? status.cbInQue : static_cast<DWORD>(capacity);
  if (want == 0) return 0;
  DWORD got = 0;
  if (ReadFile(port, dst, want, &got, nullptr) == 0) {
    ClearErrors(port);
    return 0;
  }
  return static_cast<std::int32_t>(got);
}

std::int32_t SerialClose(SerialHandle handle) {
  if (handle == kInvalidSerial || handle == kNoSerial) return -1;
  return CloseHandle(Handle(handle)) != 0 ? 0 : -1;
}

SerialWaitResult SerialWait(SerialHandle handle, std::uint32_t ms) {
  if (handle == kNoSerial || handle == kInvalidSerial) {
    Sleep(ms);
    return SerialWaitResult::TimedOut;
  }
  // A synchronous port offers no wait with a time-out (WaitCommEvent would
  // block for good), so look at the queue between millisecond naps.
  HANDLE port = Handle(handle);
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    // ClearCommError fails only when the driver has stopped answering for
    // the handle (the adapter was removed); it will not answer again, and
    // returning "ready" would have the caller poll it in a tight loop.
    if (ClearCommError(port, &errors, &status) == 0) return SerialWaitResult::HungUp;
    if (status.cbInQue > 0) return SerialWaitResult::Ready;
    if (GetTickCount() - start >= ms) return SerialWaitResult::TimedOut;
    Sleep(1);
  }
}

bool SerialHungUp(SerialHandle handle) {
  if (handle == kNoSerial || handle == kInvalidSerial) return false;
  DWORD errors = 0;
  COMSTAT status{};
  return ClearCommError(Handle(handle), &errors, &status) == 0;
}

// ---- TCP -------------------------------------------------------------------

namespace net {

// Winsock must be started once per process before the first socket call.
// It is started on first use rather than at load, because the library's
// entry routine may not call into other DLLs; the function-local static
// makes the start thread-safe. It is never cleaned up: the process end
// releases it, and cleaning up at unload would again run under the loader.
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

namespace {

SOCKET Sock(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

// TCP_MAXRT, which the MinGW headers lack.
constexpr int kTcpMaxRetransmitTime = 5;

bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

// select() with one socket in each of the given sets.
int SelectOne(SOCKET s, bool read, bool write, bool except, std::uint32_t ms, fd_set *rd,
              fd_set *wr, fd_set *ex) {
  FD_ZERO(rd);
  FD_ZERO(wr);
  FD_ZERO(ex);
  if (read) FD_SET(s, rd);
  if (write) FD_SET(s, wr);
  if (except) FD_SET(s, ex);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(ms / 1000);
  timeout.tv_usec = static_cast<long>((ms % 1000) * 1000);
  // The first argument is ignored by Winsock.
  return select(0, read ? rd : nullptr, write ? wr : nullptr, except ? ex : nullptr, &timeout);
}

} // namespace

std::intptr_t Connect(const char *address, std::uint16_t port, SocketState *state) {
  *state = SocketState::NotConnected;
  if (address == nullptr || !SocketsReady()) return kNoSocket;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // inet_pton takes dotted quads only, like the POSIX side; inet_addr would
  // also take "10.1" and similar shorthand.
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return kNoSocket;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Child processes of the caller must not keep a reader's connection open.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  const BOOL noDelay = TRUE;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  // Requests are a few bytes each; do not hold them back.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
  if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
    *state = SocketState::Established;
  } else if (WouldBlock()) {
    *state = SocketState::Connecting;
  } else {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<std::intptr_t>(s);
}

SocketState Check(std::intptr_t socket, SocketState state) {
  if (socket == kNoSocket) return SocketState::NotConnected;
  // Only a connection in progress has news to look for: Winsock reports a
  // failed connect in the exception set and success as writability. An
  // established connection's failures surface at its next send or receive.
  if (state != SocketState::Connecting) return state;
  const SOCKET s = Sock(socket);
  fd_set rd, wr, ex;
  if (SelectOne(s, false, true, true, 0, &rd, &wr, &ex) <= 0) return state;
  if (FD_ISSET(s, &ex)) return SocketState::NotConnected;
  if (!FD_ISSET(s, &wr)) return state;
  int error = 0;
  int size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0 ||
      error != 0) {
    return SocketState::NotConnected;
  }
  return SocketState::Established;
}

bool PeerClosed(std::intptr_t socket) {
  const SOCKET s = Sock(socket);
  fd_set rd, wr, ex;
  if (SelectOne(s, true, false, false, 0, &rd, &wr, &ex) <= 0 || !FD_ISSET(s, &rd)) return false;
  // Readable with nothing to read is the peer's close; a reset is as final.
  char probe = 0;
  const int n = recv(s, &probe, 1, MSG_PEEK);
  return n == 0 || (n == SOCKET_ERROR && !WouldBlock());
}

std::int32_t Send(std::intptr_t socket, const std::uint8_t *bytes, std::int32_t count) {
  if (count <= 0) return 0;
  const int n = send(Sock(socket), reinterpret_cast<const char *>(bytes), count, 0);
  if (n != SOCKET_ERROR) return n;
  return WouldBlock() ? -1 : -2;
}

std::int32_t Receive(std::intptr_t socket, std::uint8_t *buffer, std::int32_t capacity) {
  const int n = recv(Sock(socket), reinterpret_cast<char *>(buffer), capacity, 0);
  if (n > 0) return n;
  if (n == 0) return -2; // orderly close by the peer
  return WouldBlock() ? 0 : -2;
}

void Close(std::intptr_t socket) {
  if (socket != kNoSocket) closesocket(Sock(socket));
}

void Wait(std::intptr_t socket, bool connecting, std::uint32_t ms) {
  if (socket == kNoSocket) {
    Sleep(ms);
    return;
  }
  fd_set rd, wr, ex;
  // A connection in progress ends either writable or in the exception set.
  if (SelectOne(Sock(socket), !connecting, connecting, connecting, ms, &rd, &wr, &ex) < 0) {
    Sleep(ms);
  }
}

void KeepAlive(std::intptr_t socket) {
  // Windows probes 10 times at the interval; the idle time and interval are
  // ours. TCP_MAXRT (seconds) bounds retransmission of unacknowledged data.
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = 1000UL * kKeepAliveIdleS;
  settings.keepaliveinterval = 1000UL * kKeepAliveIntervalS;
  DWORD returned = 0;
  WSAIoctl(Sock(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
           nullptr, nullptr);
  const DWORD maxRetransmitS = kLinkUserTimeoutMs / 1000;
  setsockopt(Sock(socket), IPPROTO_TCP, kTcpMaxRetransmitTime,
             reinterpret_cast<const char *>(&maxRetransmitS), sizeof maxRetransmitS);
}

} // namespace net

} // namespace zq83k
