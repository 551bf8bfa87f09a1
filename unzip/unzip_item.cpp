// Per-item test and extraction: positioning, local-header check, password loop, method dispatch,
// CRC-32 comparison, and the target file's clean-up, date and attributes.
#include "unzip/unzip_item.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/exceptions.h"
#include "archive/paths.h"
#include "archive/utils.h"
#include "archive/zip_item.h"
#include "archive/zip_records.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "unzip/bit_bucket.h"
#include "unzip/decrypt_stream.h"
#include "unzip/inflate.h"
#include "unzip/inflate_options.h"
#include "unzip/pack_decoders.h"
#include "unzip/unzip_helper.h"
#include "unzip/unzip_streams.h"

namespace zp {

namespace {

// ZIP 6.3 is the newest format version the engine knows; the high byte (the host) plays no part.
constexpr uint8_t ZpNewestVersionNeeded = 63;
// Stored data and decoded bzip2 data move in blocks of this size at most.
constexpr int64_t CopyBlockSize = 1 << 20;

TZpZipArchive& ZipArchiveOf(TZpArchive* Sender) {
  auto* Archive = dynamic_cast<TZpZipArchive*>(Sender);
  if (Archive == nullptr) throw EInvalidCast(String(SInvalidCast));
  return *Archive;
}

TZpZipItem& ZipItemOf(TZpArchiveItem* Item) {
  auto* ZipItem = dynamic_cast<TZpZipItem*>(Item);
  if (ZipItem == nullptr) throw EInvalidCast(String(SInvalidCast));
  return *ZipItem;
}

void CheckVersion(const TZpZipItem& Item) {
  if ((Item.VersionNeededToExtract() & 0xFF) > ZpNewestVersionNeeded) throw EZpZipVersion();
}

// The value whose high byte the encryption header's last byte must match: the CRC-32, or, when
// the CRC-32 follows the data in a descriptor, the local header's time.
int32_t CheckValueOf(const TZpZipLocalFileHeader& Header, const TZpZipItem& Item) {
  if ((Header.GeneralPurposeBitFlag() & ZpFlagDataDescriptor) != 0)
    return static_cast<int32_t>(static_cast<uint32_t>(Header.LastModFileTime()) << 16);
  return Item.CRC32();
}

void AskForPassword(TZpZipArchive& Archive, bool& Abort) {
  String NewPassword = Archive.Password();
  Abort = false;
  if (!Archive.OnNeedPassword()) return;
  Archive.OnNeedPassword()(&Archive, NewPassword);
  if (NewPassword.empty())
    Abort = true;
  else
    Archive.SetPassword(NewPassword);
}

void EnsurePassword(TZpZipArchive& Archive, int32_t& Tries, bool& Abort) {
  if (Archive.Password().empty()) {
    AskForPassword(Archive, Abort);
    ++Tries;
  }
  if (Archive.Password().empty()) throw EZpZipInvalidPassword();
}

// The password loop. The encryption header is read once and every password is checked against
// that copy, so a retry never has to move back in the archive stream (a spanned set cannot).
std::unique_ptr<TStream> OpenEncryptedData(TZpZipArchive& Archive, std::unique_ptr<TStream> Window,
                                           int32_t CheckValue) {
  int32_t Tries = 0;
  bool Abort = false;
  EnsurePassword(Archive, Tries, Abort);
  TZpZipEncryptHeader Header;
  Window->ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
  for (;;) {
    if (Abort) throw EZpUserAbort();
    auto Decrypt = std::make_unique<TZpDfDecryptStream>(*Window, CheckValue, Archive.Password());
    if (Decrypt->IsValid(Header)) {
      Decrypt->AdoptStream(std::move(Window));
      return Decrypt;
    }
    ++Tries;
    if (Tries > Archive.PasswordRetries()) throw EZpZipInvalidPassword();
    AskForPassword(Archive, Abort);
  }
}

void CompareLocalHeader(TZpZipLocalFileHeader& Header, const TZpZipItem& Item);

// Copies Source to its end into Output. Output refuses what goes past the entry's size, so the
// buffer takes one byte more than a small entry holds: data that go on show at the first read.
void CopyToEnd(TStream& Source, TStream& Output, int64_t Size) {
  std::vector<uint8_t> Buffer(static_cast<size_t>(std::min(Size, CopyBlockSize - 1) + 1));
  for (;;) {
    const int32_t Got = Source.Read(Buffer.data(), static_cast<int32_t>(Buffer.size()));
    if (Got <= 0) return;
    Output.WriteBuffer(Buffer.data(), Got);
  }
}

void DecompressLegacyItem(const TZpZipItem& Item, TStream& InStream, TStream& OutStream) {
  TZpUnzipHelper Helper(InStream, OutStream);
  Helper.SetDictionarySize(Item.DictionarySize());
  Helper.SetUnCompressedSize(Item.UncompressedSize());
  Helper.SetCompressionMethod(Item.CompressionMethod());
  Helper.SetShannonFanoTreeCount(Item.ShannonFanoTreeCount());
  Helper.Execute();
}

void InflateItem(const TZpZipItem& Item, TStream& InStream, TStream& OutStream) {
  TZpDeflateHelper Helper;
  if (Item.CompressionMethod() == cmDeflate64) Helper.SetOptions(Helper.Options() | ZpDfOptionDeflate64);
  Helper.SetStreamSize(Item.CompressedSize());
  Inflate(&InStream, &OutStream, &Helper);
}

// Read to the end, so that a bzip2 stream holding more than the entry's size is noticed, and so is
// a further bzip2 stream after it (bytes that do not begin one end the data, as bzip2 has it).
void DecompressBzip2Item(const TZpZipItem& Item, TStream& InStream, TStream& OutStream) {
  TBZDecompressionStream Source(InStream);
  CopyToEnd(Source, OutStream, Item.UncompressedSize());
}

// The data open with the LZMA properties header: major and minor version (not checked), the
// size of the properties, the properties themselves.
void DecompressLzmaItem(const TZpZipItem& Item, TStream& InStream, TStream& OutStream) {
  std::array<uint8_t, 4> Head{};
  InStream.ReadBuffer(Head.data(), static_cast<int32_t>(Head.size()));
  const uint16_t PropertiesSize = LoadLE16(Head.data() + 2);
  // LZMA needs its properties byte and the four bytes of the dictionary size.
  if (PropertiesSize < 5) throw EZpReadError();
  std::vector<uint8_t> Properties(PropertiesSize);
  InStream.ReadBuffer(Properties.data(), PropertiesSize);
  // Flag bit 1 announces the end marker after the data.
  const bool EndMarker = (Item.GeneralPurposeBitFlag() & ZpFlagOption1) != 0;
  DecodeLzmaStream(Properties, InStream, Item.UncompressedSize(), EndMarker, OutStream);
}

// Decodes InStream into Output by the entry's method. Every decoder stops at the entry's size at
// the latest: Output refuses a byte past it.
using TZpDecoder = void (*)(const TZpZipItem& Item, TStream& InStream, TStream& Output);

// The decoder of the entry's method; EZpZipInvalidMethod for any method the engine does not
// decode.
TZpDecoder DecoderOf(const TZpZipItem& Item) {
  switch (Item.CompressionMethod()) {
    case cmStored:
      return [](const TZpZipItem& Entry, TStream& In, TStream& Out) { CopyToEnd(In, Out, Entry.UncompressedSize()); };
    case cmShrunk: case cmReduced1: case cmReduced2: case cmReduced3: case cmReduced4: case cmImploded:
      return DecompressLegacyItem;
    case cmDeflated: case cmDeflate64:
      return InflateItem;
    case cmBzip2:
      return DecompressBzip2Item;
    case cmLzma:
      return DecompressLzmaItem;
    case cmWavPack:
      return [](const TZpZipItem& Entry, TStream& In, TStream& Out) {
        DecodeWavPackStream(In, Out, Entry.UncompressedSize());
      };
    case cmPpmd:
      return [](const TZpZipItem& Entry, TStream& In, TStream& Out) {
        DecodePpmdStream(In, Out, Entry.UncompressedSize());
      };
    default:
      throw EZpZipInvalidMethod();
  }
}

// An entry without data: no byte after the local header but, when encrypted, the encryption
// header. Empty files and folders are of this kind; they have nothing to decode.
bool HoldsNoData(const TZpZipItem& Item) {
  return Item.CompressedSize() == (Item.IsEncrypted() ? int64_t{std::tuple_size_v<TZpZipEncryptHeader>} : 0);
}

// An empty entry is decoded like any other when it has data; only one without any skips the
// decoder, whatever its method.
bool NeedsDecoder(const TZpZipItem& Item) { return Item.UncompressedSize() > 0 || !HoldsNoData(Item); }

// Where an entry's data begin, and the value its encryption header is checked against.
struct TZpItemDataStart {
  TStream* Stream;  // the archive's entry stream, standing on the entry's first data byte
  int32_t CheckValue;
};

// Checks the version, positions at the local header, reads it, checks what it and the data take
// against the entries after it, and compares it with the central record. Test and extraction
// alike come through here before they read or write a byte of the entry: an entry whose local
// header cannot be reached, overlaps another entry or does not repeat its central record is
// refused either way.
TZpItemDataStart ReadLocalHeader(TZpZipArchive& Archive, const TZpZipItem& Item) {
  CheckVersion(Item);
  TStream& ArchiveStream = Archive.LocalHeaderStream(Item);
  TZpZipLocalFileHeader Header;
  Header.LoadFromStream(ArchiveStream);
  Archive.CheckLocalRegion(Item, Header.LoadedSize());
  CompareLocalHeader(Header, Item);
  return {&ArchiveStream, CheckValueOf(Header, Item)};
}

// EZpZipInvalidMethod for an entry the engine cannot decode whatever the password: a method
// without a decoder, or strong encryption (flag bit 6 beside bit 0), whose data are not under the
// traditional cipher. Raised before any password is asked for or checked: no password would help,
// and a right one would be refused (WinZip AES, method 99, is encrypted its own way too).
void CheckDecodable(const TZpZipItem& Item) {
  if (Item.IsEncrypted() && (Item.GeneralPurposeBitFlag() & ZpFlagStrongEncryption) != 0) throw EZpZipInvalidMethod();
  if (NeedsDecoder(Item)) DecoderOf(Item);  // raises for a method without a decoder
}

// Reads and checks the local header, and answers the stream the entry's compressed data are read
// from: the window over them, behind the decrypting stream when the entry is encrypted.
std::unique_ptr<TStream> OpenItemData(TZpZipArchive& Archive, const TZpZipItem& Item) {
  const TZpItemDataStart Start = ReadLocalHeader(Archive, Item);
  CheckDecodable(Item);
  auto Window = std::make_unique<TZpUnzipSubsetStream>(*Start.Stream, Item.CompressedSize());
  if (!Item.IsEncrypted()) return Window;
  return OpenEncryptedData(Archive, std::move(Window), Start.CheckValue);
}

// Decodes InStream by the entry's method, then checks that exactly the entry's size came out and
// compares the CRC-32 of it. The central record's sizes are the ones that count, also for an entry
// whose local header leaves them to a data descriptor.
void DecompressItem(TZpZipArchive& Archive, TZpZipItem& Item, TStream& InStream, TStream& OutStream) {
  // A Zip64 size beyond the signed 64-bit range cannot be a real entry.
  if (Item.UncompressedSize() < 0) throw EZpZipInvalid();
  TZpUnzipOutputStream Output(OutStream);
  Output.SetUncompressedSize(Item.UncompressedSize());
  Output.SetOnProgress(Archive.OnProgress());
  // The CRC-32 of an entry that skips the decoder is still compared.
  if (NeedsDecoder(Item)) DecoderOf(Item)(Item, InStream, Output);
  if (Output.BytesWritten() != Item.UncompressedSize())
    throw EZpZipCorruptData(u"the data end before the entry's size");
  if (Output.CRC32() == Item.CRC32()) return;
  if (!Archive.OnProcessItemFailure()) throw EZpZipBadCRC();
  Archive.OnProcessItemFailure()(&Archive, &Item, ptExtract, ecArchive, zeZipBadCRC);
}

// The 64-bit sizes of a local Zip64 record: uncompressed at offset 0, compressed at offset 8.
bool LocalZip64Sizes(TZpZipLocalFileHeader& Header, int64_t& Compressed, int64_t& Uncompressed) {
  const uint8_t* Data = nullptr;
  uint16_t DataSize = 0;
  if (!Header.ExtraField().Get(ZpExtraZip64, Data, DataSize) || DataSize < 16) return false;
  TZpFieldReader Reader(std::span<const uint8_t>(Data, DataSize), RaiseZipInvalid);
  Uncompressed = Reader.ReadInt64LE();
  Compressed = Reader.ReadInt64LE();
  return true;
}

// The local header must repeat the central record in what says where and what the data are.
// Streaming writers leave CRC-32 and sizes zero when flag bit 3 sends them to the data descriptor,
// so those are not compared then. The version needed is not compared: writers differ in it for
// the same entry (an entry past 4 GiB gets Zip64's 4.5 in its central record alone, Python's
// zipfile keeping 2.0 locally and 7-Zip 1.0; Info-ZIP puts 4.5 beside a local Zip64 record), and
// the central one is checked before the header is read.
void CompareLocalHeader(TZpZipLocalFileHeader& Header, const TZpZipItem& Item) {
  const auto Check = [](bool Same) {
    if (!Same) throw EZpZipInvalidLFH();
  };
  Check(Header.GeneralPurposeBitFlag() == Item.GeneralPurposeBitFlag());
  Check(Header.LastModFileTime() == Item.LastModFileTime());
  Check(Header.LastModFileDate() == Item.LastModFileDate());
  if ((Header.GeneralPurposeBitFlag() & ZpFlagDataDescriptor) == 0) {
    Check(Header.CRC32() == Item.CRC32());
    int64_t Compressed = Header.CompressedSize();
    int64_t Uncompressed = Header.UncompressedSize();
    // A record too short for both values leaves the 32-bit fields to compare.
    LocalZip64Sizes(Header, Compressed, Uncompressed);
    Check(Compressed == Item.CompressedSize());
    Check(Uncompressed == Item.UncompressedSize());
  }
  Check(Header.SameFileName(Item.ItemInfo()));
}

// The one way every entry is judged: its local header, method and password, then all of its data
// decoded, counted and checked into Target. Only Target differs between a test and an extraction.
void DecodeEntry(TZpZipArchive& Archive, TZpZipItem& Item, TStream& Target) {
  const std::unique_ptr<TStream> InStream = OpenItemData(Archive, Item);
  DecompressItem(Archive, Item, *InStream, Target);
}

}  // namespace

void TestZipItem(TZpArchive* Sender, TZpArchiveItem* Item) {
  TZpBitBucketStream Sink(0);
  DecodeEntry(ZipArchiveOf(Sender), ZipItemOf(Item), Sink);
}

void UnzipItemToStream(TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream) {
  DecodeEntry(ZipArchiveOf(Sender), ZipItemOf(Item), OutStream);
}

void UnzipItemToFile(TZpArchive* Sender, TZpArchiveItem* Item, const String& NewName) {
  TZpZipArchive& Archive = ZipArchiveOf(Sender);
  TZpZipItem& ZipItem = ZipItemOf(Item);
  if (ZipItem.IsDirectory()) {
    // A folder is made only of an entry that tests good: data it records must be there and decode,
    // though nothing of them is kept.
    TZpBitBucketStream Sink(0);
    DecodeEntry(Archive, ZipItem, Sink);
    ForceDirectoryPath(NewName);
    SetFileModTime(NewName, ZipItem.LastModTimeAsDateTime());
  } else {
    // Version, local header and password all come before anything is created on disk.
    const std::unique_ptr<TStream> InStream = OpenItemData(Archive, ZipItem);
    auto File = std::make_unique<TFileStream>(NewName, fmCreate | fmShareDenyWrite);
    const auto DiscardFile = [&] {
      File.reset();
      RemoveFile(NewName);
    };
    try {
      DecompressItem(Archive, ZipItem, *InStream, *File);
    } catch (const EZpUserAbort&) {
      Archive.MarkInvalid();
      DiscardFile();
      throw;
    } catch (const EWriteError&) {
      // Only the system knows why the file took no more; its reason goes with the failure.
      const uint32_t Code = File->WriteError();
      DiscardFile();
      if (Code == 0) throw;
      RaiseInOutError(Code);
    } catch (...) {
      DiscardFile();
      throw;
    }
    // Set on the handle the data went through: everything is written, and reopening the file by
    // name would cost a look-up, an open and a close for each entry.
    SetHandleModTime(File->Handle(), ZipItem.LastModTimeAsDateTime());
    File.reset();
  }
  uint32_t Attributes = static_cast<uint32_t>(ZipItem.NativeFileAttributes());
  // A file entry may carry the folder attribute; the file keeps the others (read-only, hidden).
  if (!ZipItem.IsDirectory()) Attributes &= ~FILE_ATTR_DIRECTORY;
  SetFileAttributesOf(NewName, Attributes);
}

void InstallUnzipHelpers(TZpZipArchive& Archive) {
  Archive.SetTestHelper(TestZipItem);
  Archive.SetExtractHelper(UnzipItemToFile);
  Archive.SetExtractToStreamHelper(UnzipItemToStream);
}

}  // namespace zp
