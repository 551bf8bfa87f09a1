// Smoke test of the compression libraries we depend on: each one round-trips a few kilobytes
// through its own encoder and decoder, so a broken dependency build fails CI at once (in the
// native build against Debian's libraries, in the Windows build against the mingw-compiled ones).
#include <gtest/gtest.h>

#include <bzlib.h>
#include <wavpack.h>

#include <LzmaDec.h>
#include <LzmaEnc.h>
#include <Ppmd8.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A few kilobytes of text-like, compressible but not trivial data.
std::vector<unsigned char> SampleData(std::size_t Size = 24 * 1024) {
  // Ten words, chosen by the generator's high bits.
  static const char* const Words[] = {"zip ", "archive ", "extract ", "folder ", "setup ",
                                      "kalvo ", "stream ", "inflate ", "\n", "123 "};
  std::vector<unsigned char> Out;
  std::uint32_t Seed = 12345;
  while (Out.size() < Size) {
    // A linear congruential step. Unsigned arithmetic wraps modulo 2^32, so the sequence is the
    // same on every platform.
    Seed = Seed * 1103515245u + 12345u;
    const char* W = Words[(Seed >> 16) % 10];
    Out.insert(Out.end(), W, W + std::strlen(W));
    // About one word in 256 is followed by an arbitrary byte, so the data is not pure text.
    if ((Seed & 0xff) == 7) Out.push_back(static_cast<unsigned char>(Seed >> 8));
  }
  // The last word may overshoot, so the data is cut to exactly Size bytes.
  Out.resize(Size);
  return Out;
}

// Allocator callbacks over malloc and free. GAlloc is handed to both encoder and decoder.
void* SdkAlloc(ISzAllocPtr, size_t Size) { return std::malloc(Size); }
void SdkFree(ISzAllocPtr, void* Address) { std::free(Address); }
const ISzAlloc GAlloc = {SdkAlloc, SdkFree};

}  // namespace

TEST(DepsSmokeTest, Bzip2RoundTrip) {
  auto In = SampleData();
  // Leaves room beyond the input size in case the data expands.
  std::vector<char> Packed(In.size() + In.size() / 100 + 600);
  unsigned PackedLen = static_cast<unsigned>(Packed.size());
  // Block size 9, verbosity 0, work factor 0 (the default).
  ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(Packed.data(), &PackedLen,
                                            reinterpret_cast<char*>(In.data()),
                                            static_cast<unsigned>(In.size()), 9, 0, 0));
  EXPECT_LT(PackedLen, In.size());
  std::vector<char> Out(In.size());
  unsigned OutLen = static_cast<unsigned>(Out.size());
  // Decompresses with the normal, not the small-memory, algorithm and no verbosity.
  ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffDecompress(Out.data(), &OutLen, Packed.data(), PackedLen, 0, 0));
  ASSERT_EQ(OutLen, In.size());
  EXPECT_EQ(0, std::memcmp(Out.data(), In.data(), In.size()));
}

TEST(DepsSmokeTest, LzmaRoundTrip) {
  auto In = SampleData();
  CLzmaEncProps Props;
  LzmaEncProps_Init(&Props);
  Props.level = 5;
  Props.dictSize = 1 << 16;
  // Leaves room for expansion. PackedLen is in/out: capacity in, bytes written out.
  std::vector<Byte> Packed(In.size() + In.size() / 3 + 128);
  SizeT PackedLen = Packed.size();
  Byte PropBytes[LZMA_PROPS_SIZE];
  SizeT PropSize = LZMA_PROPS_SIZE;
  // The argument 1 writes an end mark, which is why the decoder must later report
  // FINISHED_WITH_MARK.
  ASSERT_EQ(SZ_OK, LzmaEncode(Packed.data(), &PackedLen, In.data(), In.size(), &Props, PropBytes,
                              &PropSize, 1, nullptr, &GAlloc, &GAlloc));
  ASSERT_EQ(PropSize, static_cast<SizeT>(LZMA_PROPS_SIZE));
  EXPECT_LT(PackedLen, In.size());

  std::vector<Byte> Out(In.size());
  SizeT OutLen = Out.size();
  // SrcLen is in/out as well: on return it holds the bytes consumed, which must be all of them.
  SizeT SrcLen = PackedLen;
  ELzmaStatus Status;
  ASSERT_EQ(SZ_OK, LzmaDecode(Out.data(), &OutLen, Packed.data(), &SrcLen, PropBytes,
                              static_cast<unsigned>(PropSize), LZMA_FINISH_END, &Status, &GAlloc));
  EXPECT_EQ(Status, LZMA_STATUS_FINISHED_WITH_MARK);
  EXPECT_EQ(SrcLen, PackedLen);
  ASSERT_EQ(OutLen, In.size());
  EXPECT_EQ(Out, In);
}

namespace {
// Vt comes first, so the IByteOut pointer the library passes back is also a pointer to the
// ByteSink.
struct ByteSink {
  IByteOut Vt;
  std::vector<Byte> Bytes;
};
void SinkWrite(IByteOutPtr P, Byte B) {
  // Vt is the first member of a standard-layout struct.
  const_cast<ByteSink*>(reinterpret_cast<const ByteSink*>(P))->Bytes.push_back(B);
}
struct ByteSource {
  IByteIn Vt;
  const std::vector<Byte>* Bytes;
  std::size_t Pos;
};
// Reading past the end yields 0 rather than failing; the finish check below catches a short
// stream.
Byte SourceRead(IByteInPtr P) {
  auto* S = const_cast<ByteSource*>(reinterpret_cast<const ByteSource*>(P));
  return S->Pos < S->Bytes->size() ? (*S->Bytes)[S->Pos++] : 0;
}
}  // namespace

TEST(DepsSmokeTest, Ppmd8RoundTrip) {
  auto In = SampleData();
  const unsigned Order = 6;
  // 4 MiB of model memory; the decoder must use the same size and order.
  const UInt32 MemSize = 1u << 22;

  ByteSink Sink{{SinkWrite}, {}};
  CPpmd8 Enc;
  Ppmd8_Construct(&Enc);
  ASSERT_TRUE(Ppmd8_Alloc(&Enc, MemSize, &GAlloc));
  Enc.Stream.Out = &Sink.Vt;
  Ppmd8_Init_RangeEnc(&Enc);
  // The decoder below must use the same order and restore method as the encoder.
  Ppmd8_Init(&Enc, Order, PPMD8_RESTORE_METHOD_RESTART);
  for (auto B : In) Ppmd8_EncodeSymbol(&Enc, B);
  // The decoder returns -1 at this marker; any other negative value means a data error.
  Ppmd8_EncodeSymbol(&Enc, -1);  // end marker
  Ppmd8_Flush_RangeEnc(&Enc);
  Ppmd8_Free(&Enc, &GAlloc);
  EXPECT_LT(Sink.Bytes.size(), In.size());

  ByteSource Source{{SourceRead}, &Sink.Bytes, 0};
  CPpmd8 Dec;
  Ppmd8_Construct(&Dec);
  ASSERT_TRUE(Ppmd8_Alloc(&Dec, MemSize, &GAlloc));
  Dec.Stream.In = &Source.Vt;
  ASSERT_TRUE(Ppmd8_Init_RangeDec(&Dec));
  Ppmd8_Init(&Dec, Order, PPMD8_RESTORE_METHOD_RESTART);
  std::vector<Byte> Out;
  for (;;) {
    int Sym = Ppmd8_DecodeSymbol(&Dec);
    if (Sym < 0) {
      EXPECT_EQ(Sym, -1) << "PPMd data error";
      break;
    }
    Out.push_back(static_cast<Byte>(Sym));
    // Stops a runaway decode from growing Out without bound.
    ASSERT_LE(Out.size(), In.size());
  }
  // Confirms that the range decoder ended on a clean state.
  EXPECT_TRUE(Ppmd8_RangeDec_IsFinishedOK(&Dec));
  Ppmd8_Free(&Dec, &GAlloc);
  EXPECT_EQ(Out, In);
}

namespace {
// An in-memory file for the WavPack callbacks. PushedBack holds one ungot byte, or -1 when there
// is none.
struct MemFile {
  std::vector<unsigned char> Bytes;
  std::size_t Pos = 0;
  int PushedBack = -1;
};

// Appends each block and returns 1 to report success.
int WriteBlock(void* Id, void* Data, int32_t Count) {
  auto* F = static_cast<MemFile*>(Id);
  auto* P = static_cast<unsigned char*>(Data);
  F->Bytes.insert(F->Bytes.end(), P, P + Count);
  return 1;
}
// Serves the pushed-back byte first, then continues from Pos.
int32_t ReadBytes(void* Id, void* Data, int32_t Count) {
  auto* F = static_cast<MemFile*>(Id);
  auto* P = static_cast<unsigned char*>(Data);
  int32_t N = 0;
  if (Count > 0 && F->PushedBack >= 0) {
    P[N++] = static_cast<unsigned char>(F->PushedBack);
    F->PushedBack = -1;
  }
  while (N < Count && F->Pos < F->Bytes.size()) P[N++] = F->Bytes[F->Pos++];
  return N;
}
// A pushed-back byte counts as unread, so the position steps back by one while it is held.
uint32_t GetPos(void* Id) {
  auto* F = static_cast<MemFile*>(Id);
  return static_cast<uint32_t>(F->Pos - (F->PushedBack >= 0 ? 1 : 0));
}
// Clamps to the file size and drops any pushed-back byte.
int SetPosAbs(void* Id, uint32_t Pos) {
  auto* F = static_cast<MemFile*>(Id);
  F->PushedBack = -1;
  F->Pos = Pos < F->Bytes.size() ? Pos : F->Bytes.size();
  return 0;
}
// Resolves SEEK_SET, SEEK_CUR or SEEK_END to an absolute position. A negative target fails with
// -1.
int SetPosRel(void* Id, int32_t Delta, int Mode) {
  auto* F = static_cast<MemFile*>(Id);
  long long Base = Mode == SEEK_SET ? 0 : Mode == SEEK_CUR ? static_cast<long long>(GetPos(Id))
                                                           : static_cast<long long>(F->Bytes.size());
  long long Target = Base + Delta;
  if (Target < 0) return -1;
  return SetPosAbs(Id, static_cast<uint32_t>(Target));
}
// Only one byte can be held; a second pushback returns EOF.
int PushBackByte(void* Id, int C) {
  auto* F = static_cast<MemFile*>(Id);
  if (F->PushedBack >= 0) return EOF;
  F->PushedBack = C;
  return C;
}
uint32_t GetLength(void* Id) { return static_cast<uint32_t>(static_cast<MemFile*>(Id)->Bytes.size()); }
int CanSeek(void*) { return 1; }
// Writing is not used on the read path, so this callback writes nothing.
int32_t WriteBytes(void*, void*, int32_t) { return 0; }
}  // namespace

TEST(DepsSmokeTest, WavPackRoundTrip) {
  // One second of 16-bit stereo: a chord plus a little deterministic noise.
  const int Rate = 8000, Channels = 2, Frames = Rate;
  std::vector<int32_t> Samples(static_cast<std::size_t>(Frames) * Channels);
  std::uint32_t Seed = 1;
  for (int I = 0; I < Frames; ++I) {
    for (int C = 0; C < Channels; ++C) {
      Seed = Seed * 1664525u + 1013904223u;
      // Two sines per channel, with a frequency that differs by channel. The added noise
      // (Seed>>24)&0x3f ranges 0..63, minus 32 gives -32..31, so peaks stay near 12031, within 16
      // bits.
      double V = 9000.0 * std::sin(I * (0.05 + 0.02 * C)) + 3000.0 * std::sin(I * 0.31);
      Samples[static_cast<std::size_t>(I) * Channels + C] =
          static_cast<int32_t>(V) + static_cast<int32_t>((Seed >> 24) & 0x3f) - 32;
    }
  }

  MemFile File;
  // The null argument means no correction stream is written.
  WavpackContext* Wpc = WavpackOpenFileOutput(WriteBlock, &File, nullptr);
  ASSERT_NE(Wpc, nullptr);
  WavpackConfig Config;
  // The remaining fields are zeroed, so no optional mode is requested. Exact equality at the end
  // confirms the coding is lossless.
  std::memset(&Config, 0, sizeof Config);
  Config.bytes_per_sample = 2;
  Config.bits_per_sample = 16;
  // Mask 3 is front left plus front right.
  Config.channel_mask = 3;
  Config.num_channels = Channels;
  Config.sample_rate = Rate;
  ASSERT_TRUE(WavpackSetConfiguration64(Wpc, &Config, Frames, nullptr)) << WavpackGetErrorMessage(Wpc);
  ASSERT_TRUE(WavpackPackInit(Wpc)) << WavpackGetErrorMessage(Wpc);
  ASSERT_TRUE(WavpackPackSamples(Wpc, Samples.data(), Frames)) << WavpackGetErrorMessage(Wpc);
  ASSERT_TRUE(WavpackFlushSamples(Wpc)) << WavpackGetErrorMessage(Wpc);
  WavpackCloseFile(Wpc);
  ASSERT_FALSE(File.Bytes.empty());
  // The raw size is two bytes per sample.
  EXPECT_LT(File.Bytes.size(), Samples.size() * 2);  // smaller than the raw 16-bit samples

  // The callbacks must follow the field order of WavpackStreamReader.
  WavpackStreamReader Reader = {ReadBytes, GetPos, SetPosAbs, SetPosRel,
                                PushBackByte, GetLength, CanSeek, WriteBytes};
  char Error[128] = {};
  // No open flags and no normalisation offset; any failure message lands in Error.
  WavpackContext* In = WavpackOpenFileInputEx(&Reader, &File, nullptr, Error, 0, 0);
  ASSERT_NE(In, nullptr) << Error;
  EXPECT_EQ(WavpackGetNumChannels(In), Channels);
  EXPECT_EQ(WavpackGetSampleRate(In), static_cast<uint32_t>(Rate));
  EXPECT_EQ(WavpackGetBitsPerSample(In), 16);
  EXPECT_EQ(WavpackGetNumSamples64(In), Frames);
  std::vector<int32_t> Out(Samples.size());
  // Out holds one int32 per sample, so Frames frames fill all of Samples.size() entries.
  uint32_t Got = WavpackUnpackSamples(In, Out.data(), Frames);
  EXPECT_EQ(Got, static_cast<uint32_t>(Frames));
  EXPECT_EQ(WavpackGetNumErrors(In), 0);
  WavpackCloseFile(In);
  EXPECT_EQ(Out, Samples);
}
