// The WavPack decoder of ZIP method 97 over libwavpack, read through a sequential stream reader.
#include <wavpack.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/strings.h"
#include "unzip/pack_decoders.h"
#include "unzip/pack_input.h"

namespace zp {

namespace {

// libwavpack's view of the entry: forward reads with one byte of push-back, and nothing else. Every
// seek is refused and the length is unknown, so the library never tries to reach the end of the
// file (for a trailer, tags or the sample count) and reads the blocks in order.
struct TWavPackSource {
  TZpPackInput Input;
  int PushedBack = -1;

  explicit TWavPackSource(TStream& Source) : Input(Source) {}

  static TWavPackSource& Of(void* Id) { return *static_cast<TWavPackSource*>(Id); }

  static int32_t ReadBytes(void* Id, void* Data, int32_t Count) {
    TWavPackSource& S = Of(Id);
    if (Count <= 0) return 0;
    auto* Out = static_cast<uint8_t*>(Data);
    int32_t Done = 0;
    if (S.PushedBack >= 0) {
      Out[Done++] = static_cast<uint8_t>(S.PushedBack);
      S.PushedBack = -1;
    }
    return Done + static_cast<int32_t>(S.Input.Read(Out + Done, static_cast<size_t>(Count - Done)));
  }
  static int64_t GetPos(void* Id) {
    TWavPackSource& S = Of(Id);
    return static_cast<int64_t>(S.Input.Consumed()) - (S.PushedBack >= 0 ? 1 : 0);
  }
  static int PushBackByte(void* Id, int C) {
    TWavPackSource& S = Of(Id);
    if (S.PushedBack >= 0 || C < 0) return -1;  // EOF: one byte of push-back only
    S.PushedBack = C & 0xFF;
    return C;
  }
  static int SetPosAbs(void*, int64_t) { return -1; }
  static int SetPosRel(void*, int64_t, int) { return -1; }
  static int64_t GetLength(void*) { return 0; }
  static int CanSeek(void*) { return 0; }
  static int32_t WriteBytes(void*, void*, int32_t) { return 0; }
  static int TruncateHere(void*) { return -1; }
  static int Close(void*) { return 0; }
};

WavpackStreamReader64 GReader = {TWavPackSource::ReadBytes, TWavPackSource::WriteBytes, TWavPackSource::GetPos,
                                 TWavPackSource::SetPosAbs, TWavPackSource::SetPosRel,  TWavPackSource::PushBackByte,
                                 TWavPackSource::GetLength, TWavPackSource::CanSeek,    TWavPackSource::TruncateHere,
                                 TWavPackSource::Close};

struct TWavPackContext {
  WavpackContext* Wpc;
  explicit TWavPackContext(WavpackContext* aWpc) : Wpc(aWpc) {}
  ~TWavPackContext() { WavpackCloseFile(Wpc); }
  TWavPackContext(const TWavPackContext&) = delete;
  TWavPackContext& operator=(const TWavPackContext&) = delete;
};

// The caller's target, taking no more than the entry's size: a few bytes of WavPack may announce
// any number of silent samples.
class TBoundedTarget {
public:
  TBoundedTarget(TStream& Target, int64_t Limit) : FTarget(&Target), FLeft(Limit) {}
  void Write(const void* Data, size_t Count) {
    if (Count == 0) return;
    if (FLeft >= 0) {
      if (static_cast<uint64_t>(Count) > static_cast<uint64_t>(FLeft))
        RaiseCorruptData(u"WavPack data go on past the entry's size");
      FLeft -= static_cast<int64_t>(Count);
    }
    FTarget->WriteBuffer(Data, static_cast<int32_t>(Count));
  }

private:
  TStream* FTarget;
  int64_t FLeft;  // -1: no limit
};

// Writes and frees the wrapper bytes the library has collected so far (the header after opening,
// the trailer after the last block), less the first Skip bytes.
void WriteWrapper(WavpackContext* Wpc, TBoundedTarget& Out, uint32_t Skip = 0) {
  const uint32_t Bytes = WavpackGetWrapperBytes(Wpc);
  if (Bytes > Skip) Out.Write(WavpackGetWrapperData(Wpc) + Skip, Bytes - Skip);
  WavpackFreeWrapper(Wpc);
}

// The source formats pad their audio data chunk to a multiple of this many bytes. WavPack does not
// store the padding (older writers kept it as zeros at the start of the trailer), so it is made here.
int DataChunkAlignment(unsigned char FileFormat) {
  switch (FileFormat) {
    case WP_FORMAT_WAV:  // RIFF and RF64
    case WP_FORMAT_AIF:
    case WP_FORMAT_DFF:
      return 2;
    case WP_FORMAT_W64:
      return 8;
    default:  // CAF, DSF and anything unknown: no padding
      return 1;
  }
}

// The samples as the source file held them: Width bytes each (1 to 4), right-justified in the
// library's 32-bit words. 8-bit samples are unsigned and wider ones signed unless the qualify mode
// says otherwise; unsigned means the sign bit flipped. Floats are 32-bit patterns stored as they are.
void StoreSamples(const int32_t* Samples, size_t Count, int Width, int QMode, uint8_t* Out) {
  const bool Unsigned = Width == 1 ? !(QMode & QMODE_SIGNED_BYTES) : (QMode & QMODE_UNSIGNED_WORDS) != 0;
  const uint32_t Flip = Unsigned ? uint32_t{1} << (Width * 8 - 1) : 0;
  const bool BigEndian = (QMode & QMODE_BIG_ENDIAN) != 0;
  for (size_t I = 0; I < Count; ++I) {
    const uint32_t V = static_cast<uint32_t>(Samples[I]) ^ Flip;
    for (int B = 0; B < Width; ++B) Out[BigEndian ? Width - 1 - B : B] = static_cast<uint8_t>(V >> (8 * B));
    Out += Width;
  }
}

constexpr size_t SampleBlock = 64 * 1024;  // samples (not frames) unpacked per call, at most

}  // namespace

void DecodeWavPackStream(TStream& InStream, TStream& OutStream, int64_t UncompressedSize) {
  TBoundedTarget Out(OutStream, UncompressedSize < 0 ? -1 : UncompressedSize);
  TWavPackSource Source(InStream);
  char Error[128] = {};
  WavpackContext* Opened =
      WavpackOpenFileInputEx64(&GReader, &Source, nullptr, Error, OPEN_WRAPPER | OPEN_ALT_TYPES, 0);
  if (!Opened) RaiseCorruptData(u"not WavPack data (" + AsciiToString(Error) + u")");
  TWavPackContext Context(Opened);
  WavpackContext* Wpc = Context.Wpc;

  const int QMode = WavpackGetQualifyMode(Wpc);
  if (QMode & QMODE_DSD_AUDIO) RaiseCorruptData(u"WavPack DSD audio is not supported");
  if (QMode & QMODE_REORDERED_CHANS) RaiseCorruptData(u"WavPack channels reordered from the source file");
  const int Channels = WavpackGetNumChannels(Wpc);
  const int Width = WavpackGetBytesPerSample(Wpc);
  if (Channels <= 0 || Width < 1 || Width > 4) RaiseCorruptData(u"WavPack format out of range");
  const int64_t Total = WavpackGetNumSamples64(Wpc);  // frames; -1 when the first block does not say

  // Without a header the file was raw samples: no chunk, so no padding either.
  const bool HasHeader = WavpackGetWrapperBytes(Wpc) > 0;
  WriteWrapper(Wpc, Out);
  const auto Frames = static_cast<uint32_t>(std::max<size_t>(1, SampleBlock / static_cast<size_t>(Channels)));
  std::vector<int32_t> Samples(size_t{Frames} * static_cast<size_t>(Channels));
  std::vector<uint8_t> Bytes(Samples.size() * static_cast<size_t>(Width));
  int64_t Done = 0;
  for (;;) {
    // Asking beyond the last sample makes the library read on to the end of the data, which picks up
    // a trailer stored in a block of its own after the audio.
    const uint32_t Got = WavpackUnpackSamples(Wpc, Samples.data(), Frames);
    if (WavpackGetNumErrors(Wpc) > 0) RaiseCorruptData(u"WavPack block fails its checksum");
    if (Got == 0) break;
    const size_t Count = size_t{Got} * static_cast<size_t>(Channels);
    StoreSamples(Samples.data(), Count, Width, QMode, Bytes.data());
    Out.Write(Bytes.data(), Count * static_cast<size_t>(Width));
    Done += Got;
    if (Total >= 0 && Done > Total) RaiseCorruptData(u"WavPack data hold more samples than announced");
  }
  if (Total >= 0 && Done != Total) RaiseCorruptData(u"WavPack data end before the last sample");

  const int Alignment = HasHeader ? DataChunkAlignment(WavpackGetFileFormat(Wpc)) : 1;
  const int64_t DataBytes = Done * Channels * Width;
  const auto Padding = static_cast<uint32_t>((Alignment - DataBytes % Alignment) % Alignment);
  const uint8_t Zeros[8] = {};
  Out.Write(Zeros, Padding);
  uint32_t StoredPadding = 0;
  const unsigned char* Trailer = WavpackGetWrapperData(Wpc);
  while (StoredPadding < Padding && StoredPadding < WavpackGetWrapperBytes(Wpc) && Trailer[StoredPadding] == 0)
    ++StoredPadding;
  WriteWrapper(Wpc, Out, StoredPadding);
}

}  // namespace zp
