// What a command prints on stdout: an ordered list of fields, rendered either
// for people ("label: value" lines) or as one JSON object on one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace zqctl {

using FieldValue =
    std::variant<long long, std::string, std::vector<std::string>, std::vector<long long>>;

struct Field {
  std::string key;   // JSON member name
  std::string label; // human label; empty keeps the field out of the text form
  FieldValue value;
  std::string text; // the text form's value when it should differ from `value`
};

class Report {
public:
  Report &add(std::string key, std::string label, FieldValue value, std::string text = {});
  const std::vector<Field> &fields() const { return fields_; }

  // {"key":value,...} without a line end.
  std::string json() const;
  // One "label: value" line per field, labels padded to one column; lists of
  // texts follow their label one item per indented line, numbers share it.
  std::string text() const;

private:
  std::vector<Field> fields_;
};

// Prints the report in the chosen form and flushes, so that a pipe sees each
// record as soon as it exists.
void Print(std::ostream &out, const Report &report, bool json);

std::string JsonString(const std::string &text);

// Upper-case hex, no separators ("0A1B"), or with spaces ("0A 1B").
std::string Hex(const std::uint8_t *bytes, std::size_t n, bool spaced = false);

// Reader-supplied text made safe for a terminal: printable ASCII is kept,
// anything else becomes \xNN.
std::string Printable(const std::uint8_t *bytes, std::size_t n);

} // namespace zqctl
