// ZIP records: field layout and round trips, failures on damaged records, the end-record search
// and its window rules, the backward signature search, and the format probes on real archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/exceptions.h"
#include "archive/zip_records.h"
#include "platform/codepages.h"
#include "platform/exceptions.h"
#include "test_support.h"
#include "zip_builder.h"

namespace zp {
namespace {

using test::BytesOf;
using test::MemoryStreamOf;
using test::ZipBuilder;

using test::ReadFileBytes;
using test::LE16;
using test::LE32;

// Each test pins the OEM code page to 437 and the ANSI code page to 1252, and TearDown clears both
// overrides. Single-byte expectations such as E9 standing for é therefore hold on any machine, and
// no later test inherits these code pages.
class ZipRecords : public ::testing::Test {
protected:
  void SetUp() override { SetCodePageOverride(437, 1252); }
  void TearDown() override { SetCodePageOverride(std::nullopt, std::nullopt); }
};

// Sets every field of a local header, checks the saved bytes against the fixed 30-byte layout,
// then reads them back with a fresh header and compares field by field.
TEST_F(ZipRecords, LocalHeaderRoundTripsFieldByField) {
  TZpZipLocalFileHeader Out;
  Out.SetVersionNeededToExtract(20);
  Out.SetGeneralPurposeBitFlag(ZpFlagUTF8 | ZpFlagDataDescriptor);
  Out.SetCompressionMethod(8);
  Out.SetLastModFileTime(0x6DAF);
  Out.SetLastModFileDate(0x52CF);
  // 0xCAFEBABE is above the largest int32_t, so the cast wraps it to a negative value. The byte
  // check below reads it back unsigned and gets the same 32 bits.
  Out.SetCRC32(static_cast<int32_t>(0xCAFEBABE));
  Out.SetCompressedSize(123);
  Out.SetUncompressedSize(456);
  Out.SetFileName(u"d\u00e9j\u00e0/\u4e2d.txt");
  const std::string Extra = ZipBuilder::ExtraRecord(0x5455, "\x01\x02\x03\x04\x05");
  // SetBuffer takes the raw record bytes as a span of uint8_t, so the string's storage is
  // reinterpreted in place rather than parsed.
  Out.ExtraField().SetBuffer(std::span(reinterpret_cast<const uint8_t*>(Extra.data()), Extra.size()));
  TMemoryStream Stream;
  Out.SaveToStream(Stream);

  const std::string B = BytesOf(Stream);
  // The name is written with flag bit 11 set, so the expected stored bytes are the UTF-8 form of
  // the name. Its length is what the header's 16-bit name length must say.
  const std::string Name = StringToUtf8(Out.FileName());
  // 30 is the fixed part of a local header. It is followed directly by the name and then the extra
  // field, so any extra byte in the saved stream would break this size.
  ASSERT_EQ(B.size(), 30 + Name.size() + Extra.size());
  // Standard local header layout: signature at 0, version at 4, flags at 6, method at 8, time at
  // 10, date at 12, CRC at 14, the two sizes at 18 and 22, and the name and extra lengths at 26
  // and 28.
  EXPECT_EQ(LE32(B, 0), 0x04034B50u);
  EXPECT_EQ(LE16(B, 4), 20);
  EXPECT_EQ(LE16(B, 6), ZpFlagUTF8 | ZpFlagDataDescriptor);
  EXPECT_EQ(LE16(B, 8), 8);
  EXPECT_EQ(LE32(B, 14), 0xCAFEBABEu);
  EXPECT_EQ(LE32(B, 18), 123u);
  EXPECT_EQ(LE32(B, 22), 456u);
  EXPECT_EQ(LE16(B, 26), Name.size());
  EXPECT_EQ(LE16(B, 28), Extra.size());
  EXPECT_EQ(B.substr(30, Name.size()), Name);

  Stream.SetPosition(0);
  TZpZipLocalFileHeader In;
  In.LoadFromStream(Stream);
  // Loading consumes the fixed part, the name and the extra field, so the stream ends up exactly
  // where the entry's data would begin.
  EXPECT_EQ(Stream.Position(), static_cast<int64_t>(B.size()));  // on the entry's first data byte
  EXPECT_TRUE(In.IsValid());
  EXPECT_EQ(In.FileName(), Out.FileName());
  EXPECT_EQ(In.CRC32(), Out.CRC32());
  EXPECT_EQ(In.CompressedSize(), 123u);
  EXPECT_EQ(In.UncompressedSize(), 456u);
  EXPECT_EQ(In.LastModFileDate(), 0x52CF);
  // Both conditions hold here: method 8 and bit 3 are set. The flags test below shows that bit 3
  // alone is not enough.
  EXPECT_TRUE(In.HasDataDescriptor());
  EXPECT_EQ(In.ExtraField().Buffer(), Out.ExtraField().Buffer());
}

// Central records carry the escape value 0xFFFFFFFF through unchanged. Without a Zip64 record this
// class stores and returns it as a plain number.
TEST_F(ZipRecords, CentralRecordRoundTripsWithRawNameAndAnsiComment) {
  TZpZipDirectoryFileHeader Out;
  Out.SetVersionMadeBy(0x0314);
  Out.SetVersionNeededToExtract(10);
  Out.SetCompressionMethod(0);
  Out.SetCRC32(7);
  Out.SetCompressedSize(0xFFFFFFFFu);
  Out.SetUncompressedSize(0xFFFFFFFFu);
  Out.SetDiskNumberStart(3);
  Out.SetInternalFileAttributes(1);
  Out.SetExternalFileAttributes(0x81A40000u);
  Out.SetRelativeOffset(0x12345678u);
  Out.SetFileName(u"caf\u00e9.txt");        // ANSI: E9
  Out.SetFileComment(u"r\u00e9sum\u00e9");  // ANSI holds it exactly: E9
  TMemoryStream Stream;
  Out.SaveToStream(Stream);
  const std::string B = BytesOf(Stream);
  EXPECT_EQ(LE16(B, 28), 8);  // name length
  EXPECT_EQ(LE16(B, 32), 6);  // comment length
  EXPECT_EQ(B.substr(46, 8), "caf\xE9.txt");

  Stream.SetPosition(0);
  TZpZipDirectoryFileHeader In;
  In.LoadFromStream(Stream);
  EXPECT_EQ(Stream.Position(), static_cast<int64_t>(B.size()));
  EXPECT_EQ(In.RawFileName(), "caf\xE9.txt");
  EXPECT_EQ(In.FileName(), u"caf\u00e9.txt");
  EXPECT_EQ(In.FileComment(), u"r\u00e9sum\u00e9");
  EXPECT_EQ(In.VersionMadeBy(), 0x0314);
  EXPECT_EQ(In.DiskNumberStart(), 3);
  EXPECT_EQ(In.InternalFileAttributes(), 1);
  EXPECT_EQ(In.ExternalFileAttributes(), 0x81A40000u);
  EXPECT_EQ(In.RelativeOffset(), 0x12345678u);
  EXPECT_EQ(In.CompressedSize(), 0xFFFFFFFFu);
}

// Flag bit 11 does not decide how a name is decoded. Bytes that form valid UTF-8 decode as UTF-8,
// and anything else decodes as ANSI. E9 followed by "." is not a valid UTF-8 sequence, so it reads
// as é even with the flag set. RawFileName keeps the stored bytes either way.
TEST_F(ZipRecords, RecordReaderDecodesNamesByContentNotByFlag) {
  struct Case {
    const char* Name;
    std::string Raw;
    uint16_t Flags;
    String Expected;
  } Cases[] = {
      {"ascii", "dir/a.txt", 0, u"dir/a.txt"},
      {"utf-8 unflagged", "\xC3\xA9.txt", 0, u"\u00e9.txt"},
      {"utf-8 flagged", "\xC3\xA9.txt", ZpFlagUTF8, u"\u00e9.txt"},
      {"eight-bit: ANSI even when flagged", "\xE9.txt", ZpFlagUTF8, u"\u00e9.txt"},
      {"empty", "", 0, u""},
  };
  for (const Case& C : Cases) {
    ZipBuilder B;
    B.CentralHeader({.Name = C.Raw, .Flags = C.Flags});
    auto Stream = MemoryStreamOf(B.Data());
    TZpZipDirectoryFileHeader H;
    H.LoadFromStream(*Stream);
    EXPECT_EQ(H.FileName(), C.Expected) << C.Name;
    EXPECT_EQ(H.RawFileName(), C.Raw) << C.Name;
  }
}

TEST_F(ZipRecords, DamagedHeadersRaiseTheirException) {
  {  // a local header carrying the central signature: judged after name and extra were consumed
    // The record is otherwise well formed. Its signature is the central one, and "DATA" after it
    // marks where the entry's data would start.
    ZipBuilder B;
    B.LocalHeader({.Name = "abc", .Extra = ZipBuilder::ExtraRecord(1, "12345678"), .Signature = 0x02014B50});
    B.Bytes("DATA");
    auto Stream = MemoryStreamOf(B.Data());
    TZpZipLocalFileHeader H;
    EXPECT_THROW(H.LoadFromStream(*Stream), EZpZipInvalid);
    // 30 fixed bytes, 3 name bytes, and a 12-byte extra record (4-byte id and length plus 8 data
    // bytes). The signature is judged only after all of these are consumed, and "DATA" is left
    // unread.
    EXPECT_EQ(Stream->Position(), 30 + 3 + 12);
  }
  {  // nothing there at all
    // An empty stream counts as an invalid record for both header kinds, not as a read error,
    // because not even a signature is there.
    auto Stream = MemoryStreamOf("");
    TZpZipLocalFileHeader L;
    EXPECT_THROW(L.LoadFromStream(*Stream), EZpZipInvalid);
    TZpZipDirectoryFileHeader C;
    EXPECT_THROW(C.LoadFromStream(*Stream), EZpZipInvalid);
  }
  {  // fixed part cut short after the signature: no lengths to trust
    ZipBuilder B;
    B.CentralHeader({.Name = "abc"});
    // 20 bytes hold the signature but not the 46-byte fixed part. The name and extra lengths are
    // never reached, so this is reported as invalid rather than as a short read.
    auto Stream = MemoryStreamOf(B.Data().substr(0, 20));
    TZpZipDirectoryFileHeader C;
    EXPECT_THROW(C.LoadFromStream(*Stream), EZpZipInvalid);
  }
  {  // extra field cut short: a read error
    ZipBuilder B;
    B.CentralHeader({.Name = "abc", .Extra = ZipBuilder::ExtraRecord(1, "12345678")});
    // Here the fixed part is whole and trusted, so running out inside the declared extra field is
    // a read error. That distinction separates this case from the cut fixed part above.
    auto Stream = MemoryStreamOf(B.Data().substr(0, B.Size() - 4));
    TZpZipDirectoryFileHeader C;
    EXPECT_THROW(C.LoadFromStream(*Stream), EReadError);
  }
  {  // the longest name a record can declare is read as such
    ZipBuilder B;
    // 65535 is the largest value a 16-bit length field holds, so the whole name must be read
    // without being capped.
    B.CentralHeader({.Name = std::string(65535, 'n')});
    auto Stream = MemoryStreamOf(B.Data());
    TZpZipDirectoryFileHeader C;
    C.LoadFromStream(*Stream);
    EXPECT_EQ(C.FileName().size(), 65535u);
  }
  {  // a name longer than its length field can say is refused, not cut
    TZpZipLocalFileHeader L;
    // 70000 characters cannot be declared in a 16-bit length, so saving raises ERangeError rather
    // than writing a shortened name.
    L.SetFileName(String(70000, u'x'));
    TMemoryStream Stream;
    EXPECT_THROW(L.SaveToStream(Stream), ERangeError);
  }
}

TEST_F(ZipRecords, HeaderFlagProperties) {
  TZpZipLocalFileHeader H;
  H.SetCompressionMethod(0);
  H.SetGeneralPurposeBitFlag(ZpFlagDataDescriptor);
  EXPECT_FALSE(H.HasDataDescriptor());  // only deflated entries honour bit 3
  // Method 0 has no deflate levels, so the option is doInvalid whatever the flags hold.
  EXPECT_EQ(H.DeflationOption(), doInvalid);
  H.SetCompressionMethod(8);
  EXPECT_TRUE(H.HasDataDescriptor());
  const struct {
    uint16_t Flags;
    TZpZipDeflationOption Option;
  } Options[] = {{0, doNormal}, {2, doMaximum}, {4, doFast}, {6, doSuperFast}};
  for (const auto& O : Options) {
    H.SetGeneralPurposeBitFlag(O.Flags);
    EXPECT_EQ(H.DeflationOption(), O.Option) << O.Flags;
  }
  // Dictionary size and Shannon-Fano tree count belong to method 6. Under method 8 they report
  // dsInvalid and 0.
  EXPECT_EQ(H.DictionarySize(), dsInvalid);
  EXPECT_EQ(H.ShannonFanoTreeCount(), 0);
  H.SetCompressionMethod(6);
  H.SetGeneralPurposeBitFlag(2);
  // For method 6, bit 1 selects the 8K dictionary and bit 2 selects three trees. With flags 2 that
  // gives 8K and two trees; with flags 4 it gives 4K and three trees.
  EXPECT_EQ(H.DictionarySize(), ds8K);
  EXPECT_EQ(H.ShannonFanoTreeCount(), 2);
  H.SetGeneralPurposeBitFlag(4);
  EXPECT_EQ(H.DictionarySize(), ds4K);
  EXPECT_EQ(H.ShannonFanoTreeCount(), 3);

  // SetIsUTF8 changes only bit 11, so the 4 left from the implode case survives both calls.
  H.SetIsUTF8(true);
  EXPECT_EQ(H.GeneralPurposeBitFlag(), 4 | ZpFlagUTF8);
  H.SetIsUTF8(false);
  EXPECT_EQ(H.GeneralPurposeBitFlag(), 4);

  H.SetGeneralPurposeBitFlag(0);
  H.SetCompressedSize(25);
  H.SetUncompressedSize(100);
  // The ratio is the share saved, in percent. 25 bytes stored of 100 gives 75.0.
  EXPECT_DOUBLE_EQ(H.CompressionRatio(), 75.0);
  H.SetGeneralPurposeBitFlag(ZpFlagEncrypted);
  H.SetCompressedSize(37);
  // With the encrypted flag, 37 stored bytes give the same 75.0, so 12 bytes of the compressed
  // size are left out of the ratio. An uncompressed size of 0 yields 0.0 instead of a division.
  EXPECT_DOUBLE_EQ(H.CompressionRatio(), 75.0);
  H.SetUncompressedSize(0);
  EXPECT_DOUBLE_EQ(H.CompressionRatio(), 0.0);
}

// A comment is read as its record says: flag bit 11 makes an entry's comment UTF-8; without it, and
// for the archive's comment, which has no flag, the bytes decide as they do for names (valid UTF-8
// with a byte of 128 or more is UTF-8, other bytes are the ANSI code page). Written back, a comment
// read from bytes keeps them; a change of the flag stores it anew in what the flag then says, when
// its bytes were exactly its text in the old encoding.
TEST_F(ZipRecords, CommentsAreReadAsTheirFlagAndBytesSay) {
  struct Case {
    const char* Name;
    uint16_t Flags;  // of the entry; 0xFFFF: the archive's comment
    std::string Bytes;
    std::u16string Read;
    std::string FlagChanged;  // the bytes stored once flag bit 11 is flipped (entries only)
  };
  // Traced rows, on flipping the flag: a flagged UTF-8 comment is re-stored as ANSI E9. Flagged
  // invalid UTF-8 reads with U+FFFD, so its text no longer matches its bytes and the bytes stay.
  // Unflagged ANSI E9 becomes C3 A9. Unflagged UTF-8 keeps its bytes, since they already are the
  // text in UTF-8.
  const Case Cases[] = {
      {"flagged, UTF-8", ZpFlagUTF8, "r\xC3\xA9sum\xC3\xA9", u"r\u00e9sum\u00e9", "r\xE9sum\xE9"},
      {"flagged, not UTF-8", ZpFlagUTF8, "r\xE9sum\xE9", u"r\uFFFDsum\uFFFD", "r\xE9sum\xE9"},
      {"unflagged, UTF-8", 0, "r\xC3\xA9sum\xC3\xA9", u"r\u00e9sum\u00e9", "r\xC3\xA9sum\xC3\xA9"},
      {"unflagged, ANSI", 0, "r\xE9sum\xE9", u"r\u00e9sum\u00e9", "r\xC3\xA9sum\xC3\xA9"},
      {"unflagged, ASCII", 0, "resume", u"resume", "resume"},
      {"archive, UTF-8", 0xFFFF, "r\xC3\xA9sum\xC3\xA9", u"r\u00e9sum\u00e9"},
      {"archive, ANSI", 0xFFFF, "r\xE9sum\xE9", u"r\u00e9sum\u00e9"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Flags == 0xFFFF) {
      // The archive comment has no flag to flip. It is loaded from an end record with all counts
      // zero, and StoredZipfileComment must return the bytes exactly as stored.
      auto Stream = MemoryStreamOf(ZipBuilder().EndRecord(0, 0, 0, 0, 0, 0, C.Bytes).Data());
      TZpZipDirectoryFileFooter Footer;
      Footer.LoadFromStream(*Stream);
      EXPECT_EQ(Footer.ZipfileComment(), C.Read);
      EXPECT_EQ(Footer.StoredZipfileComment(), C.Bytes);
      continue;
    }
    auto Stream = MemoryStreamOf(ZipBuilder().CentralHeader({.Name = "a.txt", .Comment = C.Bytes, .Flags = C.Flags}).Data());
    TZpZipDirectoryFileHeader Header;
    Header.LoadFromStream(*Stream);
    EXPECT_EQ(Header.FileComment(), C.Read);
    // The comment sits after the 46 fixed bytes and the 5-byte name "a.txt", with no extra field
    // between. Its length is read from offset 32 of the freshly saved record.
    const auto CommentWritten = [&Header] {
      TMemoryStream Out;
      Header.SaveToStream(Out);
      const std::string B = BytesOf(Out);
      return B.substr(46 + 5, LE16(B, 32));
    };
    EXPECT_EQ(CommentWritten(), C.Bytes);
    // The argument is the opposite of the entry's current bit 11, so every entry case stores its
    // comment under the other encoding.
    Header.SetTextsUTF8((C.Flags & ZpFlagUTF8) == 0);
    EXPECT_EQ(CommentWritten(), C.FlagChanged);
    // Changing the flag may change the stored bytes, but the comment's text must read the same
    // afterwards.
    EXPECT_EQ(Header.FileComment(), C.Read);
  }
}

TEST_F(ZipRecords, FooterRoundTripsPlainAndZip64) {
  {
    TZpZipDirectoryFileFooter Out;
    Out.SetTotalEntries(3);
    Out.SetEntriesOnDisk(3);
    Out.SetDirectorySize(150);
    Out.SetDirectoryOffset(1000);
    Out.SetZipfileComment(u"hello");
    EXPECT_FALSE(Out.IsZip64());
    TMemoryStream Stream;
    Out.SaveToStream(Stream);
    // 22 fixed bytes plus the 5-byte comment "hello". With 3 entries and 32-bit values no Zip64
    // records are written.
    EXPECT_EQ(Stream.Size(), 22 + 5);
    Stream.SetPosition(0);
    TZpZipDirectoryFileFooter In;
    In.LoadFromStream(Stream);
    EXPECT_EQ(In.TotalEntries(), 3);
    EXPECT_EQ(In.DirectoryOffset(), 1000);
    EXPECT_EQ(In.ZipfileComment(), u"hello");
  }
  {
    // Exactly 65535 entries already need the Zip64 records.
    TZpZipDirectoryFileFooter Out;
    Out.SetTotalEntries(65535);
    Out.SetEntriesOnDisk(65535);
    Out.SetDirectorySize(5000000);
    Out.SetDirectoryOffset(0x123456789ll);
    ASSERT_TRUE(Out.IsZip64());
    TMemoryStream Stream;
    // The three padding bytes make the Zip64 record start at offset 3, so the locator is seen to
    // store an absolute position rather than 0.
    Stream.Write("PAD", 3);
    Out.SaveToStream(Stream);  // locator offset: where the Zip64 record starts
    const std::string B = BytesOf(Stream);
    // A 56-byte Zip64 end record, then a 20-byte locator, then the 22-byte end record without a
    // comment.
    ASSERT_EQ(B.size(), 3u + 56 + 20 + 22);
    EXPECT_EQ(LE32(B, 3), 0x06064B50u);
    EXPECT_EQ(LE32(B, 3 + 56), 0x07064B50u);
    EXPECT_EQ(LE32(B, 3 + 56 + 8), 3u);   // offset of the Zip64 record
    EXPECT_EQ(LE32(B, 3 + 56 + 16), 1u);  // total disks
    const size_t End = 3 + 56 + 20;
    // Only fields that do not fit are escaped. Both entry counts at 65535 become 0xFFFF and the
    // offset 0x123456789 becomes 0xFFFFFFFF, while the 5000000 directory size fits and is written
    // as is.
    EXPECT_EQ(LE16(B, End + 8), 0xFFFF);
    EXPECT_EQ(LE16(B, End + 10), 0xFFFF);
    EXPECT_EQ(LE32(B, End + 12), 5000000u);
    EXPECT_EQ(LE32(B, End + 16), 0xFFFFFFFFu);

    // Read back the way the archive reader does.
    EXPECT_EQ(LocateCentralDirectoryEnd(Stream), static_cast<int64_t>(End));
    TZpZipDirectoryFileFooter In;
    In.LoadFromStream(Stream);
    ASSERT_TRUE(In.IsZip64());
    // The search goes backward from the end record. value() throws if no locator is found, which
    // fails the test.
    const TZpZip64Locator Locator = FindZip64Locator(Stream, static_cast<int64_t>(End)).value();
    EXPECT_EQ(Locator.Position, 3 + 56);
    EXPECT_EQ(Locator.RecordOffset, 3);
    EXPECT_EQ(Locator.TotalDisks, 1u);
    Stream.SetPosition(Locator.RecordOffset);
    // The Zip64 record is read from the offset the locator gives, which restores the 64-bit offset
    // the end record could only escape.
    In.LoadZip64FromStream(Stream);
    EXPECT_EQ(In.TotalEntries(), 65535);
    EXPECT_EQ(In.DirectorySize(), 5000000);
    EXPECT_EQ(In.DirectoryOffset(), 0x123456789ll);
  }
}

TEST_F(ZipRecords, Zip64RecordOnlyFillsEscapedFields) {
  ZipBuilder B;
  // The Zip64 end record is 56 bytes, so the plain end record starts at 56. The plain record is
  // read first, as an archive reader would.
  B.Zip64EndRecord(0, 0, 70000, 70000, 9999, 0x100000000ull);
  B.EndRecord(0, 0, 0xFFFF, 12, 0xFFFFFFFF, 500);
  auto Stream = MemoryStreamOf(B.Data());
  Stream->SetPosition(56);
  TZpZipDirectoryFileFooter F;
  F.LoadFromStream(*Stream);
  Stream->SetPosition(0);
  F.LoadZip64FromStream(*Stream);
  EXPECT_EQ(F.EntriesOnDisk(), 70000);   // escaped
  EXPECT_EQ(F.TotalEntries(), 12);       // a real value wins
  EXPECT_EQ(F.DirectorySize(), 9999);    // escaped
  EXPECT_EQ(F.DirectoryOffset(), 500);   // a real value wins
  // 46 is the fixed size of a central record, so at most 9999 / 46 = 217 entries fit in a
  // 9999-byte directory.
  EXPECT_EQ(F.MaxEntriesInDirectory(), 9999 / 46);
}

TEST_F(ZipRecords, FooterFailuresLeaveFieldsAlone) {
  TZpZipDirectoryFileFooter F;
  F.SetTotalEntries(77);
  ZipBuilder Wrong;
  // A 20-byte locator plus two zero bytes makes 22 bytes, the size of an end record, so only the
  // signature is wrong.
  Wrong.Zip64Locator(0, 0, 1).U16(0);  // 22 bytes with another signature
  auto S1 = MemoryStreamOf(Wrong.Data());
  EXPECT_THROW(F.LoadFromStream(*S1), EZpZipInvalid);
  // The failed load left the value set before it in place.
  EXPECT_EQ(F.TotalEntries(), 77);
  // One byte short of the 22-byte fixed part is a read error.
  auto S2 = MemoryStreamOf(ZipBuilder().EndRecord(0, 0, 1, 1, 0, 0).Data().substr(0, 21));
  EXPECT_THROW(F.LoadFromStream(*S2), EReadError);
  ZipBuilder CutComment;
  // The comment length says 10 but only "abc" follows, so reading the comment runs out.
  CutComment.EndRecord(0, 0, 1, 1, 0, 0, "abc", 10);
  auto S3 = MemoryStreamOf(CutComment.Data());
  EXPECT_THROW(F.LoadFromStream(*S3), EReadError);
  // 40 of the 56 bytes of a Zip64 end record raise a read error.
  auto S4 = MemoryStreamOf(ZipBuilder().Zip64EndRecord(0, 0, 1, 1, 0, 0).Data().substr(0, 40));
  EXPECT_THROW(F.LoadZip64FromStream(*S4), EReadError);
  // An end record followed by 34 zero bytes gives 56 bytes, enough to read, but the signature is
  // not a Zip64 one.
  auto S5 = MemoryStreamOf(ZipBuilder().EndRecord(0, 0, 1, 1, 0, 0).Fill(34, 0).Data());
  EXPECT_THROW(F.LoadZip64FromStream(*S5), EZpZipInvalid);
}

TEST_F(ZipRecords, DataDescriptorWidth) {
  const struct {
    int64_t Compressed, Uncompressed;
    size_t Size;
  } Cases[] = {{100, 200, 16}, {0xFFFFFFFFll, 5, 24}, {5, 0x100000000ll, 24}};
  for (const auto& C : Cases) {
    TZpZipDataDescriptor D;
    D.SetCRC32(0x11223344);
    D.SetCompressedSize(C.Compressed);
    D.SetUncompressedSize(C.Uncompressed);
    TMemoryStream Stream;
    D.SaveToStream(Stream);
    const std::string B = BytesOf(Stream);
    ASSERT_EQ(B.size(), C.Size);
    EXPECT_EQ(LE32(B, 0), 0x08074B50u);
    EXPECT_EQ(LE32(B, 4), 0x11223344u);
    // At offset 8 sits the compressed size, or its low 32 bits in the wide form, which the cast
    // takes as well.
    EXPECT_EQ(LE32(B, 8), static_cast<uint32_t>(C.Compressed));
  }
}

// An archive of one stored entry; what follows its end record is up to the case.
std::string SmallArchive(std::string_view Comment = {}, int32_t CommentLength = -1) {
  ZipBuilder B;
  B.LocalHeader({.Name = "a.txt", .CompSize = 2, .UncompSize = 2}).Bytes("hi");
  // The central directory starts right after the local header and its two data bytes "hi". Its
  // size is what the central record added.
  const uint32_t DirOffset = static_cast<uint32_t>(B.Size());
  B.CentralHeader({.Name = "a.txt", .CompSize = 2, .UncompSize = 2});
  const uint32_t DirSize = static_cast<uint32_t>(B.Size()) - DirOffset;
  // CommentLength is passed straight to the builder. The cases use it to declare a comment length
  // other than the number of comment bytes that follow.
  B.EndRecord(0, 0, 1, 1, DirSize, DirOffset, Comment, CommentLength);
  return B.Data();
}

TEST_F(ZipRecords, EndRecordSearchCases) {
  const std::string Plain = SmallArchive();
  // With no comment, the end record is the file's last 22 bytes.
  const int64_t PlainEnd = static_cast<int64_t>(Plain.size()) - 22;
  // A copy of the signature inside a comment, with a would-be comment length that fits.
  std::string FakeInComment = "....";
  // The copy declares a 10-byte comment and has 40 bytes after it, so its length fits and the
  // search accepts it as the end record.
  FakeInComment += ZipBuilder().EndRecord(0, 0, 0, 0, 0, 0, {}, 10).Data();
  FakeInComment += std::string(40, 'c');
  // The same copy with a comment length larger than the bytes after it.
  std::string BadInComment = ZipBuilder().EndRecord(0, 0, 0, 0, 0, 0, {}, 5000).Data() + std::string(40, 'c');

  const struct Case {
    const char* Name;
    std::string Bytes;
    int64_t Expected;
  } Cases[] = {
      {"no comment: the last 22 bytes", Plain, PlainEnd},
      {"100-byte comment", SmallArchive(std::string(100, 'x')), PlainEnd},
      {"signature inside the comment is taken", SmallArchive(FakeInComment), PlainEnd + 22 + 4},
      {"rejected copy hides the record below it in the same window", SmallArchive(BadInComment), -1},
      {"record 70,000 bytes before the end",
       SmallArchive(std::string(65535, 'x')) + std::string(70000 - 22 - 65535, 'y'), PlainEnd},
      {"trailing bytes after a comment-less record", Plain + "junk", PlainEnd},
      {"shorter than a record", std::string(21, 'P'), -1},
      {"empty", std::string(), -1},
      {"no record at all", std::string(300000, '\0'), -1},
  };
  for (const Case& C : Cases) {
    auto Stream = MemoryStreamOf(C.Bytes);
    // Starting at 7, or at the end of streams shorter than that, shows the position is restored on
    // failure and not reset to 0.
    const int64_t Before = std::min<int64_t>(7, Stream->Size());
    Stream->SetPosition(Before);
    const int64_t Found = LocateCentralDirectoryEnd(*Stream);
    EXPECT_EQ(Found, C.Expected) << C.Name;
    // Found: the stream stands on the record; not found: where it stood.
    EXPECT_EQ(Stream->Position(), Found >= 0 ? Found : Before) << C.Name;
  }
}

TEST_F(ZipRecords, LastWindowDoesNotRescanARejectedCandidate) {
  // A 600-byte file: a genuine record at 10 whose comment fills the rest and holds, high up, a
  // signature copy with an impossible comment length. The first window (the last 512 bytes)
  // rejects the copy; the window that reaches offset 0 must end where a full-sized window would
  // have ended instead of reading up to the copy again.
  std::string Comment(568, 'c');
  // The copy declares a comment of 0xFFFF bytes, more than the bytes left after it in a 600-byte
  // file, so it must be rejected.
  const std::string Fake = ZipBuilder().EndRecord(0, 0, 0, 0, 0, 0, {}, 0xFFFF).Data();
  // The comment starts at file offset 32 (10 filler bytes plus the 22-byte record), so the copy
  // lands at offset 500, inside the last 512 bytes.
  Comment.replace(500 - 32, Fake.size(), Fake);
  ZipBuilder B;
  B.Fill(10, 'z').EndRecord(0, 0, 0, 0, 0, 0, Comment);
  ASSERT_EQ(B.Size(), 600u);
  auto Stream = MemoryStreamOf(B.Data());
  EXPECT_EQ(LocateCentralDirectoryEnd(*Stream), 10);
}

// Random bytes make one byte in four a 'P', which gives many partial matches. Copies of the
// signature are planted across the 64-byte buffer borders at 64 and 128, and at 19996, the last
// place four bytes fit.
TEST_F(ZipRecords, BackwardSearcherAgreesWithANaiveScan) {
  std::mt19937 Random(7);
  std::string Data(20000, '\0');
  for (char& C : Data) C = static_cast<char>(Random() % 4 == 0 ? 'P' : Random() % 256);
  const std::string Sig = "PK\x06\x07";
  for (size_t Pos : {0u, 61u, 62u, 63u, 64u, 125u, 4000u, 19996u}) Data.replace(Pos, 4, Sig);
  auto Stream = MemoryStreamOf(Data);
  TZpBackwardSearcher Searcher(*Stream, 64);  // small buffer: many borders to cross
  // Reference scan: start at Start clamped to the last full four-byte position, step down one byte
  // at a time, and stop below Min. Overlapping plants need no tracing because both sides see the
  // same final bytes.
  const auto Naive = [&](int64_t Start, int64_t Min) -> int64_t {
    for (int64_t P = std::min<int64_t>(Start, static_cast<int64_t>(Data.size()) - 4); P >= Min; --P)
      if (Data.compare(static_cast<size_t>(P), 4, Sig) == 0) return P;
    return -1;
  };
  // Starts beyond the data, on a signature and one byte below, and near each border are paired
  // with floors below, between and above the plants.
  for (int64_t Start : {30000, 19996, 19995, 4001, 4000, 126, 64, 63, 62, 5, 0})
    for (int64_t Min : {0, 62, 4000})
      EXPECT_EQ(Searcher.FindBackward(ZpSigZip64Locator, Start, Min), Naive(Start, Min)) << Start << " " << Min;

  auto NoLocator = MemoryStreamOf(SmallArchive());
  // An archive without Zip64 records has no locator, so the result is empty rather than a stray
  // match.
  EXPECT_FALSE(FindZip64Locator(*NoLocator, NoLocator->Size() - 22).has_value());
  // Nothing is looked at below the lowest place a locator may begin.
  std::string Early = SmallArchive();
  Early.replace(0, 4, Sig);
  auto EarlyLocator = MemoryStreamOf(Early);
  EXPECT_TRUE(FindZip64Locator(*EarlyLocator, EarlyLocator->Size() - 22).has_value());
  // The third argument is the lowest offset a locator may begin at. With 1, the copy at offset 0
  // lies below it and is not seen.
  EXPECT_FALSE(FindZip64Locator(*EarlyLocator, EarlyLocator->Size() - 22, 1).has_value());
}

TEST_F(ZipRecords, ProbesOnBuiltStreams) {
  const std::string Zip = SmallArchive();
  const std::string Stub = std::string("MZ") + std::string(200, '\x90');
  std::string SpannedEnd = Zip;
  // Offset 4 of the end record is its disk number field, so this archive claims to end on disk 3.
  SpannedEnd[SpannedEnd.size() - 22 + 4] = 3;  // end record says disk 3
  const struct Case {
    const char* Name;
    std::string Bytes;
    TZpArchiveType Zip, SelfExtracting;
  } Cases[] = {
      {"plain zip", Zip, atZip, atUnknown},
      {"MZ stub and zip", Stub + Zip, atZip, atSelfExtZip},
      {"ELF stub and zip", std::string("\x7F" "ELF") + std::string(100, '\0') + Zip, atZip, atSelfExtZip},
      {"spanned marker only", std::string("PK\x07\x08"), atSpannedZip, atUnknown},
      {"spanned marker and zip", std::string("PK\x07\x08") + Zip, atSpannedZip, atUnknown},
      {"end record on disk 3", SpannedEnd, atSpannedZip, atUnknown},
      {"MZ stub and spanned set", Stub + SpannedEnd, atSpannedZip, atUnknown},
      {"short", std::string("PK\x05"), atUnknown, atUnknown},
      {"MZ without a zip", Stub, atUnknown, atUnknown},
  };
  for (const Case& C : Cases) {
    auto Stream = MemoryStreamOf(C.Bytes);
    // Both probes start at offset 2 and must put the stream back there, so they can run on a
    // stream already in use.
    Stream->SetPosition(2);
    EXPECT_EQ(CheckZipStream(*Stream), C.Zip) << C.Name;
    EXPECT_EQ(Stream->Position(), 2) << C.Name;
    EXPECT_EQ(CheckSelfExtractingStream(*Stream), C.SelfExtracting) << C.Name;
    EXPECT_EQ(Stream->Position(), 2) << C.Name;
  }
}

// Expected end-record positions and Zip64 locators of the shared fixtures, as independent
// readers found them (-1: no end record; locator offset -1: no Zip64 records).
struct FixtureCase {
  const char* File;
  // Offset of the end record, or -1 if none is found.
  int64_t EndRecord;
  // The end record's disk number field. A nonzero value makes the zip probe report a spanned
  // archive.
  uint32_t Disk;
  // Where the locator says the Zip64 end record starts. When the two records sit back to back it
  // is 76 bytes (56 + 20) before the end record, as in 176 and 100.
  int64_t Zip64RecordOffset;
  uint32_t TotalDisks;
};
const FixtureCase FixtureCases[] = {
    {"corrupt/dotnet-CDoffsetOutOfBounds.zip", 61, 0, -1, 0},
    {"corrupt/dotnet-EOCDmissing.zip", -1, 0, -1, 0},
    {"corrupt/dotnet-HuffmanTreeException.zip", 172, 0, -1, 0},
    {"corrupt/dotnet-compressedSizeOutOfBounds.zip", 128, 0, -1, 0},
    {"corrupt/dotnet-invalidDeflate.zip", 984, 0, -1, 0},
    {"corrupt/dotnet-localFileOffsetOutOfBounds.zip", 128, 0, -1, 0},
    {"corrupt/dotnet-numberOfEntriesDifferent.zip", 61, 0, -1, 0},
    {"corrupt/empty-file.zip", -1, 0, -1, 0},
    {"corrupt/libarchive-bad-crc.zip", 410, 0, -1, 0},
    {"corrupt/libarchive-size-exceeds-declared-deflate.zip", 841, 0, -1, 0},
    {"corrupt/libarchive-size-exceeds-declared-stored.zip", 205, 0, -1, 0},
    {"corrupt/libzip-bogus.zip", -1, 0, -1, 0},
    {"corrupt/libzip-broken.zip", 75069, 0, -1, 0},
    {"corrupt/libzip-bzip2-broken.zip", 153, 0, -1, 0},
    {"corrupt/libzip-incons-archive-comment-shorter.zip", 131, 0, -1, 0},
    {"corrupt/libzip-incons-cdoffset.zip", 131, 0, -1, 0},
    {"corrupt/libzip-incons-file-count-high.zip", 131, 0, -1, 0},
    {"corrupt/libzip-incons-file-count-low.zip", 282, 0, -1, 0},
    {"corrupt/libzip-incons-stored-size.zip", 88, 0, -1, 0},
    {"corrupt/libzip-truncated.zip", -1, 0, -1, 0},
    {"corrupt/not-a-zip-text.zip", -1, 0, -1, 0},
    {"corrupt/yauzl-compressed-uncompressed-mismatch-stored.zip", 286, 0, -1, 0},
    {"corrupt/yauzl-eocd-not-found.zip", -1, 0, -1, 0},
    {"corrupt/yauzl-invalid-central-signature.zip", 286, 0, -1, 0},
    {"corrupt/yauzl-invalid-code-lengths.zip", 2971, 0, -1, 0},
    {"corrupt/yauzl-not-enough-bytes.zip", 1131, 0, -1, 0},
    {"corrupt/yauzl-too-many-symbols.zip", 2971, 0, -1, 0},
    {"corrupt/yauzl-unexpected-eof.zip", 222, 0, 146, 1},
    {"corrupt/yauzl-unsupported-method-1.zip", 286, 0, -1, 0},
    {"corrupt/zip2-invalid-offset.zip", 1219, 0, -1, 0},
    {"sfx/dotnet-prepended.zip", 953, 0, -1, 0},
    {"sfx/libarchive-compat-4.zip", 925, 0, -1, 0},
    {"sfx/libarchive-zip-sfx.bin", 1329, 0, -1, 0},
    {"sfx/sfx-unzipsfx-elf", 93381, 0, -1, 0},
    {"sfx/sfx-wininst-adjusted.exe", 62305, 0, -1, 0},
    {"spanned/libzip-multidisk.zip", 100, 1, -1, 0},
    {"spanned/split-infozip/split-infozip.zip", 50898, 3, -1, 0},
    {"spanned/split_zip_created_by_zip/split_zip_created_by_zip.zip", 57741, 2, -1, 0},
    {"spanned/split_zip_created_by_zip_zip64/split_zip_created_by_zip_zip64.zip", 69155, 2, 69079, 3},
    {"structure/archive-with-trailer.zip", 644, 0, -1, 0},
    {"structure/dotnet-comments-and-extra.zip", 238, 0, -1, 0},
    {"structure/dotnet-empty.zip", 0, 0, -1, 0},
    {"structure/dotnet-emptyWith64KBComment.zip", 0, 0, -1, 0},
    {"structure/dotnet-emptydir.zip", 88, 0, -1, 0},
    {"structure/dotnet-invaliddate.zip", 984, 0, -1, 0},
    {"structure/dotnet-largetrailingwhitespace.zip", 583, 0, -1, 0},
    {"structure/dotnet-nameDuplicates.zip", 1613, 0, -1, 0},
    {"structure/dotnet-nameEmpty.zip", 788, 0, -1, 0},
    {"structure/dotnet-nameSlashedAndNonzero.zip", 110, 0, -1, 0},
    {"structure/dotnet-noexplicitdir.zip", 167, 0, -1, 0},
    {"structure/dotnet-normal.zip", 984, 0, -1, 0},
    {"structure/libarchive-comment-stored-2.zip", 22756, 0, -1, 0},
    {"structure/libarchive-comment-stored.zip", 305, 0, -1, 0},
    {"structure/libzip-extra-field-align.zip", 101, 0, -1, 0},
    {"structure/libzip-filename-duplicate.zip", 184, 0, -1, 0},
    {"structure/libzip-filename-empty.zip", 76, 0, -1, 0},
    {"structure/libzip-junk-at-end.zip", 390, 0, -1, 0},
    {"structure/libzip-long-comment.zip", 100, 0, -1, 0},
    {"structure/libzip-mtime-dstpoint.zip", 166, 0, -1, 0},
    {"structure/libzip-zip-in-archive-comment.zip", 245, 0, -1, 0},
    {"structure/long-name.zip", 65610, 0, -1, 0},
    {"structure/minotaur-long-paths.zip", 5020, 0, -1, 0},
    {"structure/yauzl-directories.zip", 406, 0, -1, 0},
    {"structure/yauzl-everything.zip", 278305, 0, -1, 0},
    {"structure/yauzl-extra-field-too-long.zip", 286, 0, -1, 0},
    {"structure/yauzl-invalid-comment-length.zip", 286, 0, -1, 0},
    {"structure/yauzl-unix-epoch.zip", 156, 0, -1, 0},
    {"structure/zip2-comment-garbage.zip", 0, 0, -1, 0},
    {"structure/zip2-extended-timestamp-bad.zip", 275, 0, -1, 0},
    {"zip64/dotnet-fake64.zip", 920, 0, 844, 1},
    {"zip64/dotnet-zip64ThenExtraData.zip", 234, 0, -1, 0},
    {"zip64/infozip-zip64-forced.zip", 21845, 0, 21769, 1},
    {"zip64/infozip-zip64-streamed.zip", 8420, 0, 8344, 1},
    {"zip64/libarchive-zip64a.zip", 130, 0, -1, 0},
    {"zip64/libarchive-zip64b.zip", 122, 0, -1, 0},
    {"zip64/libzip-incons-eocd64.zip", 176, 0, 100, 1},
    {"zip64/libzip-zip64-3mf.zip", 176, 65535, 100, 1},
    {"zip64/libzip-zip64.zip", 176, 0, 100, 1},
    {"zip64/yauzl-invalid-zip64-eocd-signature.zip", 76, 0, -1, 0},
    {"zip64/yauzl-zip64-extra-lacks-compressed-size.zip", 222, 0, 146, 1},
    {"zip64/yauzl-zip64.zip", 378, 0, 302, 1},
    {"zip64/zip2-zip64-magic-in-filename-2.zip", 126, 0, -1, 0},
    {"zip64/zip2-zip64-magic-in-filename-5.zip", 540, 0, -1, 0},
};

TEST_F(ZipRecords, RealArchivesEndRecordsAndProbes) {
  ZP_REQUIRE_SHARED_FIXTURES();
  for (const FixtureCase& C : FixtureCases) {
    SCOPED_TRACE(C.File);
    const std::string Bytes = ReadFileBytes(test::SharedFixtures() / C.File);
    auto Stream = MemoryStreamOf(Bytes);
    const int64_t End = LocateCentralDirectoryEnd(*Stream);
    EXPECT_EQ(End, C.EndRecord);
    if (End < 0) {
      // With no end record, only files at least 4 bytes long that do not open with the spanned
      // marker are required to probe as unknown.
      if (Bytes.size() >= 4 && Bytes.compare(0, 4, "PK\x07\x08") != 0) {
        EXPECT_EQ(CheckZipStream(*Stream), atUnknown);
      }
      continue;
    }
    TZpZipDirectoryFileFooter Footer;
    Footer.LoadFromStream(*Stream);
    EXPECT_EQ(Footer.DiskNumber(), C.Disk);
    if (C.Zip64RecordOffset >= 0) {
      const TZpZip64Locator Locator = FindZip64Locator(*Stream, End).value();
      EXPECT_EQ(Locator.RecordOffset, C.Zip64RecordOffset);
      EXPECT_EQ(Locator.TotalDisks, C.TotalDisks);
    }
    const bool SpannedMarker = Bytes.compare(0, 4, "PK\x07\x08") == 0;
    // A file that opens with the spanned marker, or whose end record names any disk other than 0
    // (65535 included), probes as spanned.
    EXPECT_EQ(CheckZipStream(*Stream), SpannedMarker || C.Disk != 0 ? atSpannedZip : atZip);
  }
}

TEST_F(ZipRecords, RealSelfExtractingAndSpannedProbes) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const struct {
    const char* File;
    TZpArchiveType Zip, SelfExtracting;
  } Cases[] = {
      {"sfx/sfx-unzipsfx-elf", atZip, atSelfExtZip},
      {"sfx/sfx-wininst-adjusted.exe", atZip, atSelfExtZip},
      {"sfx/dotnet-prepended.zip", atZip, atUnknown},  // data before the zip, but no executable
      {"structure/dotnet-normal.zip", atZip, atUnknown},
      {"spanned/split_zip_created_by_zip/split_zip_created_by_zip.z01", atSpannedZip, atUnknown},
      {"spanned/split-infozip/split-infozip.z01", atSpannedZip, atUnknown},
      {"spanned/libzip-multidisk.zip", atSpannedZip, atUnknown},
      {"corrupt/not-a-zip-text.zip", atUnknown, atUnknown},
  };
  for (const auto& C : Cases) {
    auto Stream = MemoryStreamOf(ReadFileBytes(test::SharedFixtures() / C.File));
    EXPECT_EQ(CheckZipStream(*Stream), C.Zip) << C.File;
    EXPECT_EQ(CheckSelfExtractingStream(*Stream), C.SelfExtracting) << C.File;
  }
}

// A source that counts its reads, as system calls would be counted.
class CountingSource : public TMemoryStream {
public:
  // Each call counts once, whatever its size, so a test can bound how often a wrapper reaches the
  // source.
  int32_t Read(void* Buffer, int32_t Count) override {
    ++Reads;
    return TMemoryStream::Read(Buffer, Count);
  }
  int Reads = 0;
};

TEST(ReadAheadStream, ServesSmallReadsFromLargeBlocksAndGivesBackWhatItReadAhead) {
  // Three full blocks plus a tail, filled with i * 7 + i / 251, so a byte served from the wrong
  // place shows up as a mismatch.
  std::string Bytes(3 * TZpReadAheadStream::BlockSize + 123, '\0');
  for (size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = static_cast<char>(i * 7 + i / 251);
  CountingSource Src;
  Src.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // The wrapper starts at the source's current position, which is why the expected bytes begin at
  // 5.
  Src.SetPosition(5);
  TZpReadAheadStream R(Src);
  std::string Got;
  char Piece[46];
  int32_t n;
  while ((n = R.Read(Piece, 1 + static_cast<int32_t>(Got.size() % 45))) > 0) Got.append(Piece, static_cast<size_t>(n));
  EXPECT_TRUE(Got == Bytes.substr(5)) << "every byte once, in order";
  // About four blocks of data from offset 5 on, plus reads that find the end, stay within 6 source
  // reads. One read per request would have needed thousands.
  EXPECT_LE(Src.Reads, 6) << "a read per block, not per request";
  EXPECT_EQ(R.Position(), static_cast<int64_t>(Bytes.size()));

  // Positions are logical; a seek goes through and drops the buffer; Finish leaves the source
  // where the reader stands.
  R.SetPosition(10);
  char Two[2];
  ASSERT_EQ(R.Read(Two, 2), 2);
  EXPECT_EQ(std::string(Two, 2), Bytes.substr(10, 2));
  EXPECT_EQ(R.Position(), 12);
  // Finish moves the source to the reader's logical position, 12, not to the end of the block it
  // read ahead.
  R.Finish();
  EXPECT_EQ(Src.Position(), 12);
  // The wrapper only reads, and writing through it raises EStreamError.
  EXPECT_THROW(R.Write(Two, 2), EStreamError);
}

TEST(ReadAheadStream, SeeksWithinItsBlockAndReadsTheNextFromWhereItNeedsIt) {
  std::string Bytes(2 * TZpReadAheadStream::BlockSize + 77, '\0');
  for (size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = static_cast<char>(i * 13 + i / 253);
  CountingSource Src;
  Src.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Src.SetPosition(0);
  TZpReadAheadStream R(Src);
  // Seeks from the start, checks the returned position, and returns only the bytes the read
  // delivered, so a short read at the end gives a shorter string.
  const auto ReadAt = [&](int64_t At, int32_t Count) {
    EXPECT_EQ(R.Seek(At, soBeginning), At);
    std::string Got(static_cast<size_t>(Count), '\0');
    Got.resize(static_cast<size_t>(R.Read(Got.data(), Count)));
    return Got;
  };
  EXPECT_EQ(ReadAt(0, 50), Bytes.substr(0, 50));
  EXPECT_EQ(ReadAt(100, 50), Bytes.substr(100, 50));
  EXPECT_EQ(ReadAt(20, 30), Bytes.substr(20, 30)) << "back within the block";
  EXPECT_EQ(ReadAt(TZpReadAheadStream::BlockSize - 10, 10), Bytes.substr(TZpReadAheadStream::BlockSize - 10, 10));
  // Every read so far fell inside the first block, including the one back at 20 and the one ending
  // exactly at BlockSize.
  EXPECT_EQ(Src.Reads, 1) << "one block served every read so far";
  // Someone else moves the source; the next block still comes from where the view stands.
  Src.SetPosition(5);
  char Four[4];
  ASSERT_EQ(R.Read(Four, 4), 4);
  // The wrapper positions the source itself before fetching a block, so it gets the bytes at
  // BlockSize and not those at 5 where the source was moved.
  EXPECT_EQ(std::string(Four, 4), Bytes.substr(TZpReadAheadStream::BlockSize, 4));
  // Twenty bytes are asked for with 7 left, and only those 7 come back.
  EXPECT_EQ(ReadAt(static_cast<int64_t>(Bytes.size()) - 7, 20), Bytes.substr(Bytes.size() - 7));
  EXPECT_EQ(R.Seek(-3, soEnd), static_cast<int64_t>(Bytes.size()) - 3);
  // Seeking 3 from the end leaves 3 bytes, so a read of 4 returns 3.
  ASSERT_EQ(R.Read(Four, 4), 3);
  EXPECT_EQ(std::string(Four, 3), Bytes.substr(Bytes.size() - 3));
}

}  // namespace
}  // namespace zp
