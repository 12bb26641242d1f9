// The built shared library: exactly the interface's names are exported, and
// each export behaves as a C function should.
#include "zq83k.h"

#include "dynamic_symbols.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <set>
#include <string>

namespace {

// A new or removed export has to be changed here too, since the test below compares in both
// directions.
const std::set<std::string> kInterface = {
    "ZQ_GetDLLVersion", "ZQ_SetComEncryptMode", "ZQ_ComInitial",       "ZQ_ComFree",
    "ZQ_SetSocketPort", "ZQ_SearchTag",         "ZQ_SearchTagByID",    "ZQ_SearchTagActive_",
    "ZQ_ChangeBaud",    "ZQ_SetReaderID",       "ZQ_GetReaderID",      "ZQ_GetReaderVersion",
    "ZQ_GetReaderSerial", "ZQ_GetReaderModel",  "ZQ_Buzzer",           "ZQ_LED",
    "ZQ_SetWorkMode",   "ZQ_SetIntervalofReadTag", "ZQ_QueryParam",    "ZQ_SetReaderPower",
    "DES",              "DES3",                 "DES3_CBC"};

TEST(Exports, DynamicSymbolTableHoldsExactlyTheInterface) {
  const auto names = zqtest::DefinedDynamicSymbols(ZQ83K_SO);
  ASSERT_FALSE(names.empty());
  // The two loops together demand equal sets, and each difference is reported by name.
  for (const auto &n : names) EXPECT_TRUE(kInterface.count(n)) << "extra export: " << n;
  for (const auto &n : kInterface) EXPECT_TRUE(names.count(n)) << "missing export: " << n;
}

TEST(Exports, LoadedByNameAndCallable) {
  // RTLD_NOW resolves the library's function references during loading, so an unresolved one fails
  // here instead of at a later call.
  void *lib = dlopen(ZQ83K_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto &n : kInterface) EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << n;
  using VersionFn = int32_t (*)();
  auto version = reinterpret_cast<VersionFn>(dlsym(lib, "ZQ_GetDLLVersion"));
  EXPECT_EQ(version(), 4);
  // The version pointer is invalid after this, so the call has to come first.
  dlclose(lib);
}

TEST(Exports, CoreStateMachine) {
  EXPECT_EQ(ZQ_GetDLLVersion(), 4);
  // Starts from a closed state whatever ran before. A port can be stored only while a socket table
  // exists, that is after ZQ_ComInitial(0, ...), which is why the same call gives 0 and then 1.
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_EQ(ZQ_SetSocketPort(7000), 0) << "no table: nothing stored";
  EXPECT_EQ(ZQ_ComInitial(0, 9600), 1);
  EXPECT_EQ(ZQ_SetSocketPort(7000), 1);
  EXPECT_EQ(ZQ_ComInitial(-1, 9600), 0);
  EXPECT_EQ(ZQ_ComFree(), 1);
  EXPECT_EQ(ZQ_GetDLLVersion(), 4);
}

} // namespace
