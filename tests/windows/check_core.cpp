#include "scenarios.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Holds a COM port the way another program would, without sharing.
HANDLE HoldPort(int com) {
  const std::string name = "\\\\.\\COM" + std::to_string(com);
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

void CheckCore(const ZqApi &api, const Setup &setup, Report &report) {
  report.Check(api.GetDLLVersion() == 4, "ZQ_GetDLLVersion is 4");
  api.SetComEncryptMode(1);
  report.Check(api.ComFree() == 1, "ZQ_ComFree with nothing open");
  report.Check(api.ComFree() == 1, "ZQ_ComFree twice");
  report.Check(api.SetSocketPort(7000) == 0, "ZQ_SetSocketPort without the network open is 0");
  report.Check(api.ComInitial(-1, 9600) == 0, "ZQ_ComInitial(-1) fails (COM-1)");
  report.Check(api.ComInitial(99, 9600) == 0, "ZQ_ComInitial(99) fails (no \\\\.\\COM99)");

  // No port: a command fails at the write, without waiting for a reply.
  unsigned long start = NowMs();
  report.Check(api.GetReaderID(setup.readerId) == -1, "command without a port fails");
  report.Check(NowMs() - start < 40, "command without a port fails at once");
  int32_t count = -7;
  unsigned char buf[ZQ_TAG_BUFFER_SIZE] = {};
  report.Check(api.SearchTagByID(setup.readerId, &count, buf) == -2,
               "ZQ_SearchTagByID without a port is -2");

  report.Check(api.ComInitial(0, 9600) == 1, "ZQ_ComInitial(0) opens the network");
  report.Check(api.SetSocketPort(7000) == 1, "ZQ_SetSocketPort with the network open is 1");
  report.Check(api.ComFree() == 1, "ZQ_ComFree after the network");

  // Exclusive open: a port another program holds cannot be opened. Windows'
  // serial driver refuses a second opener; Wine checks sharing only for
  // files, so under Wine the test can only say that it did not check.
  const bool wine = RunningUnderWine();
  if (wine) {
    std::printf("NOTE Wine does not enforce exclusive COM port access: not checked\n");
  } else {
    const HANDLE held = HoldPort(setup.com);
    if (report.Check(held != INVALID_HANDLE_VALUE, "test can hold COM" + std::to_string(setup.com),
                     "error " + std::to_string(GetLastError()))) {
      report.Check(api.ComInitial(setup.com, 19200) == 0, "ZQ_ComInitial of a held port fails");
      CloseHandle(held);
    }
  }
  report.Check(api.ComInitial(setup.com, 19200) == 1, "ZQ_ComInitial of the free port");
  report.Check(api.ComInitial(setup.com, 19200) == 1, "ZQ_ComInitial of the same port again");
  if (!wine) {
    // The library holds the port now, so nobody else may have it.
    const HANDLE second = HoldPort(setup.com);
    report.Check(second == INVALID_HANDLE_VALUE, "the library holds its port exclusively");
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  }
  report.Check(api.ComFree() == 1, "ZQ_ComFree after serial");
  start = NowMs();
  report.Check(api.GetReaderID(setup.readerId) == -1, "command after ZQ_ComFree fails");
  report.Check(NowMs() - start < 40, "command after ZQ_ComFree fails at once");
}

void CheckSilentReader(const ZqApi &api, const Setup &setup, Report &report) {
  if (!report.Check(api.ComInitial(setup.comSilent, 9600) == 1, "open the silent reader's port"))
    return;
  // One wait unit is 50 ms; the upper bound leaves room for a loaded machine
  // and an emulated CPU.
  unsigned long start = NowMs();
  const int32_t got = api.GetReaderID(setup.readerId);
  unsigned long took = NowMs() - start;
  report.Check(got == -1, "no reply: the command fails", "got " + std::to_string(got));
  std::printf("time no-reply command %lu ms\n", took);
  report.Check(took >= 50 && took < 500, "no reply: fails within the 50 ms window",
               std::to_string(took) + " ms");

  int32_t address = -5, count = -5;
  unsigned char buf[ZQ_TAG_BUFFER_SIZE] = {};
  start = NowMs();
  const int32_t active = api.SearchTagActive(&address, 1, &count, buf);
  took = NowMs() - start;
  report.Check(active == -1 && count == 0, "active stream with nothing arriving is -1",
               "got " + std::to_string(active) + ", count " + std::to_string(count));
  std::printf("time empty active stream %lu ms\n", took);
  report.Check(took >= 50 && took < 500, "active stream waits one unit",
               std::to_string(took) + " ms");
  api.ComFree();
}
