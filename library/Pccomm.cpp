// The socket table: which connection serves which reader address. The
// sockets themselves are the platform file's business (net::*).
#include "Pccomm.h"

#include <cstring>
#include <string>

namespace zq83k {

SocketTable::SocketTable() {
  for (Slot &s : slots_) {
    s.address[0] = '\0';
    s.port = 0;
    s.state = SocketState::NotConnected;
    s.socket = net::kNoSocket;
  }
}

SocketTable::~SocketTable() {
  for (int i = 0; i < used_; ++i)
    Drop(slots_[i]);
}

void SocketTable::Drop(Slot &slot) {
  if (slot.socket != net::kNoSocket) net::Close(slot.socket);
  slot.socket = net::kNoSocket;
  slot.state = SocketState::NotConnected;
}

void SocketTable::Refresh(Slot &slot) {
  if (slot.state == SocketState::NotConnected) return;
  slot.state = net::Check(slot.socket, slot.state);
  if (slot.state == SocketState::NotConnected) Drop(slot);
}

std::int32_t SocketTable::NetSend(const char *address, const std::uint8_t *bytes,
                                  std::int32_t count) {
  if (address == nullptr) return 0;
  const std::size_t length = std::strlen(address);
  // No IPv4 text is this long; refusing it keeps the slots fixed-size.
  if (length > static_cast<std::size_t>(kMaxAddressText)) return 0;

  int index = 0;
  while (index < used_ && std::strcmp(slots_[index].address, address) != 0)
    ++index;
  if (index == kMaxSockets) return 0; // table full: nothing disturbed

  Slot &slot = slots_[index];
  if (index == used_) {
    // A new address: fill the slot first, so that a failed start still
    // leaves the address's (unconnected) entry in place, then start
    // connecting. The connection is not waited for, so this send puts
    // nothing on the wire.
    std::memcpy(slot.address, address, length + 1);
    slot.port = port_;
    ++used_;
    current_ = index;
    slot.socket = net::Connect(address, static_cast<std::uint16_t>(port_ & 0xFFFF), &slot.state);
    if (slot.state == SocketState::NotConnected) Drop(slot);
    return 0;
  }

  current_ = index;
  Refresh(slot);
  if (slot.state != SocketState::Established) return 0;
  if (net::PeerClosed(slot.socket)) {
    Drop(slot);
    return 0;
  }
  const std::int32_t sent = net::Send(slot.socket, bytes, count);
  if (sent == -2) {
    Drop(slot);
    return 0;
  }
  return sent;
}

std::int32_t SocketTable::NetReceive(std::uint8_t *buffer, std::int32_t capacity) {
  if (current_ < 0 || capacity <= 0) return 0;
  Slot &slot = slots_[current_];
  Refresh(slot);
  if (slot.state != SocketState::Established) return 0;
  const std::int32_t got = net::Receive(slot.socket, buffer, capacity);
  if (got < 0) {
    Drop(slot);
    return 0;
  }
  return got;
}

std::int32_t SocketTable::NetSetPort(std::int32_t port) {
  port_ = port;
  return 1;
}

void SocketTable::Wait(std::uint32_t ms) {
  if (current_ < 0) {
    SleepMs(ms);
    return;
  }
  const Slot &slot = slots_[current_];
  if (slot.state == SocketState::NotConnected) {
    SleepMs(ms);
    return;
  }
  net::Wait(slot.socket, slot.state == SocketState::Connecting, ms);
}

} // namespace zq83k

// ---- a link's own TCP connection ---------------------------------------------

namespace zq83k {

namespace {
// Tick comparison that survives the 32-bit wrap.
bool Reached(std::uint32_t now, std::uint32_t when) {
  return static_cast<std::int32_t>(now - when) >= 0;
}
} // namespace

Fault TcpLine::Open(const char *host, std::uint16_t port, std::uint32_t timeoutMs) {
  Close();
  if (!net::ResolveIPv4(host, ip_)) return Fault::NoDevice;
  port_ = port;
  address_ = ip_ + ":" + std::to_string(port);
  socket_ = net::Connect(ip_.c_str(), port_, &state_);
  if (socket_ != net::kNoSocket) net::KeepAlive(socket_);
  if (state_ == SocketState::Connecting) {
    // Wait in slices: a signal or a spurious wake-up must not end the
    // connect early, nor stretch it past timeoutMs.
    const std::uint32_t start = SystemTick();
    while (state_ == SocketState::Connecting) {
      const std::uint32_t spent = SystemTick() - start;
      if (spent >= timeoutMs) break;
      net::Wait(socket_, true, timeoutMs - spent);
      state_ = net::Check(socket_, state_);
    }
  }
  if (state_ != SocketState::Established) {
    Drop();
    return Fault::NotConnected;
  }
  backoffMs_ = kFirstBackoffMs;
  return Fault::None;
}

void TcpLine::Drop() {
  if (socket_ != net::kNoSocket) net::Close(socket_);
  socket_ = net::kNoSocket;
  state_ = SocketState::NotConnected;
}

void TcpLine::Close() {
  Drop();
  ip_.clear();
}

// The first new attempt after a loss comes after the shortest pause: a
// reader that restarts is usually back within it.
void TcpLine::Lost() {
  Drop();
  backoffMs_ = kFirstBackoffMs;
  nextAttempt_ = SystemTick() + backoffMs_;
}

void TcpLine::Retry() {
  Drop();
  nextAttempt_ = SystemTick() + backoffMs_;
  backoffMs_ = backoffMs_ * 2 > kMaxBackoffMs ? kMaxBackoffMs : backoffMs_ * 2;
}

Fault TcpLine::Ready(std::uint32_t waitMs) {
  if (ip_.empty()) return Fault::NotConnected;
  if (state_ == SocketState::Established) return Fault::None;
  if (socket_ == net::kNoSocket) {
    if (!Reached(SystemTick(), nextAttempt_)) return Fault::NotConnected;
    socket_ = net::Connect(ip_.c_str(), port_, &state_);
    if (socket_ != net::kNoSocket) net::KeepAlive(socket_);
  }
  if (state_ == SocketState::Connecting) {
    state_ = net::Check(socket_, state_);
    if (state_ == SocketState::Connecting && waitMs > 0) {
      net::Wait(socket_, true, waitMs);
      state_ = net::Check(socket_, state_);
    }
  }
  if (state_ == SocketState::NotConnected) {
    Retry();
    return Fault::NotConnected;
  }
  if (state_ == SocketState::Connecting) return Fault::NotConnected; // checked again next call
  backoffMs_ = kFirstBackoffMs;
  return Fault::None;
}

Fault TcpLine::Discard() {
  if (state_ != SocketState::Established) return Fault::NotConnected;
  std::uint8_t junk[512];
  for (;;) {
    const std::int32_t n = net::Receive(socket_, junk, static_cast<std::int32_t>(sizeof junk));
    if (n == 0) return Fault::None;
    if (n < 0) {
      Lost();
      return Fault::ConnectionLost;
    }
  }
}

Fault TcpLine::Send(const std::uint8_t *bytes, std::int32_t count) {
  if (state_ != SocketState::Established) return Fault::NotConnected;
  if (net::PeerClosed(socket_)) {
    Lost();
    return Fault::ConnectionLost;
  }
  std::int32_t done = 0;
  while (done < count) {
    const std::int32_t n = net::Send(socket_, bytes + done, count - done);
    if (n == -2) {
      Lost();
      return Fault::ConnectionLost;
    }
    // A request is a few bytes into an idle connection; a full send buffer
    // means the reader stopped reading long ago.
    if (n < 0) return Fault::System;
    done += n;
  }
  return Fault::None;
}

std::int32_t TcpLine::Receive(std::uint8_t *buffer, std::int32_t capacity, Fault *fault) {
  if (state_ != SocketState::Established || capacity <= 0) return 0;
  const std::int32_t got = net::Receive(socket_, buffer, capacity);
  if (got < 0) {
    Lost();
    if (fault != nullptr) *fault = Fault::ConnectionLost;
    return 0;
  }
  return got;
}

void TcpLine::Wait(std::uint32_t ms) {
  if (state_ != SocketState::Established) {
    SleepMs(ms);
    return;
  }
  net::Wait(socket_, false, ms);
}

} // namespace zq83k
