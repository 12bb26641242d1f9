// The built shared library: exactly the interface's names are exported, and
// each export behaves as a C function should.
#include "zq83k.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <string>

namespace {

const std::set<std::string> kInterface = {
    "ZQ_GetDLLVersion", "ZQ_SetComEncryptMode", "ZQ_ComInitial",       "ZQ_ComFree",
    "ZQ_SetSocketPort", "ZQ_SearchTag",         "ZQ_SearchTagByID",    "ZQ_SearchTagActive_",
    "ZQ_ChangeBaud",    "ZQ_SetReaderID",       "ZQ_GetReaderID",      "ZQ_GetReaderVersion",
    "ZQ_GetReaderSerial", "ZQ_GetReaderModel",  "ZQ_Buzzer",           "ZQ_LED",
    "ZQ_SetWorkMode",   "ZQ_SetIntervalofReadTag", "ZQ_QueryParam",    "ZQ_SetReaderPower",
    "DES",              "DES3",                 "DES3_CBC"};

std::set<std::string> DefinedDynamicSymbols(const char *path) {
  std::set<std::string> names;
  const std::string cmd = std::string("nm -D --defined-only ") + path;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), p) != nullptr) {
    char addr[64], type[8], name[400];
    if (sscanf(line.data(), "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheInterface) {
  const auto names = DefinedDynamicSymbols(ZQ83K_SO);
  ASSERT_FALSE(names.empty());
  for (const auto &n : names) EXPECT_TRUE(kInterface.count(n)) << "extra export: " << n;
  for (const auto &n : kInterface) EXPECT_TRUE(names.count(n)) << "missing export: " << n;
}

TEST(Exports, LoadedByNameAndCallable) {
  void *lib = dlopen(ZQ83K_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto &n : kInterface) EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << n;
  using VersionFn = int32_t (*)();
  auto version = reinterpret_cast<VersionFn>(dlsym(lib, "ZQ_GetDLLVersion"));
  EXPECT_EQ(version(), 4);
  dlclose(lib);
}

TEST(Exports, CoreStateMachine) {
  EXPECT_EQ(ZQ_GetDLLVersion(), 4);
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_EQ(ZQ_SetSocketPort(7000), 0) << "no table: nothing stored";
  EXPECT_EQ(ZQ_ComInitial(0, 9600), 1);
  EXPECT_EQ(ZQ_SetSocketPort(7000), 1);
  EXPECT_EQ(ZQ_ComInitial(-1, 9600), 0);
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_EQ(ZQ_GetDLLVersion(), 4);
}

} // namespace
