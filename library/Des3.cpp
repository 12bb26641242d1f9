// DES and two-key triple DES on one block.
//
// Every call brings its own key, so the key schedule is paid on every call
// and costs as much as the rounds. Both are table-driven: S-boxes and P are
// merged into eight byte-indexed tables, PC-2 is split into eight tables
// indexed by 7-bit slices of the key halves, and the bit-matrix permutations
// (IP, its inverse, PC-1) are transposes done with delta swaps. The tables
// are built at compile time from the standard's own tables, and the fast
// permutations are proven against those tables by static_assert.
//
// Each round key is derived once per call, from the PC-1 halves with fixed
// shifts and eight lookups, right where its round first needs it: the rounds
// are one long chain of dependent lookups, and the schedule's independent
// work fits into its gaps. Triple DES keeps K1's keys from the first stage
// for the third. Everything lives in the call's registers and stack;
// nothing is shared between calls or threads.
#include "Des3.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zq83k {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// ---- The standard's tables: bit 1 is the most significant bit ------------

constexpr std::array<std::uint8_t, 64> kIp = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::array<std::uint8_t, 32> kP = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                             26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                             3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::array<std::uint8_t, 56> kPc1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<std::uint8_t, 48> kPc2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::array<int, 16> kShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Row-major, four rows of sixteen; the row is bits 1 and 6 of the S-box
// input, the column bits 2 to 5.
constexpr std::array<std::array<std::uint8_t, 64>, 8> kSbox = {{
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
}};

// Output bit n of a width-bit result is input bit table[n-1] of an
// in_width-bit value (both counted from the most significant end).
template <std::size_t N>
constexpr u64 Select(u64 in, int in_width, const std::array<std::uint8_t, N> &table) {
  u64 out = 0;
  for (std::size_t n = 0; n < N; ++n)
    out |= ((in >> (in_width - table[n])) & 1U) << (N - 1 - n);
  return out;
}

constexpr u32 Rotr32(u32 x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr u32 Rotl32(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// ---- Working representation ---------------------------------------------
//
// The expansion E takes, for S-box j, the six bits 4j-4 .. 4j+1 of R
// (circularly). With R rotated right by one, the inputs of S1, S3, S5, S7
// sit at bits 26, 18, 10 and 2; rotated right by another four, those of S8,
// S2, S4, S6 sit at the same places. So the halves are kept rotated right by
// one for the whole of the rounds, E costs one rotation per round, and a
// round key is stored as the two words that line up with those positions.

// The S-box j input (six bits, MSB first) of a 48-bit round key.
constexpr u32 Group(u64 k48, int j) { return static_cast<u32>((k48 >> (42 - 6 * j)) & 0x3F); }

struct RoundKey {
  u32 odd;  // S1, S3, S5, S7
  u32 even; // S8, S2, S4, S6
};

constexpr u64 PackRoundKey(u64 k48) {
  const u32 odd =
      Group(k48, 0) << 26 | Group(k48, 2) << 18 | Group(k48, 4) << 10 | Group(k48, 6) << 2;
  const u32 even =
      Group(k48, 7) << 26 | Group(k48, 1) << 18 | Group(k48, 3) << 10 | Group(k48, 5) << 2;
  return u64{odd} << 32 | even;
}

// S-box j followed by P, in the rotated representation. Indexed by the
// whole byte that holds the S-box input in its upper six bits, so a round
// picks its eight inputs with plain byte extracts; the two low bits are
// neighbours' and are ignored.
using SpTable = std::array<std::array<u32, 256>, 8>;
constexpr SpTable MakeSp() {
  SpTable sp{};
  for (int j = 0; j < 8; ++j) {
    for (u32 byte = 0; byte < 256; ++byte) {
      const u32 v = byte >> 2;
      const u32 row = ((v >> 4) & 2U) | (v & 1U);
      const u32 col = (v >> 1) & 0xFU;
      const u32 s = static_cast<u32>(kSbox[static_cast<std::size_t>(j)][row * 16 + col])
                    << (28 - 4 * j);
      sp[static_cast<std::size_t>(j)][byte] = Rotr32(static_cast<u32>(Select(s, 32, kP)), 1);
    }
  }
  return sp;
}
constexpr SpTable kSp = MakeSp();

// PC-2 in eight parts: part q < 4 takes bits 7q .. 7q+6 (from the least
// significant end) of the 28-bit half C, part q >= 4 the same of D.
using Pc2Table = std::array<std::array<u64, 128>, 8>;
constexpr Pc2Table MakePc2() {
  Pc2Table t{};
  for (int q = 0; q < 8; ++q) {
    const int shift = 7 * (q % 4) + (q < 4 ? 28 : 0);
    for (u64 v = 0; v < 128; ++v)
      t[static_cast<std::size_t>(q)][v] = PackRoundKey(Select(v << shift, 56, kPc2));
  }
  return t;
}
constexpr Pc2Table kPc2Parts = MakePc2();

// ---- Bit-matrix permutations ----------------------------------------------
//
// IP and PC-1 read the block as an 8x8 bit matrix (byte = row) column by
// column, so both are a transpose plus some row shuffling.

// Reverses the byte order.
constexpr u64 ByteSwap(u64 x) {
  u64 y = 0;
  for (int i = 0; i < 8; ++i)
    y = y << 8 | ((x >> (8 * i)) & 0xFF);
  return y;
}

// Bytes in memory order, byte 0 least significant.
inline u64 LoadLe(const std::uint8_t *p) {
  u64 x;
  std::memcpy(&x, p, 8);
  return std::endian::native == std::endian::little ? x : ByteSwap(x);
}
inline void StoreLe(u64 x, std::uint8_t *p) {
  if constexpr (std::endian::native != std::endian::little) x = ByteSwap(x);
  std::memcpy(p, &x, 8);
}

// Transposes the 8x8 bit matrix held one row per byte.
constexpr u64 Transpose(u64 x) {
  u64 t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

// Odd-numbered bytes of x (from the most significant end) packed into 32 bits.
constexpr u32 GatherBytes(u64 x) {
  x &= 0x00FF00FF00FF00FFULL;
  x = (x | x >> 8) & 0x0000FFFF0000FFFFULL;
  return static_cast<u32>(x | x >> 16);
}
constexpr u64 ScatterBytes(u32 v) {
  u64 x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
  return (x | x << 8) & 0x00FF00FF00FF00FFULL;
}

struct Halves {
  u32 l;
  u32 r;
};

// IP of the block whose bytes, loaded little-endian, are x; the halves come
// out in the rotated representation.
constexpr Halves InitialPermutation(u64 x) {
  x = Transpose(x);
  return {Rotr32(GatherBytes(x), 1), Rotr32(GatherBytes(x >> 8), 1)};
}

// IP^-1 of the block l r (R16 L16 after the rounds), in the rotated
// representation; the result is for StoreLe.
constexpr u64 FinalPermutation(u32 l, u32 r) {
  return Transpose(ScatterBytes(Rotl32(l, 1)) | ScatterBytes(Rotl32(r, 1)) << 8);
}

// PC-1 of the key whose bytes, loaded little-endian, are x: C in bits 28..55,
// D in bits 0..27. The parity bits land in the row that is dropped.
constexpr u64 PermutedChoice1(u64 x) {
  x = Transpose(x);
  const u64 c = x >> 36;
  const u64 d = ((x >> 8) & 0xFF) << 20 | ((x >> 16) & 0xFF) << 12 | ((x >> 24) & 0xFF) << 4 |
                ((x >> 32) & 0xF);
  return c << 28 | d;
}

// The permutations are linear, so agreeing on every single-bit input proves
// them equal to the standard's tables.
constexpr bool PermutationsMatchTables() {
  for (int b = 0; b < 64; ++b) {
    const u64 block = u64{1} << b; // big-endian value
    const u64 x = ByteSwap(block);
    const Halves h = InitialPermutation(x);
    const u64 ip = u64{Rotl32(h.l, 1)} << 32 | Rotl32(h.r, 1);
    if (ip != Select(block, 64, kIp)) return false;
    if (FinalPermutation(h.l, h.r) != x) return false;
    if (PermutedChoice1(x) != Select(block, 64, kPc1)) return false;
  }
  return true;
}
static_assert(PermutationsMatchTables());

// ---- Key schedule -----------------------------------------------------------

// The key after PC-1. Each 28-bit half is held twice side by side, so the
// half rotated left by s is a window of it and every round reads its PC-2
// slices with fixed shifts, without carrying rotations from round to round.
class KeyHalves {
public:
  explicit KeyHalves(const std::uint8_t key[8]) {
    const u64 cd = PermutedChoice1(LoadLe(key));
    const u64 c = cd >> 28;
    const u64 d = cd & 0xFFFFFFF;
    cc_ = c << 28 | c;
    dd_ = d << 28 | d;
  }

  // The key of round Round (0 to 15) in enciphering order.
  template <int Round> RoundKey Get() const {
    constexpr int base = 28 - TotalShift(Round);
    const auto &t = kPc2Parts;
    const u64 k = t[0][(cc_ >> base) & 0x7F] | t[1][(cc_ >> (base + 7)) & 0x7F] |
                  t[2][(cc_ >> (base + 14)) & 0x7F] | t[3][(cc_ >> (base + 21)) & 0x7F] |
                  t[4][(dd_ >> base) & 0x7F] | t[5][(dd_ >> (base + 7)) & 0x7F] |
                  t[6][(dd_ >> (base + 14)) & 0x7F] | t[7][(dd_ >> (base + 21)) & 0x7F];
    return {static_cast<u32>(k >> 32), static_cast<u32>(k)};
  }

private:
  static constexpr int TotalShift(int round) {
    int s = 0;
    for (int i = 0; i <= round; ++i)
      s += kShifts[static_cast<std::size_t>(i)];
    return s;
  }

  u64 cc_;
  u64 dd_;
};

// Round keys derived as the rounds ask for them, so that the schedule's
// independent work fills the gaps in the rounds' dependency chain. Step I
// is round I of enciphering, or round 15 - I when deciphering.
template <bool Decipher> class LiveSchedule {
public:
  explicit LiveSchedule(const std::uint8_t key[8]) : halves_(key) {}
  template <int Step> RoundKey At() const {
    constexpr int round = Decipher ? 15 - Step : Step;
    return halves_.Get<round>();
  }

private:
  KeyHalves halves_;
};

using KeptKeys = std::array<RoundKey, 16>;

// Derives the keys as LiveSchedule does and keeps them, for a key that
// serves a later stage too; that stage reads them back with KeptSchedule.
template <bool Decipher> class KeepingSchedule {
public:
  KeepingSchedule(const std::uint8_t key[8], KeptKeys &kept) : live_(key), kept_(&kept) {}
  template <int Step> RoundKey At() const {
    const RoundKey k = live_.template At<Step>();
    (*kept_)[Step] = k;
    return k;
  }

private:
  LiveSchedule<Decipher> live_;
  KeptKeys *kept_;
};

class KeptSchedule {
public:
  explicit KeptSchedule(const KeptKeys &kept) : kept_(&kept) {}
  template <int Step> RoundKey At() const { return (*kept_)[Step]; }

private:
  const KeptKeys *kept_;
};

// ---- Rounds -----------------------------------------------------------------

inline u32 F(u32 r, RoundKey k) {
  const u32 a = r ^ k.odd;
  const u32 b = Rotr32(r, 4) ^ k.even;
  return kSp[0][a >> 24] ^ kSp[2][(a >> 16) & 0xFF] ^ kSp[4][(a >> 8) & 0xFF] ^ kSp[6][a & 0xFF] ^
         kSp[7][b >> 24] ^ kSp[1][(b >> 16) & 0xFF] ^ kSp[3][(b >> 8) & 0xFF] ^ kSp[5][b & 0xFF];
}

// Sixteen rounds; the result holds R16 and L16, which is also the
// IP-permuted input of a following DES stage, so stages chain without the
// IP^-1 / IP pair between them.
template <typename Schedule, int... Pairs>
inline Halves Rounds(Halves h, const Schedule &ks, std::integer_sequence<int, Pairs...>) {
  u32 l = h.l;
  u32 r = h.r;
  ((l ^= F(r, ks.template At<2 * Pairs>()), r ^= F(l, ks.template At<2 * Pairs + 1>())), ...);
  return {r, l};
}
template <typename Schedule> inline Halves Rounds(Halves h, const Schedule &ks) {
  return Rounds(h, ks, std::make_integer_sequence<int, 8>{});
}

template <bool Decipher>
void DesBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]) {
  const Halves h = Rounds(InitialPermutation(LoadLe(in)), LiveSchedule<Decipher>(key));
  StoreLe(FinalPermutation(h.l, h.r), out);
}

// EDE: the outer stages run under K1 in the call's direction, the middle one
// under K2 in the other.
template <bool Decipher>
void Des3Block(const std::uint8_t key[16], const std::uint8_t in[8], std::uint8_t out[8]) {
  KeptKeys k1;
  Halves h = Rounds(InitialPermutation(LoadLe(in)), KeepingSchedule<Decipher>(key, k1));
  h = Rounds(h, LiveSchedule<!Decipher>(key + 8));
  h = Rounds(h, KeptSchedule(k1));
  StoreLe(FinalPermutation(h.l, h.r), out);
}

} // namespace

void DesBlock(bool decipher, const std::uint8_t key[8], const std::uint8_t in[8],
              std::uint8_t out[8]) {
  if (decipher)
    DesBlock<true>(key, in, out);
  else
    DesBlock<false>(key, in, out);
}

void Des3Block(bool decipher, const std::uint8_t key[16], const std::uint8_t in[8],
               std::uint8_t out[8]) {
  if (decipher)
    Des3Block<true>(key, in, out);
  else
    Des3Block<false>(key, in, out);
}

void Des3CbcBlock(bool decipher, const std::uint8_t key[16], const std::uint8_t in[8],
                  std::uint8_t out[8], const std::uint8_t iv[8]) {
  // Copied first, so that out may alias iv as well as in.
  const u64 chain = LoadLe(iv);
  std::uint8_t block[8];
  if (decipher) {
    Des3Block(true, key, in, block);
    StoreLe(LoadLe(block) ^ chain, out);
  } else {
    StoreLe(LoadLe(in) ^ chain, block);
    Des3Block(false, key, block, out);
  }
}

} // namespace zq83k
