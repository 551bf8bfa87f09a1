// CRC-32 throughput of UpdateCrc32 against zlib's crc32() over the same 64 MiB buffer.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "archive/crc32.h"

namespace {

constexpr size_t BufferSize = size_t{64} << 20;
constexpr int Runs = 7;

// Best of several runs, in MB/s (10^6 bytes); Sink keeps the results alive.
template <typename F>
double BestThroughput(F&& Crc, uint32_t& Sink) {
  double Best = 0.0;
  for (int Run = 0; Run < Runs; ++Run) {
    const auto Start = std::chrono::steady_clock::now();
    Sink ^= Crc();
    const std::chrono::duration<double> Elapsed = std::chrono::steady_clock::now() - Start;
    Best = std::max(Best, static_cast<double>(BufferSize) / 1e6 / Elapsed.count());
  }
  return Best;
}

}  // namespace

int main() {
  std::vector<uint8_t> Buffer(BufferSize);
  std::mt19937_64 Random(20260101);
  for (auto& Value : Buffer) Value = static_cast<uint8_t>(Random());

  uint32_t Ours = 0xFFFFFFFFu;
  zp::UpdateCrc32(Ours, std::span<const uint8_t>(Buffer));
  // zlib's register is kept inverted; both must name the same CRC or the comparison is void.
  const auto Zlib = static_cast<uint32_t>(crc32(0, Buffer.data(), static_cast<uInt>(Buffer.size())));
  if (~Ours != Zlib) {
    std::fprintf(stderr, "crc32 mismatch: ours %08x, zlib %08x\n", ~Ours, Zlib);
    return 1;
  }

  uint32_t Sink = 0;
  const double OursRate = BestThroughput(
      [&] {
        uint32_t CRC = 0xFFFFFFFFu;
        zp::UpdateCrc32(CRC, std::span<const uint8_t>(Buffer));
        return ~CRC;
      },
      Sink);
  const double ZlibRate = BestThroughput(
      [&] { return static_cast<uint32_t>(crc32(0, Buffer.data(), static_cast<uInt>(Buffer.size()))); }, Sink);

  std::printf("crc32 ours=%.0f zlib=%.0f ratio=%.2f\n", OursRate, ZlibRate, OursRate / ZlibRate);
  return Sink == 0x5A5A5A5Au ? 2 : 0;  // never true in practice; stops the calls being dropped
}
