/*
 * Turns an ordered list of fields into one JSON object or into aligned label lines. Callers chain
 * add() calls, then Print() picks json() or text(); both walk the fields in the order they were
 * added. json() passes every string through JsonString, whereas text() writes strings as they are,
 * so raw bytes from a reader have to go through Hex or Printable before they are stored in a
 * field.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace zqctl {

namespace {

// Inherits the call operator of each lambda, so that std::visit can pick one by the type the
// variant holds.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::string JsonValue(const FieldValue &value) {
  return std::visit(Overloaded{
                        [](long long v) { return std::to_string(v); },
                        [](const std::string &v) { return JsonString(v); },
                        [](const std::vector<std::string> &list) {
                          std::string out = "[";
                          for (std::size_t i = 0; i < list.size(); ++i) {
                            if (i > 0) out += ',';
                            out += JsonString(list[i]);
                          }
                          return out + "]";
                        },
                        [](const std::vector<long long> &list) {
                          std::string out = "[";
                          for (std::size_t i = 0; i < list.size(); ++i) {
                            if (i > 0) out += ',';
                            out += std::to_string(list[i]);
                          }
                          return out + "]";
                        },
                    },
                    value);
}

} // namespace

// Appends without looking for an equal key, so a key added twice appears twice in the JSON object.
Report &Report::add(std::string key, std::string label, FieldValue value, std::string text) {
  fields_.push_back(Field{std::move(key), std::move(label), std::move(value), std::move(text)});
  return *this;
}

std::string Report::json() const {
  std::string out = "{";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonString(fields_[i].key) + ':' + JsonValue(fields_[i].value);
  }
  return out + "}";
}

std::string Report::text() const {
  // Lists of texts stand under their label, so only the other labels line
  // their values up.
  std::size_t width = 0;
  // The widest label sets the column: with "Reader" and "Tag" the width is 6, so "Tag:" gets 6 - 3
  // + 1 = 4 spaces and "Reader:" gets one.
  for (const Field &f : fields_) {
    if (!std::holds_alternative<std::vector<std::string>>(f.value))
      width = std::max(width, f.label.size());
  }
  std::string out;
  for (const Field &f : fields_) {
    if (f.label.empty()) continue;
    out += f.label + ':';
    if (const auto *list = std::get_if<std::vector<std::string>>(&f.value)) {
      out += '\n';
      for (const std::string &item : *list)
        out += "  " + item + '\n';
      // Has to skip the padding: this label was not measured, and one longer than width would make
      // the unsigned subtraction wrap. The field's own text is not used for such a list.
      continue;
    }
    out += std::string(width - f.label.size() + 1, ' ');
    if (!f.text.empty()) {
      out += f.text;
    } else if (const auto *number = std::get_if<long long>(&f.value)) {
      out += std::to_string(*number);
    } else if (const auto *numbers = std::get_if<std::vector<long long>>(&f.value)) {
      for (std::size_t i = 0; i < numbers->size(); ++i) {
        out += (i > 0 ? " " : "") + std::to_string((*numbers)[i]);
      }
    } else {
      // Only a string can be left here; a new alternative in FieldValue needs its own branch
      // above, or std::get throws.
      out += std::get<std::string>(f.value);
    }
    out += '\n';
  }
  return out;
}

void Print(std::ostream &out, const Report &report, bool json) {
  if (json) {
    out << report.json() << '\n';
  } else {
    out << report.text();
  }
  out.flush();
}

std::string JsonString(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xE9 would be sign-extended before
    // it is printed with %04X.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (byte < 0x20 || byte >= 0x7F) {
        // Reader text is not known to be UTF-8; escaping every non-ASCII
        // byte keeps the line valid JSON whatever the reader sent.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(byte));
        out += escaped;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::string Hex(const std::uint8_t *bytes, std::size_t n, bool spaced) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (spaced && i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string Printable(const std::uint8_t *bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // The backslash is escaped too, as \x5C, so that one in the input cannot be mistaken for the
    // start of an escape.
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
      out += static_cast<char>(bytes[i]);
    } else {
      out += "\\x" + Hex(&bytes[i], 1);
    }
  }
  return out;
}

} // namespace zqctl
