/*
 * Decodes UTF-8 strictly and finds the first place where a text breaks its rules. DecodeUtf8
 * returns length 0 for a bad sequence, and FindNonUtf8 steps by the length otherwise. The caller
 * must keep at below the text's size, as the lead byte is read unchecked.
 */
#include "zqtool/utf8_text.h"

#include <cstdio>

namespace zqtool {

Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The lowest code that needs this length; it refuses overlong forms such as C0 80, which decodes
  // to 0.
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
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

std::optional<Utf8Fault> FindNonUtf8(std::string_view text) {
  Utf8Fault fault;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (c.length == 0) {
      fault.offset = at;
      // This is the first byte of the bad sequence, even when a later one broke it.
      fault.byte = static_cast<unsigned char>(text[at]);
      return fault;
    }
    if (c.code == '\n') ++fault.line;
    at += c.length;
  }
  return std::nullopt;
}

std::string Utf8Fault::Text() const {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  return std::string("byte ") + hex + " is not UTF-8";
}

} // namespace zqtool
