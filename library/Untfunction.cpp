/*
 * Opens one transport per Link, sends commands as byte-stuffed STX...ETX frames and gathers the
 * answers. Outgoing data passes through BuildRequest and EscapeFrame to SendToReader or
 * SendToHost; incoming bytes come through ReadOnce into a receive loop that decides when they are
 * whole, and ParseReply unpacks a finished frame. The steps share the Link: its transport, trace
 * and lineFault. The receive loops stop on lineFault but do not clear it, so a caller using its
 * own Link must reset it before an exchange, or reception ends after one read.
 */
#include "Untfunction.h"

#include <atomic>
#include <cstring>

namespace zq83k {

// ---- connection lifecycle --------------------------------------------------

void CloseTransport(Link &link) {
  ConnectionState &c = link.connection;
  // The handle and the table go back to their empty values, so closing a second time neither
  // closes nor deletes them again.
  if (c.serialHandle != kNoSerial) {
    SerialClose(c.serialHandle);
    c.serialHandle = kNoSerial;
  }
  delete c.socketTable;
  c.socketTable = nullptr;
  link.tcp.Close();
  c.transportKind = TransportKind::None;
  link.pendingReads.clear();
  c.lineHungUp = false;
}

std::int32_t OpenTransport(Link &link, std::int32_t port, std::int32_t baud, SerialOpenError *why) {
  // Whatever was held goes first, so that reopening the same port never finds
  // it busy and an earlier table never outlives its reference.
  CloseTransport(link);
  link.trace.ReadEnvironment();
  ConnectionState &c = link.connection;
  // Port 0 selects the network: only the table is created here, and SetSocketPort and SendToHost
  // work through it.
  if (port == 0) {
    c.socketTable = new SocketTable();
    c.transportKind = TransportKind::Network;
    link.name = "network";
    link.trace.SetLabel(link.name);
    return 1;
  }
  const SerialHandle handle = SerialOpen(port, baud, why);
  // The link stays closed after a failure, with transportKind None, since CloseTransport has
  // already run.
  if (handle == kNoSerial) return 0;
  c.serialHandle = handle;
  c.transportKind = TransportKind::Serial;
  link.name = "COM" + std::to_string(port);
  link.trace.SetLabel(link.name);
  return 1;
}

std::int32_t SetSocketPort(Link &link, std::int32_t port) {
  SocketTable *table = link.connection.socketTable;
  // 0 means the link holds no socket table, as when it was opened on a serial port.
  return table == nullptr ? 0 : table->NetSetPort(port);
}

namespace {

// None shares the System result, so an open that failed without giving a reason still yields a
// fault. SerialOpenWords groups the reasons the same way; a new reason needs a case in both.
Fault FromSerialOpen(SerialOpenError why) {
  switch (why) {
  case SerialOpenError::Busy: return Fault::Busy;
  case SerialOpenError::PermissionDenied: return Fault::Permission;
  case SerialOpenError::NoSuchDevice:
  case SerialOpenError::BadPortNumber: return Fault::NoDevice;
  case SerialOpenError::Refused:
  case SerialOpenError::None: break;
  }
  return Fault::System;
}

const char *SerialOpenWords(SerialOpenError why) {
  switch (why) {
  case SerialOpenError::Busy: return "device busy (another program is using it)";
  case SerialOpenError::PermissionDenied: return "permission denied";
  case SerialOpenError::NoSuchDevice:
  case SerialOpenError::BadPortNumber: return "no such device";
  case SerialOpenError::Refused:
  case SerialOpenError::None: break;
  }
  return "the device refused the line settings (not a serial port, or an unsupported rate)";
}

} // namespace

Fault OpenPlace(Link &link, const Place &place, std::string &detail) {
  CloseTransport(link);
  // These switches set this way of opening apart from OpenTransport, which leaves them alone: a
  // hang-up ends reception at once instead of sleeping out the window, and ReceiveFrame follows
  // DLE pairs when it looks for the end.
  link.hangUpEndsAtOnce = true;
  link.pairedStuffing = true;
  link.matchReplies = true;
  link.trace.ReadEnvironment();
  link.carry.count = 0;
  ConnectionState &c = link.connection;
  if (place.kind == Place::Kind::Tcp) {
    // Named before the attempt, because the failure text below starts with the name.
    link.name = "tcp " + place.host + ":" + std::to_string(place.tcpPort);
    const Fault fault = link.tcp.Open(place.host.c_str(), place.tcpPort, place.connectTimeoutMs);
    if (fault != Fault::None) {
      detail = link.name + (fault == Fault::NoDevice
                                ? ": host name not found"
                                : ": no connection (refused, or no answer within " +
                                      std::to_string(place.connectTimeoutMs) + " ms)");
      return fault;
    }
    c.transportKind = TransportKind::Tcp;
  } else {
    std::string device = place.path;
    // A port number is first turned into a device name, so that both serial kinds share the one
    // open call below.
    if (place.kind == Place::Kind::ComPort) {
      char name[512];
      if (!SerialDeviceName(place.comPort, name, sizeof name)) {
        detail = "COM" + std::to_string(place.comPort) + ": no device name";
        return Fault::NoDevice;
      }
      device = name;
      const std::string com = "COM" + std::to_string(place.comPort);
      // Where the device is itself called "COM3", the name is not repeated in brackets.
      link.name = device == com ? com : com + " (" + device + ")";
    } else {
      link.name = device;
    }
    // Starts as None so that the failure branch has a defined value to translate.
    SerialOpenError why = SerialOpenError::None;
    const SerialHandle handle = SerialOpenPath(device.c_str(), place.baud, &why);
    if (handle == kNoSerial) {
      detail = link.name + ": " + SerialOpenWords(why);
      return FromSerialOpen(why);
    }
    c.serialHandle = handle;
    c.transportKind = TransportKind::Serial;
  }
  link.trace.SetLabel(link.name);
  return Fault::None;
}

// ---- frame codec -----------------------------------------------------------

namespace {
bool NeedsStuffing(std::uint8_t b) { return b == STX || b == ETX || b == DLE; }
} // namespace

// Copies the first and last bytes bare, as they are the frame marks, and puts a DLE before each
// STX, ETX or DLE between them: STX 00 DLE 05 ETX becomes STX 00 DLE DLE 05 ETX. Returns the
// stuffed length or -1; after -1, dst may hold part of a frame.
std::int32_t EscapeFrame(std::int32_t length, const std::uint8_t *src, std::uint8_t *dst,
                         std::int32_t dstCapacity) {
  if (length < 2 || dstCapacity < 2) return -1;
  std::int32_t out = 0;
  dst[out++] = src[0];
  for (std::int32_t i = 1; i < length - 1; ++i) {
    const std::int32_t need = NeedsStuffing(src[i]) ? 2 : 1;
    // One place stays reserved for the closing byte. The five-byte example above grows to six and
    // fits a capacity of 6 exactly; with 5 it fails here at the byte 05.
    if (out + need > dstCapacity - 1) return -1;
    if (need == 2) dst[out++] = DLE;
    dst[out++] = src[i];
  }
  dst[out++] = src[length - 1];
  return out;
}

// Undoes EscapeFrame. The result is never longer than the input, so a dst of length bytes is
// enough.
std::int32_t UnescapeFrame(std::int32_t length, const std::uint8_t *src, std::uint8_t *dst) {
  if (length < 2) return 0;
  std::int32_t out = 0;
  bool pending = false;
  dst[out++] = src[0];
  for (std::int32_t i = 1; i < length - 1; ++i) {
    // A DLE is dropped and the byte after it kept whatever it is, so DLE DLE yields one DLE;
    // pending tells the second from the first.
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
  // The 8 fixed bytes are STX, two of length, two of address, the command, the check byte and ETX.
  // This bounds the plain frame only: data with many bytes to stuff can still outgrow wire, and
  // EscapeFrame then returns -1. wire must hold kWorkArea bytes.
  if (dataLength < 0 || dataLength > kWorkArea - 8) return -1;
  std::uint8_t frame[kWorkArea];
  const std::int32_t total = dataLength + 8;
  // Counts everything between STX and ETX, including the length field itself and the check byte.
  // With 4 data bytes, total is 12 and len is 10.
  const std::int32_t len = total - 2;
  frame[0] = STX;
  frame[1] = static_cast<std::uint8_t>(len >> 8);
  frame[2] = static_cast<std::uint8_t>(len & 0xFF);
  frame[3] = static_cast<std::uint8_t>(address >> 8);
  frame[4] = static_cast<std::uint8_t>(address & 0xFF);
  frame[5] = command;
  if (dataLength > 0) std::memcpy(frame + 6, data, static_cast<std::size_t>(dataLength));
  std::uint8_t bcc = 0;
  // XOR from the length field to the last data byte. Adding the check byte brings the XOR to 0,
  // the same rule ParseReply tests.
  for (std::int32_t i = 1; i < total - 2; ++i)
    bcc ^= frame[i];
  frame[total - 2] = bcc;
  frame[total - 1] = ETX;
  // Stuffing comes last, so the length and check byte describe the plain bytes, and a check byte
  // equal to ETX is stuffed too.
  return EscapeFrame(total, frame, wire, kWorkArea);
}

std::int32_t SendToReader(Link &link, std::uint8_t command, std::int32_t readerAddress,
                          std::int32_t dataLength, const std::uint8_t *data) {
  std::uint8_t wire[kWorkArea];
  // Only the low 16 bits of the address are sent, so -1 goes out as 0xFFFF.
  const std::int32_t n = BuildRequest(command, static_cast<std::uint16_t>(readerAddress & 0xFFFF),
                                      dataLength, data, wire);
  if (n < 0) {
    link.lineFault = Fault::BadArgument;
    return -1;
  }
  std::int32_t sent = -1;
  if (link.connection.transportKind == TransportKind::Tcp) {
    // As on a serial line, the reply that follows must be the only thing
    // reception sees: what an earlier exchange left behind goes first.
    Fault fault = link.tcp.Ready(link.Timeout(TimeoutKind::Command));
    if (fault == Fault::None) fault = link.tcp.Discard();
    if (fault == Fault::None) fault = link.tcp.Send(wire, n);
    if (fault != Fault::None) {
      link.lineFault = fault;
      return -1;
    }
    sent = n;
  } else {
    ConnectionState &c = link.connection;
    sent = SerialWrite(c.serialHandle, wire, n);
    if (sent < 0) {
      // The hang-up may show in the write's result or only in the state of the handle, so both are
      // asked before settling on a general fault. lineHungUp outlasts this exchange;
      // CloseTransport resets it.
      if (sent == kSerialHungUp || SerialHungUp(c.serialHandle)) {
        link.lineFault = Fault::HungUp;
        c.lineHungUp = true;
      } else {
        link.lineFault = c.serialHandle == kNoSerial ? Fault::NotConnected : Fault::System;
      }
      return -1;
    }
  }
  // The trace shows the stuffed bytes as they went out, and no more of them than the write
  // reported.
  if (link.trace.Active())
    link.trace.Record(TraceDirection::Sent, wire, static_cast<std::size_t>(sent));
  return sent;
}

std::int32_t SendToHost(Link &link, std::uint8_t command, const char *host, std::int32_t dataLength,
                        const std::uint8_t *data) {
  std::uint8_t wire[kWorkArea];
  const std::int32_t n = BuildRequest(command, 0x0001, dataLength, data, wire);
  // -1 here means the request could not be built, while 0 below means there is no socket table.
  // Neither sets lineFault, unlike SendToReader.
  if (n < 0) return -1;
  SocketTable *table = link.connection.socketTable;
  if (table == nullptr) return 0;
  const std::int32_t sent = table->NetSend(host, wire, n);
  if (sent > 0 && link.trace.Active()) {
    link.trace.Record(TraceDirection::Sent, wire, static_cast<std::size_t>(sent));
  }
  return sent;
}

std::int32_t ParseReply(std::int32_t *address, std::uint8_t *command, std::uint8_t *status,
                        std::int32_t length, const std::uint8_t *frame, std::uint8_t *data,
                        std::int32_t dataCapacity) {
  if (length < 2 || length > kWorkArea) return -1;
  std::uint8_t work[kWorkArea];
  const std::int32_t m = UnescapeFrame(length, frame, work);
  // A reply has one byte more than a request, the status, so 9 bytes is a reply without data.
  if (m < 9) return -1;
  const std::int32_t len = (work[1] << 8) | work[2];
  // length must stop at the frame's ETX: bytes received behind it make m too large and the reply
  // is refused.
  if (len + 2 != m) return -1;
  std::uint8_t x = 0;
  for (std::int32_t i = 1; i <= m - 2; ++i)
    x ^= work[i];
  // -2 sets a wrong check byte apart from a malformed frame or too small a data buffer, which give
  // -1.
  if (x != 0) return -2;
  // With m = 13 the length field holds 11 and n is 4: the data is work[7] to work[10], before the
  // check byte and ETX.
  const std::int32_t n = m - 9;
  // The outputs are written only after this last check, so a negative return leaves them
  // untouched.
  if (n > dataCapacity) return -1;
  *address = (work[3] << 8) | work[4];
  *command = work[5];
  *status = work[6];
  if (n > 0) std::memcpy(data, work + 7, static_cast<std::size_t>(n));
  return n;
}

// ---- reception -------------------------------------------------------------

namespace {

// Null stands for SystemTick. The pointer is atomic so it can be replaced while another thread
// receives; relaxed order is enough because no other data is published with it.
std::atomic<TickSource> g_tick{nullptr};

std::uint32_t Now() {
  const TickSource tick = g_tick.load(std::memory_order_relaxed);
  return tick != nullptr ? tick() : SystemTick();
}

std::int32_t ReadOnce(Link &link, std::uint8_t *dst, std::int32_t capacity) {
  if (capacity <= 0) return 0;
  ConnectionState &c = link.connection;
  std::int32_t n = 0;
  if (c.transportKind == TransportKind::Serial) {
    std::int32_t discarded = 0;
    n = SerialRead(c.serialHandle, dst, capacity, &discarded);
    if (n == kSerialHungUp) link.lineFault = Fault::HungUp;
    link.discardedBytes += static_cast<std::uint64_t>(discarded);
  } else if (c.transportKind == TransportKind::Tcp) {
    n = link.tcp.Receive(dst, capacity, &link.lineFault);
  } else if (c.socketTable != nullptr) {
    n = c.socketTable->NetReceive(dst, capacity);
  }
  // Errors and "nothing yet" both become 0, so callers can add the result to their count untested;
  // they learn of a fault from lineFault.
  if (n <= 0) return 0;
  if (link.trace.Active())
    link.trace.Record(TraceDirection::Received, dst, static_cast<std::size_t>(n));
  return n;
}

// Instead of polling the transport in a tight loop, reception sleeps in the
// OS until bytes arrive or the time left runs out; a reply is still seen the
// moment it arrives.
void WaitForBytes(Link &link, std::uint32_t ms) {
  if (ms == 0) return;
  const ConnectionState &c = link.connection;
  if (c.transportKind == TransportKind::Serial) {
    // A hung-up line answers every wait at once, for ever: reception ends
    // (or sleeps out its window) instead of spinning on it.
    if (SerialWait(c.serialHandle, ms) == SerialWaitResult::HungUp) link.lineFault = Fault::HungUp;
  } else if (c.transportKind == TransportKind::Tcp) {
    link.tcp.Wait(ms);
  } else if (c.socketTable != nullptr) {
    c.socketTable->Wait(ms);
  } else {
    // With no transport open the wait still takes its time, so a receive loop does not spin.
    SleepMs(ms);
  }
}

// An ETX anywhere ends a text; unlike a frame, it needs no STX and knows no stuffing.
bool TextComplete(const std::uint8_t *b, std::int32_t count) {
  return count > 0 && std::memchr(b, ETX, static_cast<std::size_t>(count)) != nullptr;
}

// The loop shared by frames and texts, which differ only in the Complete test. It returns the
// number of bytes gathered, whole or not, so the caller must check them: a time-out has no mark of
// its own.
template <bool (*Complete)(const std::uint8_t *, std::int32_t)>
std::int32_t Receive(Link &link, std::uint8_t *buffer, std::int32_t capacity, std::uint32_t limit) {
  ConnectionState &c = link.connection;
  std::int32_t count = ReadOnce(link, buffer, capacity);
  c.keepWaiting = 1;
  c.waitStartTick = Now();
  bool complete = false;
  // A line that hung up or a connection the reader closed will bring
  // nothing more: waiting on would only spin until the time-out.
  while (!complete && c.keepWaiting == 1 && link.lineFault == Fault::None) {
    complete = Complete(buffer, count);
    if (!complete) {
      // A full buffer can never become a valid reply; waiting on would only
      // spin on bytes that cannot be stored.
      if (count >= capacity) break;
      // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x00000010 it
      // gives 32.
      const std::uint32_t elapsed = Now() - c.waitStartTick;
      WaitForBytes(link, elapsed < limit ? limit - elapsed : 0);
      count += ReadOnce(link, buffer + count, capacity - count);
    }
    c.keepWaiting = (Now() - c.waitStartTick) < limit ? 1 : 0;
  }
  if (link.lineFault == Fault::HungUp) c.lineHungUp = true;
  // Without hangUpEndsAtOnce the rest of the window is slept out, so a hang-up takes as long as a
  // reader that does not answer.
  if (link.lineFault == Fault::HungUp && !link.hangUpEndsAtOnce) {
    const std::uint32_t elapsed = Now() - c.waitStartTick;
    if (elapsed < limit) SleepMs(limit - elapsed);
  }
  c.keepWaiting = 1;
  return count;
}

} // namespace

// Judges each ETX by the one byte before it and does not pair up DLEs; FramePairedEnd does.
bool FrameComplete(const std::uint8_t *b, std::int32_t count) {
  if (count <= 0 || b[0] != STX) return false;
  for (std::int32_t i = 1; i < count; ++i) {
    if (b[i] == ETX && b[i - 1] != DLE) return true;
  }
  return false;
}

// Returns the index of the closing ETX, or -1 while there is none. It follows the pairs: in STX
// DLE DLE ETX the second DLE is data, so the ETX at index 3 is the end.
std::int32_t FramePairedEnd(const std::uint8_t *b, std::int32_t count) {
  if (count <= 0 || b[0] != STX) return -1;
  bool stuffed = false;
  for (std::int32_t i = 1; i < count; ++i) {
    if (stuffed) {
      stuffed = false;
    } else if (b[i] == DLE) {
      stuffed = true;
    } else if (b[i] == ETX) {
      return i;
    }
  }
  return -1;
}

bool FramePairedComplete(const std::uint8_t *b, std::int32_t count) {
  return FramePairedEnd(b, count) >= 0;
}

namespace {

// Judges the complete frames at the start of buffer, dropping what comes
// before each STX and what judge declines. Returns the length of the frame
// taken, or 0 with *count what is left.
std::int32_t JudgeFrames(std::uint8_t *buffer, std::int32_t *count, const FrameJudge &judge) {
  for (;;) {
    // On an empty buffer nothing is found and drop is 0, so FramePairedEnd returns -1 and the
    // function ends with 0.
    const auto *start = static_cast<const std::uint8_t *>(
        std::memchr(buffer, STX, static_cast<std::size_t>(*count)));
    std::int32_t drop = start == nullptr ? *count : static_cast<std::int32_t>(start - buffer);
    if (drop == 0) {
      const std::int32_t end = FramePairedEnd(buffer, *count);
      if (end < 0) return 0;
      const FrameVerdict verdict = judge(buffer, end + 1);
      if (verdict == FrameVerdict::Take) return end + 1;
      // Unless the whole frame is to go, just its STX is dropped, so the search resumes inside it
      // and can find a real start behind a stray STX.
      drop = verdict == FrameVerdict::DropFrame ? end + 1 : 1;
    }
    *count -= drop;
    // The ranges can overlap, hence memmove. With 2 stray bytes, a dropped 10-byte frame and 4
    // more bytes, the count goes 16, 14, 4.
    if (*count > 0) std::memmove(buffer, buffer + drop, static_cast<std::size_t>(*count));
    if (*count == 0) return 0;
  }
}

} // namespace

std::int32_t ReceiveMatching(Link &link, std::uint8_t *buffer, std::int32_t capacity,
                             std::uint32_t timeoutMs, const FrameJudge &judge) {
  // One start time serves the whole call, so frames that judge declines do not extend the wait.
  const std::uint32_t start = Now();
  std::int32_t count = 0;
  std::int32_t taken = 0;
  for (;;) {
    count += ReadOnce(link, buffer + count, capacity - count);
    // Judging comes before the fault test, so an answer that arrived just ahead of a hang-up is
    // still taken. It then lies at the start of buffer, and its length is returned; 0 means none
    // was taken.
    taken = JudgeFrames(buffer, &count, judge);
    // A full buffer holds a frame start with no end that fits: it can never
    // become the answer.
    if (taken > 0 || link.lineFault != Fault::None || count >= capacity) break;
    const std::uint32_t elapsed = Now() - start;
    if (elapsed >= timeoutMs) break;
    WaitForBytes(link, timeoutMs - elapsed);
  }
  if (link.lineFault == Fault::HungUp) link.connection.lineHungUp = true;
  return taken;
}

void SetTickSource(TickSource source) { g_tick.store(source, std::memory_order_relaxed); }

std::int32_t ReceiveFrame(Link &link, std::uint8_t *buffer, std::int32_t capacity,
                          std::uint32_t timeoutMs) {
  if (link.pairedStuffing) return Receive<FramePairedComplete>(link, buffer, capacity, timeoutMs);
  return Receive<FrameComplete>(link, buffer, capacity, timeoutMs);
}

std::int32_t ReceiveText(Link &link, std::uint8_t *buffer, std::int32_t capacity,
                         std::uint32_t timeoutMs) {
  return Receive<TextComplete>(link, buffer, capacity, timeoutMs);
}

// ---- the default link ------------------------------------------------------

ConnectionState &Connection() { return DefaultLink().connection; }

std::int32_t OpenTransport(std::int32_t port, std::int32_t baud, SerialOpenError *why) {
  return OpenTransport(DefaultLink(), port, baud, why);
}

void CloseTransport() { CloseTransport(DefaultLink()); }

std::int32_t SetSocketPort(std::int32_t port) { return SetSocketPort(DefaultLink(), port); }

std::int32_t SendToReader(std::uint8_t command, std::int32_t readerAddress, std::int32_t dataLength,
                          const std::uint8_t *data) {
  Link &link = DefaultLink();
  // After this call lineFault then speaks of this send alone, not of an earlier exchange.
  link.lineFault = Fault::None;
  return SendToReader(link, command, readerAddress, dataLength, data);
}

std::int32_t SendToHost(std::uint8_t command, const char *host, std::int32_t dataLength,
                        const std::uint8_t *data) {
  return SendToHost(DefaultLink(), command, host, dataLength, data);
}

namespace {

// The default link's reception in 50 ms units, with the caller's choice of
// what a hang-up does for this one call only.
template <typename Receive>
std::int32_t ReceiveOnDefaultLink(Receive receive, std::uint8_t *buffer, std::int32_t capacity,
                                  std::uint32_t timeoutUnits, OnHangUp onHangUp) {
  Link &link = DefaultLink();
  // A fault left from before would end the loop after its first read.
  link.lineFault = Fault::None;
  link.hangUpEndsAtOnce = onHangUp == OnHangUp::ReturnAtOnce;
  // For example, 20 units of 50 ms make a window of 1000 ms.
  const std::int32_t n = receive(link, buffer, capacity, timeoutUnits * kWaitUnitMs);
  link.hangUpEndsAtOnce = false;
  return n;
}

} // namespace

std::int32_t ReceiveFrame(std::uint8_t *buffer, std::int32_t capacity, std::uint32_t timeoutUnits,
                          OnHangUp onHangUp) {
  // ReceiveFrame is overloaded, so its bare name would not tell the template which one to take;
  // the lambda picks the one with a Link.
  return ReceiveOnDefaultLink([](Link &link, std::uint8_t *b, std::int32_t c,
                                 std::uint32_t ms) { return ReceiveFrame(link, b, c, ms); },
                              buffer, capacity, timeoutUnits, onHangUp);
}

std::int32_t ReceiveText(std::uint8_t *buffer, std::int32_t capacity, std::uint32_t timeoutUnits,
                         OnHangUp onHangUp) {
  return ReceiveOnDefaultLink([](Link &link, std::uint8_t *b, std::int32_t c,
                                 std::uint32_t ms) { return ReceiveText(link, b, c, ms); },
                              buffer, capacity, timeoutUnits, onHangUp);
}

} // namespace zq83k
