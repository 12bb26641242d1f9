// Run-time binding: the DLL is loaded explicitly and every export is found
// by its plain name, as callers in other languages do it. A name the DLL
// exports only in decorated form (_Name@8) or not at all fails here.
#include "zq_api.h"

#include <windows.h>

namespace {

// GetProcAddress returns a generic pointer; the table's types carry the
// calling convention the caller relies on.
template <typename Fn> bool Bind(HMODULE dll, const char *name, Fn &slot, std::string &why) {
  const FARPROC found = GetProcAddress(dll, name);
  if (found == nullptr) {
    why += std::string(why.empty() ? "" : ", ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(reinterpret_cast<void *>(found));
  return true;
}

} // namespace

bool BindZqApi(ZqApi &api, std::string &why) {
  const HMODULE dll = LoadLibraryA("zq83k.dll");
  if (dll == nullptr) {
    why = "LoadLibrary(zq83k.dll) failed, error " + std::to_string(GetLastError());
    return false;
  }
  bool ok = true;
  ok &= Bind(dll, "ZQ_GetDLLVersion", api.GetDLLVersion, why);
  ok &= Bind(dll, "ZQ_SetComEncryptMode", api.SetComEncryptMode, why);
  ok &= Bind(dll, "DES", api.Des, why);
  ok &= Bind(dll, "DES3", api.Des3, why);
  ok &= Bind(dll, "DES3_CBC", api.Des3Cbc, why);
  ok &= Bind(dll, "ZQ_ComInitial", api.ComInitial, why);
  ok &= Bind(dll, "ZQ_ComFree", api.ComFree, why);
  ok &= Bind(dll, "ZQ_SetSocketPort", api.SetSocketPort, why);
  ok &= Bind(dll, "ZQ_SearchTag", api.SearchTag, why);
  ok &= Bind(dll, "ZQ_SearchTagByID", api.SearchTagByID, why);
  ok &= Bind(dll, "ZQ_SearchTagActive_", api.SearchTagActive, why);
  ok &= Bind(dll, "ZQ_ChangeBaud", api.ChangeBaud, why);
  ok &= Bind(dll, "ZQ_SetReaderID", api.SetReaderID, why);
  ok &= Bind(dll, "ZQ_GetReaderID", api.GetReaderID, why);
  ok &= Bind(dll, "ZQ_GetReaderVersion", api.GetReaderVersion, why);
  ok &= Bind(dll, "ZQ_GetReaderSerial", api.GetReaderSerial, why);
  ok &= Bind(dll, "ZQ_GetReaderModel", api.GetReaderModel, why);
  ok &= Bind(dll, "ZQ_Buzzer", api.Buzzer, why);
  ok &= Bind(dll, "ZQ_LED", api.LED, why);
  ok &= Bind(dll, "ZQ_SetWorkMode", api.SetWorkMode, why);
  ok &= Bind(dll, "ZQ_SetIntervalofReadTag", api.SetIntervalofReadTag, why);
  ok &= Bind(dll, "ZQ_QueryParam", api.QueryParam, why);
  ok &= Bind(dll, "ZQ_SetReaderPower", api.SetReaderPower, why);
  if (!ok) why = "exports not found by name: " + why;
  // Decorated names must not be exported alongside the plain ones.
  for (const char *decorated : {"ZQ_ComInitial@8", "_ZQ_ComInitial@8", "DES3_CBC@20"}) {
    if (GetProcAddress(dll, decorated) != nullptr) {
      why += std::string(why.empty() ? "" : "; ") + "decorated name exported: " + decorated;
      ok = false;
    }
  }
  return ok;
}

const char *BindingName() { return "GetProcAddress"; }
