// Fixed cipher inputs that the Windows test programs and the Linux helper
// (host/cipher_lines.cpp) both run through the cipher, printing one line
// each; the run script compares the two outputs line for line. Plain C++ so
// that both sides compile it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class CipherFn { Des, Des3, Des3Cbc };

struct CipherCase {
  CipherFn fn;
  std::int32_t mode; // as passed to the export: only the low byte counts
  const char *key;
  const char *in;
  const char *iv;     // DES3_CBC only
  const char *expect; // an answer computed elsewhere, or nullptr
};

// Known answers: FIPS 46 examples for DES, the classic two-key EDE example
// (and its CBC form) as computed by an independent implementation.
inline constexpr CipherCase kCipherCases[] = {
    {CipherFn::Des, 0, "133457799BBCDFF1", "0123456789ABCDEF", "", "85E813540F0AB405"},
    {CipherFn::Des, 1, "133457799BBCDFF1", "85E813540F0AB405", "", "0123456789ABCDEF"},
    {CipherFn::Des, 0x100, "0E329232EA6D0D73", "8787878787878787", "", "0000000000000000"},
    {CipherFn::Des, 0x201, "0E329232EA6D0D73", "0000000000000000", "", "8787878787878787"},
    {CipherFn::Des, 7, "FEDCBA9876543210", "A5A5A5A5A5A5A5A5", "", nullptr},
    {CipherFn::Des3, 0, "0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDE7", "",
     "7F1D0A77826B8AFF"},
    {CipherFn::Des3, 1, "0123456789ABCDEFFEDCBA9876543210", "7F1D0A77826B8AFF", "",
     "0123456789ABCDE7"},
    {CipherFn::Des3, 0, "133457799BBCDFF1133457799BBCDFF1", "0123456789ABCDEF", "",
     "85E813540F0AB405"},
    {CipherFn::Des3, 1, "00112233445566778899AABBCCDDEEFF", "0011223344556677", "", nullptr},
    {CipherFn::Des3Cbc, 0, "0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDE7",
     "1122334455667788", "FB09E0FA65D65C10"},
    {CipherFn::Des3Cbc, 1, "0123456789ABCDEFFEDCBA9876543210", "FB09E0FA65D65C10",
     "1122334455667788", "0123456789ABCDE7"},
    {CipherFn::Des3Cbc, 0, "00112233445566778899AABBCCDDEEFF", "FFFFFFFFFFFFFFFF",
     "0000000000000000", nullptr},
    {CipherFn::Des3Cbc, 0x301, "00112233445566778899AABBCCDDEEFF", "0102030405060708",
     "F0E0D0C0B0A09080", nullptr},
};

inline void FromHex(const char *hex, unsigned char *out, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned value = 0;
    std::sscanf(hex + 2 * i, "%2x", &value);
    out[i] = static_cast<unsigned char>(value);
  }
}

inline std::string ToHex(const unsigned char *bytes, int count) {
  std::string out;
  char two[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

inline const char *CipherName(CipherFn fn) {
  return fn == CipherFn::Des ? "DES" : fn == CipherFn::Des3 ? "DES3" : "DES3_CBC";
}

// The line both sides print for one case and its output block.
inline std::string CipherLine(const CipherCase &c, const unsigned char out[8]) {
  char head[160];
  std::snprintf(head, sizeof head, "cipher %s mode=%d key=%s in=%s iv=%s out=", CipherName(c.fn),
                static_cast<int>(c.mode), c.key, c.in, c.iv);
  return head + ToHex(out, 8);
}
