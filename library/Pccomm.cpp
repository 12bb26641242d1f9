// The socket table: which connection serves which reader address. The
// sockets themselves are the platform file's business (net::*).
#include "Pccomm.h"

#include <cstring>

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
  for (int i = 0; i < used_; ++i) Drop(slots_[i]);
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
  while (index < used_ && std::strcmp(slots_[index].address, address) != 0) ++index;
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
