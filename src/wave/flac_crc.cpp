#include "wave/flac_crc.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANDRUSK_FLAC_WIDE 1
#endif

namespace {

// ---- Checksum tables, made at compile time ----

constexpr std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1;
    table[i] = static_cast<uint8_t>(crc);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kCrc8 = MakeCrc8Table();

constexpr uint16_t kCrc16Poly = 0x8005;  // x^16 + x^15 + x^2 + 1, the x^16 left out

// kCrc16[k][b]: the CRC-16 of byte b followed by k zero bytes, so that
// sixteen bytes fold into the state with sixteen lookups.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 16>;
constexpr Crc16Tables MakeCrc16Tables() {
  Crc16Tables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) != 0 ? (crc << 1) ^ kCrc16Poly : crc << 1;
    tables[0][i] = static_cast<uint16_t>(crc);
  }
  for (size_t k = 1; k < 16; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const uint16_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
    }
  }
  return tables;
}
constexpr Crc16Tables kCrc16 = MakeCrc16Tables();

// a * b modulo the CRC-16 polynomial, over GF(2).
constexpr uint16_t MulMod(uint16_t a, uint16_t b) {
  uint16_t r = 0;
  for (int i = 15; i >= 0; --i) {
    r = static_cast<uint16_t>((r & 0x8000) != 0 ? (r << 1) ^ kCrc16Poly : r << 1);
    if (((b >> i) & 1) != 0) r ^= a;
  }
  return r;
}

// kZeroPowers[k] = x^(8 * 2^k) mod the polynomial: 2^k zero bytes.
constexpr std::array<uint16_t, 64> MakeZeroPowers() {
  std::array<uint16_t, 64> powers{};
  powers[0] = 0x0100;  // x^8
  for (size_t k = 1; k < powers.size(); ++k) powers[k] = MulMod(powers[k - 1], powers[k - 1]);
  return powers;
}
constexpr std::array<uint16_t, 64> kZeroPowers = MakeZeroPowers();

// The CRC-16 of bytes by the table, sixteen at a step.
uint16_t TableCrc16(const unsigned char* data, size_t n, uint16_t crc) {
  while (n >= 16) {
    const unsigned b0 = data[0] ^ (crc >> 8);
    const unsigned b1 = data[1] ^ (crc & 0xFF);
    crc = static_cast<uint16_t>(
        kCrc16[15][b0] ^ kCrc16[14][b1] ^ kCrc16[13][data[2]] ^ kCrc16[12][data[3]] ^
        kCrc16[11][data[4]] ^ kCrc16[10][data[5]] ^ kCrc16[9][data[6]] ^ kCrc16[8][data[7]] ^
        kCrc16[7][data[8]] ^ kCrc16[6][data[9]] ^ kCrc16[5][data[10]] ^ kCrc16[4][data[11]] ^
        kCrc16[3][data[12]] ^ kCrc16[2][data[13]] ^ kCrc16[1][data[14]] ^ kCrc16[0][data[15]]);
    data += 16;
    n -= 16;
  }
  for (size_t i = 0; i < n; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[0][(crc >> 8) ^ data[i]]);
  return crc;
}

#ifdef VANDRUSK_FLAC_WIDE
// The fold: 16 bytes, reversed so that the first is the most significant,
// are a 128-bit polynomial H x^64 + L. Moved on by D bytes it is
// H x^(8D+64) + L x^(8D), congruent modulo the CRC's polynomial to
// H (x^(8D+64) mod P) + L (x^(8D) mod P): two carry-less products of 64 by
// 16 bits, which fit in the 128 bits. The bytes D further on are XORed in,
// and so on; the CRC of the last 16 bytes so made is the CRC of them all.
// The state `crc` goes into the first two bytes, as the table's does.
constexpr uint16_t XPower(size_t bytes) {
  uint16_t power = 1;
  for (size_t k = 0; bytes != 0; ++k, bytes >>= 1)
    if ((bytes & 1) != 0) power = MulMod(power, kZeroPowers[k]);
  return power;
}
// The two constants of a move by `bytes`: x^(8 bytes + 64), x^(8 bytes).
struct FoldBy {
  long long high;
  long long low;
};
constexpr FoldBy Fold(size_t bytes) { return {XPower(bytes + 8), XPower(bytes)}; }
constexpr FoldBy kFold16 = Fold(16);
constexpr FoldBy kFold64 = Fold(64);
constexpr FoldBy kFold256 = Fold(256);

__attribute__((target("pclmul,ssse3"))) __m128i Reverse16() {
  return _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

__attribute__((target("pclmul,ssse3"))) __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

__attribute__((target("pclmul,ssse3"))) __m128i Load128(const unsigned char* at) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), Reverse16());
}

// The CRC-16 of the folded remainder `x`.
__attribute__((target("pclmul,ssse3"))) uint16_t CrcOfFolded(__m128i x) {
  alignas(16) unsigned char bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(x, Reverse16()));
  return TableCrc16(bytes, sizeof bytes, 0);
}

// The CRC-16 of `n` bytes (n >= 64, a multiple of 16), four remainders 64
// bytes apart folded side by side, then joined.
__attribute__((target("pclmul,ssse3"))) uint16_t FoldedCrc16(const unsigned char* data, size_t n,
                                                             uint16_t crc) {
  const __m128i k16 = _mm_set_epi64x(kFold16.high, kFold16.low);
  const __m128i k64 = _mm_set_epi64x(kFold64.high, kFold64.low);
  __m128i x0 = _mm_xor_si128(Load128(data), _mm_slli_si128(_mm_cvtsi32_si128(crc), 14));
  __m128i x1 = Load128(data + 16);
  __m128i x2 = Load128(data + 32);
  __m128i x3 = Load128(data + 48);
  size_t at = 64;
  for (; at + 64 <= n; at += 64) {
    x0 = Fold128(x0, k64, Load128(data + at));
    x1 = Fold128(x1, k64, Load128(data + at + 16));
    x2 = Fold128(x2, k64, Load128(data + at + 32));
    x3 = Fold128(x3, k64, Load128(data + at + 48));
  }
  __m128i x = Fold128(Fold128(Fold128(x0, k16, x1), k16, x2), k16, x3);
  for (; at < n; at += 16) x = Fold128(x, k16, Load128(data + at));
  return CrcOfFolded(x);
}

#define VANDRUSK_AVX512 "avx512f,avx512bw,vpclmulqdq,pclmul,ssse3"

// GCC 12's broadcast and lane extraction leave the lanes they do not set
// "undefined", which its own warnings then flag; the masked forms zero them.
__attribute__((target(VANDRUSK_AVX512))) __m512i Broadcast(__m128i lane) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, lane);
}

template <int kLane>
__attribute__((target(VANDRUSK_AVX512))) __m128i LaneOf(__m512i x) {
  return _mm512_maskz_extracti32x4_epi32(0xF, x, kLane);
}

__attribute__((target(VANDRUSK_AVX512))) __m512i Load512(const unsigned char* at) {
  const __m512i reverse = Broadcast(Reverse16());
  return _mm512_shuffle_epi8(_mm512_loadu_si512(at), reverse);
}

__attribute__((target(VANDRUSK_AVX512))) __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x11),
                                   _mm512_clmulepi64_epi128(x, k, 0x00), next, 0x96);
}

// The same with four lanes of 16 bytes to an instruction: four remainders
// 256 bytes apart, each of four lanes, then joined (n >= 256, a multiple
// of 16).
__attribute__((target(VANDRUSK_AVX512))) uint16_t FoldedCrc16Wide(const unsigned char* data,
                                                                  size_t n, uint16_t crc) {
  const __m512i k64 = Broadcast(_mm_set_epi64x(kFold64.high, kFold64.low));
  const __m512i k256 = Broadcast(_mm_set_epi64x(kFold256.high, kFold256.low));
  const __m512i first = _mm512_zextsi128_si512(_mm_slli_si128(_mm_cvtsi32_si128(crc), 14));
  __m512i x0 = _mm512_xor_si512(Load512(data), first);
  __m512i x1 = Load512(data + 64);
  __m512i x2 = Load512(data + 128);
  __m512i x3 = Load512(data + 192);
  size_t at = 256;
  for (; at + 256 <= n; at += 256) {
    x0 = Fold512(x0, k256, Load512(data + at));
    x1 = Fold512(x1, k256, Load512(data + at + 64));
    x2 = Fold512(x2, k256, Load512(data + at + 128));
    x3 = Fold512(x3, k256, Load512(data + at + 192));
  }
  __m512i x = Fold512(Fold512(Fold512(x0, k64, x1), k64, x2), k64, x3);
  for (; at + 64 <= n; at += 64) x = Fold512(x, k64, Load512(data + at));
  const __m128i k16 = _mm_set_epi64x(kFold16.high, kFold16.low);
  __m128i y = LaneOf<0>(x);
  y = Fold128(y, k16, LaneOf<1>(x));
  y = Fold128(y, k16, LaneOf<2>(x));
  y = Fold128(y, k16, LaneOf<3>(x));
  for (; at < n; at += 16) y = Fold128(y, k16, Load128(data + at));
  return CrcOfFolded(y);
}

// FindFlacSync, 16 offsets a step. Both bytes are compared at every step:
// an 0xFF comes once in 256 bytes of coded samples, too often and too
// irregularly for a branch on it alone to pay.
__attribute__((target("sse2"))) size_t FindSync16(const unsigned char* data, size_t n) {
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i f8 = _mm_set1_epi8(static_cast<char>(0xF8));
  size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i sync =
        _mm_and_si128(_mm_cmpeq_epi8(first, ff), _mm_cmpeq_epi8(_mm_and_si128(second, fe), f8));
    const int mask = _mm_movemask_epi8(sync);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i + 1 < n; ++i)
    if (data[i] == 0xFF && (data[i + 1] & 0xFE) == 0xF8) return i;
  return n;
}

// FindFlacSync, 64 offsets a step.
__attribute__((target("avx512f,avx512bw"))) size_t FindSync64(const unsigned char* data, size_t n) {
  const __m512i ff = _mm512_set1_epi8(static_cast<char>(0xFF));
  const __m512i fe = _mm512_set1_epi8(static_cast<char>(0xFE));
  const __m512i f8 = _mm512_set1_epi8(static_cast<char>(0xF8));
  size_t i = 0;
  for (; i + 65 <= n; i += 64) {
    const __mmask64 high = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(data + i), ff);
    const __m512i second = _mm512_and_si512(_mm512_loadu_si512(data + i + 1), fe);
    const __mmask64 sync = _mm512_mask_cmpeq_epi8_mask(high, second, f8);
    if (sync != 0) return i + static_cast<size_t>(__builtin_ctzll(sync));
  }
  return i + FindSync16(data + i, n - i);
}

bool Runs(FlacWideForm form) {
  __builtin_cpu_init();
  const bool sse = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  switch (form) {
    case FlacWideForm::kPortable: return true;
    case FlacWideForm::kSse: return sse;
    case FlacWideForm::kAvx512:
      return sse && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
  }
  return false;
}
#else
bool Runs(FlacWideForm form) { return form == FlacWideForm::kPortable; }
#endif

// The widest form the processor runs, asked once.
FlacWideForm WidestForm() {
  for (const FlacWideForm form : {FlacWideForm::kAvx512, FlacWideForm::kSse})
    if (Runs(form)) return form;
  return FlacWideForm::kPortable;
}
const FlacWideForm kWidest = WidestForm();

}  // namespace

bool FlacWideFormRuns(FlacWideForm form) { return Runs(form); }

uint8_t FlacCrc8(const unsigned char* data, size_t n, uint8_t crc) {
  for (size_t i = 0; i < n; ++i) crc = kCrc8[crc ^ data[i]];
  return crc;
}

uint16_t FlacCrc16As(FlacWideForm form, const unsigned char* data, size_t n, uint16_t crc) {
#ifdef VANDRUSK_FLAC_WIDE
  const size_t folded = n & ~size_t{15};
  if (form == FlacWideForm::kAvx512 && folded >= 256) {
    crc = FoldedCrc16Wide(data, folded, crc);
  } else if (form != FlacWideForm::kPortable && folded >= 64) {
    crc = FoldedCrc16(data, folded, crc);
  } else {
    return TableCrc16(data, n, crc);
  }
  return TableCrc16(data + folded, n - folded, crc);
#else
  (void)form;
  return TableCrc16(data, n, crc);
#endif
}

uint16_t FlacCrc16(const unsigned char* data, size_t n, uint16_t crc) {
  return FlacCrc16As(kWidest, data, n, crc);
}

uint16_t FlacCrc16Zeros(uint16_t crc, uint64_t count) {
  for (size_t k = 0; count != 0; ++k, count >>= 1)
    if ((count & 1) != 0) crc = MulMod(crc, kZeroPowers[k]);
  return crc;
}

size_t FindFlacSyncAs(FlacWideForm form, const unsigned char* data, size_t n) {
#ifdef VANDRUSK_FLAC_WIDE
  if (form == FlacWideForm::kAvx512) return FindSync64(data, n);
  if (form == FlacWideForm::kSse) return FindSync16(data, n);
#else
  (void)form;
#endif
  for (size_t i = 0; i + 1 < n; ++i) {
    const void* found = std::memchr(data + i, 0xFF, n - 1 - i);
    if (found == nullptr) break;
    i = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
    if ((data[i + 1] & 0xFE) == 0xF8) return i;
  }
  return n;
}

size_t FindFlacSync(const unsigned char* data, size_t n) {
  return FindFlacSyncAs(kWidest, data, n);
}
