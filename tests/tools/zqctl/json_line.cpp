/*
 * Turns one line of JSON into a map in a single pass, looking one character ahead and not going
 * back. ParseJsonLine walks the braces, keys and arrays, while a Reader holds the position in the
 * text that its steps share and move forward. A syntax error at any depth ends the parse with
 * nullopt, so the caller does not get half an object. No step skips whitespace between tokens, so
 * the line has to be compact, and nothing may follow the closing brace.
 */
#include "json_line.h"

#include <cctype>
#include <cstdlib>

namespace zqtest {

namespace {

class Reader {
public:
  explicit Reader(const std::string &text) : s_(text) {}

  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool atEnd() const { return pos_ == s_.size(); }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return std::nullopt;
      const char e = s_[pos_++];
      switch (e) {
      case '"':
      case '\\':
      case '/': out += e; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        if (pos_ + 4 > s_.size()) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) {
          // strtol alone would accept a sign or stop early at a wrong character, so the four
          // digits are checked before it sees them.
          if (!std::isxdigit(static_cast<unsigned char>(s_[pos_ + i]))) return std::nullopt;
        }
        const long code = std::strtol(s_.substr(pos_, 4).c_str(), nullptr, 16);
        pos_ += 4;
        if (code > 0x7F) return std::nullopt; // zqctl escapes bytes, never more
        out += static_cast<char>(code);
        break;
      }
      default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Stops at the first character that is not a digit: "-12," gives -12 and leaves the comma. A
  // lone minus is refused.
  std::optional<long long> integer() {
    const std::size_t start = pos_;
    eat('-');
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
    const std::string digits = s_.substr(start, pos_ - start);
    if (digits.empty() || digits == "-") return std::nullopt;
    return std::stoll(digits);
  }

  std::optional<JsonScalar> scalar() {
    std::optional<JsonScalar> out;
    if (peek() == '"') {
      if (std::optional<std::string> s = string()) out.emplace(std::in_place_type<std::string>, *s);
    } else if (const std::optional<long long> n = integer()) {
      out.emplace(std::in_place_type<long long>, *n);
    }
    return out;
  }

private:
  // Refers to the caller's text without copying it, so that text must outlive the Reader.
  const std::string &s_;
  std::size_t pos_ = 0;
};

} // namespace

std::optional<JsonObject> ParseJsonLine(const std::string &line) {
  Reader r(line);
  JsonObject object;
  if (!r.eat('{')) return std::nullopt;
  if (r.eat('}')) return r.atEnd() ? std::optional(object) : std::nullopt;
  do {
    const auto key = r.string();
    // A repeated key is refused here; the assignments below would otherwise silently replace the
    // earlier value.
    if (!key || !r.eat(':') || object.count(*key)) return std::nullopt;
    if (r.eat('[')) {
      std::vector<JsonScalar> items;
      if (!r.eat(']')) {
        do {
          const auto item = r.scalar();
          if (!item) return std::nullopt;
          items.push_back(*item);
        } while (r.eat(','));
        if (!r.eat(']')) return std::nullopt;
      }
      object[*key] = items;
    } else {
      const auto value = r.scalar();
      if (!value) return std::nullopt;
      object[*key] = std::visit([](const auto &v) { return JsonValue(v); }, *value);
    }
  } while (r.eat(','));
  if (!r.eat('}') || !r.atEnd()) return std::nullopt;
  return object;
}

} // namespace zqtest
