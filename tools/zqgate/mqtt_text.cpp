/*
 * Checks text against the rules for an MQTT string and renders text readably for messages. Both
 * functions decode one character at a time and share the same two character classes:
 * MqttTextProblem stops at the first offender, while Shown escapes each one and goes on.
 */
#include "mqtt_text.h"

#include <zqtool/utf8_text.h>

#include <cstdint>
#include <cstdio>

namespace zqgate {

namespace {

bool IsControl(std::uint32_t code) { return code <= 0x1F || (code >= 0x7F && code <= 0x9F); }

// The mask ignores the plane and the lowest bit, so it catches the last two code points of every
// plane: 0x1FFFF & 0xFFFE is 0xFFFE.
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
    const zqtool::Utf8Char d = zqtool::DecodeUtf8(text, at);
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
    const zqtool::Utf8Char d = zqtool::DecodeUtf8(text, at);
    if (d.length == 0 || IsControl(d.code) || IsNonCharacter(d.code)) {
      // An undecodable byte has length 0; counting it as one keeps the loop moving. U+0085
      // decodes, and comes out as both its bytes, \xC2\x85.
      const std::size_t n = d.length == 0 ? 1 : d.length;
      for (std::size_t i = 0; i < n; ++i)
        out += Hex(static_cast<unsigned char>(text[at + i]));
      at += n;
      continue;
    }
    // Doubled, so that a literal \x41 in the text cannot be taken for an escaped byte.
    if (text[at] == '\\') out += '\\';
    out.append(text.substr(at, d.length));
    at += d.length;
  }
  return out;
}

} // namespace zqgate
