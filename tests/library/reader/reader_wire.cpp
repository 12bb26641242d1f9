/*
 * Builds the bytes a reader would send, in two formats. Framed replies are laid out with length
 * and check by Plain and then escaped by Stuff, so length and check always refer to the unescaped
 * bytes. ASCII records carry their check as two hex characters and are not escaped.
 */
#include "reader_wire.h"

#include <cstdio>

namespace readertest {

namespace {

// The first and last bytes are the frame's own markers and stay unescaped; the input needs at
// least those two.
ByteVec Stuff(const ByteVec &plain) {
  ByteVec wire{plain.front()};
  for (std::size_t i = 1; i + 1 < plain.size(); ++i) {
    const std::uint8_t b = plain[i];
    if (b == 0x02 || b == 0x03 || b == 0x10) wire.push_back(0x10);
    wire.push_back(b);
  }
  wire.push_back(plain.back());
  return wire;
}

ByteVec Plain(std::uint16_t address, std::uint8_t command, std::uint8_t status, const ByteVec &data,
              std::uint8_t spoil) {
  // Counts everything but the start and end bytes: length 2, address 2, command, status and check
  // make 7, so a frame without data is 9 bytes.
  const std::size_t len = data.size() + 7;
  ByteVec f{0x02,
            static_cast<std::uint8_t>(len >> 8),
            static_cast<std::uint8_t>(len & 0xFF),
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address & 0xFF),
            command,
            status};
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t bcc = 0;
  for (std::size_t i = 1; i < f.size(); ++i)
    bcc ^= f[i];
  // A spoil of 0 leaves the check right; any other value makes it wrong.
  f.push_back(static_cast<std::uint8_t>(bcc ^ spoil));
  f.push_back(0x03);
  return f;
}

} // namespace

ByteVec Reply(std::uint16_t address, std::uint8_t command, std::uint8_t status,
              const ByteVec &data) {
  return Stuff(Plain(address, command, status, data, 0));
}

ByteVec ReplyWithBadBcc(std::uint16_t address, std::uint8_t command, std::uint8_t status,
                        const ByteVec &data) {
  return Stuff(Plain(address, command, status, data, 0x40));
}

ByteVec Report(std::uint16_t address, const ByteVec &uids, std::uint8_t status) {
  return Reply(address, 0xCF, status, uids);
}

// The check is an XOR, so the 256 values of the last byte give 256 different checks and exactly
// one is 0x10. The list must not be empty.
ByteVec ReportWithDleCheck(std::uint16_t address, ByteVec uids) {
  for (int b = 0; b < 256; ++b) {
    uids.back() = static_cast<std::uint8_t>(b);
    const ByteVec r = Report(address, uids);
    if (r[r.size() - 2] == 0x10 && r[r.size() - 3] == 0x10) return r;
  }
  return {};
}

ByteVec Uids(std::size_t n, std::uint8_t seed) {
  ByteVec out;
  for (std::size_t i = 0; i < n; ++i) {
    // With seed 0x20 the first byte stays within 20 to DF and the last within 40 to 7F, clear of
    // 02, 03 and 10. The pattern repeats after 192 tags.
    out.push_back(static_cast<std::uint8_t>(seed + i % 0xC0));
    out.push_back(0xA1);
    out.push_back(0xB2);
    out.push_back(static_cast<std::uint8_t>(0x40 + i % 0x40));
  }
  return out;
}

ByteVec ReportOfSize(std::uint16_t address, std::size_t dataBytes, std::size_t wireBytes) {
  // One tag too many is made and then cut off: 10 bytes take three tags, 12 bytes, shortened to
  // 10.
  ByteVec data = Uids(dataBytes / 4 + 1, 0x21);
  data.resize(dataBytes);
  // Changing the last byte alters the check too, and either may need an escape. If no value fits,
  // the report has another length, so callers should check its size.
  for (int i = 0; i < 256 && !data.empty() && Report(address, data).size() != wireBytes; ++i) {
    ++data.back();
  }
  return Report(address, data);
}

std::string AsciiCheck(const std::string &id, const std::string &uid, const std::string &extra) {
  std::uint8_t x = 0;
  // For "0001" and "1234ABCD" this gives 0x01, returned as "01".
  for (const char c : id + uid + extra)
    x ^= static_cast<std::uint8_t>(c);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", x);
  return hex;
}

ByteVec Ascii(const std::string &id, const std::string &uid, const std::string &extra,
              const char *check) {
  const std::string body = id + uid + extra +
                           (check != nullptr ? std::string(check) : AsciiCheck(id, uid, extra)) +
                           "00";
  ByteVec r{0x02};
  r.insert(r.end(), body.begin(), body.end());
  r.push_back(0x03);
  return r;
}

ByteVec Cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes from up to but not including to; both must lie within v, in that order.
ByteVec Slice(const ByteVec &v, std::size_t from, std::size_t to) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(to)};
}

ByteVec Text(const std::string &s) { return {s.begin(), s.end()}; }

} // namespace readertest
