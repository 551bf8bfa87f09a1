// Tests of the legacy decoders (shrink, reduce, implode) and the sliding window stream under them:
// hand-made streams for each rule and guard, and every legacy entry of the shared fixtures against
// the checksums the peers found.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "archive/zip_records.h"
#include "fuzz/legacy_fuzz_input.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/json_lite.h"
#include "tests/test_support.h"
#include "unzip/sliding_window_stream.h"
#include "unzip/unzip_helper.h"
#include "unzip/unzip_streams.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string Text(const Bytes& B) { return std::string(B.begin(), B.end()); }

std::string MessageOf(const Exception& E) { return StringToUtf8(E.Message()); }

// --- Test-side helpers ---

// Packs values least significant bit first, as the legacy methods store them.
class BitWriter {
public:
  BitWriter& Put(uint32_t Value, int Bits) {
    for (int I = 0; I < Bits; ++I) {
      if (FCount % 8 == 0) FBytes.push_back(0);
      if (Value >> I & 1) FBytes.back() |= static_cast<uint8_t>(1 << (FCount % 8));
      ++FCount;
    }
    return *this;
  }
  const Bytes& Data() const { return FBytes; }

private:
  Bytes FBytes;
  int FCount = 0;
};

// A target that records where each write went (position and size) and may take less than offered.
class TRecordingStream : public TMemoryStream {
public:
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int64_t At = Position();
    const int32_t Taken = Count > TakeAtMost ? TakeAtMost : Count;
    Writes.push_back({At, Count});
    return TMemoryStream::Write(Buffer, Taken);
  }
  struct Piece {
    int64_t At;
    int32_t Count;
    bool operator==(const Piece&) const = default;
  };
  std::vector<Piece> Writes;
  int32_t TakeAtMost = INT32_MAX;
};

struct Options {
  uint8_t Method;
  int64_t Size;
  TZpZipDictionarySize Dictionary = dsInvalid;
  uint8_t Trees = 0;
};

// Runs the helper over Data into Target, from Target's current position.
void DecodeInto(const Bytes& Data, const Options& O, TStream& Target) {
  TMemoryStream In;
  if (!Data.empty()) In.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
  In.SetPosition(0);
  TZpUnzipHelper Helper(In, Target);
  Helper.SetCompressionMethod(O.Method);
  Helper.SetUnCompressedSize(O.Size);
  Helper.SetDictionarySize(O.Dictionary);
  Helper.SetShannonFanoTreeCount(O.Trees);
  Helper.Execute();
}

Bytes Decode(const Bytes& Data, const Options& O) {
  TMemoryStream Out;
  DecodeInto(Data, O, Out);
  return Out.Data();
}

using test::HostFolder;


// One legacy entry of a fixture: its options and its raw compressed bytes, taken by opening the
// archive and reading past the local header, as the per-item engine does.
struct FixtureEntry {
  std::string Name;
  Options Opt{0, 0};
  Bytes Data;
};

std::vector<FixtureEntry> LegacyEntries(const fs::path& Archive) {
  const Bytes File = test::ReadFileData(Archive);
  TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), static_cast<int32_t>(File.size()));
  auto A = TZpZipArchive::CreateFromStream(&Stream, u"fixture.zip");
  A->Load();
  std::vector<FixtureEntry> Out;
  for (int32_t I = 0; I < A->Count(); ++I) {
    const TZpZipItem& Item = *A->Items(I);
    const uint8_t Method = Item.CompressionMethod();
    if (Method < 1 || Method > 6) continue;
    Stream.SetPosition(Item.RelativeOffset());
    TZpZipLocalFileHeader Header;
    Header.LoadFromStream(Stream);
    FixtureEntry E;
    E.Name = StringToUtf8(Item.FileName());
    E.Opt = {Method, Item.UncompressedSize(), Item.DictionarySize(), Item.ShannonFanoTreeCount()};
    E.Data.resize(static_cast<size_t>(Item.CompressedSize()));
    TZpUnzipSubsetStream Window(Stream, Item.CompressedSize());
    if (!E.Data.empty()) Window.ReadBuffer(E.Data.data(), static_cast<int32_t>(E.Data.size()));
    Out.push_back(std::move(E));
  }
  return Out;
}

FixtureEntry FixtureEntryNamed(const std::string& Archive, const std::string& Name) {
  for (auto& E : LegacyEntries(HostFolder(ZP_SHARED_FIXTURES) / "methods" / Archive))
    if (E.Name == Name) return E;
  ADD_FAILURE() << Archive << " has no legacy entry " << Name;
  return {};
}

// --- Sliding window stream ---

Bytes Pattern(size_t Count) {
  Bytes B(Count);
  for (size_t I = 0; I < Count; ++I) B[I] = static_cast<uint8_t>(I * 7 + I / 251);
  return B;
}

void WriteAll(TStream& S, const Bytes& B) {
  for (size_t Done = 0; Done < B.size();) {
    const int32_t N = S.Write(B.data() + Done, static_cast<int32_t>(std::min<size_t>(B.size() - Done, 8000)));
    Done += static_cast<size_t>(N);
  }
}

TEST(SlidingWindowStream, WritesBehindInChunksAsTheWindowSlides) {
  using Piece = TRecordingStream::Piece;
  struct Case {
    const char* Name;
    size_t Written;
    std::vector<Piece> BeforeFlush;  // what reached the target while writing
    std::vector<Piece> All;          // after the window was destroyed
  };
  const Case Cases[] = {
      {"100 bytes wait for the end", 100, {}, {{0, 100}}},
      {"one full chunk slides at once but stays", 8192, {}, {{0, 8192}}},
      {"10000 bytes", 10000, {}, {{0, 8192}, {8192, 1808}}},
      {"40960 bytes push the first chunk out", 40960, {{0, 8192}},
       {{0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 8192}, {32768, 8192}}},
      {"50000 bytes", 50000, {{0, 8192}, {8192, 8192}},
       {{0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 8192}, {32768, 8192}, {40960, 8192}, {49152, 848}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRecordingStream Target;
    const Bytes Data = Pattern(C.Written);
    {
      TZpSlidingWindowStream Window(Target);
      WriteAll(Window, Data);
      EXPECT_EQ(Window.Size(), static_cast<int64_t>(C.Written));
      EXPECT_EQ(Target.Writes, C.BeforeFlush);
    }
    EXPECT_EQ(Target.Writes, C.All);
    EXPECT_EQ(Target.Data(), Data);
  }
}

TEST(SlidingWindowStream, WritesFromWhereTheTargetStood) {
  TRecordingStream Target;
  Target.WriteBuffer("HEAD!", 5);
  Target.Writes.clear();
  const Bytes Data = Pattern(20000);
  {
    TZpSlidingWindowStream Window(Target);
    WriteAll(Window, Data);
    Window.Flush();
  }
  ASSERT_EQ(Target.Data().size(), 5 + Data.size());
  EXPECT_EQ(std::string(Target.Data().begin(), Target.Data().begin() + 5), "HEAD!");
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Target.Data().begin() + 5));
  EXPECT_EQ(Target.Writes.front().At, 5);
}

TEST(SlidingWindowStream, SeeksAndReadsWithinItsReach) {
  TRecordingStream Target;
  TZpSlidingWindowStream Window(Target);
  const Bytes Data = Pattern(50000);
  WriteAll(Window, Data);
  // Six slides: the window starts at 16384 and chunk 4 holds 848 bytes.
  EXPECT_EQ(Window.Seek(16384, soBeginning), 16384);
  try {
    Window.Seek(16383, soBeginning);
    ADD_FAILURE() << "no exception";
  } catch (const EZpException&) {
    ADD_FAILURE() << "the window's errors carry no code";
  } catch (const Exception& E) {
    EXPECT_EQ(MessageOf(E), "TZpSlidingWindowStream.Seek: invalid new position");
  }
  EXPECT_EQ(Window.Seek(0, soEnd), 50000);
  EXPECT_THROW(Window.Seek(1, soCurrent), Exception);
  EXPECT_THROW(Window.Seek(0, static_cast<TSeekOrigin>(3)), Exception);

  // Two reads in a row across a chunk border give consecutive bytes; a read near the end is cut.
  uint8_t Got[600];
  Window.Seek(24576 - 100, soBeginning);
  ASSERT_EQ(Window.Read(Got, 60), 60);
  ASSERT_EQ(Window.Read(Got + 60, 140), 140);
  EXPECT_EQ(0, std::memcmp(Got, Data.data() + 24576 - 100, 200));
  EXPECT_EQ(Window.Position(), 24576 + 100);
  Window.Seek(-10, soEnd);
  EXPECT_EQ(Window.Read(Got, 600), 10);
  EXPECT_EQ(0, std::memcmp(Got, Data.data() + 49990, 10));
  EXPECT_EQ(Window.Read(Got, 600), 0);

  // Writing is only allowed at the end.
  Window.Seek(-1, soEnd);
  try {
    Window.Write(Got, 1);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(MessageOf(E), "TZpSlidingWindowStream.Write: Not at end of stream");
  }
  Window.Seek(0, soEnd);
  const Bytes Big(40000, 0x5A);
  EXPECT_EQ(Window.Write(Big.data(), 40000), 32768);
  EXPECT_EQ(Window.Size(), 50000 + 32768);
}

TEST(SlidingWindowStream, PositionsBeforeTheStartReadAsZeros) {
  TRecordingStream Target;
  TZpSlidingWindowStream Window(Target);
  WriteAll(Window, Bytes(10, 0xFF));
  EXPECT_EQ(Window.Seek(-32768, soBeginning), -32768);
  EXPECT_THROW(Window.Seek(-32769, soBeginning), Exception);
  Window.Seek(-3, soBeginning);
  uint8_t Got[5];
  ASSERT_EQ(Window.Read(Got, 5), 5);
  EXPECT_EQ(Bytes(Got, Got + 5), (Bytes{0, 0, 0, 0xFF, 0xFF}));
}

TEST(SlidingWindowStream, TargetFailuresAreItsErrors) {
  {
    TRecordingStream Target;
    Target.TakeAtMost = 100;
    TZpSlidingWindowStream Window(Target);
    WriteAll(Window, Pattern(1000));
    try {
      Window.Flush();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(MessageOf(E), "TZpSlidingWindowStream.bsWriteChunk: write failed");
    }
  }
  {
    // A target that refuses positioning beyond its data, as the test sink does.
    TZpBitBucketStream Sink(4096);
    TZpSlidingWindowStream Window(Sink);
    WriteAll(Window, Pattern(50000));  // every chunk goes out where the sink stands: its end
    Window.Flush();
    EXPECT_EQ(Sink.Size(), 50000);
  }
}

// --- Shrink (method 1) ---

// Codes of shrink data, each with the code size it is written in.
Bytes ShrinkCodes(std::initializer_list<std::pair<uint32_t, int>> Codes) {
  BitWriter W;
  for (const auto& [Code, Bits] : Codes) W.Put(Code, Bits);
  return W.Data();
}

TEST(Unshrink, DecodesTheRulesOfTheMethod) {
  struct Case {
    const char* Name;
    Bytes Data;
    std::string Expected;
  };
  const Case Cases[] = {
      {"a stream that ends after its first code writes one byte", ShrinkCodes({{'A', 9}}), "A"},
      {"a code not yet defined is the previous string and its first byte",
       ShrinkCodes({{'A', 9}, {257, 9}, {257, 9}}), "AAAAA"},
      {"256, 1 makes the next code one bit wider", ShrinkCodes({{'A', 9}, {256, 9}, {1, 9}, {'B', 10}, {257, 10}}),
       "ABAB"},
      // 257 = AA (child 259 = AAA), 258 = AA (child 260 = AAA): the clear frees the leaves 259 and 260,
      // the next string (AAB) takes 259, and 258 stays.
      {"256, 2 frees only leaves and reuses the lowest freed code",
       ShrinkCodes({{'A', 9}, {'A', 9}, {257, 9}, {258, 9}, {257, 9}, {256, 9}, {2, 9}, {'B', 9}, {259, 9}, {258, 9}}),
       "AAAAAAAABAABAA"},
      {"other control codes are ignored", ShrinkCodes({{'A', 9}, {256, 9}, {7, 9}, {'B', 9}}), "AB"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Text(Decode(C.Data, {1, 0})), C.Expected);
  }
}

TEST(Unshrink, DataBeyondTheLimitsAreRefused) {
  struct Case {
    const char* Name;
    Bytes Data;
  };
  const Case Cases[] = {
      {"a code size above 13 bits",
       ShrinkCodes({{'A', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13},
                    {1, 13}, {'B', 13}, {'C', 13}})},
      {"a first code that is no literal", ShrinkCodes({{300, 9}, {'A', 9}})},
      // 258 is undefined, so it is read as the previous code (258 again) plus its first byte: a chain
      // that never reaches a literal.
      {"a code chain that loops through free codes", ShrinkCodes({{'A', 9}, {258, 9}, {258, 9}, {'B', 9}})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_THROW(Decode(C.Data, {1, 0}), EZpZipCorruptData);
  }
}

// --- Reduce (methods 2 to 5) ---

// Reduce data with empty follower sets (every byte as 8 plain bits), or with the given set for the
// byte 0 (the set read last, and the one used first).
Bytes ReduceBytes(std::initializer_list<uint8_t> Values, const std::string& FollowersOfZero = {}) {
  BitWriter W;
  for (int X = 255; X >= 1; --X) W.Put(0, 6);
  W.Put(static_cast<uint32_t>(FollowersOfZero.size()), 6);
  for (char C : FollowersOfZero) W.Put(static_cast<uint8_t>(C), 8);
  for (uint8_t V : Values) W.Put(V, 8);
  return W.Data();
}

TEST(Unreduce, DecodesTheRulesOfTheMethod) {
  struct Case {
    const char* Name;
    uint8_t Method;
    Bytes Data;
    int64_t Size;
    std::string Expected;
  };
  const Case Cases[] = {
      {"DLE then 0 is the byte 144", 2, ReduceBytes({'A', 144, 0, 'B'}), 3, "A\x90" "B"},
      // Factor 1: V = 2 gives length 2 + 3, distance (V >> 7 & 1) * 256 + 2 + 1.
      {"a back reference repeats earlier output", 2, ReduceBytes({'A', 'B', 'C', 144, 2, 2}), 8, "ABCABCAB"},
      // Factor 4: V = 0x0F gives length 15 (all bits set), extended by the next byte; distance 0 + 0 + 1.
      {"a length of all ones takes one more byte", 5, ReduceBytes({'x', 144, 0x0F, 2, 0}), 21,
       "x" + std::string(20, 'x')},
      {"a reference before the start gives zeros", 3, ReduceBytes({144, 0x01, 9}), 4, std::string(4, '\0')},
      {"an expected size of 0 reads the follower sets and writes nothing", 2, ReduceBytes({}), 0, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Text(Decode(C.Data, {C.Method, C.Size})), C.Expected);
  }
}

// Follower sets that are empty but for the set of 0 = {x, y, z}: a 0 bit and a 2-bit index pick a
// follower of 0; a 1 bit, or any other preceding byte, takes 8 plain bits.
BitWriter FollowersXyzOfZero() {
  BitWriter W;
  for (int X = 255; X >= 1; --X) W.Put(0, 6);
  W.Put(3, 6).Put('x', 8).Put('y', 8).Put('z', 8);
  return W;
}

TEST(Unreduce, FollowerSetsAndTheirGuards) {
  BitWriter Good = FollowersXyzOfZero();
  Good.Put(0, 1).Put(1, 2);  // follower 1 of the set of 0: 'y'
  Good.Put('Q', 8);          // the set of 'y' is empty: 8 plain bits
  Good.Put('R', 8);
  EXPECT_EQ(Text(Decode(Good.Data(), {2, 3})), "yQR");

  BitWriter BadIndex = FollowersXyzOfZero();
  BadIndex.Put(0, 1).Put(3, 2).Put(0, 16);  // index 3 of a set of three
  EXPECT_THROW(Decode(BadIndex.Data(), {2, 3}), EZpZipCorruptData);

  BitWriter BadCount;
  BadCount.Put(33, 6);
  for (int I = 0; I < 40; ++I) BadCount.Put(0, 8);
  EXPECT_THROW(Decode(BadCount.Data(), {2, 3}), EZpZipCorruptData);
}

// Reduce has no end mark: the expected size ends the data, and the data must end there too. The
// bits after the last symbol in its byte are padding; a whole byte more is data that go on.
TEST(Unreduce, DataMustEndAtTheExpectedSize) {
  // 'y' as a follower of 0 and 'Q' as 8 plain bits: 11 bits after the sets, which end on a byte
  // boundary, so the last byte holds 5 bits of padding.
  BitWriter Padded = FollowersXyzOfZero();
  Padded.Put(0, 1).Put(1, 2).Put('Q', 8);
  Bytes ByteMore = Padded.Data();
  ByteMore.push_back(0);
  struct Case {
    const char* Name;
    Bytes Data;
    int64_t Size;
    bool GoesOn;
  };
  const Case Cases[] = {
      {"the padding of the last byte", Padded.Data(), 2, false},
      {"a byte after the last symbol's byte", ByteMore, 2, true},
      {"the expected size reached before the last symbols", ReduceBytes({'A', 'B', 'C', 'D'}), 2, true},
      {"an expected size of 0 over a byte of data", ReduceBytes({'A'}), 0, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryStream Out;
    try {
      DecodeInto(C.Data, {2, C.Size}, Out);
      EXPECT_FALSE(C.GoesOn) << "no exception";
    } catch (const EZpZipCorruptData& E) {
      EXPECT_TRUE(C.GoesOn) << MessageOf(E);
      EXPECT_EQ(MessageOf(E), "Cannot extract file - corrupt compressed data: the data go on past the entry's size");
    }
    // Either way the expected size came out and was handed on.
    EXPECT_EQ(Out.Size(), C.Size);
  }
}

// --- Implode (method 6) and the dispatch ---

TEST(Explode, LengthDataBeyondTheTreeAreRefused) {
  BitWriter W;
  W.Put(4, 8);                                    // length tree: 5 bytes of lengths follow
  for (int I = 0; I < 5; ++I) W.Put(0xF0, 8);     // 16 entries of length 1 each: 80 > 64
  W.Put(0, 32);
  EXPECT_THROW(Decode(W.Data(), {6, 100, ds4K, 2}), EZpZipCorruptData);
}

TEST(UnzipHelper, MethodsOutsideOneToSixAreRefused) {
  for (uint8_t Method : {0, 7, 8, 99}) {
    SCOPED_TRACE(int{Method});
    EXPECT_THROW(Decode(Bytes{1, 2, 3}, {Method, 3}), EZpZipInvalidMethod);
  }
}

// --- Real archives ---

TEST(LegacyFixtures, EveryLegacyEntryDecodesToWhatThePeersFound) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const fs::path Root = HostFolder(ZP_SHARED_FIXTURES);
  const auto Doc = test::json::Value::Parse(test::ReadFileBytes(Root / "expected.json"));
  int Checked = 0;
  for (const auto& [Name, Fixture] : Doc["fixtures"].Members()) {
    if (Name.rfind("methods/", 0) != 0) continue;
    bool HasLegacy = false;
    for (const auto& E : Fixture["entries"].Items())
      if (E["method"].AsInt() >= 1 && E["method"].AsInt() <= 6) HasLegacy = true;
    if (!HasLegacy) continue;
    std::vector<FixtureEntry> Got;
    try {
      Got = LegacyEntries(Root / fs::path(Name));
    } catch (const std::exception& E) {
      ADD_FAILURE() << Name << ": " << E.what();
      continue;
    }
    size_t Next = 0;
    for (const auto& E : Fixture["entries"].Items()) {
      if (E["method"].AsInt() < 1 || E["method"].AsInt() > 6) continue;
      SCOPED_TRACE(Name + ": " + E["name_cp437"].AsString());
      ASSERT_LT(Next, Got.size());
      const FixtureEntry& F = Got[Next++];
      Bytes Out;
      try {
        Out = Decode(F.Data, F.Opt);
      } catch (const std::exception& X) {
        ADD_FAILURE() << X.what();
        continue;
      }
      EXPECT_EQ(static_cast<int64_t>(Out.size()), E["uncompressed_size"].AsInt());
      // The digest the peers recorded: checked by the tests' own SHA-256, so this runs under Wine too.
      EXPECT_EQ(test::Sha256Hex(Out), E["sha256"].AsString());
      ++Checked;
    }
    EXPECT_EQ(Next, Got.size()) << Name;
  }
  EXPECT_GE(Checked, 60);
  RecordProperty("entries", Checked);
}


// One small real entry per method, for the rules that hold whatever the method.
struct MethodSample {
  const char* Archive;
  const char* Entry;
};
constexpr MethodSample MethodSamples[] = {
    {"shrink-zip2.zip", "FIRST.TXT"}, {"PKZ80B1.ZIP", "TEST.GIF"},   {"PKZ80B2.ZIP", "TEST.GIF"},
    {"PKZ80B3.ZIP", "TEST.GIF"},      {"reduce-zip2.zip", "first.txt"}, {"implode-zip2.zip", "first.txt"},
    {"imploding-4Kdict-2trees.zip", "HEADER.TXT"},
};

TEST(LegacyFixtures, OutputStartsWhereTheTargetStood) {
  ZP_REQUIRE_SHARED_FIXTURES();
  for (const MethodSample& M : MethodSamples) {
    SCOPED_TRACE(std::string(M.Archive) + ": " + M.Entry);
    const FixtureEntry F = FixtureEntryNamed(M.Archive, M.Entry);
    const Bytes Plain = Decode(F.Data, F.Opt);
    ASSERT_EQ(static_cast<int64_t>(Plain.size()), F.Opt.Size);
    TMemoryStream Target;
    Target.WriteBuffer("HEAD!", 5);
    DecodeInto(F.Data, F.Opt, Target);
    ASSERT_EQ(Target.Data().size(), 5 + Plain.size());
    EXPECT_EQ(std::string(Target.Data().begin(), Target.Data().begin() + 5), "HEAD!");
    EXPECT_TRUE(std::equal(Plain.begin(), Plain.end(), Target.Data().begin() + 5));
  }
}

TEST(LegacyFixtures, AShortWriteIsAFailure) {
  ZP_REQUIRE_SHARED_FIXTURES();
  for (const MethodSample& M : MethodSamples) {
    SCOPED_TRACE(std::string(M.Archive) + ": " + M.Entry);
    const FixtureEntry F = FixtureEntryNamed(M.Archive, M.Entry);
    TRecordingStream Target;
    Target.TakeAtMost = 500;
    // Straight into a target that takes less (the output stream would catch it too): shrink writes
    // to it itself and reports the platform's write error; the others go through the window, which
    // reports its own.
    try {
      DecodeInto(F.Data, F.Opt, Target);
      ADD_FAILURE() << "no exception";
    } catch (const EWriteError& E) {
      EXPECT_EQ(F.Opt.Method, 1);
      EXPECT_EQ(MessageOf(E), "Stream write error");
    } catch (const Exception& E) {
      EXPECT_NE(F.Opt.Method, 1);
      EXPECT_EQ(MessageOf(E), "TZpSlidingWindowStream.bsWriteChunk: write failed");
    }
  }
}

TEST(LegacyFixtures, ExpectedSizesAreSixtyFourBits) {
  ZP_REQUIRE_SHARED_FIXTURES();
  // Sizes whose low 32 bits would read as 5, as negative or as 0: the entry decodes whole, and on
  // into the padding of its last byte, until the data end.
  for (const MethodSample& M : {MethodSamples[4], MethodSamples[5]}) {
    const FixtureEntry F = FixtureEntryNamed(M.Archive, M.Entry);
    const Bytes Plain = Decode(F.Data, F.Opt);
    for (int64_t Size : {(int64_t{1} << 32) + 5, (int64_t{1} << 31) + 100, int64_t{1} << 32}) {
      SCOPED_TRACE(std::string(M.Archive) + " with size " + std::to_string(Size));
      Options O = F.Opt;
      O.Size = Size;
      const Bytes Out = Decode(F.Data, O);
      ASSERT_GE(Out.size(), Plain.size());
      EXPECT_TRUE(std::equal(Plain.begin(), Plain.end(), Out.begin()));
    }
  }
}

TEST(LegacyFixtures, AnInvalidDictionarySizeActsAsFourK) {
  ZP_REQUIRE_SHARED_FIXTURES();
  FixtureEntry F = FixtureEntryNamed("imploding-4Kdict-2trees.zip", "HEADER.TXT");
  ASSERT_EQ(F.Opt.Dictionary, ds4K);
  const Bytes Plain = Decode(F.Data, F.Opt);
  F.Opt.Dictionary = dsInvalid;
  EXPECT_EQ(Decode(F.Data, F.Opt), Plain);
}

TEST(LegacyFixtures, TruncatedDataEndTheEntryQuietly) {
  ZP_REQUIRE_SHARED_FIXTURES();
  for (const MethodSample& M : MethodSamples) {
    const FixtureEntry F = FixtureEntryNamed(M.Archive, M.Entry);
    const Bytes Plain = Decode(F.Data, F.Opt);
    for (size_t Keep : {size_t{0}, size_t{1}, size_t{2}, F.Data.size() / 3, F.Data.size() - 1}) {
      SCOPED_TRACE(std::string(M.Archive) + " cut to " + std::to_string(Keep) + " bytes");
      const Bytes Cut(F.Data.begin(), F.Data.begin() + static_cast<ptrdiff_t>(Keep));
      Bytes Out;
      ASSERT_NO_THROW(Out = Decode(Cut, F.Opt));
      // The symbol being read when the data ran out is completed with filler; everything before
      // it is the real output.
      ASSERT_LE(Out.size(), Plain.size() + 321);
      const size_t Sure = Out.size() > 8192 + 321 ? Out.size() - 8192 - 321 : 0;
      EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + static_cast<ptrdiff_t>(Sure), Plain.begin()));
    }
  }
}

// --- Kept fuzz findings and seeds: each ends in bounded time with output or an archive error ---

TEST(LegacyFuzzRegressions, EveryKeptInputEndsCleanly) {
  int Inputs = 0;
  for (const char* Folder : {ZP_LEGACY_FUZZ_REGRESSIONS, ZP_LEGACY_FUZZ_CORPUS}) {
    const fs::path Dir = HostFolder(Folder);
    ASSERT_TRUE(fs::is_directory(Dir)) << Dir.string();
    for (const auto& Entry : fs::directory_iterator(Dir)) {
      if (!Entry.is_regular_file() || Entry.path().extension() == ".md") continue;
      SCOPED_TRACE(Entry.path().filename().string());
      const Bytes Input = test::ReadFileData(Entry.path());
      EXPECT_NO_THROW(fuzz::DecodeLegacyFuzzInput(Input.data(), Input.size()));
      ++Inputs;
    }
  }
  // The seeds are always there, so the replay never passes on empty folders.
  EXPECT_GT(Inputs, 2);
  RecordProperty("inputs", Inputs);
}

}  // namespace
}  // namespace zp
