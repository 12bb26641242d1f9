// The names a shared library exports, as the dynamic linker sees them.
#pragma once

#include <set>
#include <string>

namespace zqtest {

// Defined dynamic symbols of the library at path (through nm -D).
std::set<std::string> DefinedDynamicSymbols(const char *path);

} // namespace zqtest
