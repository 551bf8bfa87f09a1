// CRC-32 by carry-less multiplication (x86-64 PCLMULQDQ): four 128-bit lanes folded 64 bytes at a
// time, folded into one lane, then reduced to 32 bits with Barrett's method; with AVX-512's
// VPCLMULQDQ, four 512-bit registers fold 256 bytes at a time first.
#include "archive/crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zp {

#if defined(__x86_64__)

namespace {

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* P) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
}

// Lane times x^distance (the two halves of K), added to the next 128 bits of input.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i Lane, __m128i K, __m128i Next) {
  const __m128i Lo = _mm_clmulepi64_si128(Lane, K, 0x00);
  const __m128i Hi = _mm_clmulepi64_si128(Lane, K, 0x11);
  return _mm_xor_si128(_mm_xor_si128(Lo, Hi), Next);
}

}  // namespace

namespace {

// The four lanes X1..X4 hold the folded state of everything before Data; runs the remaining
// Count bytes through them and reduces the state to the register.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t FinishLanes(__m128i X1, __m128i X2, __m128i X3, __m128i X4,
                                                                     const uint8_t* Data, size_t Count) {
  const __m128i K1K2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i K3K4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i K5K0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i Poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i Low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  while (Count >= 64) {
    X1 = Fold(X1, K1K2, Load(Data));
    X2 = Fold(X2, K1K2, Load(Data + 16));
    X3 = Fold(X3, K1K2, Load(Data + 32));
    X4 = Fold(X4, K1K2, Load(Data + 48));
    Data += 64;
    Count -= 64;
  }

  X1 = Fold(X1, K3K4, X2);
  X1 = Fold(X1, K3K4, X3);
  X1 = Fold(X1, K3K4, X4);

  while (Count >= 16) {
    X1 = Fold(X1, K3K4, Load(Data));
    Data += 16;
    Count -= 16;
  }

  // 128 bits to 64: the low half times K4 joins the high half ...
  __m128i X2r = _mm_clmulepi64_si128(X1, K3K4, 0x10);
  X1 = _mm_xor_si128(_mm_srli_si128(X1, 8), X2r);
  // ... then the low 32 bits times K5 join the remaining 64.
  X2r = _mm_srli_si128(X1, 4);
  X1 = _mm_clmulepi64_si128(_mm_and_si128(X1, Low32), K5K0, 0x00);
  X1 = _mm_xor_si128(X1, X2r);

  // Barrett reduction: quotient estimate by Mu, then subtract quotient * P.
  __m128i Q = _mm_clmulepi64_si128(_mm_and_si128(X1, Low32), Poly, 0x10);
  Q = _mm_clmulepi64_si128(_mm_and_si128(Q, Low32), Poly, 0x00);
  X1 = _mm_xor_si128(X1, Q);
  const auto CRC = static_cast<uint32_t>(_mm_extract_epi32(X1, 1));

  return Crc32Slicing8(CRC, Data, Count);
}

// Four 512-bit registers, each four lanes, across 256 bytes.
__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) inline __m512i Fold512(__m512i Lanes, __m512i K,
                                                                                            __m512i Next) {
  const __m512i Lo = _mm512_clmulepi64_epi128(Lanes, K, 0x00);
  const __m512i Hi = _mm512_clmulepi64_epi128(Lanes, K, 0x11);
  return _mm512_ternarylogic_epi64(Lo, Hi, Next, 0x96);  // Lo ^ Hi ^ Next
}

}  // namespace

// Folding constants for the reflected polynomial: each is x^k mod P, bit-reflected and shifted
// left by one, for the distances the folds below span.
//   K1, K2: x^(4*128+32), x^(4*128-32)   fold across four lanes (512 bits)
//   K3, K4: x^(128+32),   x^(128-32)     fold one lane into the next (128 bits)
//   K5:     x^64                          fold 128 bits down to 64
//   Mu, P:  floor(x^64 / P) and P itself, reflected, for the Barrett reduction.
//   x^(2048+32), x^(2048-32)             fold across four 512-bit registers (2048 bits)
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t CRC, const uint8_t* Data, size_t Count) {
  // Below four lanes' worth the set-up costs more than it saves.
  if (Count < 64) return Crc32Slicing8(CRC, Data, Count);
  const __m128i X1 = _mm_xor_si128(Load(Data), _mm_cvtsi32_si128(static_cast<int>(CRC)));
  return FinishLanes(X1, Load(Data + 16), Load(Data + 32), Load(Data + 48), Data + 64, Count - 64);
}

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) uint32_t Crc32Vpclmul(uint32_t CRC, const uint8_t* Data,
                                                                                          size_t Count) {
  if (Count < 512) return Crc32Clmul(CRC, Data, Count);
  const __m512i K2048 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
                                          0x011542778a, 0x01322d1430, 0x011542778a);
  const __m512i K512 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                        0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
  __m512i Z0 = _mm512_xor_si512(_mm512_loadu_si512(Data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(CRC))));
  __m512i Z1 = _mm512_loadu_si512(Data + 64);
  __m512i Z2 = _mm512_loadu_si512(Data + 128);
  __m512i Z3 = _mm512_loadu_si512(Data + 192);
  Data += 256;
  Count -= 256;
  while (Count >= 256) {
    Z0 = Fold512(Z0, K2048, _mm512_loadu_si512(Data));
    Z1 = Fold512(Z1, K2048, _mm512_loadu_si512(Data + 64));
    Z2 = Fold512(Z2, K2048, _mm512_loadu_si512(Data + 128));
    Z3 = Fold512(Z3, K2048, _mm512_loadu_si512(Data + 192));
    Data += 256;
    Count -= 256;
  }
  // One register 512 bits on is one fold of the four 128-bit lanes: what is left is the state of
  // the four lanes after 64-byte steps.
  Z0 = Fold512(Z0, K512, Z1);
  Z0 = Fold512(Z0, K512, Z2);
  Z0 = Fold512(Z0, K512, Z3);
  __m128i Lanes[4];
  _mm512_storeu_si512(Lanes, Z0);
  return FinishLanes(Lanes[0], Lanes[1], Lanes[2], Lanes[3], Data, Count);
}

bool Crc32VpclmulSupported() {
  __builtin_cpu_init();
  return Crc32ClmulSupported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vpclmulqdq");
}

bool Crc32ClmulSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#else

uint32_t Crc32Clmul(uint32_t CRC, const uint8_t* Data, size_t Count) { return Crc32Slicing8(CRC, Data, Count); }
bool Crc32ClmulSupported() { return false; }
uint32_t Crc32Vpclmul(uint32_t CRC, const uint8_t* Data, size_t Count) { return Crc32Slicing8(CRC, Data, Count); }
bool Crc32VpclmulSupported() { return false; }

#endif

}  // namespace zp
