#include "mqtt_text.h"

#include <cstdint>
#include <cstdio>

namespace zqgate {

namespace {

// The code point at text[at] and its length in bytes; length 0 when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates
// included).
struct Decoded {
  std::uint32_t code = 0;
  std::size_t length = 0;
};

Decoded Decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1Fu;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0Fu;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

bool IsControl(std::uint32_t code) { return code <= 0x1F || (code >= 0x7F && code <= 0x9F); }

bool IsNonCharacter(std::uint32_t code) {
  return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

std::string Hex(unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", byte);
  return buf;
}

std::string CodePoint(std::uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code));
  return buf;
}

} // namespace

std::string MqttTextProblem(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = Decode(text, at);
    const std::string where = " at byte " + std::to_string(at + 1);
    if (d.length == 0)
      return "byte " + Hex(static_cast<unsigned char>(text[at])) + where + " is not UTF-8";
    if (d.code == 0) return "a NUL character" + where;
    if (IsControl(d.code)) return "control character " + CodePoint(d.code) + where;
    if (IsNonCharacter(d.code)) return "non-character " + CodePoint(d.code) + where;
    at += d.length;
  }
  return {};
}

std::string Shown(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = Decode(text, at);
    if (d.length == 0 || IsControl(d.code) || IsNonCharacter(d.code)) {
      const std::size_t n = d.length == 0 ? 1 : d.length;
      for (std::size_t i = 0; i < n; ++i)
        out += Hex(static_cast<unsigned char>(text[at + i]));
      at += n;
      continue;
    }
    if (text[at] == '\\') out += '\\';
    out.append(text.substr(at, d.length));
    at += d.length;
  }
  return out;
}

} // namespace zqgate
