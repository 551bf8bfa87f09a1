// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320): the shared table, the update step and
// the fast routines behind it. The register is neither preset nor inverted here: callers start from
// 0xFFFFFFFF and invert at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zp {

// Entry n is the register after eight reflected shifts of n.
inline constexpr std::array<uint32_t, 256> ZpCrc32Table = [] {
  std::array<uint32_t, 256> Table{};
  for (uint32_t N = 0; N < 256; ++N) {
    uint32_t C = N;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? (C >> 1) ^ 0xEDB88320u : C >> 1;
    Table[N] = C;
  }
  return Table;
}();
static_assert(ZpCrc32Table[1] == 0x77073096u && ZpCrc32Table[255] == 0x2D02EF8Du);

// One step of the register for one byte.
constexpr uint32_t UpdateCrc32Byte(uint8_t Byte, uint32_t CRC) {
  return ZpCrc32Table[(CRC ^ Byte) & 0xFF] ^ (CRC >> 8);
}

// Runs the register over Count bytes of Buffer; a Count of zero or less leaves CRC unchanged.
void UpdateCrc32(uint32_t& CRC, const void* Buffer, int32_t Count);
// The same for buffers of any size.
void UpdateCrc32(uint32_t& CRC, std::span<const uint8_t> Buffer);

// Complete CRC-32 of a byte string (preset, update, invert); the empty string gives 0.
uint32_t Crc32OfBytes(std::string_view S);

// The individual routines, each answering the register after Count bytes. UpdateCrc32 picks the
// fastest one the processor runs, once; they exist separately so that tests hold each against the
// bytewise one.
uint32_t Crc32Bytewise(uint32_t CRC, const uint8_t* Data, size_t Count);
uint32_t Crc32Slicing8(uint32_t CRC, const uint8_t* Data, size_t Count);
// Carry-less multiply folding (x86-64 PCLMULQDQ); only to be called when Crc32ClmulSupported().
uint32_t Crc32Clmul(uint32_t CRC, const uint8_t* Data, size_t Count);
bool Crc32ClmulSupported();
// The same on 512-bit registers (AVX-512 VPCLMULQDQ); only when Crc32VpclmulSupported().
uint32_t Crc32Vpclmul(uint32_t CRC, const uint8_t* Data, size_t Count);
bool Crc32VpclmulSupported();
// Name of the routine UpdateCrc32 uses ("vpclmul", "clmul" or "slicing8"), for benchmarks and logs.
const char* Crc32RoutineName();

}  // namespace zp
