// The ZIP archive's directory reading (plain, self-extracting, Zip64 and spanned archives, progress
// and abort, damaged counts and offsets), its per-item dispatchers and its disk requests.
#include "archive/zip_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/exceptions.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "tests/test_support.h"
#include "tests/zip_builder.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::FakeDrive;
using test::ZipBuilder;

constexpr uint16_t OpenMode = fmOpenRead | fmShareDenyNone;

void WriteHostFile(const fs::path& P, const std::string& Bytes) {
  std::ofstream(P, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Stored entries "f0.txt", "f1.txt", ... holding "data0", "data1", ...: local headers (after
// Prefix, offsets counted from the start of the stream), then the central directory.
struct Layout {
  std::string Prefix;
  int Entries = 1;
  uint16_t EntryDisk = 0;
};
struct Built {
  std::string Bytes;         // everything up to the end of the central directory
  uint32_t DirOffset = 0;
  uint32_t DirSize = 0;
  uint32_t FirstLocal = 0;
};
Built BuildEntries(const Layout& L) {
  ZipBuilder B;
  B.Bytes(L.Prefix);
  std::vector<ZipBuilder::Entry> Entries;
  for (int I = 0; I < L.Entries; ++I) {
    ZipBuilder::Entry E;
    E.Name = "f" + std::to_string(I) + ".txt";
    const std::string Data = "data" + std::to_string(I);
    E.CompSize = E.UncompSize = static_cast<uint32_t>(Data.size());
    E.Offset = static_cast<uint32_t>(B.Size());
    E.Disk = L.EntryDisk;
    E.Date = 0x58A1;  // 2024-05-01
    B.LocalHeader(E).Bytes(Data);
    Entries.push_back(E);
  }
  Built R;
  R.FirstLocal = static_cast<uint32_t>(L.Prefix.size());
  R.DirOffset = static_cast<uint32_t>(B.Size());
  for (const auto& E : Entries) B.CentralHeader(E);
  R.DirSize = static_cast<uint32_t>(B.Size()) - R.DirOffset;
  R.Bytes = B.Data();
  return R;
}

std::string PlainArchive(const Layout& L, std::string_view Comment = {}) {
  Built A = BuildEntries(L);
  const auto N = static_cast<uint16_t>(L.Entries);
  return A.Bytes + ZipBuilder().EndRecord(0, 0, N, N, A.DirSize, A.DirOffset, Comment).Data();
}

// The end record escapes every count and the offset into the Zip64 end record.
std::string Zip64Archive(const Layout& L, uint32_t LocatorDisks) {
  Built A = BuildEntries(L);
  ZipBuilder B;
  B.Bytes(A.Bytes);
  const auto Zip64Offset = B.Size();
  B.Zip64EndRecord(0, 0, static_cast<uint64_t>(L.Entries), static_cast<uint64_t>(L.Entries), A.DirSize, A.DirOffset);
  B.Zip64Locator(0, Zip64Offset, LocatorDisks);
  B.EndRecord(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  return B.Data();
}

std::vector<std::string> Names(const TZpZipArchive& A) {
  std::vector<std::string> R;
  for (int32_t I = 0; I < A.Count(); ++I) R.push_back(StringToUtf8(A.Items(I)->FileName()));
  return R;
}

// Counts the reads the archive makes, to show that searches read through a buffer.
class CountingStream : public TStream {
public:
  explicit CountingStream(TStream& Inner) : FInner(Inner) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    ++Reads;
    return FInner.Read(Buffer, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override { return FInner.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FInner.Seek(Offset, Origin); }
  int Reads = 0;

private:
  TStream& FInner;
};

// Answers every question box in place of the system and records it.
class PromptRecorder {
public:
  explicit PromptRecorder(int32_t Answer) {
    SetMessageBoxHook([this, Answer](const String& Text, const String& Caption, uint32_t Flags) {
      Texts.push_back(StringToUtf8(Text));
      EXPECT_EQ(Caption, u"Insert floppy");
      EXPECT_EQ(Flags, 0x2001u);
      return Answer;
    });
  }
  ~PromptRecorder() { SetMessageBoxHook(nullptr); }
  std::vector<std::string> Texts;
};

TEST(ZipArchiveRead, EmptyStreamIsAnArchiveWithoutItems) {
  TMemoryStream S;
  auto A = TZpZipArchive::CreateFromStream(&S, u"empty.zip");
  A->SetIsDirty(true);
  A->SetOnArchiveProgress([](TZpArchive*, uint8_t, bool&) { ADD_FAILURE() << "progress on an empty stream"; });
  PromptRecorder Prompts(IDCANCEL_VALUE);
  A->Load();
  EXPECT_EQ(A->Count(), 0);
  EXPECT_TRUE(A->IsDirty());
  EXPECT_EQ(A->Status(), asIdle);
  EXPECT_TRUE(Prompts.Texts.empty());
}

TEST(ZipArchiveRead, StreamWithoutEndRecordIsInvalid) {
  auto S = test::MemoryStreamOf(std::string(100, 'x'));
  auto A = TZpZipArchive::CreateFromStream(S.get(), u"junk.zip");
  EXPECT_THROW(A->Load(), EZpZipInvalid);
  EXPECT_EQ(A->Status(), asInvalid);
}

TEST(ZipArchiveRead, ReadsItemsInDirectoryOrderWithProgress) {
  auto S = test::MemoryStreamOf(PlainArchive({.Entries = 4}, "the comment"));
  auto A = TZpZipArchive::CreateFromStream(S.get(), u"four.zip");
  std::vector<int> Progress;
  A->SetOnArchiveProgress([&](TZpArchive* Sender, uint8_t P, bool& Abort) {
    EXPECT_EQ(Sender, A.get());
    EXPECT_FALSE(Abort);
    Progress.push_back(P);
  });
  A->SetIsDirty(true);
  A->Load();
  EXPECT_EQ(Names(*A), (std::vector<std::string>{"f0.txt", "f1.txt", "f2.txt", "f3.txt"}));
  EXPECT_EQ(Progress, (std::vector<int>{25, 50, 75, 100, 100}));
  EXPECT_FALSE(A->IsDirty());
  EXPECT_FALSE(A->Spanned());
  EXPECT_FALSE(A->IsExecutable());
  EXPECT_EQ(A->StubSize(), 0xFFFFFFFFu);  // only a self-extracting archive measures its stub
  EXPECT_EQ(A->ZipfileComment(), u"the comment");
  EXPECT_EQ(A->Items(2)->UncompressedSize(), 5);
  EXPECT_EQ(A->Items(3)->Action(), aaNone);
}

TEST(ZipArchiveRead, AbortFromProgressKeepsTheItemsReadSoFar) {
  auto S = test::MemoryStreamOf(PlainArchive({.Entries = 4}));
  auto A = TZpZipArchive::CreateFromStream(S.get(), u"four.zip");
  A->SetOnArchiveProgress([](TZpArchive*, uint8_t P, bool& Abort) { Abort = P == 50; });
  EXPECT_THROW(A->Load(), EZpUserAbort);
  EXPECT_EQ(A->Count(), 2);
  EXPECT_EQ(A->Status(), asInvalid);
}

TEST(ZipArchiveRead, ExecutableStubSizeIsTheLowestLocalHeader) {
  struct Case {
    const char* Name;
    std::string Prefix;
    bool Executable;
  };
  const Case Cases[] = {
      {"MZ stub", "MZ" + std::string(32766, '\0'), true},
      {"ELF stub", std::string("\x7F" "ELF", 4) + std::string(32764, '\0'), true},
      {"other prefix", std::string(32768, 'z'), false},
  };
  for (const auto& C : Cases) {
    auto S = test::MemoryStreamOf(PlainArchive({.Prefix = C.Prefix, .Entries = 3}));
    auto A = TZpZipArchive::CreateFromStream(S.get(), u"sfx.exe");
    A->Load();
    EXPECT_EQ(A->IsExecutable(), C.Executable) << C.Name;
    EXPECT_EQ(A->StubSize(), C.Executable ? 32768u : 0xFFFFFFFFu) << C.Name;
    EXPECT_EQ(A->Count(), 3) << C.Name;
  }
}

TEST(ZipArchiveRead, Zip64CountsComeFromTheZip64EndRecord) {
  // Some writers leave the locator's disk count at 0; that is still a single file.
  for (uint32_t Disks : {1u, 0u}) {
    TMemoryStream Mem;
    const std::string Bytes = Zip64Archive({.Entries = 3}, Disks);
    Mem.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    CountingStream S(Mem);
    auto A = TZpZipArchive::CreateFromStream(&S, u"z64.zip");
    A->Load();
    EXPECT_EQ(A->Count(), 3) << Disks;
    EXPECT_EQ(A->Info().TotalEntries(), 3) << Disks;
    EXPECT_EQ(A->Info().DiskNumber(), 0u) << Disks;
    EXPECT_FALSE(A->Spanned()) << Disks;
  }
}

TEST(ZipArchiveRead, MissingZip64LocatorIsFoundAbsentWithFewReads) {
  // Zip64 escapes in the end record, a long stream and no locator anywhere: the escapes are then
  // plain values (65,535 entries, which the one record refuses; an offset past the file), and the
  // backward search for the locator must read through a buffer, not once per position, and no
  // further back than where the directory's own values let it begin.
  Built A = BuildEntries({.Prefix = std::string(300000, 'q'), .Entries = 1});
  struct Case {
    const char* Name;
    std::string End;
    int MaxReads;
  };
  const Case Cases[] = {
      {"escaped count", ZipBuilder().EndRecord(0, 0, 0xFFFF, 0xFFFF, A.DirSize, A.DirOffset).Data(), 10},
      {"escaped offset: searched back to the start",
       ZipBuilder().EndRecord(0, 0, 1, 1, A.DirSize, 0xFFFFFFFF).Data(), 40},
  };
  for (const auto& C : Cases) {
    const std::string Bytes = A.Bytes + C.End;
    TMemoryStream Mem;
    Mem.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    CountingStream S(Mem);
    auto Archive = TZpZipArchive::CreateFromStream(&S, u"nolocator.zip");
    EXPECT_THROW(Archive->Load(), EZpZipException) << C.Name;
    EXPECT_LT(S.Reads, C.MaxReads) << C.Name;
  }
}

// Damaged counts, offsets and lengths: each ends in the system's own exception, never a crash,
// a hang or an allocation sized from the archive.
TEST(ZipArchiveRead, DamagedDirectoriesAreRefused) {
  Built Two = BuildEntries({.Entries = 2});
  struct Case {
    const char* Name;
    std::string Bytes;
    int32_t ItemsLeft;
  };
  const Case Cases[] = {
      {"entry count far above the records present",
       Two.Bytes + ZipBuilder().EndRecord(0, 0, 60000, 60000, Two.DirSize, Two.DirOffset).Data(), 2},
      {"directory offset past the end of the file",
       Two.Bytes + ZipBuilder().EndRecord(0, 0, 2, 2, Two.DirSize, 0x7FFFFFF0).Data(), 0},
      // A wrong offset alone is read as data put in front; with a size that does not lead back
      // to a central record either, nothing says where the directory is.
      {"directory offset and size both wrong",
       Two.Bytes + ZipBuilder().EndRecord(0, 0, 2, 2, Two.DirSize + 1, 3).Data(), 0},
      {"end record comment runs past the end",
       Two.Bytes + ZipBuilder().EndRecord(0, 0, 2, 2, Two.DirSize, Two.DirOffset, "abc", 200).Data(), 0},
      {"Zip64 record offset past the end",
       Two.Bytes + ZipBuilder().Zip64Locator(0, 0x7FFFFFFFFFFFull, 1).EndRecord(0, 0, 0xFFFF, 0xFFFF, 1, 1).Data(), 0},
      {"Zip64 record offset negative",
       Two.Bytes + ZipBuilder().Zip64Locator(0, 0xFFFFFFFFFFFFFF00ull, 1).EndRecord(0, 0, 0xFFFF, 0xFFFF, 1, 1).Data(),
       0},
      // 64-bit directory sizes beyond the file, one with the directory where it is said to be,
      // one without: both are refused before they are added to anything.
      {"Zip64 directory size beyond any file",
       Two.Bytes +
           ZipBuilder()
               .Zip64EndRecord(0, 0, 2, 2, 0x7FFFFFFFFFFFFFFFull, Two.DirOffset)
               .Zip64Locator(0, Two.Bytes.size(), 1)
               .EndRecord(0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
               .Data(),
       0},
      {"Zip64 directory size negative, the directory not at its offset",
       Two.Bytes +
           ZipBuilder()
               .Zip64EndRecord(0, 0, 2, 2, 0x8000000000000000ull, 0)
               .Zip64Locator(0, Two.Bytes.size(), 1)
               .EndRecord(0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
               .Data(),
       0},
      {"Zip64 count far above the records present",
       Zip64Archive({.Entries = 2}, 1).replace(Two.Bytes.size() + 32, 8, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x0F", 8)),
       2},
      {"central record whose comment runs past the end of the file",
       std::string(Two.Bytes).replace(Two.DirOffset + 46 + 6 + 32, 2, "\xFF\xFF") +
           ZipBuilder().EndRecord(0, 0, 2, 2, Two.DirSize, Two.DirOffset).Data(), 1},
  };
  for (const auto& C : Cases) {
    auto S = test::MemoryStreamOf(C.Bytes);
    auto A = TZpZipArchive::CreateFromStream(S.get(), u"bad.zip");
    EXPECT_THROW(A->Load(), EZpException) << C.Name;
    EXPECT_EQ(A->Count(), C.ItemsLeft) << C.Name;
  }
}

// Three stored entries "a", "b" and "c" of 10 bytes each, laid out one after the other as a
// writer lays them out; the cases change what the directory says of them.
struct ThreeEntries {
  std::string LocalExtra;  // a local extra field the central records do not carry
  bool Descriptors = false;  // data descriptors (flag bit 3) after the data
  std::string Locals;
  std::vector<ZipBuilder::Entry> Records;

  ThreeEntries& Lay() {
    ZipBuilder B;
    Records.clear();
    for (const char* Name : {"a", "b", "c"}) {
      ZipBuilder::Entry E;
      E.Name = Name;
      const std::string Data(10, Name[0]);
      E.Crc = test::Crc32(Data);
      E.CompSize = E.UncompSize = 10;
      E.Flags = Descriptors ? 0x0008 : 0;
      E.Offset = static_cast<uint32_t>(B.Size());
      ZipBuilder::Entry Local = E;
      Local.Extra = LocalExtra;
      B.LocalHeader(Local).Bytes(Data);
      if (Descriptors) B.U32(0x08074B50).U32(E.Crc).U32(10).U32(10);  // signature, CRC-32, sizes
      Records.push_back(E);
    }
    Locals = B.Data();
    return *this;
  }
  uint32_t DirOffset() const { return static_cast<uint32_t>(Locals.size()); }

  // The archive with Records as its directory; the end record counts Count entries (the records'
  // count when absent) over a directory SizeChange bytes larger than it is, and Between stands
  // between the directory and the end record.
  std::string Archive(std::optional<uint16_t> Count = {}, int32_t SizeChange = 0, const std::string& Between = {}) const {
    ZipBuilder B;
    B.Bytes(Locals);
    for (const auto& R : Records) B.CentralHeader(R);
    const auto Size = static_cast<uint32_t>(B.Size() - Locals.size() + SizeChange);
    B.Bytes(Between);
    const uint16_t N = Count.value_or(static_cast<uint16_t>(Records.size()));
    return B.EndRecord(0, 0, N, N, Size, DirOffset()).Data();
  }
  // The same with the count, size and offset in a Zip64 end record, which the end record escapes.
  std::string Zip64Archive(int32_t SizeChange) const {
    ZipBuilder B;
    B.Bytes(Locals);
    for (const auto& R : Records) B.CentralHeader(R);
    const uint64_t Size = B.Size() - Locals.size() + SizeChange;
    const uint64_t Zip64Offset = B.Size();
    B.Zip64EndRecord(0, 0, Records.size(), Records.size(), Size, DirOffset()).Zip64Locator(0, Zip64Offset, 1);
    return B.EndRecord(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF).Data();
  }
};

// The end record must agree with the directory: records are read until its size is used up, and
// the count and where the directory ends must then agree with what was read. The entries must lie
// apart, and apart from the directory. A refusal leaves the archive invalid, so that no entry is
// ever tested or extracted as good, and its message says what is damaged: the count against the
// records, where the directory ends, the entries that overlap.
TEST(ZipArchiveRead, DirectoriesThatDisagreeOrOverlapAreRefused) {
  const auto Plain = [] { return ThreeEntries().Lay(); };
  // The entries as laid out, with Change made to what their records say.
  const auto Changed = [&](std::function<void(ThreeEntries&)> Change) {
    return [=] {
      ThreeEntries T = Plain();
      Change(T);
      return T.Archive();
    };
  };
  struct Case {
    const char* Name;
    std::function<std::string()> Make;
    int32_t Entries;  // -1: refused with Refusal's message
    std::string Refusal = {};  // after "Damaged archive - "
  };
  const std::string Misplaced = "the central directory is not where the end record says: ";
  const Case Cases[] = {
      {"as written", [&] { return Plain().Archive(); }, 3},
      // Counts and sizes.
      {"count 0 over a directory of three", [&] { return Plain().Archive(0); }, -1,
       "the end record counts 0 entries, the central directory holds 3"},
      {"count one short", [&] { return Plain().Archive(2); }, -1,
       "the end record counts 2 entries, the central directory holds 3"},
      {"count one over", [&] { return Plain().Archive(4); }, -1,
       "the end record counts 4 entries, the central directory holds 3"},
      {"size and count of the first two records only", [&] { return Plain().Archive(2, -47); }, -1,
       Misplaced + "its offset and size end it at 217, where no end record begins"},
      {"size that ends inside the last record", [&] { return Plain().Archive({}, -1); }, -1,
       Misplaced + "its offset and size end it at 263, where no end record begins"},
      {"size that runs into the end record", [&] { return Plain().Archive({}, 1); }, -1,
       Misplaced + "its offset and size end it at 265, where no end record begins"},
      {"bytes between the directory and the end record", [&] { return Plain().Archive({}, 0, "junk"); }, -1,
       Misplaced + "its offset and size end it at 264, where no end record begins"},
      {"Zip64 end record as written", [&] { return Plain().Zip64Archive(0); }, 3},
      {"Zip64 size that ends inside the last record", [&] { return Plain().Zip64Archive(-1); }, -1,
       Misplaced + "its records take 141 bytes, the end record says 140"},
      {"Zip64 records after the directory, the end record escaping nothing",
       [&] {
         ThreeEntries T = Plain();
         const uint32_t End = T.DirOffset() + 3 * 47;
         return T.Archive({}, 0, ZipBuilder().Zip64EndRecord(0, 0, 3, 3, 3 * 47, T.DirOffset()).Zip64Locator(0, End, 1).Data());
       },
       3},
      {"an empty directory said to lie at 0, as a program's appended empty archive says",
       [] { return ZipBuilder().Bytes("MZ").Fill(100, '\0').EndRecord(0, 0, 0, 0, 0, 0).Data(); }, 0},
      {"an empty directory said to lie where records stand",
       [&] {
         ThreeEntries T = Plain();
         ZipBuilder B;
         B.Bytes(T.Locals);
         for (const auto& R : T.Records) B.CentralHeader(R);
         return B.EndRecord(0, 0, 0, 0, 0, T.DirOffset()).Data();
       },
       -1, Misplaced + "records stand at 123, where an empty directory is said to lie"},
      // Overlaps.
      {"two records for one local header",
       Changed([](ThreeEntries& T) { T.Records[1].Offset = T.Records[0].Offset; }),
       -1, "the entries \"a\" and \"b\" overlap"},
      {"data that run into the next local header",
       Changed([](ThreeEntries& T) { T.Records[0].CompSize = 11; }), -1, "the entries \"a\" and \"b\" overlap"},
      {"data that run into the directory",
       Changed([](ThreeEntries& T) { T.Records[2].CompSize = 11; }),
       -1, "the entry \"c\" runs into the central directory"},
      {"a local header inside the directory",
       Changed([](ThreeEntries& T) { T.Records[2].Offset = T.DirOffset() + 4; }),
       -1, "the entry \"c\" runs into the central directory"},
      {"overlapping entries apart in directory order",
       Changed([](ThreeEntries& T) {
         T.Records[0].CompSize = 11;
         std::swap(T.Records[1], T.Records[2]);
       }),
       -1, "the entries \"a\" and \"b\" overlap"},
      {"disk numbers that a single file does not have",
       Changed([](ThreeEntries& T) {
         T.Records[1].Offset = T.Records[0].Offset;
         T.Records[1].Disk = 1;
       }),
       -1, "the entries \"a\" and \"b\" overlap"},
      {"a Zip64 compressed size beyond any file",
       Changed([](ThreeEntries& T) {
         T.Records[0].CompSize = 0xFFFFFFFF;
         T.Records[0].Extra = ZipBuilder::ExtraRecord(1, ZipBuilder().U64(0xFFFFFFFFFFFFFFF0ull).Data());
       }),
       -1, "the entries \"a\" and \"b\" overlap"},
      // What writers make: no overlap, however the directory is ordered.
      {"directory in reverse file order",
       Changed([](ThreeEntries& T) { std::swap(T.Records[0], T.Records[2]); }), 3},
      {"local extra fields the directory does not count",
       [] { return ThreeEntries{.LocalExtra = ZipBuilder::ExtraRecord(0x5455, std::string(9, 't'))}.Lay().Archive(); }, 3},
      {"data descriptors after the data", [] { return ThreeEntries{.Descriptors = true}.Lay().Archive(); }, 3},
      // An offset past the end of the file overlaps nothing; the entry's own test refuses it.
      {"a local header past the end of the file",
       Changed([](ThreeEntries& T) { T.Records[2].Offset = 0x7FFFFFF0; }), 3},
  };
  for (const auto& C : Cases) {
    auto S = test::MemoryStreamOf(C.Make());
    auto A = TZpZipArchive::CreateFromStream(S.get(), u"dir.zip");
    if (C.Entries < 0) {
      try {
        A->Load();
        ADD_FAILURE() << C.Name << ": read";
      } catch (const EZpZipException& E) {
        EXPECT_EQ(StringToUtf8(E.Message()), "Damaged archive - " + C.Refusal) << C.Name;
      }
      EXPECT_EQ(A->Status(), asInvalid) << C.Name;
    } else {
      EXPECT_NO_THROW(A->Load()) << C.Name;
      EXPECT_EQ(A->Count(), C.Entries) << C.Name;
    }
  }
}

// Writers that know no Zip64 let the 16-bit count wrap past 65,535 entries: a count short by whole
// multiples of 65,536 still counts the directory's records, also where the wrapped count is
// 0xFFFF, which without Zip64 records is the plain count it says.
TEST(ZipArchiveRead, EntryCountThatWrappedPast65535IsTheDirectorysCount) {
  for (const uint32_t Records : {65536u + 1, 2 * 65536u - 1}) {
    ZipBuilder Locals;
    ZipBuilder Directory;
    ZipBuilder::Entry E;
    E.Name = "x";
    for (uint32_t I = 0; I < Records; ++I) {
      E.Offset = static_cast<uint32_t>(Locals.Size());
      Locals.LocalHeader(E);
      Directory.CentralHeader(E);
    }
    const auto DirOffset = static_cast<uint32_t>(Locals.Size());
    const auto DirSize = static_cast<uint32_t>(Directory.Size());
    const auto Wrapped = static_cast<uint16_t>(Records);
    auto S = test::MemoryStreamOf(Locals.Data() + Directory.Data() +
                                  ZipBuilder().EndRecord(0, 0, Wrapped, Wrapped, DirSize, DirOffset).Data());
    auto A = TZpZipArchive::CreateFromStream(S.get(), u"wrapped.zip");
    A->Load();
    EXPECT_EQ(A->Count(), static_cast<int32_t>(Records));
  }
}

// Inputs the listing fuzzer once broke on: each is read or refused with the archive's own
// exceptions.
TEST(ZipArchiveRead, FuzzFindingsAreReadOrRefused) {
  const int Inputs = test::ReplayFuzzInputs({ZP_ZIP_LIST_REGRESSIONS}, [](const std::string& Bytes) {
    auto S = test::MemoryStreamOf(Bytes);
    auto A = TZpZipArchive::CreateFromStream(S.get(), u"finding.zip");
    try {
      A->Load();
      for (int32_t I = 0; I < A->Count(); ++I) (void)A->Items(I)->FileName();
    } catch (const EZpException&) {
    }
  });
  // The folder's seeds are always there, so the replay never passes on an empty folder.
  EXPECT_GT(Inputs, 0);
  RecordProperty("inputs", Inputs);
}

// --- Spanned sets. ---

// A set of three disks: the entry's local header on disk 0 (behind the spanned-set marker), a
// filler disk 1, and the central directory at offset 0 of disk 2 with the end record.
struct SpannedSet {
  std::string Disk0, Disk1, Disk2;
  SpannedSet() {
    ZipBuilder D0;
    D0.U32(0x08074B50);  // spanned-set marker
    ZipBuilder::Entry E;
    E.Name = "inside.txt";
    E.CompSize = E.UncompSize = 6;
    E.Offset = static_cast<uint32_t>(D0.Size());
    D0.LocalHeader(E).Bytes("inside");
    Disk0 = D0.Data();
    Disk1 = std::string(50, 'f');
    ZipBuilder D2;
    D2.CentralHeader(E);
    const auto DirSize = static_cast<uint32_t>(D2.Size());
    D2.EndRecord(2, 2, 1, 1, DirSize, 0);
    Disk2 = D2.Data();
  }
};

TEST(ZipArchiveSpanned, EndRecordOnALaterDiskNeedsAFileStream) {
  SpannedSet Set;
  auto S = test::MemoryStreamOf(Set.Disk2);
  auto A = TZpZipArchive::CreateFromStream(S.get(), u"set.zip");
  EXPECT_THROW(A->Load(), EZpZipBadSpanStream);
}

TEST(ZipArchiveSpanned, SplitFilesAreReadThroughASpanStream) {
  SpannedSet Set;
  test::TempDir Dir;
  WriteHostFile(Dir.Path() / "set.z01", Set.Disk0);
  WriteHostFile(Dir.Path() / "set.z02", Set.Disk1);
  WriteHostFile(Dir.Path() / "set.zip", Set.Disk2);
  auto A = TZpZipArchive::Create(Dir.Lib("set.zip"), OpenMode);
  std::vector<int32_t> Images;
  A->SetOnRequestImage([&](TZpArchive* Sender, int32_t Image, String&, bool&) {
    EXPECT_EQ(Sender, A.get());
    Images.push_back(Image);
  });
  A->Load();
  EXPECT_TRUE(A->Spanned());
  EXPECT_EQ(Names(*A), std::vector<std::string>{"inside.txt"});
  auto* Span = dynamic_cast<TZpSpanReadStream*>(A->Stream());
  ASSERT_NE(Span, nullptr);
  EXPECT_EQ(Span->CurrentImage(), 2u);
  EXPECT_TRUE(Span->IsSplit());
  // The engine positions on the entry's disk: image 0 is set.z01, named through the archive.
  Images.clear();
  Span->SeekImage(0, A->Items(0)->RelativeOffset());
  EXPECT_EQ(Images, std::vector<int32_t>{1});
  uint32_t Signature = 0;
  ASSERT_EQ(Span->Read(&Signature, 4), 4);
  EXPECT_EQ(Signature, 0x04034B50u);
}

// Offsets count within a disk, and data may go on into the next disk, whose size the directory
// does not tell: entries are compared with those on their own disk.
TEST(ZipArchiveSpanned, EntriesAreComparedWithinTheirDisk) {
  // Disk 0: the marker, then "a", whose 20 bytes of data end 12 bytes into disk 1, where "b" starts.
  ZipBuilder::Entry A;
  A.Name = "a";
  A.CompSize = A.UncompSize = 20;
  A.Offset = 4;
  ZipBuilder D0;
  D0.U32(0x08074B50);  // spanned-set marker
  D0.LocalHeader(A).Fill(8, 'a');
  ZipBuilder::Entry B;
  B.Name = "b";
  B.CompSize = B.UncompSize = 3;
  B.Disk = 1;
  B.Offset = 12;
  ZipBuilder D1;
  D1.Fill(12, 'a').LocalHeader(B).Bytes("bbb");
  ZipBuilder::Entry C = B;  // another record for the local header of "b"
  C.Name = "c";
  struct Case {
    const char* Name;
    std::vector<ZipBuilder::Entry> Records;
    int32_t Entries;  // -1: refused
  };
  const Case Cases[] = {
      {"data that go on into the next disk, where the next entry starts", {A, B}, 2},
      {"two records for one local header of a disk", {A, B, C}, -1},
  };
  for (const auto& Case : Cases) {
    ZipBuilder D2;
    for (const auto& R : Case.Records) D2.CentralHeader(R);
    const auto N = static_cast<uint16_t>(Case.Records.size());
    D2.EndRecord(2, 2, N, N, static_cast<uint32_t>(D2.Size()), 0);
    test::TempDir Dir;
    WriteHostFile(Dir.Path() / "set.z01", D0.Data());
    WriteHostFile(Dir.Path() / "set.z02", D1.Data());
    WriteHostFile(Dir.Path() / "set.zip", D2.Data());
    auto Archive = TZpZipArchive::Create(Dir.Lib("set.zip"), OpenMode);
    if (Case.Entries < 0) {
      EXPECT_THROW(Archive->Load(), EZpZipEntriesOverlap) << Case.Name;
    } else {
      EXPECT_NO_THROW(Archive->Load()) << Case.Name;
      EXPECT_EQ(Archive->Count(), Case.Entries) << Case.Name;
    }
  }
}

// The last disk of a two-disk media set: central directory at offset 0 of disk 1.
std::string LastMediaDisk(const SpannedSet& Set) {
  std::string D = Set.Disk2;
  D[D.size() - 18] = 1;  // number of this disk
  D[D.size() - 16] = 1;  // disk where the central directory starts
  return D;
}

TEST(ZipArchiveSpanned, FirstDiskOnRemovableMediaAsksForTheLastDisk) {
  SpannedSet Set;
  FakeDrive Drive(DRIVE_REMOVABLE_VALUE);
  WriteHostFile(Drive.Host("set.zip"), Set.Disk0);
  auto A = TZpZipArchive::Create(Drive.Lib("set.zip"), OpenMode);
  int Asked = 0;
  A->SetOnRequestLastDisk([&](TZpArchive* Sender, bool& Abort) {
    EXPECT_EQ(Sender, A.get());
    EXPECT_FALSE(Abort);
    // The wrong disk first; the archive asks again until it finds the end record.
    WriteHostFile(Drive.Host("set.zip"), ++Asked == 1 ? Set.Disk1 : LastMediaDisk(Set));
  });
  A->Load();
  EXPECT_EQ(Asked, 2);
  EXPECT_TRUE(A->Spanned());
  EXPECT_EQ(Names(*A), std::vector<std::string>{"inside.txt"});
  auto* Span = dynamic_cast<TZpSpanReadStream*>(A->Stream());
  ASSERT_NE(Span, nullptr);
  EXPECT_FALSE(Span->IsSplit());
  // Disk 1 of the set is asked for by its number counted from 1, with the archive as Sender.
  std::vector<uint8_t> Disks;
  A->SetOnRequestNthDisk([&](TZpArchive* Sender, uint8_t Disk, bool& Abort) {
    EXPECT_EQ(Sender, A.get());
    Disks.push_back(Disk);
    Abort = true;
  });
  EXPECT_THROW(Span->SeekImage(0, 4), EZpUserAbort);
  EXPECT_EQ(Disks, std::vector<uint8_t>{1});
}

TEST(ZipArchiveSpanned, CancelAtTheLastDiskPromptAborts) {
  SpannedSet Set;
  FakeDrive Drive(DRIVE_REMOVABLE_VALUE);
  WriteHostFile(Drive.Host("set.zip"), Set.Disk0);
  {
    auto A = TZpZipArchive::Create(Drive.Lib("set.zip"), OpenMode);
    A->SetOnRequestLastDisk([](TZpArchive*, bool& Abort) { Abort = true; });
    EXPECT_THROW(A->Load(), EZpUserAbort);
    EXPECT_EQ(A->Status(), asInvalid);
  }
  // Without a handler the user is asked in a box.
  PromptRecorder Prompts(IDCANCEL_VALUE);
  auto A = TZpZipArchive::Create(Drive.Lib("set.zip"), OpenMode);
  EXPECT_THROW(A->Load(), EZpUserAbort);
  EXPECT_EQ(Prompts.Texts, std::vector<std::string>{"Insert the last disk in the spanned disk set"});
}

TEST(ZipArchiveSpanned, FirstDiskOnAFixedDriveIsInvalidWithoutAPrompt) {
  SpannedSet Set;
  FakeDrive Drive(DRIVE_FIXED_VALUE);
  WriteHostFile(Drive.Host("set.zip"), Set.Disk0);
  PromptRecorder Prompts(IDOK_VALUE);
  auto A = TZpZipArchive::Create(Drive.Lib("set.zip"), OpenMode);
  A->SetOnRequestLastDisk([](TZpArchive*, bool&) { ADD_FAILURE() << "asked for a disk on a fixed drive"; });
  EXPECT_THROW(A->Load(), EZpZipInvalid);
  EXPECT_TRUE(Prompts.Texts.empty());
}

// --- Dispatch and requests. ---

TEST(ZipArchiveDispatch, MissingHelpersRaiseTheirExceptions) {
  test::TempDir Dir;
  auto S = test::MemoryStreamOf(PlainArchive({.Entries = 2}));
  auto A = TZpZipArchive::CreateFromStream(S.get(), u"two.zip");
  A->Load();
  A->TagItems(u"*.*");
  EXPECT_THROW(A->TestTaggedItems(), EZpZipNoExtraction);

  std::vector<int32_t> Codes;
  A->SetOnProcessItemFailure([&](TZpArchive*, TZpArchiveItem*, TZpProcessType Type, TZpErrorClass Class, int32_t Code) {
    EXPECT_EQ(Type, ptExtract);
    EXPECT_EQ(Class, ecArchive);
    Codes.push_back(Code);
  });
  A->ExtractAt(0, Dir.Lib("out.txt"));
  TMemoryStream Out;
  A->ExtractToStream(u"f1.txt", Out);
  EXPECT_EQ(Codes, (std::vector<int32_t>{3, 3}));

  try {
    A->CallInsertHelper(0, Out);
    ADD_FAILURE() << "insert without a helper";
  } catch (const EZpZipNoInsertion& E) {
    EXPECT_EQ(E.ErrorCode, 5);
    EXPECT_EQ(E.Message(), u"Cannot insert file - no insertion support provided");
  }
  EXPECT_THROW(A->CallInsertFromStreamHelper(0, Out), EZpZipNoInsertion);
}

TEST(ZipArchiveDispatch, HelpersReceiveTheArchiveAndTheItem) {
  test::TempDir Dir;
  auto S = test::MemoryStreamOf(PlainArchive({.Entries = 2}));
  auto A = TZpZipArchive::CreateFromStream(S.get(), u"two.zip");
  A->Load();
  std::vector<std::string> Calls;
  A->SetTestHelper([&](TZpArchive* Sender, TZpArchiveItem* Item) {
    EXPECT_EQ(Sender, A.get());
    Calls.push_back("test " + StringToUtf8(Item->FileName()));
  });
  A->SetExtractHelper([&](TZpArchive*, TZpArchiveItem* Item, const String& NewName) {
    Calls.push_back("extract " + StringToUtf8(Item->FileName()) + (NewName == Dir.Lib("x.txt") ? " to x" : " elsewhere"));
  });
  TMemoryStream Out;
  A->SetExtractToStreamHelper([&](TZpArchive*, TZpArchiveItem* Item, TStream& Stream) {
    EXPECT_EQ(&Stream, &Out);
    Calls.push_back("stream " + StringToUtf8(Item->FileName()));
  });
  A->SetInsertFromStreamHelper([&](TZpArchive*, TZpArchiveItem*, TStream&, TStream&) { Calls.push_back("insert"); });
  A->TagItems(u"f1.txt");
  A->TestTaggedItems();
  A->ExtractAt(0, Dir.Lib("x.txt"));
  A->ExtractToStream(u"f1.txt", Out);
  EXPECT_EQ(Calls, (std::vector<std::string>{"test f1.txt", "extract f0.txt to x", "stream f1.txt"}));
}

TEST(ZipArchiveDispatch, DiskRequestsAskTheHandlerOrTheUser) {
  TMemoryStream S;
  auto A = TZpZipArchive::CreateFromStream(&S, u"set.zip");
  bool Abort = true;
  {
    PromptRecorder Ok(IDOK_VALUE);
    A->RequestNthDisk(nullptr, 3, Abort);
    EXPECT_FALSE(Abort);
    A->RequestBlankDisk(nullptr, Abort);
    EXPECT_FALSE(Abort);
    EXPECT_EQ(Ok.Texts, (std::vector<std::string>{"Insert disk number 3 of the spanned disk set",
                                                  "Insert a blank floppy disk"}));
  }
  EXPECT_TRUE(A->Spanned());  // asking for a blank disk means the archive is being spanned
  {
    PromptRecorder Cancel(IDCANCEL_VALUE);
    A->RequestLastDisk(Abort);
    EXPECT_TRUE(Abort);
    A->RequestNthDisk(nullptr, 1, Abort);
    EXPECT_TRUE(Abort);
  }
  // Handlers take the place of the box; each request presets Abort to false first.
  PromptRecorder None(IDCANCEL_VALUE);
  std::vector<int> Seen;
  A->SetOnRequestNthDisk([&](TZpArchive* Sender, uint8_t Disk, bool& HandlerAbort) {
    EXPECT_EQ(Sender, A.get());
    EXPECT_FALSE(HandlerAbort);
    Seen.push_back(Disk);
  });
  A->SetOnRequestBlankDisk([&](TZpArchive*, bool& HandlerAbort) {
    EXPECT_FALSE(HandlerAbort);
    Seen.push_back(-1);
  });
  Abort = true;
  A->RequestNthDisk(nullptr, 7, Abort);
  EXPECT_FALSE(Abort);
  A->RequestBlankDisk(nullptr, Abort);
  EXPECT_EQ(Seen, (std::vector<int>{7, -1}));
  EXPECT_TRUE(None.Texts.empty());

  // Image names pass through the archive's own event, unchanged without one.
  String Name = u"set.z01";
  Abort = false;
  A->DoRequestImage(nullptr, 1, Name, Abort);
  EXPECT_EQ(Name, u"set.z01");
  A->SetOnRequestImage([](TZpArchive*, int32_t Image, String& ImageName, bool&) { ImageName = u"disk" + IntToStr(Image); });
  A->DoRequestImage(nullptr, 4, Name, Abort);
  EXPECT_EQ(Name, u"disk4");
}

#ifndef _WIN32
// No desktop to ask on: an unattended process must not wait for a disk nobody will insert.
TEST(ZipArchiveDispatch, WithoutHandlerOrBoxThePosixPromptDeclines) {
  TMemoryStream S;
  auto A = TZpZipArchive::CreateFromStream(&S, u"set.zip");
  bool Abort = false;
  A->RequestLastDisk(Abort);
  EXPECT_TRUE(Abort);
  Abort = false;
  A->RequestNthDisk(nullptr, 2, Abort);
  EXPECT_TRUE(Abort);
}
#endif

TEST(ZipArchiveProperties, DefaultsAndComment) {
  TMemoryStream S;
  auto A = TZpZipArchive::CreateFromStream(&S, u"a.zip");
  EXPECT_TRUE(A->SupportsEmptyFolders());
  EXPECT_EQ(A->PasswordRetries(), 3);
  EXPECT_EQ(A->CompressionMethodToUse(), smBestMethod);
  EXPECT_EQ(A->DeflationOption(), doNormal);
  EXPECT_TRUE(A->StoreOptions().Contains(soStripDrive));
  EXPECT_EQ(A->SpanningThreshold(), 0);
  EXPECT_FALSE(A->IsDirty());
  A->SetZipfileComment(u"new");
  EXPECT_TRUE(A->IsDirty());
  EXPECT_EQ(A->ZipfileComment(), u"new");
}

}  // namespace
}  // namespace zp
