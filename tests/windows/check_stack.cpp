// A stdcall function removes its own arguments when it returns; a function
// built with another convention leaves them, and a 32-bit caller that
// trusts the prototype then runs with a shifted stack. The check calls
// every export from assembly, pushing the arguments by hand, and measures
// where the stack pointer ends up.
#include "scenarios.h"

#include <cstdint>
#include <string>
#include <vector>

#if defined(__i386__)

extern "C" std::int32_t zq_stack_drift(const void *fn, const std::int32_t *args, std::int32_t count,
                                       std::int32_t *result);

// cdecl: zq_stack_drift(fn, args, count, result) pushes args[count-1] ..
// args[0], calls fn, stores EAX in *result and returns ESP after the call
// minus ESP before the pushes: 0 for a stdcall callee, 4 x count for cdecl.
asm(R"(
  .text
  .globl _zq_stack_drift
_zq_stack_drift:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 8(%ebp), %ebx
  movl 12(%ebp), %edi
  movl 16(%ebp), %ecx
  movl %esp, %esi
1:
  testl %ecx, %ecx
  jz 2f
  pushl -4(%edi,%ecx,4)
  decl %ecx
  jmp 1b
2:
  call *%ebx
  movl 20(%ebp), %ecx
  movl %eax, (%ecx)
  movl %esp, %eax
  subl %esi, %eax
  movl %esi, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace {

std::int32_t Arg(const void *p) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(p));
}

struct StackCase {
  const char *name;
  const void *fn;
  std::vector<std::int32_t> args;
  bool checkResult;
  std::int32_t expect;
};

} // namespace

void CheckStackBalance(const ZqApi &api, Report &report) {
  // Arguments that make every call return at once with nothing open.
  static unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  static unsigned char in[8] = {}, out[8] = {}, iv[8] = {};
  static unsigned char buf[ZQ_TAG_BUFFER_SIZE] = {};
  static std::int32_t count = 0, address = 0;
  const auto fn = [](auto p) { return reinterpret_cast<const void *>(p); };
  api.ComFree();
  const StackCase cases[] = {
      {"ZQ_GetDLLVersion", fn(api.GetDLLVersion), {}, true, 4},
      {"ZQ_SetComEncryptMode", fn(api.SetComEncryptMode), {1}, false, 0},
      {"DES", fn(api.Des), {0, Arg(key), Arg(in), Arg(out)}, true, 0},
      {"DES3", fn(api.Des3), {0, Arg(key), Arg(in), Arg(out)}, true, 1},
      {"DES3_CBC", fn(api.Des3Cbc), {0, Arg(key), Arg(in), Arg(out), Arg(iv)}, true, 0},
      {"ZQ_SearchTag", fn(api.SearchTag), {Arg("127.0.0.1"), Arg(&count), Arg(buf)}, true, -1},
      {"ZQ_SearchTagByID", fn(api.SearchTagByID), {1, Arg(&count), Arg(buf)}, true, -2},
      {"ZQ_SearchTagActive_",
       fn(api.SearchTagActive),
       {Arg(&address), 1, Arg(&count), Arg(buf)},
       true,
       -1},
      {"ZQ_ChangeBaud", fn(api.ChangeBaud), {1, 9600}, true, -1},
      {"ZQ_SetReaderID", fn(api.SetReaderID), {1, 2}, true, -1},
      {"ZQ_GetReaderID", fn(api.GetReaderID), {1}, true, -1},
      {"ZQ_GetReaderVersion", fn(api.GetReaderVersion), {1}, true, -1},
      {"ZQ_GetReaderSerial", fn(api.GetReaderSerial), {1, Arg(buf)}, true, -1},
      {"ZQ_GetReaderModel", fn(api.GetReaderModel), {1, Arg(buf)}, true, -1},
      {"ZQ_Buzzer", fn(api.Buzzer), {1, 1, 2, 3}, true, -1},
      {"ZQ_LED", fn(api.LED), {1, 1, 2, 3, 4, 5}, true, -1},
      {"ZQ_SetWorkMode", fn(api.SetWorkMode), {1, 2}, true, -1},
      {"ZQ_SetIntervalofReadTag", fn(api.SetIntervalofReadTag), {1, 5}, true, -1},
      {"ZQ_QueryParam", fn(api.QueryParam), {1, Arg(buf)}, true, -1},
      {"ZQ_SetReaderPower", fn(api.SetReaderPower), {1, 30}, true, -1},
      {"ZQ_ComInitial", fn(api.ComInitial), {0, 0}, true, 1},
      {"ZQ_SetSocketPort", fn(api.SetSocketPort), {6000}, true, 1},
      {"ZQ_ComFree", fn(api.ComFree), {}, true, 1},
  };
  for (const StackCase &c : cases) {
    std::int32_t result = 0;
    const std::int32_t drift =
        zq_stack_drift(c.fn, c.args.data(), static_cast<std::int32_t>(c.args.size()), &result);
    report.Check(drift == 0, std::string(c.name) + " removes its arguments (stdcall)",
                 "stack pointer moved by " + std::to_string(drift) + " bytes");
    if (c.checkResult) {
      report.Check(result == c.expect, std::string(c.name) + " result through raw call",
                   "got " + std::to_string(result) + ", want " + std::to_string(c.expect));
    }
  }
}

#else

void CheckStackBalance(const ZqApi &, Report &) {} // one convention on x64

#endif
