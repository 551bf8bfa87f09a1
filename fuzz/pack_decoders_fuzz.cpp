// Fuzz target of the dependency decoders' wrappers (bzip2, LZMA, PPMd, WavPack): arbitrary bytes as
// an entry's compressed data into a bounded sink. Every outcome must be output or an exception of our
// tree; a crash, a leak, a hang or a foreign exception is a finding. Input layout: byte 0's low two
// bits pick the decoder (0 bzip2, 1 LZMA, 2 PPMd, 3 WavPack); bytes 1-3 give the entry's size,
// little-endian (LZMA, PPMd; for bzip2 the number of bytes read); for LZMA bytes 4-8 are the
// properties; bit 2 of byte 0 announces the LZMA end marker, and for WavPack makes the size a limit.
// The rest is the compressed data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/exceptions.h"
#include "platform/streams.h"
#include "unzip/pack_decoders.h"

namespace {

constexpr int64_t SinkLimit = 4 << 20;

// Read-only view of the fuzzer's bytes.
class TBytesSource : public zp::TStream {
public:
  TBytesSource(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const size_t N = std::min(static_cast<size_t>(Count), FSize - FPos);
    std::memcpy(Buffer, FData + FPos, N);
    FPos += N;
    return static_cast<int32_t>(N);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, zp::TSeekOrigin) override { return -1; }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Discards what it is given and refuses to take more than SinkLimit bytes in all.
class TCappedSink : public zp::TStream {
public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t Count) override {
    FTotal += Count;
    if (FTotal > SinkLimit) throw zp::EWriteError(u"sink limit");
    return Count;
  }
  int64_t Seek(int64_t, zp::TSeekOrigin) override { return FTotal; }

private:
  int64_t FTotal = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  const int Decoder = Data[0] & 3;
  const int64_t EntrySize = int64_t{Data[1]} | (int64_t{Data[2]} << 8) | (int64_t{Data[3]} << 16);
  TCappedSink Sink;
  try {
    switch (Decoder) {
      case 0: {
        TBytesSource In(Data + 4, Size - 4);
        zp::TBZDecompressionStream Bz(In);
        uint8_t Buffer[65536];
        int64_t Left = EntrySize + 1;  // one more: the stream must end there
        while (Left > 0) {
          const int32_t Got = Bz.Read(Buffer, static_cast<int32_t>(std::min<int64_t>(Left, sizeof Buffer)));
          if (Got == 0) break;
          Sink.WriteBuffer(Buffer, Got);
          Left -= Got;
        }
        break;
      }
      case 1: {
        if (Size < 9) return 0;
        TBytesSource In(Data + 9, Size - 9);
        zp::DecodeLzmaStream(std::span<const uint8_t>(Data + 4, 5), In, EntrySize, (Data[0] & 4) != 0, Sink);
        break;
      }
      case 2: {
        TBytesSource In(Data + 4, Size - 4);
        zp::DecodePpmdStream(In, Sink, EntrySize);
        break;
      }
      default: {
        TBytesSource In(Data + 4, Size - 4);
        zp::DecodeWavPackStream(In, Sink, Data[0] & 4 ? EntrySize : -1);
        break;
      }
    }
  } catch (const zp::Exception&) {
    // Refused: what the wrappers must do with bad data.
  }
  return 0;
}
