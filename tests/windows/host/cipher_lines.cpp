// Linux side of the cipher comparison: runs the cases of cipher_cases.h
// through the library's cipher as built for Linux and prints their lines.
// The exports pass only the mode's low byte on; so does this.
#include "../cipher_cases.h"
#include "Des3.h"

#include <cstdio>
#include <cstring>

int main() {
  for (const CipherCase &c : kCipherCases) {
    unsigned char key[16] = {}, in[8] = {}, iv[8] = {}, out[8] = {};
    FromHex(c.key, key, static_cast<int>(std::strlen(c.key) / 2));
    FromHex(c.in, in, 8);
    if (c.iv[0] != '\0') FromHex(c.iv, iv, 8);
    const bool decipher = (c.mode & 0xFF) != 0;
    switch (c.fn) {
    case CipherFn::Des: zq83k::DesBlock(decipher, key, in, out); break;
    case CipherFn::Des3: zq83k::Des3Block(decipher, key, in, out); break;
    case CipherFn::Des3Cbc: zq83k::Des3CbcBlock(decipher, key, in, out, iv); break;
    }
    std::printf("%s\n", CipherLine(c, out).c_str());
  }
  return 0;
}
