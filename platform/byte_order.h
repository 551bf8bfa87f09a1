// Little-endian loads out of byte buffers the caller has already bounded: the one place where the
// archive formats, the bit readers and the signature probes turn bytes into numbers.
#pragma once

#include <cstdint>
#include <cstring>

namespace zp {

namespace byte_order_detail {
template <typename T>
inline T LoadRaw(const uint8_t* P) {
  T V;
  std::memcpy(&V, P, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof(T) == 2) V = __builtin_bswap16(V);
  if constexpr (sizeof(T) == 4) V = __builtin_bswap32(V);
  if constexpr (sizeof(T) == 8) V = __builtin_bswap64(V);
#endif
  return V;
}
}  // namespace byte_order_detail

// The two, four or eight bytes at P, first byte lowest.
inline uint16_t LoadLE16(const uint8_t* P) { return byte_order_detail::LoadRaw<uint16_t>(P); }
inline uint32_t LoadLE32(const uint8_t* P) { return byte_order_detail::LoadRaw<uint32_t>(P); }
inline uint64_t LoadLE64(const uint8_t* P) { return byte_order_detail::LoadRaw<uint64_t>(P); }

}  // namespace zp
