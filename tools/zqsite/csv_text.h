// CSV as spreadsheets read it: fields quoted when they need to be, and a
// field that starts like a formula made harmless.
#pragma once

#include <string>
#include <vector>

namespace zqsite {

// One line, ending in CRLF.
std::string CsvRow(const std::vector<std::string> &fields);

} // namespace zqsite
