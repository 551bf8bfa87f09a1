// The input layout of the legacy decoder fuzzer, shared with the test that replays its findings:
//   byte 0      method: 1 + (value mod 6), so every byte picks one of shrink, reduce 1-4, implode
//   byte 1      bit 0: 8K implode dictionary (else 4K); bit 1: three implode trees (else two)
//   bytes 2-4   expected uncompressed size, little-endian (up to 16 MiB)
//   the rest    the entry's compressed data
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/exceptions.h"
#include "platform/streams.h"
#include "unzip/bit_bucket.h"
#include "unzip/unzip_helper.h"

namespace zp::fuzz {

inline constexpr size_t LegacyFuzzHeaderSize = 5;

// Decodes one input into the test sink. Damaged data may raise the archive's exceptions; anything
// else leaves this function and counts as a finding.
inline void DecodeLegacyFuzzInput(const uint8_t* Data, size_t Size) {
  if (Size < LegacyFuzzHeaderSize) return;
  TMemoryStream In;
  In.WriteBuffer(Data + LegacyFuzzHeaderSize, static_cast<int32_t>(Size - LegacyFuzzHeaderSize));
  In.SetPosition(0);
  TZpBitBucketStream Sink(0);
  TZpUnzipHelper Helper(In, Sink);
  Helper.SetCompressionMethod(static_cast<uint8_t>(1 + Data[0] % 6));
  Helper.SetDictionarySize((Data[1] & 1) ? ds8K : ds4K);
  Helper.SetShannonFanoTreeCount((Data[1] & 2) ? 3 : 2);
  Helper.SetUnCompressedSize(int64_t{Data[2]} | int64_t{Data[3]} << 8 | int64_t{Data[4]} << 16);
  try {
    Helper.Execute();
  } catch (const EZpException&) {
  }
}

}  // namespace zp::fuzz
