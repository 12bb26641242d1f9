/*
 * Converts between wire bytes and the simulator's requests, replies and tag records. ParseRequest
 * undoes the stuffing first and then checks LEN and the check byte on the plain frame.
 * BuildReplyFrame goes the other way and fills in both before it stuffs. ASCII records are not
 * stuffed and carry their check as two hex characters.
 */
#include "wire_units.h"

#include "Untfunction.h"

#include <algorithm>
#include <cstdio>

namespace readersim {

using zq83k::ETX;
using zq83k::STX;

namespace {

// Both ends are included.
std::uint8_t XorOf(const Bytes &bytes, std::size_t from, std::size_t to) {
  std::uint8_t x = 0;
  for (std::size_t i = from; i <= to; ++i)
    x ^= bytes[i];
  return x;
}

// The largest frame that a 16-bit LEN can describe.
constexpr std::size_t kMaxFrame = 0xFFFF + 2;

} // namespace

std::optional<Request> ParseRequest(const Bytes &wire) {
  if (wire.size() < 8 || wire.size() > 2 * kMaxFrame) return std::nullopt;
  Bytes frame(wire.size());
  const auto m = static_cast<std::size_t>(
      zq83k::UnescapeFrame(static_cast<std::int32_t>(wire.size()), wire.data(), frame.data()));
  if (m < 8) return std::nullopt;
  const std::size_t len = (static_cast<std::size_t>(frame[1]) << 8) | frame[2];
  // LEN leaves out two bytes of the frame, so the shortest one, 8 bytes without DATA, has LEN 6.
  // The XOR runs from LEN through the check byte and is 0 when they agree. A negative count from
  // UnescapeFrame would be a huge m here and fail the length test before XorOf runs.
  if (len + 2 != m || XorOf(frame, 1, m - 2) != 0) return std::nullopt;
  Request r;
  r.address = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
  r.command = frame[5];
  r.data.assign(frame.begin() + 6, frame.begin() + static_cast<std::ptrdiff_t>(m - 2));
  return r;
}

Bytes BuildReplyFrame(const Reply &reply, bool corruptCheck) {
  // Longer DATA than LEN can carry is cut: a reader cannot send it either.
  const std::size_t dataLength = std::min(reply.data.size(), kMaxFrame - 9);
  const std::size_t total = dataLength + 9;
  const std::size_t len = total - 2;
  Bytes frame;
  frame.reserve(total);
  frame.push_back(STX);
  frame.push_back(static_cast<std::uint8_t>(len >> 8));
  frame.push_back(static_cast<std::uint8_t>(len & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(reply.address >> 8));
  frame.push_back(static_cast<std::uint8_t>(reply.address & 0xFF));
  frame.push_back(reply.command);
  frame.push_back(reply.status);
  frame.insert(frame.end(), reply.data.begin(),
               reply.data.begin() + static_cast<std::ptrdiff_t>(dataLength));
  // Holds the place of the check byte, which is set at total - 2 once everything from LEN up to it
  // has been XORed.
  frame.push_back(0);
  frame.push_back(ETX);
  std::uint8_t bcc = XorOf(frame, 1, total - 3);
  if (corruptCheck) bcc ^= 0x5A;
  frame[total - 2] = bcc;

  Bytes wire(2 * total);
  const std::int32_t n = zq83k::EscapeFrame(static_cast<std::int32_t>(total), frame.data(),
                                            wire.data(), static_cast<std::int32_t>(wire.size()));
  // When EscapeFrame gives no positive length, the result is empty.
  wire.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return wire;
}

Bytes BuildAsciiRecord(std::uint16_t readerId, const Uid &uid, bool corruptCheck) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X%02X%02X%02X%02X", readerId, uid[0], uid[1], uid[2],
                uid[3]);
  // The check covers the hex characters, not the bytes they stand for: reader 1 with an all-zero
  // UID gives eleven '0' and one '1', so the check is "01".
  std::uint8_t check = 0;
  for (int i = 0; i < 12; ++i)
    check ^= static_cast<std::uint8_t>(text[i]);
  if (corruptCheck) check ^= 0x21;
  char checkText[3];
  std::snprintf(checkText, sizeof checkText, "%02X", check);

  Bytes record;
  record.reserve(18);
  record.push_back(STX);
  record.insert(record.end(), text, text + 12);
  record.insert(record.end(), checkText, checkText + 2);
  record.push_back('\r');
  record.push_back('\n');
  record.push_back(ETX);
  return record;
}

std::string HexText(const Bytes &bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  // Room for a space, two digits and the terminating zero.
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
    s += b;
  }
  return s;
}

} // namespace readersim
