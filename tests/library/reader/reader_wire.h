// Reader-side frames for tests, built here independently of the library's
// own codec so that a codec fault cannot hide itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace readertest {

using ByteVec = std::vector<std::uint8_t>;

// A reply frame in wire form: STX LEN ADDR CMD STATUS DATA BCC ETX, stuffed.
ByteVec Reply(std::uint16_t address, std::uint8_t command, std::uint8_t status,
              const ByteVec &data = {});
// The same with its check byte spoiled.
ByteVec ReplyWithBadBcc(std::uint16_t address, std::uint8_t command, std::uint8_t status,
                        const ByteVec &data = {});
// A tag report of the framed active stream (CMD 0xCF, STATUS 0).
ByteVec Report(std::uint16_t address, const ByteVec &uids, std::uint8_t status = 0);
// A report of the given UIDs whose check byte is 0x10, so that it ends
// 10 10 03 on the wire: the last UID byte is changed to make it so.
ByteVec ReportWithDleCheck(std::uint16_t address, ByteVec uids);
// n UIDs whose bytes never need stuffing (first byte varies with seed).
ByteVec Uids(std::size_t n, std::uint8_t seed = 0x20);
// A report with dataBytes of DATA whose last byte is chosen so that the
// report is wireBytes long on the wire (when any choice makes it so).
ByteVec ReportOfSize(std::uint16_t address, std::size_t dataBytes, std::size_t wireBytes);

// An ASCII record STX id uid extra check "00" ETX with the right check value
// unless check is given (two characters).
ByteVec Ascii(const std::string &id, const std::string &uid, const std::string &extra = "",
              const char *check = nullptr);
// The two upper-case hex characters of the right check value.
std::string AsciiCheck(const std::string &id, const std::string &uid,
                       const std::string &extra = "");

ByteVec Cat(std::initializer_list<ByteVec> parts);
ByteVec Slice(const ByteVec &v, std::size_t from, std::size_t to);
ByteVec Text(const std::string &s);

} // namespace readertest
