/*
 * Lists a library's exported names by running nm through the shell and parsing its text.
 */
#include "dynamic_symbols.h"

#include <array>
#include <cstdio>

namespace zqtest {

std::set<std::string> DefinedDynamicSymbols(const char *path) {
  std::set<std::string> names;
  const std::string cmd = std::string("nm -D --defined-only ") + path;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), p) != nullptr) {
    char addr[64], type[8], name[400];
    // Lines without all three fields, such as blank ones, are skipped.
    if (sscanf(line.data(), "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  pclose(p);
  return names;
}

} // namespace zqtest
