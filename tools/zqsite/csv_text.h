// CSV as spreadsheets read it: fields quoted when they need to be, and a
// field that starts like a formula made harmless.
#pragma once

#include <string>
#include <vector>

namespace zqsite {

// One line, ending in CRLF.
std::string CsvRow(const std::vector<std::string> &fields);

struct CsvLine {
  int line = 0; // 1-based, where the record starts
  std::vector<std::string> fields;
};

// Records of a CSV text (quoted fields may hold commas, quotes and line
// breaks; a UTF-8 byte order mark is dropped; blank lines are skipped).
// On an unterminated quote, returns false and sets badLine.
bool ParseCsv(const std::string &text, std::vector<CsvLine> &out, int &badLine);

} // namespace zqsite
