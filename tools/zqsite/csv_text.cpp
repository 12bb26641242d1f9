/*
 * Writes single CSV rows and parses whole CSV texts, the latter in one pass with a flag for being
 * inside quotes.
 */
#include "csv_text.h"

namespace zqsite {

std::string CsvRow(const std::vector<std::string> &fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string f = fields[i];
    // A label like "=HYPERLINK(...)" would run as a formula when opened.
    if (!f.empty() && (f[0] == '=' || f[0] == '+' || f[0] == '-' || f[0] == '@')) f = "'" + f;
    // Runs after the apostrophe is added, which therefore lands inside the quotes: =A1,B1 becomes
    // "'=A1,B1".
    if (f.find_first_of(",\"\r\n") != std::string::npos) {
      std::string q = "\"";
      for (const char c : f)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
      f = q + "\"";
    }
    if (i > 0) out += ',';
    out += f;
  }
  return out + "\r\n";
}

bool ParseCsv(const std::string &text, std::vector<CsvLine> &out, int &badLine) {
  std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  int line = 1;
  CsvLine record{line, {""}};
  // any notes that a quote was seen, so a line holding just "" is a record with one empty field,
  // not a blank line.
  bool quoted = false, any = false;
  const auto finish = [&] {
    if (any || record.fields.size() > 1 || !record.fields[0].empty()) out.push_back(record);
    record = {line, {""}};
    any = false;
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        record.fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line;
        record.fields.back() += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      record.fields.emplace_back();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // Counted before finish, which stamps line on the next record.
      ++line;
      finish();
    } else {
      record.fields.back() += c;
    }
  }
  if (quoted) {
    badLine = record.line;
    return false;
  }
  // Takes in a last line that has no break; after a final break the empty record is dropped.
  finish();
  return true;
}

} // namespace zqsite
