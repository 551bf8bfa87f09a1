// The ZIP item: name decoding rules, Zip64 values, the full-width writers and version numbers,
// the name writer's encodings, folder and attribute answers, and the record writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_item.h"
#include "archive/zip_records.h"
#include "platform/codepages.h"
#include "platform/exceptions.h"
#include "test_support.h"
#include "zip_builder.h"

namespace zp {
namespace {

using test::BytesOf;
using test::LE16;
using test::MemoryStreamOf;
using test::ZipBuilder;

std::string Le32(uint32_t V) { return ZipBuilder().U32(V).Data(); }
std::string BufferOf(const TZpExtraField& Extra) { return std::string(Extra.Buffer().begin(), Extra.Buffer().end()); }
std::string Le64(uint64_t V) { return ZipBuilder().U64(V).Data(); }

// Code pages of a Western European Windows unless a test says otherwise.
class ZipItem : public ::testing::Test {
protected:
  void SetUp() override { SetCodePageOverride(850, 1252); }
  void TearDown() override { SetCodePageOverride(std::nullopt, std::nullopt); }

  static std::unique_ptr<TZpZipItem> Load(const ZipBuilder::Entry& E) {
    ZipBuilder B;
    B.CentralHeader(E);
    auto Stream = MemoryStreamOf(B.Data());
    auto Item = std::make_unique<TZpZipItem>();
    Item->LoadFromStream(*Stream);
    EXPECT_EQ(Stream->Position(), static_cast<int64_t>(B.Size()));
    return Item;
  }
};

// Info-ZIP Unicode Path record data: version, CRC-32 of the header name, UTF-8 name.
std::string UnicodePath(uint8_t Version, uint32_t Crc, std::string_view Utf8) {
  return ZipBuilder().U8(Version).U32(Crc).Bytes(Utf8).Data();
}
// NUCX record data: signature, code unit count, UTF-16LE units, then any trailing bytes.
std::string Nucx(uint32_t Count, std::u16string_view Units, std::string_view Trailer = {}) {
  ZipBuilder B;
  B.U32(0x5843554E).U32(Count);
  for (char16_t C : Units) B.U16(C);
  return B.Bytes(Trailer).Data();
}

TEST_F(ZipItem, NameDecodingRules) {
  const uint32_t PlainCrc = test::Crc32("plain.txt");
  struct Case {
    const char* Name;
    ZipBuilder::Entry Entry;
    String Expected;
  } Cases[] = {
      {"utf-8 flag", {.Name = "\xC3\xA9.txt", .Flags = ZpFlagUTF8}, u"\u00e9.txt"},
      {"utf-8 without flag", {.Name = "\xC3\xA9.txt"}, u"\u00e9.txt"},
      {"utf-8 flag wins over a unicode path record",
       {.Name = "\xC3\xA9.txt", .Extra = ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, test::Crc32("\xC3\xA9.txt"), "x")),
        .Flags = ZpFlagUTF8},
       u"\u00e9.txt"},
      {"OEM 850 name from MS-DOS", {.Name = "\x82.txt", .MadeBy = 0x0014}, u"\u00e9.txt"},
      {"OEM-looking name from another host", {.Name = "\x82.txt", .MadeBy = 0x0314}, u"\u00e9.txt"},
      {"ANSI name from an ANSI host", {.Name = "\xE9t\xE9.txt", .MadeBy = 0x0B14}, u"\u00e9t\u00e9.txt"},
      {"unicode path, good", {.Name = "plain.txt", .Extra = ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, PlainCrc, "\xE4\xB8\xAD.txt"))},
       u"\u4e2d.txt"},
      {"unicode path, CRC of another name", {.Name = "plain.txt", .Extra = ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, PlainCrc ^ 1, "x.txt"))},
       u"plain.txt"},
      {"unicode path, version 2", {.Name = "plain.txt", .Extra = ZipBuilder::ExtraRecord(0x7075, UnicodePath(2, PlainCrc, "x.txt"))},
       u"plain.txt"},
      {"unicode path, data size 6", {.Name = "plain.txt", .Extra = ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, PlainCrc, "x"))},
       u"plain.txt"},
      {"unicode path over an OEM name",
       {.Name = "\x82.txt", .Extra = ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, test::Crc32("\x82.txt"), "\xC3\xA8.txt")),
        .MadeBy = 0x0014},
       u"\u00e8.txt"},
      // The GBK bytes of two Chinese characters, then "x", which the NUCX record spells in UTF-16.
      {"NUCX, N = 3 in 14 bytes",
       {.Name = "\xD6\xD0\xCE\xC4x", .Extra = ZipBuilder::ExtraRecord(0x554E, Nucx(3, u"\u4e2d\u6587x"))},
       u"\u4e2d\u6587x"},
      {"NUCX with bytes after the name",
       {.Name = "\x82.txt", .Extra = ZipBuilder::ExtraRecord(0x554E, Nucx(5, u"\u00e8.txt", "zz"))}, u"\u00e9.txt"},
      {"NUCX, N = 1 in 10 bytes", {.Name = "\x82", .Extra = ZipBuilder::ExtraRecord(0x554E, Nucx(1, u"\u00e8"))},
       u"\u00e9"},
      {"NUCX, wrong signature",
       {.Name = "\x82.t", .Extra = ZipBuilder::ExtraRecord(0x554E, ZipBuilder().U32(0x5843554F).U32(3).U16(0xE8).U16('.').U16('t').Data())},
       u"\u00e9.t"},
      {"NUCX, huge count", {.Name = "\x82.t", .Extra = ZipBuilder::ExtraRecord(0x554E, Nucx(0x80000003u, u"\u00e8.t"))},
       u"\u00e9.t"},
      {"empty name", {.Name = ""}, u""},
  };
  for (const Case& C : Cases) {
    auto Item = Load(C.Entry);
    EXPECT_EQ(Item->FileName(), C.Expected) << C.Name;
  }
}

// A name record stands for the header's name only where it names the same kind of entry (a file
// or a folder, by a trailing "/" or "\\"), and a NUCX record, which has no check of its own, only
// where it spells the header's very name: the same characters wherever both are ASCII, a run of
// other characters against a run of bytes of 128 or more. Otherwise the header's name holds.
TEST_F(ZipItem, NameRecordsAgreeWithTheHeaderName) {
  const auto UnicodePathOf = [](std::string_view Header, std::string_view Utf8) {
    return ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, test::Crc32(Header), Utf8));
  };
  const auto NucxOf = [](std::u16string_view Name) {
    return ZipBuilder::ExtraRecord(0x554E, Nucx(static_cast<uint32_t>(Name.size()), Name));
  };
  struct Case {
    const char* Name;
    ZipBuilder::Entry Entry;
    String Expected;
    bool IsDirectory;
  } Cases[] = {
      {"unicode path turning a file into a folder", {.Name = "file.txt", .Extra = UnicodePathOf("file.txt", "file.txt/")},
       u"file.txt", false},
      {"unicode path turning a folder into a file", {.Name = "dir/", .Extra = UnicodePathOf("dir/", "dir")}, u"dir/", true},
      {"unicode path naming a folder with a backslash", {.Name = "dir/", .Extra = UnicodePathOf("dir/", "d\xC3\xACr\\")},
       u"d\u00ecr\\", true},
      {"NUCX turning a file into a folder", {.Name = "file.txt", .Extra = NucxOf(u"file.txt/")}, u"file.txt", false},
      {"NUCX naming another entry", {.Name = "two.txt", .Extra = NucxOf(u"one.txt")}, u"two.txt", false},
      {"NUCX with a backslash where the header has a slash", {.Name = "d/\x82.txt", .Extra = NucxOf(u"d\\\u00e8.txt")},
       u"d/\u00e9.txt", false},
      {"NUCX shorter than the header's name", {.Name = "\x82.txt", .Extra = NucxOf(u"\u00e8.tx")}, u"\u00e9.txt", false},
      {"NUCX with a character beyond ASCII where the header has ASCII", {.Name = "e.txt", .Extra = NucxOf(u"\u00e8.txt")},
       u"e.txt", false},
      {"NUCX over an empty name", {.Name = "", .Extra = NucxOf(u"x")}, u"", false},
      {"NUCX spelling a folder's name", {.Name = "\x82/", .Extra = NucxOf(u"\u00e8/")}, u"\u00e8/", true},
      {"NUCX over a name of several runs", {.Name = "a\x82\x82" "b\x82", .Extra = NucxOf(u"a\u00e8b\u4e2d\u6587")},
       u"a\u00e8b\u4e2d\u6587", false},
  };
  for (const Case& C : Cases) {
    auto Item = Load(C.Entry);
    EXPECT_EQ(Item->FileName(), C.Expected) << C.Name;
    EXPECT_EQ(Item->IsDirectory(), C.IsDirectory) << C.Name;
  }
}

TEST_F(ZipItem, SameCodePagesKeepTheRecordName) {
  SetCodePageOverride(1252, 1252);
  auto Item = Load({.Name = "\x82.txt", .MadeBy = 0x0014});
  EXPECT_EQ(Item->FileName(), u"\u201a.txt");  // 82 read as ANSI 1252: a low quotation mark
  EXPECT_EQ(Item->RawFileName(), u"\u201a.txt");
}

TEST_F(ZipItem, LoadTakesFullWidthValuesAndDiskName) {
  auto Item = Load({.Name = "dir/sub/f.bin",
                    .Extra = ZipBuilder::ExtraRecord(0x0001, Le64(0x123456789ull) + Le64(0x200000000ull) + Le32(70000)),
                    .CompSize = 100,
                    .UncompSize = 0xFFFFFFFF,
                    .Disk = 0xFFFF,
                    .Offset = 0xFFFFFFFF});
  EXPECT_EQ(Item->UncompressedSize(), 0x123456789ll);
  EXPECT_EQ(Item->CompressedSize(), 100);
  EXPECT_EQ(Item->RelativeOffset(), 0x200000000ll);
  EXPECT_EQ(Item->DiskNumberStart(), 70000u);
  EXPECT_EQ(Item->DiskFileName(), u"dir\\sub\\f.bin");
  EXPECT_EQ(Item->Action(), aaNone);
  EXPECT_FALSE(Item->Tagged());

  auto One = Load({.Name = "a", .Extra = ZipBuilder::ExtraRecord(0x0001, Le64(5000000000ull)), .CompSize = 0xFFFFFFFF, .UncompSize = 100});
  EXPECT_EQ(One->CompressedSize(), 5000000000ll);
  EXPECT_EQ(One->UncompressedSize(), 100);

  // A Zip64 record too short for the values it must hold.
  ZipBuilder B;
  B.CentralHeader({.Name = "a", .Extra = ZipBuilder::ExtraRecord(0x0001, Le32(1)), .CompSize = 0xFFFFFFFF, .UncompSize = 100});
  auto Stream = MemoryStreamOf(B.Data());
  TZpZipItem Short;
  EXPECT_THROW(Short.LoadFromStream(*Stream), EReadError);

  // Not a central record at all.
  ZipBuilder L;
  L.LocalHeader({.Name = "a"});
  auto Local = MemoryStreamOf(L.Data());
  TZpZipItem Wrong;
  EXPECT_THROW(Wrong.LoadFromStream(*Local), EZpZipInvalid);
}

TEST_F(ZipItem, FullWidthWritersKeepTheZip64RecordAndVersionsInStep) {
  TZpZipItem Item;
  Item.SetCompressionMethod(0);
  EXPECT_EQ(Item.VersionNeededToExtract(), 10);
  Item.SetUncompressedSize(0x100000000ll);
  EXPECT_EQ(Item.ItemInfo().UncompressedSize(), 0xFFFFFFFFu);
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  ASSERT_TRUE(Item.ExtraField().Get(0x0001, Data, Size));
  EXPECT_EQ(Size, 8);
  EXPECT_EQ(Item.VersionNeededToExtract(), 45);
  EXPECT_EQ(Item.VersionMadeBy() & 0xFF, 45);
  Item.SetUncompressedSize(100);
  EXPECT_FALSE(Item.ExtraField().Has(0x0001));
  EXPECT_EQ(Item.ItemInfo().UncompressedSize(), 100u);
  EXPECT_EQ(Item.VersionNeededToExtract(), 10);
  EXPECT_EQ(Item.VersionMadeBy() & 0xFF, 20);

  Item.SetCompressionMethod(8);
  EXPECT_EQ(Item.VersionNeededToExtract(), 20);
  Item.SetCompressionMethod(0);
  Item.SetGeneralPurposeBitFlag(ZpFlagEncrypted);
  EXPECT_EQ(Item.VersionNeededToExtract(), 20);

  // Exactly 0xFFFFFFFF already escapes; the record body follows the reader's order.
  Item.SetDiskNumberStart(0xFFFF);
  Item.SetRelativeOffset(0xFFFFFFFFll);
  EXPECT_EQ(Item.ItemInfo().DiskNumberStart(), 0xFFFF);
  EXPECT_EQ(Item.ItemInfo().RelativeOffset(), 0xFFFFFFFFu);
  ASSERT_TRUE(Item.ExtraField().Get(0x0001, Data, Size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Data), Size), Le64(0xFFFFFFFFull) + Le32(0xFFFF));

  // The central record round-trips through a fresh item.
  Item.SetFileName(u"big.bin");
  Item.SetCompressedSize(0x300000000ll);
  TMemoryStream Stream;
  Item.WriteCentralRecord(Stream);
  Stream.SetPosition(0);
  TZpZipItem Back;
  Back.LoadFromStream(Stream);
  EXPECT_EQ(Back.CompressedSize(), 0x300000000ll);
  EXPECT_EQ(Back.UncompressedSize(), 100);
  EXPECT_EQ(Back.RelativeOffset(), 0xFFFFFFFFll);
  EXPECT_EQ(Back.DiskNumberStart(), 0xFFFFu);
  EXPECT_EQ(Back.FileName(), u"big.bin");
}

TEST_F(ZipItem, HostByteAndVersionMadeBy) {
  TZpZipItem Item;
  Item.SetHostOS(3);
  EXPECT_EQ(Item.VersionMadeBy(), 0x0300);  // low byte 0 until the versions are recomputed
  Item.UpdateVersionNeeded();
  EXPECT_EQ(Item.VersionMadeBy(), 0x0314);
  EXPECT_EQ(Item.HostOS(), 3);
}

// A name that is set is stored in one encoding its flag states: UTF-8 with bit 11 beyond plain
// ASCII, repeated in a Unicode Path record on both headers. Host, versions and attributes describe
// the file and stay; the Unicode name records of an earlier name go.
TEST_F(ZipItem, NameWriterStoresUtf8WithTheFlag) {
  struct Case {
    const char* Name;
    String Value;
    std::string Stored;
    bool Utf8;
  } Cases[] = {
      {"ascii", u"a/b.txt", "a/b.txt", false},
      {"in the OEM code page", u"\u00e9.txt", "\xC3\xA9.txt", true},
      {"only in the ANSI code page", u"\u20ac.txt", "\xE2\x82\xAC.txt", true},  // euro: 1252 only
      {"in neither", u"\u4e2d.txt", "\xE4\xB8\xAD.txt", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ZipBuilder B;
    B.CentralHeader({.Name = "old\x82.txt",
                     .Extra = ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, test::Crc32("old\x82.txt"), "old.txt")) +
                              ZipBuilder::ExtraRecord(0x554E, Nucx(1, u"q")),
                     .MadeBy = 0x0317,
                     .ExtAttr = 0100755u << 16});
    auto Stream = MemoryStreamOf(B.Data());
    TZpZipItem Item;
    Item.LoadFromStream(*Stream);
    Item.SetFileName(C.Value);
    EXPECT_EQ(Item.FileName(), C.Value);
    EXPECT_EQ(Item.RawFileName(), C.Value);
    EXPECT_EQ(Item.ItemInfo().IsUTF8(), C.Utf8);
    EXPECT_EQ(Item.VersionMadeBy(), 0x0317);
    EXPECT_EQ(Item.ExternalFileAttributes(), 0100755u << 16);
    const std::string Records = C.Utf8 ? ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, test::Crc32(C.Stored), C.Stored)) : "";
    EXPECT_EQ(BufferOf(Item.ExtraField()), Records);

    // Both headers carry the same bytes, and a reader gets the name back.
    TMemoryStream Central;
    Item.WriteCentralRecord(Central);
    EXPECT_EQ(BytesOf(Central).substr(46, C.Stored.size()), C.Stored);
    EXPECT_EQ(LE16(BytesOf(Central), 28), C.Stored.size());
    TMemoryStream Local;
    Item.WriteLocalHeader(Local);
    EXPECT_EQ(BytesOf(Local).substr(30), C.Stored + Records);
    EXPECT_EQ(LE16(BytesOf(Local), 6) & ZpFlagUTF8, C.Utf8 ? ZpFlagUTF8 : 0);
    Central.SetPosition(0);
    TZpZipItem Back;
    Back.LoadFromStream(Central);
    EXPECT_EQ(Back.FileName(), C.Value);
  }
}

// A name nobody set goes back in the very bytes it was read in, on both headers, with the flag and
// the local header's own name records as they were, whatever the code pages make of the bytes.
TEST_F(ZipItem, NamesAsReadAreWrittenByteForByte) {
  const std::string Names[] = {"M\x81ller.txt", "caf\xC3\xA9.txt", "\x8D\x90\x9D.txt", "\xE6\x97\xA5.txt"};
  for (const uint16_t Flags : {uint16_t{0}, ZpFlagUTF8}) {
    for (const std::string& Raw : Names) {
      SCOPED_TRACE(Raw + (Flags ? " flagged" : ""));
      ZipBuilder B;
      const std::string Path = ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, test::Crc32(Raw), "x.txt"));
      B.CentralHeader({.Name = Raw, .Extra = Path, .Comment = "\x81\x8D comment", .Flags = Flags});
      auto Stream = MemoryStreamOf(B.Data());
      TZpZipItem Item;
      Item.LoadFromStream(*Stream);
      Item.LFHExtraField().SetBuffer(std::vector<uint8_t>(Path.begin(), Path.end()));
      TMemoryStream Central;
      Item.WriteCentralRecord(Central);
      EXPECT_EQ(BytesOf(Central), B.Data());
      TMemoryStream Local;
      Item.WriteLocalHeader(Local);
      const std::string L = BytesOf(Local);
      EXPECT_EQ(LE16(L, 6), Flags);
      EXPECT_EQ(L.substr(30, Raw.size()), Raw);
      EXPECT_EQ(L.substr(30 + Raw.size()), Path);  // the local Unicode Path record stays too
    }
  }
}

TEST_F(ZipItem, DirectoriesAndNativeAttributes) {
  struct Case {
    const char* Name;
    std::string Stored;
    uint16_t MadeBy;
    uint32_t ExtAttr;
    bool Directory;
    int32_t Native;
    uint32_t Size = 0;  // both sizes
  } Cases[] = {
      {"folder attribute", "file.txt", 0x0014, 0x10, true, 0x10},
      // Data make a file of an entry whatever its attributes say.
      {"folder attribute on an entry with data", "a.txt", 0x0014, 0x10, false, 0x10, 200},
      {"slash", "docs/", 0x0014, 0, true, 0},
      {"slash on an entry with data", "docs/", 0x0014, 0, true, 0, 16},
      {"backslash", "docs\\", 0x0014, 0, true, 0},
      {"empty name", "", 0x0014, 0, false, 0},
      {"file", "docs/a", 0x0014, 0x21, false, 0x21},
      {"unix folder mode", "d", 0x0314, 040755u << 16, false, 0x10},
      {"unix read-only file", "f", 0x0314, 0100444u << 16, false, 0x01},
      {"large attributes from a DOS host", "f", 0x0014, (0100644u << 16) | 0x20, false, 0},
  };
  for (const Case& C : Cases) {
    auto Item = Load({.Name = C.Stored, .MadeBy = C.MadeBy, .CompSize = C.Size, .UncompSize = C.Size, .ExtAttr = C.ExtAttr});
    EXPECT_EQ(Item->IsDirectory(), C.Directory) << C.Name;
    EXPECT_EQ(Item->NativeFileAttributes(), C.Native) << C.Name;
  }
}

TEST_F(ZipItem, LocalHeaderAndDataDescriptor) {
  TZpZipItem Item;
  Item.SetCompressionMethod(8);
  Item.SetFileName(u"\u00e9/big.bin");
  Item.SetCRC32(0x0BADF00D);
  Item.SetLastModFileDate(0x52CF);
  Item.SetLastModFileTime(0x6DAF);
  Item.SetCompressedSize(10);
  Item.SetUncompressedSize(0x100000000ll);
  Item.SetRelativeOffset(0x500000000ll);  // never in the local Zip64 record
  Item.LFHExtraField().Put(0x5455, "\x01\x02\x03\x04\x05", 5);

  TMemoryStream Stream;
  Item.WriteLocalHeader(Stream);
  Stream.SetPosition(0);
  TZpZipLocalFileHeader Header;
  Header.LoadFromStream(Stream);
  EXPECT_EQ(Header.CompressedSize(), 0xFFFFFFFFu);
  EXPECT_EQ(Header.UncompressedSize(), 0xFFFFFFFFu);
  EXPECT_EQ(Header.CRC32(), 0x0BADF00D);
  EXPECT_EQ(Header.VersionNeededToExtract(), 45);
  EXPECT_EQ(Header.FileName(), u"\u00e9/big.bin");
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  ASSERT_TRUE(Header.ExtraField().Get(0x0001, Data, Size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Data), Size), Le64(0x100000000ull) + Le64(10));
  EXPECT_TRUE(Header.ExtraField().Has(0x5455));
  EXPECT_EQ(Header.RawFileName(), "\xC3\xA9/big.bin");
  EXPECT_TRUE(Header.IsUTF8());
  EXPECT_TRUE(Header.ExtraField().Has(0x7075));  // as in the central record

  Item.SetUncompressedSize(20);
  TMemoryStream Small;
  Item.WriteLocalHeader(Small);
  Small.SetPosition(0);
  TZpZipLocalFileHeader SmallHeader;
  SmallHeader.LoadFromStream(Small);
  EXPECT_EQ(SmallHeader.UncompressedSize(), 20u);
  EXPECT_FALSE(SmallHeader.ExtraField().Has(0x0001));

  TMemoryStream Descriptor;
  Item.WriteDataDescriptor(Descriptor);
  EXPECT_EQ(Descriptor.Size(), 16);
  Item.SetCompressedSize(0xFFFFFFFFll);
  TMemoryStream Wide;
  Item.WriteDataDescriptor(Wide);
  EXPECT_EQ(Wide.Size(), 24);
}

TEST_F(ZipItem, DamagedRecordsFailCleanly) {
  // Bytes of a record with every kind of extra field, damaged at random: loading either succeeds
  // or raises from the system's own exception tree, and never reads outside what it was given.
  ZipBuilder B;
  B.CentralHeader({.Name = "\x82name.txt",
                   .Extra = ZipBuilder::ExtraRecord(0x0001, Le64(1) + Le64(2) + Le64(3) + Le32(4)) +
                            ZipBuilder::ExtraRecord(0x7075, UnicodePath(1, test::Crc32("\x82name.txt"), "n.txt")) +
                            ZipBuilder::ExtraRecord(0x554E, Nucx(2, u"ab")),
                   .Comment = "c",
                   .CompSize = 0xFFFFFFFF,
                   .UncompSize = 0xFFFFFFFF,
                   .Disk = 0xFFFF,
                   .Offset = 0xFFFFFFFF});
  const std::string Good = B.Data();
  std::mt19937 Random(11);
  for (int Round = 0; Round < 3000; ++Round) {
    std::string Bytes = Good;
    const int Flips = 1 + static_cast<int>(Random() % 4);
    for (int F = 0; F < Flips; ++F) Bytes[Random() % Bytes.size()] = static_cast<char>(Random());
    if (Random() % 3 == 0) Bytes.resize(Random() % Bytes.size());
    auto Stream = MemoryStreamOf(Bytes);
    TZpZipItem Item;
    try {
      Item.LoadFromStream(*Stream);
    } catch (const Exception&) {
    }
    EXPECT_LE(Stream->Position(), static_cast<int64_t>(Bytes.size()));
  }
}

// Reads every central record of a fixture into items.
std::vector<String> NamesOf(const std::filesystem::path& Path) {
  auto Stream = MemoryStreamOf(test::ReadFileBytes(Path));
  std::vector<String> Names;
  if (LocateCentralDirectoryEnd(*Stream) < 0) return Names;
  TZpZipDirectoryFileFooter Footer;
  Footer.LoadFromStream(*Stream);
  Stream->SetPosition(Footer.DirectoryOffset());
  for (int64_t I = 0; I < Footer.TotalEntries(); ++I) {
    TZpZipItem Item;
    Item.LoadFromStream(*Stream);
    Names.push_back(Item.FileName());
  }
  return Names;
}

TEST_F(ZipItem, RealArchiveNames) {
  ZP_REQUIRE_SHARED_FIXTURES();
  // Unicode Path records written on Windows carry backslashes as they were given; names stay as
  // stored. Xceed's NUCX record spells "notempty/second.txt" with a backslash: not the header's
  // very name, so the header's name holds, as the other readers have it.
  // The last WinZip entry is left out: its raw name holds 81, which 1252 does not define, so
  // whether its Unicode Path CRC matches depends on how the platform decodes undefined bytes.
  const struct {
    const char* File;
    std::vector<String> Names;
  } Cases[] = {
      {"names/infozip-8bit-names.zip",
       {u"caf\u00e9.txt", u"\u00c4\u00d6\u00dc-umlauts-cp850.txt", u"\u0420\u0443\u0441-utf8-no-flag.txt"}},
      {"names/7zip-windows-oem-names.zip", {u"ascii.txt", u"\u00d6lf\u00e4sser.txt", u"\u20ac_for_Dollar.txt"}},
      {"names/winzip-oem-and-0x7075.zip", {u"doc.txt.gz", u"doc2.txt", u"\u00e4\\", u"\u00e4\\\u00b3zip.zip"}},
      {"names/xceed-nucx-extra.zip", {u"binary.wmv", u"empty.file", u"first.txt", u"notempty/second.txt"}},
  };
  for (const auto& C : Cases) {
    std::vector<String> Names = NamesOf(test::SharedFixtures() / C.File);
    ASSERT_GE(Names.size(), C.Names.size()) << C.File;
    Names.resize(C.Names.size());
    EXPECT_EQ(Names, C.Names) << C.File;
  }
}

}  // namespace
}  // namespace zp
