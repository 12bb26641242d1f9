/*
 * Runs each shared cipher case through the exported DES, DES3 or DES3_CBC and prints one line per
 * case. The hex text is unpacked into zeroed buffers, the export picked by the case's fn is
 * called, and its return value, output block and IV are checked. A last call ciphers a block onto
 * itself.
 */
#include "cipher_cases.h"
#include "scenarios.h"

#include <cstdio>
#include <cstring>

void CheckCipher(const ZqApi &api, Report &report) {
  for (const CipherCase &c : kCipherCases) {
    unsigned char key[16] = {}, in[8] = {}, iv[8] = {}, out[8] = {};
    FromHex(c.key, key, static_cast<int>(std::strlen(c.key) / 2));
    FromHex(c.in, in, 8);
    if (c.iv[0] != '\0') FromHex(c.iv, iv, 8);
    const unsigned char ivBefore[8] = {iv[0], iv[1], iv[2], iv[3], iv[4], iv[5], iv[6], iv[7]};
    int32_t result = -99, expectResult = 0;
    switch (c.fn) {
    case CipherFn::Des:
      result = api.Des(c.mode, key, in, out);
      expectResult = ZQ_DES_RESULT;
      break;
    case CipherFn::Des3:
      result = api.Des3(c.mode, key, in, out);
      expectResult = 1;
      break;
    // expectResult keeps its initial 0 here, while DES3 must return 1.
    case CipherFn::Des3Cbc: result = api.Des3Cbc(c.mode, key, in, out, iv); break;
    }
    const std::string line = CipherLine(c, out);
    std::printf("%s\n", line.c_str());
    report.Check(result == expectResult, line + " result", "got " + std::to_string(result));
    // Cases without a known answer are still printed, so only the comparison of outputs covers
    // their block.
    if (c.expect != nullptr) {
      report.Check(ToHex(out, 8) == c.expect, line, std::string("want ") + c.expect);
    }
    report.Check(std::memcmp(iv, ivBefore, 8) == 0, line + " leaves the IV alone");
  }
  // In place: the output block may be the input block.
  unsigned char key[8], block[8];
  FromHex("133457799BBCDFF1", key, 8);
  FromHex("0123456789ABCDEF", block, 8);
  api.Des(0, key, block, block);
  report.Check(ToHex(block, 8) == "85E813540F0AB405", "DES in place");
}
