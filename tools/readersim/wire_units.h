// The units a reader puts on the wire or takes from it: request frames in,
// reply frames and ASCII tag records out.
#pragma once

#include "sim_types.h"

#include <optional>
#include <string>

namespace readersim {

struct Request {
  std::uint16_t address = 0;
  std::uint8_t command = 0;
  Bytes data;
};

struct Reply {
  std::uint16_t address = 0;
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  Bytes data;
};

// Validates one wire request (STX ... ETX, stuffed). Empty when LEN or the
// check byte is wrong or the frame is too short to hold ADDR and CMD.
std::optional<Request> ParseRequest(const Bytes &wire);

// The wire form of a reply. A corrupt check byte is how the fault injector
// makes a reply that the host must reject.
Bytes BuildReplyFrame(const Reply &reply, bool corruptCheck = false);

// STX, 4 hex chars of reader ID, 8 of UID, 2 of check, CR LF, ETX.
Bytes BuildAsciiRecord(std::uint16_t readerId, const Uid &uid, bool corruptCheck = false);

std::string HexText(const Bytes &bytes); // "02 00 06 ..."

} // namespace readersim
