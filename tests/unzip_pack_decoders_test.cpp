// The dependency decoders' wrappers (bzip2, LZMA, PPMd, WavPack): round trips through each library's
// own encoder and the wavpack tool, every such entry of the shared method fixtures against the
// SHA-256 that peers computed, and a table of damaged inputs that must each raise our exception.
// Every input comes through a stream that refuses seeks and answers reads in pieces, as the
// decrypting stream and the entry window may.
#include <gtest/gtest.h>

#include <LzmaEnc.h>
#include <Ppmd8.h>
#include <bzlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "archive/zip_records.h"
#include "platform/exceptions.h"
#include "tests/json_lite.h"
#include "tests/test_support.h"
#include "unzip/decrypt_stream.h"
#include "unzip/pack_decoders.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- Test streams ------------------------------------------------------------------------------

// Source over bytes that answers each read with at most Step bytes and fails the test on any seek:
// the decoders must read forwards only. It counts the reads, so a decoder that pulls bytes one
// call at a time shows.
class TSequentialSource : public TStream {
public:
  explicit TSequentialSource(const Bytes& Data, int32_t Step = 4093) : FData(Data), FStep(Step) {}

  int32_t Read(void* Buffer, int32_t Count) override {
    ++FReads;
    const auto Left = static_cast<int64_t>(FData.size()) - FPos;
    const auto N = static_cast<int32_t>(std::min<int64_t>({Count, FStep, Left}));
    if (N <= 0) return 0;
    std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(N));
    FPos += N;
    return N;
  }
  int32_t Write(const void*, int32_t) override {
    ADD_FAILURE() << "a decoder wrote to its source";
    return 0;
  }
  int64_t Seek(int64_t, TSeekOrigin) override {
    ADD_FAILURE() << "a decoder seeked its source";
    return -1;
  }

  int64_t Reads() const { return FReads; }
  int64_t Position() const { return FPos; }
  // Most reads a decoder needs when it asks for whole blocks: one per Step bytes, a few at the ends.
  int64_t BlockReadBound() const { return static_cast<int64_t>(FData.size()) / FStep + 4; }

private:
  const Bytes& FData;
  int32_t FStep;
  int64_t FPos = 0;
  int64_t FReads = 0;
};

// Target that takes only half of every write: the decoders must not settle for it.
class THalfTarget : public TStream {
public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t Count) override { return Count / 2; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

Bytes OutputOf(TMemoryStream& M) { return M.Data(); }

// --- Inputs ----------------------------------------------------------------------------------

// Text-like data with some binary bytes; Repeats copies earlier stretches from far back, so LZMA
// matches reach across a growing dictionary window.
Bytes SampleData(size_t Size, uint32_t Seed = 12345, bool Repeats = false) {
  static const char* const Words[] = {"zip ",    "archive ", "extract ", "folder ", "setup ",
                                      "kalvo ",  "stream ",  "inflate ", "\n",      "123 "};
  Bytes Out;
  Out.reserve(Size);
  while (Out.size() < Size) {
    Seed = Seed * 1103515245u + 12345u;
    if (Repeats && Out.size() > 200000 && (Seed >> 8) % 64 == 0) {
      const size_t From = (Seed >> 4) % (Out.size() - 150000);
      const size_t Len = std::min<size_t>(4000 + (Seed >> 20) % 4000, Size - Out.size());
      for (size_t I = 0; I < Len; ++I) Out.push_back(Out[From + I]);
      continue;
    }
    const char* W = Words[(Seed >> 16) % 10];
    Out.insert(Out.end(), W, W + std::strlen(W));
    if ((Seed & 0xff) == 7) Out.push_back(static_cast<uint8_t>(Seed >> 8));
  }
  Out.resize(Size);
  return Out;
}

void* SdkAlloc(ISzAllocPtr, size_t Size) { return std::malloc(Size); }
void SdkFree(ISzAllocPtr, void* Address) { std::free(Address); }
const ISzAlloc GAlloc = {SdkAlloc, SdkFree};

Bytes Bzip2Compress(const Bytes& In, int BlockSize100k = 9) {
  Bytes Out(In.size() + In.size() / 100 + 600);
  unsigned Len = static_cast<unsigned>(Out.size());
  char None = 0;  // libbz2 refuses a null source, also for 0 bytes
  const int R = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(Out.data()), &Len,
                                         In.empty() ? &None : const_cast<char*>(reinterpret_cast<const char*>(In.data())),
                                         static_cast<unsigned>(In.size()), BlockSize100k, 0, 0);
  EXPECT_EQ(R, BZ_OK);
  Out.resize(Len);
  return Out;
}

struct LzmaPacked {
  Bytes Properties;  // the five property bytes
  Bytes Data;        // the LZMA stream
};

LzmaPacked LzmaCompress(const Bytes& In, uint32_t DictSize, bool EndMark, int Lc = 3, int Lp = 0, int Pb = 2) {
  CLzmaEncProps Props;
  LzmaEncProps_Init(&Props);
  Props.level = 5;
  Props.dictSize = DictSize;
  Props.lc = Lc;
  Props.lp = Lp;
  Props.pb = Pb;
  LzmaPacked R;
  R.Data.resize(In.size() + In.size() / 3 + 256);
  SizeT Len = R.Data.size();
  R.Properties.resize(LZMA_PROPS_SIZE);
  SizeT PropSize = LZMA_PROPS_SIZE;
  const SRes Res = LzmaEncode(R.Data.data(), &Len, In.data(), In.size(), &Props, R.Properties.data(), &PropSize,
                              EndMark ? 1 : 0, nullptr, &GAlloc, &GAlloc);
  EXPECT_EQ(Res, SZ_OK);
  R.Data.resize(Len);
  return R;
}

// The ZIP PPMd parameter word: order - 1, memory in MiB - 1, restoration method.
Bytes PpmdWord(unsigned Order, unsigned MemoryMiB, unsigned Restore) {
  const unsigned W = (Order - 1) | ((MemoryMiB - 1) << 4) | (Restore << 12);
  return {static_cast<uint8_t>(W), static_cast<uint8_t>(W >> 8)};
}

struct PpmdSink {
  IByteOut Vt;
  Bytes* Out;
  static void Put(IByteOutPtr P, Byte B) { reinterpret_cast<const PpmdSink*>(P)->Out->push_back(B); }
};

// The parameter word followed by the Ppmd8 encoder's stream, closed with its end mark.
Bytes PpmdCompress(const Bytes& In, unsigned Order, unsigned MemoryMiB, unsigned Restore) {
  Bytes Out = PpmdWord(Order, MemoryMiB, Restore);
  PpmdSink Sink{{PpmdSink::Put}, &Out};
  CPpmd8 Enc;
  Ppmd8_Construct(&Enc);
  EXPECT_TRUE(Ppmd8_Alloc(&Enc, MemoryMiB << 20, &GAlloc));
  Enc.Stream.Out = &Sink.Vt;
  Ppmd8_Init_RangeEnc(&Enc);
  Ppmd8_Init(&Enc, Order, Restore);
  for (uint8_t B : In) Ppmd8_EncodeSymbol(&Enc, B);
  Ppmd8_EncodeSymbol(&Enc, -1);
  Ppmd8_Flush_RangeEnc(&Enc);
  Ppmd8_Free(&Enc, &GAlloc);
  return Out;
}

// --- Decoding the way the per-item procedures call the wrappers ---------------------------------

Bytes DecodeBzip2(TStream& In, int64_t Size) {
  TMemoryStream Out;
  TBZDecompressionStream Bz(In);
  if (Size == 0) {
    uint8_t Byte;
    EXPECT_EQ(Bz.Read(&Byte, 1), 0);
  }
  if (Size > 0) Out.CopyFrom(Bz, Size);
  EXPECT_EQ(Bz.Position(), Size);
  return OutputOf(Out);
}

// Method 14's entry data: the 4-byte LZMA header, its properties, then the stream.
Bytes DecodeLzmaEntry(TStream& In, int64_t Size, bool EndMarker) {
  uint8_t Header[4];
  In.ReadBuffer(Header, 4);
  Bytes Props(static_cast<size_t>(Header[2] | (Header[3] << 8)));
  if (!Props.empty()) In.ReadBuffer(Props.data(), static_cast<int32_t>(Props.size()));
  TMemoryStream Out;
  DecodeLzmaStream(Props, In, Size, EndMarker, Out);
  return OutputOf(Out);
}

// Flags: the entry's general purpose flags (bit 1 announces an LZMA end marker).
Bytes DecodeWithMethod(int Method, TStream& In, int64_t Size, uint16_t Flags) {
  TMemoryStream Out;
  switch (Method) {
    case 12:
      return DecodeBzip2(In, Size);
    case 14:
      return DecodeLzmaEntry(In, Size, (Flags & 2) != 0);
    case 97:
      DecodeWavPackStream(In, Out, Size);
      return OutputOf(Out);
    case 98:
      DecodePpmdStream(In, Out, Size);
      return OutputOf(Out);
    default:
      ADD_FAILURE() << "method " << Method;
      return {};
  }
}

// --- Round trips -----------------------------------------------------------------------------------

TEST(PackDecodersTest, Bzip2RoundTrips) {
  struct Case {
    const char* name;
    Bytes data;
    int blockSize;
  };
  const Case Cases[] = {
      {"empty", {}, 9},
      {"one byte", {0x41}, 9},
      {"text over three 100k blocks", SampleData(270000), 1},
      {"binary", SampleData(150000, 99, true), 9},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    const Bytes Packed = Bzip2Compress(C.data, C.blockSize);
    TSequentialSource In(Packed);
    EXPECT_EQ(DecodeBzip2(In, static_cast<int64_t>(C.data.size())), C.data);
    EXPECT_LE(In.Reads(), In.BlockReadBound());
  }
}

TEST(PackDecodersTest, Bzip2StreamEndsAndRefusesWritesAndSeeks) {
  const Bytes Data = SampleData(5000);
  Bytes Packed = Bzip2Compress(Data);
  TSequentialSource In(Packed);
  TBZDecompressionStream Bz(In);
  Bytes Out(Data.size() + 100);
  // Asking for more than there is gives what there is, then 0 at the end, again and again.
  EXPECT_EQ(Bz.Read(Out.data(), static_cast<int32_t>(Out.size())), static_cast<int32_t>(Data.size()));
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Out.begin()));
  EXPECT_EQ(Bz.Read(Out.data(), 10), 0);
  EXPECT_EQ(Bz.Read(Out.data(), 10), 0);
  EXPECT_EQ(Bz.Position(), static_cast<int64_t>(Data.size()));
  EXPECT_THROW(Bz.Write(Out.data(), 1), EStreamError);
  EXPECT_THROW(Bz.Seek(0, soBeginning), EStreamError);
}

TEST(PackDecodersTest, Bzip2ReadsConcatenatedStreams) {
  const Bytes A = SampleData(30000, 1), B = SampleData(20000, 2);
  Bytes Packed = Bzip2Compress(A);
  const Bytes Second = Bzip2Compress(B);
  Packed.insert(Packed.end(), Second.begin(), Second.end());
  Bytes Both = A;
  Both.insert(Both.end(), B.begin(), B.end());
  TSequentialSource In(Packed);
  EXPECT_EQ(DecodeBzip2(In, static_cast<int64_t>(Both.size())), Both);
}

TEST(PackDecodersTest, LzmaRoundTrips) {
  struct Case {
    const char* name;
    Bytes data;
    uint32_t dictSize;
    bool endMark;
    int lc, lp, pb;
  };
  const Case Cases[] = {
      {"end marker", SampleData(100000), 1 << 16, true, 3, 0, 2},
      {"no end marker", SampleData(100000), 1 << 16, false, 3, 0, 2},
      {"one byte", {0x5A}, 1 << 16, false, 3, 0, 2},
      // The window wraps: 64 KiB of dictionary for 300 KB of output.
      {"window wraps", SampleData(300000, 7, true), 1 << 16, false, 3, 0, 2},
      // The window grows from 256 KiB to the entry's size, matches reaching back across it.
      {"window grows to the entry size", SampleData(700000, 8, true), 1 << 22, true, 3, 0, 2},
      // The window grows to the dictionary size, then wraps.
      {"window grows then wraps", SampleData(1500000, 9, true), 600000, false, 3, 0, 2},
      {"lc 0 lp 2 pb 0", SampleData(60000, 3), 1 << 16, true, 0, 2, 0},
      {"lc 8 lp 4 pb 4", SampleData(60000, 4), 1 << 16, false, 8, 4, 4},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    const LzmaPacked P = LzmaCompress(C.data, C.dictSize, C.endMark, C.lc, C.lp, C.pb);
    TSequentialSource In(P.Data);
    TMemoryStream Out;
    DecodeLzmaStream(P.Properties, In, static_cast<int64_t>(C.data.size()), C.endMark, Out);
    EXPECT_EQ(OutputOf(Out), C.data);
    EXPECT_LE(In.Reads(), In.BlockReadBound());
  }
}

TEST(PackDecodersTest, LzmaDictionaryClaimOfFourGiBDecodesATinyEntry) {
  const Bytes Data = SampleData(3000);
  LzmaPacked P = LzmaCompress(Data, 1 << 16, true);
  // Dictionary size, bytes 1 to 4 of the properties: 4 GiB - 1. The window stays at 4 KiB.
  P.Properties[1] = P.Properties[2] = P.Properties[3] = P.Properties[4] = 0xFF;
  TSequentialSource In(P.Data);
  TMemoryStream Out;
  DecodeLzmaStream(P.Properties, In, static_cast<int64_t>(Data.size()), true, Out);
  EXPECT_EQ(OutputOf(Out), Data);
}

// Without the flag the end may carry a marker or not; a sixth property byte changes nothing.
TEST(PackDecodersTest, LzmaAcceptsAnEndMarkerTheFlagDoesNotAnnounce) {
  const Bytes Data = SampleData(50000);
  for (const bool Marked : {true, false}) {
    SCOPED_TRACE(Marked);
    LzmaPacked P = LzmaCompress(Data, 1 << 16, Marked);
    P.Properties.push_back(0x77);  // a sixth property byte: only the first five count
    TSequentialSource In(P.Data);
    TMemoryStream Out;
    DecodeLzmaStream(P.Properties, In, static_cast<int64_t>(Data.size()), false, Out);
    EXPECT_EQ(OutputOf(Out), Data);
  }
}

TEST(PackDecodersTest, PpmdRoundTrips) {
  struct Case {
    const char* name;
    Bytes data;
    unsigned order, memoryMiB, restore;
  };
  const Case Cases[] = {
      {"order 6, 16 MiB, restart", SampleData(200000), 6, 16, 0},
      {"order 2, smallest order", SampleData(50000, 5), 2, 8, 0},
      // 1 MiB of model memory runs full on 2 MB: the model restarts, or is cut off.
      {"memory full, restart", SampleData(2000000, 6, true), 8, 1, 0},
      {"memory full, cut off", SampleData(2000000, 6, true), 16, 1, 1},
      {"order 16, 256 MiB, cut off", SampleData(100000, 7), 16, 256, 1},
      {"one byte", {0x00}, 4, 1, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    const Bytes Packed = PpmdCompress(C.data, C.order, C.memoryMiB, C.restore);
    TSequentialSource In(Packed);
    TMemoryStream Out;
    DecodePpmdStream(In, Out, static_cast<int64_t>(C.data.size()));
    EXPECT_EQ(OutputOf(Out), C.data);
    EXPECT_LE(In.Reads(), In.BlockReadBound() + 1);  // + the read of the parameter word
  }
}

// WAV and AIFF files made at build time by wvunpack from raw PCM, and each packed again by wavpack
// with its wrapper (the .wv beside it): decoding the .wv must give back the file exactly.
TEST(PackDecodersTest, WavPackGivesBackTheOriginalFile) {
  const fs::path Dir = test::BuiltFixtures() / "wavpack";
  const char* const Names[] = {"pcm8u_1.wav",     "pcm16_2.wav",     "pcm24_2.wav",     "pcm32_1.wav",
                               "pcm32f_2.wav",    "pcm8u_1_odd.wav", "pcm24_1_odd.wav", "pcm16_2_trailer.wav",
                               "aiff8_1.aif",     "aiff16_2.aif",    "aiff8_1_odd.aif"};
  if (!fs::exists(Dir / Names[0])) GTEST_SKIP() << "wavpack fixtures not built (wavpack tools missing)";
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    const Bytes Original = test::ReadFileData(Dir / Name);
    const Bytes Packed = test::ReadFileData(fs::path(Dir / Name).replace_extension(".wv"));
    ASSERT_FALSE(Original.empty());
    ASSERT_FALSE(Packed.empty());
    TSequentialSource In(Packed);
    TMemoryStream Out;
    DecodeWavPackStream(In, Out);
    EXPECT_TRUE(OutputOf(Out) == Original) << "decoded " << Out.Size() << " bytes of " << Original.size();
    EXPECT_LE(In.Reads(), In.BlockReadBound());
  }
}

// --- Real archives ---------------------------------------------------------------------------------

// Every entry of the shared fixtures with method 12, 14, 97 or 98 (bombs aside): its compressed
// bytes, read after the local header, go through our wrapper, for an encrypted entry behind the
// decrypting stream with the fixture's password. Entries that peers decoded must match the size and
// SHA-256 in expected.json; those of the corrupt/ folder, which peers refuse, must raise our
// exception.
TEST(PackDecodersTest, FixtureEntriesMatchThePeers) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const fs::path Root = test::SharedFixtures();
  const Bytes Json = test::ReadFileData(Root / "expected.json");
  const auto Expected = test::json::Value::Parse(std::string(Json.begin(), Json.end()));
  int Matched = 0, Refused = 0;
  for (const auto& [File, Fixture] : Expected["fixtures"].Members()) {
    if (Fixture["bomb"].AsBool()) continue;
    const bool Corrupt = File.rfind("corrupt/", 0) == 0;
    for (const auto& E : Fixture["entries"].Items()) {
      const int Method = static_cast<int>(E["method"].AsInt());
      if (Method != 12 && Method != 14 && Method != 97 && Method != 98) continue;
      if (E["sha256"].IsNull() && !Corrupt) continue;
      if (E["encrypted"].AsBool() && Fixture["password"].IsNull()) continue;
      SCOPED_TRACE(File + ": " + E["name_utf8"].AsString());
      const Bytes Archive = test::ReadFileData(Root / File);
      TMemoryStream ArchiveStream;
      ArchiveStream.WriteBuffer(Archive.data(), static_cast<int32_t>(Archive.size()));
      auto Zip = TZpZipArchive::CreateFromStream(&ArchiveStream, u"fixture.zip");
      Zip->Load();
      const TZpZipItem* Item = Zip->Items(static_cast<int32_t>(E["index"].AsInt()));
      ASSERT_NE(Item, nullptr);
      ASSERT_EQ(Item->RelativeOffset(), E["local_header_offset"].AsInt());
      ArchiveStream.SetPosition(Item->RelativeOffset());
      TZpZipLocalFileHeader Local;
      Local.LoadFromStream(ArchiveStream);
      const auto Start = static_cast<size_t>(ArchiveStream.Position());
      const auto Length = static_cast<size_t>(Item->CompressedSize());
      ASSERT_LE(Start + Length, Archive.size());
      const Bytes Compressed(Archive.begin() + static_cast<ptrdiff_t>(Start),
                             Archive.begin() + static_cast<ptrdiff_t>(Start + Length));
      TSequentialSource Raw(Compressed);
      std::unique_ptr<TZpDfDecryptStream> Decrypt;
      if (E["encrypted"].AsBool()) {
        // The password check byte: the CRC-32's high byte, or the local time's with flag bit 3.
        const int32_t Check = (Local.GeneralPurposeBitFlag() & 8) ? int32_t{Local.LastModFileTime()} << 16 : Item->CRC32();
        TZpZipEncryptHeader Header;
        Raw.ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
        Decrypt = std::make_unique<TZpDfDecryptStream>(Raw, Check, Utf8ToString(Fixture["password"].AsString()));
        ASSERT_TRUE(Decrypt->IsValid(Header));
      }
      TStream& In = Decrypt ? static_cast<TStream&>(*Decrypt) : Raw;
      if (E["sha256"].IsNull()) {
        try {
          DecodeWithMethod(Method, In, Item->UncompressedSize(), Item->GeneralPurposeBitFlag());
          ADD_FAILURE() << "a damaged entry decoded";
        } catch (const EZpZipCorruptData&) {
          ++Refused;
        }
        continue;
      }
      const Bytes Out = DecodeWithMethod(Method, In, Item->UncompressedSize(), Item->GeneralPurposeBitFlag());
      EXPECT_EQ(static_cast<int64_t>(Out.size()), E["uncompressed_size"].AsInt());
      EXPECT_EQ(test::Sha256Hex(Out), E["sha256"].AsString());
      ++Matched;
    }
  }
  EXPECT_GE(Matched, 33);  // bzip2 14, LZMA 12, PPMd 4, WavPack 3
  EXPECT_GE(Refused, 1);
}

// --- Damaged input -------------------------------------------------------------------------------

TEST(PackDecodersTest, DamagedInputRaisesOurExceptions) {
  const Bytes Text = SampleData(120000);
  const Bytes Bz = Bzip2Compress(Text);
  const LzmaPacked LzMark = LzmaCompress(Text, 1 << 16, true);
  const LzmaPacked LzPlain = LzmaCompress(Text, 1 << 16, false);
  const Bytes Ppmd = PpmdCompress(Text, 6, 4, 0);
  const auto Size = static_cast<int64_t>(Text.size());
  const auto Cut = [](Bytes B, size_t Keep) {
    B.resize(std::min(Keep, B.size()));
    return B;
  };
  const auto Set = [](Bytes B, size_t At, const Bytes& Values) {
    for (uint8_t V : Values) B.at(At++) = V;
    return B;
  };
  // EndMarker: flag bit 1, the end marker announced.
  const auto Lzma = [](Bytes Props, Bytes Data, int64_t EntrySize, bool EndMarker) -> std::function<void()> {
    return [=] {
      TSequentialSource In(Data);
      TMemoryStream Out;
      DecodeLzmaStream(Props, In, EntrySize, EndMarker, Out);
      // Whatever the data, no more than the entry's size comes out.
      EXPECT_LE(Out.Size(), EntrySize);
    };
  };
  const auto Bzip2 = [](Bytes Data, int64_t EntrySize) -> std::function<void()> {
    return [=] {
      TSequentialSource In(Data);
      DecodeBzip2(In, EntrySize);
    };
  };
  const auto PpmdCase = [](Bytes Data, int64_t EntrySize) -> std::function<void()> {
    return [=] {
      TSequentialSource In(Data);
      TMemoryStream Out;
      DecodePpmdStream(In, Out, EntrySize);
    };
  };
  Bytes HugeDictionary = LzPlain.Properties;
  HugeDictionary[1] = HugeDictionary[2] = HugeDictionary[3] = HugeDictionary[4] = 0xFF;  // 4 GiB - 1

  enum class Raises { CorruptData, ReadError, WriteError };
  struct Case {
    const char* name;
    std::function<void()> run;
    Raises raises;
  };
  const Case Cases[] = {
      {"bzip2 cut in half", Bzip2(Cut(Bz, Bz.size() / 2), Size), Raises::CorruptData},
      {"bzip2 without its last byte", Bzip2(Cut(Bz, Bz.size() - 1), Size), Raises::CorruptData},
      // libbz2 checks a block's CRC once the block is out; a damaged block may decode to more bytes
      // than the entry's size, so read on until the stream ends (the entry's CRC-32 catches the rest).
      {"bzip2 with a damaged block", Bzip2(Set(Bz, Bz.size() / 2, {0x55, 0xAA, 0x55}), Size * 8),
       Raises::CorruptData},
      {"bzip2 magic missing", Bzip2(Set(Bz, 0, {0x50, 0x4B}), Size), Raises::CorruptData},
      {"bzip2 input empty", Bzip2({}, Size), Raises::CorruptData},
      {"bzip2 stream shorter than the entry", Bzip2(Bz, Size + 1), Raises::ReadError},
      {"LZMA properties of 4 bytes", Lzma(Cut(LzMark.Properties, 4), LzMark.Data, Size, true), Raises::CorruptData},
      {"LZMA properties empty", Lzma({}, LzMark.Data, Size, true), Raises::CorruptData},
      {"LZMA lc/lp/pb byte out of range", Lzma(Set(LzMark.Properties, 0, {225}), LzMark.Data, Size, true),
       Raises::CorruptData},
      {"LZMA with marker cut in half", Lzma(LzMark.Properties, Cut(LzMark.Data, LzMark.Data.size() / 2), Size, true),
       Raises::CorruptData},
      {"LZMA without marker, last byte missing",
       Lzma(LzPlain.Properties, Cut(LzPlain.Data, LzPlain.Data.size() - 1), Size, false), Raises::CorruptData},
      {"LZMA range coder's first byte not 0", Lzma(LzMark.Properties, Set(LzMark.Data, 0, {0xFF}), Size, true),
       Raises::CorruptData},
      {"LZMA end marker before the entry's size", Lzma(LzMark.Properties, LzMark.Data, Size + 1, true),
       Raises::CorruptData},
      {"LZMA without marker, entry longer than the data", Lzma(LzPlain.Properties, LzPlain.Data, Size * 8, false),
       Raises::CorruptData},
      {"LZMA 4 GiB dictionary claim, data cut short", Lzma(HugeDictionary, Cut(LzPlain.Data, 500), 1 << 20, false),
       Raises::CorruptData},
      {"LZMA negative size", Lzma(LzMark.Properties, LzMark.Data, -1, true), Raises::CorruptData},
      // The ends: a marker the flag announces must follow the entry's last byte, and no data may
      // go on past it, marker or not.
      {"LZMA marker announced but missing", Lzma(LzPlain.Properties, LzPlain.Data, Size, true), Raises::CorruptData},
      {"LZMA marker cut short", Lzma(LzMark.Properties, Cut(LzMark.Data, LzMark.Data.size() - 2), Size, true),
       Raises::CorruptData},
      {"LZMA with marker, data go on past the entry", Lzma(LzMark.Properties, LzMark.Data, Size - 1, true),
       Raises::CorruptData},
      {"LZMA without marker, data go on past the entry", Lzma(LzPlain.Properties, LzPlain.Data, Size - 1, false),
       Raises::CorruptData},
      {"LZMA entry of 0 bytes over data", Lzma(LzPlain.Properties, LzPlain.Data, 0, false), Raises::CorruptData},
      {"LZMA target takes half", [&] {
         TSequentialSource In(LzMark.Data);
         THalfTarget Out;
         DecodeLzmaStream(LzMark.Properties, In, Size, true, Out);
       },
       Raises::WriteError},
      {"PPMd order 1", PpmdCase(Set(Ppmd, 0, {0x30, 0x00}), Size), Raises::CorruptData},
      {"PPMd restoration method 2", PpmdCase(Set(Ppmd, 0, PpmdWord(6, 4, 2)), Size), Raises::CorruptData},
      {"PPMd restoration method 15", PpmdCase(Set(Ppmd, 0, PpmdWord(6, 4, 15)), Size), Raises::CorruptData},
      {"PPMd parameter word cut short", PpmdCase({0x35}, Size), Raises::ReadError},
      {"PPMd input empty", PpmdCase({}, Size), Raises::ReadError},
      {"PPMd data cut in half", PpmdCase(Cut(Ppmd, Ppmd.size() / 2), Size), Raises::CorruptData},
      {"PPMd only the parameter word", PpmdCase(Cut(Ppmd, 2), Size), Raises::CorruptData},
      {"PPMd range coder start out of range", PpmdCase(Set(Ppmd, 2, {0xFF, 0xFF, 0xFF, 0xFF}), Size),
       Raises::CorruptData},
      {"PPMd end mark before the entry's size", PpmdCase(Ppmd, Size + 1), Raises::CorruptData},
      {"PPMd entry far longer than the data", PpmdCase(Ppmd, int64_t{1} << 40), Raises::CorruptData},
      {"PPMd negative size", PpmdCase(Ppmd, -1), Raises::CorruptData},
      {"PPMd end mark cut off", PpmdCase(Cut(Ppmd, Ppmd.size() - 3), Size), Raises::CorruptData},
      {"PPMd data go on past the entry", PpmdCase(Ppmd, Size - 1), Raises::CorruptData},
      {"PPMd entry of 0 bytes over data", PpmdCase(Ppmd, 0), Raises::CorruptData},
      {"bzip2 target takes half", [&] {
         TSequentialSource In(Bz);
         TBZDecompressionStream Stream(In);
         THalfTarget Out;
         Out.CopyFrom(Stream, Size);
       },
       Raises::WriteError},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    switch (C.raises) {
      case Raises::CorruptData:
        try {
          C.run();
          ADD_FAILURE() << "nothing raised";
        } catch (const EZpZipCorruptData& E) {
          EXPECT_EQ(E.ErrorCode, 30);
        }
        break;
      case Raises::ReadError:
        EXPECT_THROW(C.run(), EReadError);
        break;
      case Raises::WriteError:
        EXPECT_THROW(C.run(), EWriteError);
        break;
    }
  }
}

TEST(PackDecodersTest, DamagedWavPackRaisesOurException) {
  const fs::path Dir = test::BuiltFixtures() / "wavpack";
  const Bytes Packed = test::ReadFileData(Dir / "pcm16_2.wv");
  if (Packed.empty()) GTEST_SKIP() << "wavpack fixtures not built (wavpack tools missing)";
  Bytes Half(Packed.begin(), Packed.begin() + static_cast<ptrdiff_t>(Packed.size() / 2));
  Bytes Damaged = Packed;
  for (size_t I = Damaged.size() / 2; I < Damaged.size() / 2 + 16; ++I) Damaged[I] ^= 0x5A;
  const Bytes Text = SampleData(4000);
  const struct {
    const char* name;
    Bytes data;
  } Cases[] = {{"cut in half", Half}, {"damaged block", Damaged}, {"not WavPack", Text}, {"empty", {}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    TSequentialSource In(C.data);
    TMemoryStream Out;
    EXPECT_THROW(DecodeWavPackStream(In, Out), EZpZipCorruptData);
  }
  TSequentialSource In(Packed);
  THalfTarget HalfTarget;
  EXPECT_THROW(DecodeWavPackStream(In, HalfTarget), EWriteError);
  // One byte short of the original file: the entry's size bounds the output.
  const auto Original = static_cast<int64_t>(test::ReadFileData(Dir / "pcm16_2.wav").size());
  TSequentialSource Again(Packed);
  TMemoryStream Out;
  EXPECT_THROW(DecodeWavPackStream(Again, Out, Original - 1), EZpZipCorruptData);
  TSequentialSource Exact(Packed);
  TMemoryStream Whole;
  DecodeWavPackStream(Exact, Whole, Original);
  EXPECT_EQ(Whole.Size(), Original);
}

}  // namespace
}  // namespace zp
