#include "Untfunction.h"

#include <cstring>

namespace zq83k {

ConnectionState &Connection() {
  static ConnectionState state;
  return state;
}

// ---- connection lifecycle --------------------------------------------------

void CloseTransport() {
  ConnectionState &c = Connection();
  if (c.serialHandle != kNoSerial) {
    SerialClose(c.serialHandle);
    c.serialHandle = kNoSerial;
  }
  delete c.socketTable;
  c.socketTable = nullptr;
  c.transportKind = TransportKind::None;
  c.lineHungUp = false;
}

std::int32_t OpenTransport(std::int32_t port, std::int32_t baud, SerialOpenError *why) {
  // Whatever was held goes first, so that reopening the same port never finds
  // it busy and an earlier table never outlives its reference.
  CloseTransport();
  ConnectionState &c = Connection();
  if (port == 0) {
    c.socketTable = new SocketTable();
    c.transportKind = TransportKind::Network;
    return 1;
  }
  const SerialHandle handle = SerialOpen(port, baud, why);
  if (handle == kNoSerial) return 0;
  c.serialHandle = handle;
  c.transportKind = TransportKind::Serial;
  return 1;
}

std::int32_t SetSocketPort(std::int32_t port) {
  SocketTable *table = Connection().socketTable;
  return table == nullptr ? 0 : table->NetSetPort(port);
}

// ---- frame codec -----------------------------------------------------------

namespace {
bool NeedsStuffing(std::uint8_t b) { return b == STX || b == ETX || b == DLE; }
} // namespace

std::int32_t EscapeFrame(std::int32_t length, const std::uint8_t *src, std::uint8_t *dst,
                         std::int32_t dstCapacity) {
  if (length < 2 || dstCapacity < 2) return -1;
  std::int32_t out = 0;
  dst[out++] = src[0];
  for (std::int32_t i = 1; i < length - 1; ++i) {
    const std::int32_t need = NeedsStuffing(src[i]) ? 2 : 1;
    if (out + need > dstCapacity - 1) return -1;
    if (need == 2) dst[out++] = DLE;
    dst[out++] = src[i];
  }
  dst[out++] = src[length - 1];
  return out;
}

std::int32_t UnescapeFrame(std::int32_t length, const std::uint8_t *src, std::uint8_t *dst) {
  if (length < 2) return 0;
  std::int32_t out = 0;
  bool pending = false;
  dst[out++] = src[0];
  for (std::int32_t i = 1; i < length - 1; ++i) {
    if (src[i] == DLE && !pending) {
      pending = true;
    } else {
      dst[out++] = src[i];
      pending = false;
    }
  }
  dst[out++] = src[length - 1];
  return out;
}

std::int32_t BuildRequest(std::uint8_t command, std::uint16_t address, std::int32_t dataLength,
                          const std::uint8_t *data, std::uint8_t *wire) {
  if (dataLength < 0 || dataLength > kWorkArea - 8) return -1;
  std::uint8_t frame[kWorkArea];
  const std::int32_t total = dataLength + 8;
  const std::int32_t len = total - 2;
  frame[0] = STX;
  frame[1] = static_cast<std::uint8_t>(len >> 8);
  frame[2] = static_cast<std::uint8_t>(len & 0xFF);
  frame[3] = static_cast<std::uint8_t>(address >> 8);
  frame[4] = static_cast<std::uint8_t>(address & 0xFF);
  frame[5] = command;
  if (dataLength > 0) std::memcpy(frame + 6, data, static_cast<std::size_t>(dataLength));
  std::uint8_t bcc = 0;
  for (std::int32_t i = 1; i < total - 2; ++i) bcc ^= frame[i];
  frame[total - 2] = bcc;
  frame[total - 1] = ETX;
  return EscapeFrame(total, frame, wire, kWorkArea);
}

std::int32_t SendToReader(std::uint8_t command, std::int32_t readerAddress,
                          std::int32_t dataLength, const std::uint8_t *data) {
  std::uint8_t wire[kWorkArea];
  const std::int32_t n = BuildRequest(
      command, static_cast<std::uint16_t>(readerAddress & 0xFFFF), dataLength, data, wire);
  if (n < 0) return -1;
  ConnectionState &c = Connection();
  const std::int32_t written = SerialWrite(c.serialHandle, wire, n);
  if (written < 0 && SerialHungUp(c.serialHandle)) c.lineHungUp = true;
  return written;
}

std::int32_t SendToHost(std::uint8_t command, const char *host, std::int32_t dataLength,
                        const std::uint8_t *data) {
  std::uint8_t wire[kWorkArea];
  const std::int32_t n = BuildRequest(command, 0x0001, dataLength, data, wire);
  if (n < 0) return -1;
  SocketTable *table = Connection().socketTable;
  if (table == nullptr) return 0;
  return table->NetSend(host, wire, n);
}

std::int32_t ParseReply(std::int32_t *address, std::uint8_t *command, std::uint8_t *status,
                        std::int32_t length, const std::uint8_t *frame, std::uint8_t *data,
                        std::int32_t dataCapacity) {
  if (length < 2 || length > kWorkArea) return -1;
  std::uint8_t work[kWorkArea];
  const std::int32_t m = UnescapeFrame(length, frame, work);
  if (m < 9) return -1;
  const std::int32_t len = (work[1] << 8) | work[2];
  if (len + 2 != m) return -1;
  std::uint8_t x = 0;
  for (std::int32_t i = 1; i <= m - 2; ++i) x ^= work[i];
  if (x != 0) return -2;
  const std::int32_t n = m - 9;
  if (n > dataCapacity) return -1;
  *address = (work[3] << 8) | work[4];
  *command = work[5];
  *status = work[6];
  if (n > 0) std::memcpy(data, work + 7, static_cast<std::size_t>(n));
  return n;
}

// ---- reception -------------------------------------------------------------

namespace {

TickSource g_tick = nullptr;

std::uint32_t Now() { return g_tick != nullptr ? g_tick() : SystemTick(); }

std::int32_t ReadOnce(std::uint8_t *dst, std::int32_t capacity) {
  if (capacity <= 0) return 0;
  const ConnectionState &c = Connection();
  std::int32_t n = 0;
  if (c.transportKind == TransportKind::Serial) {
    n = SerialRead(c.serialHandle, dst, capacity);
  } else if (c.socketTable != nullptr) {
    n = c.socketTable->NetReceive(dst, capacity);
  }
  return n > 0 ? n : 0;
}

// Instead of polling the transport in a tight loop, reception sleeps in the
// OS until bytes arrive or the time left runs out; a reply is still seen the
// moment it arrives. Returns false when the serial line has hung up, at once.
bool WaitForBytes(std::uint32_t ms) {
  if (ms == 0) return true;
  const ConnectionState &c = Connection();
  if (c.transportKind == TransportKind::Serial) {
    return SerialWait(c.serialHandle, ms) != SerialWaitResult::HungUp;
  }
  if (c.socketTable != nullptr) {
    c.socketTable->Wait(ms);
  } else {
    SleepMs(ms);
  }
  return true;
}

bool FrameComplete(const std::uint8_t *b, std::int32_t count) {
  if (count <= 0 || b[0] != STX) return false;
  for (std::int32_t i = 1; i < count; ++i) {
    if (b[i] == ETX && b[i - 1] != DLE) return true;
  }
  return false;
}

bool TextComplete(const std::uint8_t *b, std::int32_t count) {
  return count > 0 && std::memchr(b, ETX, static_cast<std::size_t>(count)) != nullptr;
}

template <bool (*Complete)(const std::uint8_t *, std::int32_t)>
std::int32_t Receive(std::uint8_t *buffer, std::int32_t capacity, std::uint32_t timeoutUnits,
                     OnHangUp onHangUp) {
  ConnectionState &c = Connection();
  const std::uint32_t limit = timeoutUnits * kWaitUnitMs;
  std::int32_t count = ReadOnce(buffer, capacity);
  c.keepWaiting = 1;
  c.waitStartTick = Now();
  bool complete = false;
  while (!complete && c.keepWaiting == 1) {
    complete = Complete(buffer, count);
    if (!complete) {
      // A full buffer can never become a valid reply; waiting on would only
      // spin on bytes that cannot be stored.
      if (count >= capacity) break;
      const std::uint32_t elapsed = Now() - c.waitStartTick;
      const std::uint32_t left = elapsed < limit ? limit - elapsed : 0;
      if (WaitForBytes(left)) {
        count += ReadOnce(buffer + count, capacity - count);
      } else {
        // A hung-up line answers every wait and every read at once with
        // nothing, for ever: waiting on it as usual would be a busy loop.
        c.lineHungUp = true;
        if (onHangUp == OnHangUp::ReturnAtOnce) break;
        SleepMs(left);
      }
    }
    c.keepWaiting = (Now() - c.waitStartTick) < limit ? 1 : 0;
  }
  c.keepWaiting = 1;
  return count;
}

} // namespace

void SetTickSource(TickSource source) { g_tick = source; }

std::int32_t ReceiveFrame(std::uint8_t *buffer, std::int32_t capacity, std::uint32_t timeoutUnits,
                          OnHangUp onHangUp) {
  return Receive<FrameComplete>(buffer, capacity, timeoutUnits, onHangUp);
}

std::int32_t ReceiveText(std::uint8_t *buffer, std::int32_t capacity, std::uint32_t timeoutUnits,
                         OnHangUp onHangUp) {
  return Receive<TextComplete>(buffer, capacity, timeoutUnits, onHangUp);
}

} // namespace zq83k
