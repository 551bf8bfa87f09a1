// The portable CRC-32 routines and the one-time choice of the fastest routine.
#include "archive/crc32.h"

#include <bit>
#include <cstring>

namespace zp {

namespace {

// Slicing-by-8: table k advances a byte through k further zero bytes, so eight table lookups
// replace eight dependent steps.
constexpr std::array<std::array<uint32_t, 256>, 8> Slicing8Tables = [] {
  std::array<std::array<uint32_t, 256>, 8> T{};
  T[0] = ZpCrc32Table;
  for (size_t K = 1; K < 8; ++K)
    for (size_t N = 0; N < 256; ++N) T[K][N] = (T[K - 1][N] >> 8) ^ ZpCrc32Table[T[K - 1][N] & 0xFF];
  return T;
}();

using TCrc32Routine = uint32_t (*)(uint32_t, const uint8_t*, size_t);

struct TCrc32Choice {
  TCrc32Routine Routine;
  const char* Name;
};

TCrc32Choice ChooseCrc32Routine() {
  if (Crc32VpclmulSupported()) return {Crc32Vpclmul, "vpclmul"};
  if (Crc32ClmulSupported()) return {Crc32Clmul, "clmul"};
  return {Crc32Slicing8, "slicing8"};
}

// Chosen on first use rather than at static initialisation, so other static initialisers may
// already compute CRCs.
const TCrc32Choice& Crc32Choice() {
  static const TCrc32Choice Choice = ChooseCrc32Routine();
  return Choice;
}

}  // namespace

uint32_t Crc32Bytewise(uint32_t CRC, const uint8_t* Data, size_t Count) {
  for (size_t I = 0; I < Count; ++I) CRC = UpdateCrc32Byte(Data[I], CRC);
  return CRC;
}

uint32_t Crc32Slicing8(uint32_t CRC, const uint8_t* Data, size_t Count) {
  if constexpr (std::endian::native != std::endian::little) {
    return Crc32Bytewise(CRC, Data, Count);
  } else {
    const auto& T = Slicing8Tables;
    while (Count >= 8) {
      uint32_t One;
      uint32_t Two;
      std::memcpy(&One, Data, 4);
      std::memcpy(&Two, Data + 4, 4);
      One ^= CRC;
      CRC = T[7][One & 0xFF] ^ T[6][(One >> 8) & 0xFF] ^ T[5][(One >> 16) & 0xFF] ^ T[4][One >> 24] ^
            T[3][Two & 0xFF] ^ T[2][(Two >> 8) & 0xFF] ^ T[1][(Two >> 16) & 0xFF] ^ T[0][Two >> 24];
      Data += 8;
      Count -= 8;
    }
    return Crc32Bytewise(CRC, Data, Count);
  }
}

void UpdateCrc32(uint32_t& CRC, const void* Buffer, int32_t Count) {
  if (Count <= 0) return;
  CRC = Crc32Choice().Routine(CRC, static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Count));
}

void UpdateCrc32(uint32_t& CRC, std::span<const uint8_t> Buffer) {
  if (Buffer.empty()) return;
  CRC = Crc32Choice().Routine(CRC, Buffer.data(), Buffer.size());
}

uint32_t Crc32OfBytes(std::string_view S) {
  uint32_t CRC = 0xFFFFFFFFu;
  UpdateCrc32(CRC, std::span(reinterpret_cast<const uint8_t*>(S.data()), S.size()));
  return ~CRC;
}

const char* Crc32RoutineName() { return Crc32Choice().Name; }

}  // namespace zp
