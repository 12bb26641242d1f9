#include "csv_text.h"

namespace zqsite {

std::string CsvRow(const std::vector<std::string> &fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string f = fields[i];
    // A label like "=HYPERLINK(...)" would run as a formula when opened.
    if (!f.empty() && (f[0] == '=' || f[0] == '+' || f[0] == '-' || f[0] == '@')) f = "'" + f;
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

} // namespace zqsite
