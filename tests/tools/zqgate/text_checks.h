// Small looks into what a test's programs left behind: log text and files
// with one record a line.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace zqtest {

// How often what occurs in text.
inline std::size_t Occurrences(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The lines of a file that are not empty (0 for a file that is not there).
inline std::size_t NonEmptyLines(const std::string &file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.empty() ? 0 : 1;
  return n;
}

} // namespace zqtest
