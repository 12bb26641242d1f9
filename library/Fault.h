// Why an operation on a link failed. The exports of zq83k.h fold these into
// their few documented numbers; zqlink.h hands each one out as its own code.
#pragma once

#include <cstdint>

namespace zq83k {

enum class Fault : std::uint8_t {
  None,
  BadArgument,
  NoDevice,       // no such device, or host name not found
  Busy,           // another program or link holds the port
  Permission,     // the system refused access
  NotConnected,   // no transport, or a TCP link still reconnecting
  ConnectionLost, // the reader closed or reset the connection
  HungUp,         // the serial line's other side is gone
  NoReply,        // no complete reply within the time-out
  Refused,        // the reader answered with a STATUS other than 0
  Malformed,      // a reply arrived but failed its checks
  TooSmall,       // the caller's buffer cannot hold what arrived
  System,         // any other failure of the system
};

} // namespace zq83k
