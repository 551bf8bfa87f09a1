// ZIP records field by field, and the end-of-directory search and format probes.
#include "archive/zip_records.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "archive/charset.h"
#include "archive/exceptions.h"
#include "platform/byte_order.h"
#include "platform/codepages.h"
#include "platform/exceptions.h"

namespace zp {

// Short-read actions for TZpFieldReader. A header cut short raises EZpZipInvalid, so it reads as a
// damaged archive. A fixed record that ReadBuffer already read whole, yet still comes up short,
// raises EReadError.
void RaiseZipInvalid() { throw EZpZipInvalid(); }
void RaiseStreamReadError() { throw EReadError(SReadError); }

namespace {

// Bytes of a variable-length field (name, comment) as far as the stream has them.
std::string ReadVariableField(TStream& Stream, uint16_t Length) {
  // The string is cut to what ReadAtMost returned, so a stream that ends early gives a shorter
  // field rather than an error. For example, Length 10 with only 4 bytes left gives 4 bytes.
  std::string Bytes(Length, '\0');
  if (Length > 0) Bytes.resize(static_cast<size_t>(Stream.ReadAtMost(Bytes.data(), Length)));
  return Bytes;
}

// A length that must fit the record's 16-bit field.
uint16_t FieldLength(size_t Length, const char16_t* What) {
  // Writers build the whole record in memory before this check. So a 70000-byte name throws here
  // before any byte of the record reaches the stream.
  if (Length > 0xFFFF) throw ERangeError(String(What));
  return static_cast<uint16_t>(Length);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field reader and writer

const uint8_t* TZpFieldReader::Take(size_t Count) {
  // Checked before FPos moves, so a short read never advances the position, and a returned pointer
  // always has Count bytes behind it.
  if (Count > Remaining()) {
    FOnShort();
    throw EReadError(SReadError);  // only when a raiser forgot to raise
  }
  const uint8_t* P = FBytes.data() + FPos;
  FPos += Count;
  return P;
}

uint8_t TZpFieldReader::ReadUInt8() { return *Take(1); }
uint16_t TZpFieldReader::ReadUInt16LE() { return LoadLE16(Take(2)); }
uint32_t TZpFieldReader::ReadUInt32LE() { return LoadLE32(Take(4)); }
uint64_t TZpFieldReader::ReadUInt64LE() {
  const uint8_t* P = Take(8);
  // Low word first: the bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
  return static_cast<uint64_t>(LoadLE32(P)) | (static_cast<uint64_t>(LoadLE32(P + 4)) << 32);
}
std::span<const uint8_t> TZpFieldReader::ReadBytes(size_t Count) { return {Take(Count), Count}; }

void TZpFieldWriter::WriteUInt16LE(uint16_t Value) {
  // Each writer appends the lowest byte first, so 0x1234 becomes the bytes 34 12.
  FBytes.push_back(static_cast<uint8_t>(Value));
  FBytes.push_back(static_cast<uint8_t>(Value >> 8));
}
void TZpFieldWriter::WriteUInt32LE(uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) FBytes.push_back(static_cast<uint8_t>(Value >> Shift));
}
void TZpFieldWriter::WriteUInt64LE(uint64_t Value) {
  for (int Shift = 0; Shift < 64; Shift += 8) FBytes.push_back(static_cast<uint8_t>(Value >> Shift));
}
void TZpFieldWriter::WriteBytes(std::string_view Bytes) {
  FBytes.insert(FBytes.end(), reinterpret_cast<const uint8_t*>(Bytes.data()),
                reinterpret_cast<const uint8_t*>(Bytes.data()) + Bytes.size());
}
void TZpFieldWriter::WriteTo(TStream& Stream) const {
  // Both writers skip an empty buffer. The end-of-directory records go out through WriteFullTo,
  // which uses WriteBuffer, while the headers use Write.
  if (!FBytes.empty()) Stream.Write(FBytes.data(), Size());
}
void TZpFieldWriter::WriteFullTo(TStream& Stream) const {
  if (!FBytes.empty()) Stream.WriteBuffer(FBytes.data(), Size());
}

// ---------------------------------------------------------------------------------------------
// Names

String DecodeRecordName(std::string_view Raw) {
  // Only text detected as ASCII or UTF-8 gets its own decoder. Everything else is read in the ANSI
  // code page.
  switch (DetectNameCharset(Raw)) {
    case ncAscii:
      return AsciiToString(Raw);
    case ncUtf8:
      return Utf8ToString(Raw);
    default:
      return AnsiToString(Raw);
  }
}

namespace {

// Text in the ANSI code page, when those bytes read back as Text. A character the code page lacks
// comes back as '?', and ANSI bytes that happen to form UTF-8 come back as other characters:
// either way the text read would not be the one given.
std::optional<std::string> AnsiRecordBytes(std::u16string_view Text) {
  std::string Ansi = WideToMultiByte(CP_ACP_VALUE, Text, true);
  // Checked against DecodeRecordName, not a plain ANSI decode, because that is what a later load
  // applies to these bytes.
  if (DecodeRecordName(Ansi) != Text) return std::nullopt;
  return Ansi;
}

}  // namespace

std::string EncodeRecordText(std::u16string_view Text) {
  std::optional<std::string> Ansi = AnsiRecordBytes(Text);
  // ANSI bytes win whenever they read back as the same text. UTF-8 is the fallback.
  return Ansi ? std::move(*Ansi) : StringToUtf8(Text);
}

// Runs the same round trip as EncodeRecordText but only reports whether the ANSI form survives.
bool AnsiHoldsRecordText(std::u16string_view Text) { return AnsiRecordBytes(Text).has_value(); }

// ---------------------------------------------------------------------------------------------
// TZpRecordText

void TZpRecordText::SetBytes(std::string Bytes) {
  // The bytes are kept as read, and decoding waits for the first call to Text. FHoldsBytes stays
  // true until SetText replaces the bytes.
  FBytes = std::move(Bytes);
  FText.clear();
  FUndecoded = true;
  FHoldsBytes = true;
}

void TZpRecordText::SetText(String Text) {
  // Text set directly drops any bytes, so nothing read from an archive is kept beside it.
  FText = std::move(Text);
  FBytes.clear();
  FUndecoded = false;
  FHoldsBytes = false;
}

const String& TZpRecordText::Text() const {
  // Decodes at most once per SetBytes. Later calls return the cached FText, which is why Text can
  // stay const.
  if (FUndecoded) {
    FText = FDecoder(FBytes);
    FUndecoded = false;
  }
  return FText;
}

// ---------------------------------------------------------------------------------------------
// TZpZipFileHeader

TZpZipFileHeader::TZpZipFileHeader(int32_t aValidSignature)
    : FValidSignature(aValidSignature) {}

void TZpZipFileHeader::SetIsUTF8(bool Value) {
  // Only the UTF-8 bit changes; the compression-option bits and all other flags keep their values.
  if (Value)
    FGeneralPurposeBitFlag |= ZpFlagUTF8;
  else
    FGeneralPurposeBitFlag &= static_cast<uint16_t>(~ZpFlagUTF8);
}

TZpZipDeflationOption TZpZipFileHeader::DeflationOption() const {
  // The two option bits map as follows: none gives normal, Option1 gives maximum, Option2 gives
  // fast, and both give super fast.
  if (CompressionMethod() != cmDeflated) return doInvalid;
  switch (FGeneralPurposeBitFlag & (ZpFlagOption1 | ZpFlagOption2)) {
    case 0: return doNormal;
    case ZpFlagOption1: return doMaximum;
    case ZpFlagOption2: return doFast;
    default: return doSuperFast;
  }
}

TZpZipDictionarySize TZpZipFileHeader::DictionarySize() const {
  if (CompressionMethod() != cmImploded) return dsInvalid;
  // Option1 set selects the 8K dictionary; otherwise 4K.
  return (FGeneralPurposeBitFlag & ZpFlagOption1) ? ds8K : ds4K;
}

uint8_t TZpZipFileHeader::ShannonFanoTreeCount() const {
  if (CompressionMethod() != cmImploded) return 0;
  // Option2 set means three Shannon-Fano trees, otherwise two. Other methods report 0.
  return (FGeneralPurposeBitFlag & ZpFlagOption2) ? 3 : 2;
}

double TZpZipFileHeader::CompressionRatio() const {
  // Guards the division. An entry with no uncompressed bytes reports 0, and data larger than the
  // original gives a negative ratio.
  if (FUncompressedSize == 0) return 0.0;
  double Compressed = FCompressedSize;
  // The 12-byte encryption header is not compressed data; an encrypted entry too short to hold
  // it counts as nothing compressed.
  if (IsEncrypted()) Compressed = std::max(0.0, Compressed - 12.0);
  // Example: uncompressed 1000, encrypted compressed 412. That leaves 400 after the header, so the
  // result is (1 - 0.4) * 100 = 60.
  return (1.0 - Compressed / static_cast<double>(FUncompressedSize)) * 100.0;
}

bool TZpZipFileHeader::SameFileName(const TZpZipFileHeader& Other) const {
  // Decoding is a function of the bytes: equal bytes decode alike.
  if (FileNameHoldsBytes() && Other.FileNameHoldsBytes() && RawFileName() == Other.RawFileName()) return true;
  // Falls back to the decoded names. Different bytes that decode to the same name, such as one
  // name stored in ANSI and in UTF-8, still match.
  return FileName() == Other.FileName();
}

std::string TZpZipFileHeader::StoredFileName() const {
  // The encoder follows flag bit 11: UTF-8 when it is set, otherwise the ANSI code page.
  return FFileName.Stored(IsUTF8() ? StringToUtf8 : StringToAnsi);
}

void TZpZipFileHeader::ReadSharedFields(TZpFieldReader& R) {
  // Fields shared by the local and central headers, read in the order WriteSharedFields writes
  // them. Callers read the signature, and for the central record the version made by, first.
  FVersionNeededToExtract = R.ReadUInt16LE();
  FGeneralPurposeBitFlag = R.ReadUInt16LE();
  FCompressionMethod = R.ReadUInt16LE();
  FLastModFileTime = R.ReadUInt16LE();
  FLastModFileDate = R.ReadUInt16LE();
  FCRC32 = R.ReadInt32LE();
  // Sizes arrive at their 32-bit width here. Wider values come from a Zip64 record, which this
  // reader does not look at.
  FCompressedSize = R.ReadUInt32LE();
  FUncompressedSize = R.ReadUInt32LE();
}

void TZpZipFileHeader::WriteSharedFields(TZpFieldWriter& W) const {
  // This order must match ReadSharedFields and the ZIP layout, or every header written would read
  // back shifted.
  W.WriteUInt16LE(FVersionNeededToExtract);
  W.WriteUInt16LE(FGeneralPurposeBitFlag);
  W.WriteUInt16LE(FCompressionMethod);
  W.WriteUInt16LE(FLastModFileTime);
  W.WriteUInt16LE(FLastModFileDate);
  W.WriteInt32LE(FCRC32);
  W.WriteUInt32LE(FCompressedSize);
  W.WriteUInt32LE(FUncompressedSize);
}

// ---------------------------------------------------------------------------------------------
// TZpZipLocalFileHeader

TZpZipLocalFileHeader::TZpZipLocalFileHeader() : TZpZipFileHeader(static_cast<int32_t>(ZpSigLocalFileHeader)) {}

void TZpZipLocalFileHeader::LoadFromStream(TStream& Stream) {
  uint8_t Fixed[ZpLocalFileHeaderSize];
  const int32_t Got = Stream.ReadAtMost(Fixed, ZpLocalFileHeaderSize);
  // A header cut short before its lengths is no header: which lengths to trust is unknowable.
  TZpFieldReader R(std::span<const uint8_t>(Fixed, static_cast<size_t>(Got)), RaiseZipInvalid);
  FSignature = R.ReadInt32LE();
  ReadSharedFields(R);
  const uint16_t NameLength = R.ReadUInt16LE();
  const uint16_t ExtraLength = R.ReadUInt16LE();
  // For example, a 10-byte name and a 24-byte extra field add 34 bytes to the fixed header size.
  FLoadedSize = int64_t{ZpLocalFileHeaderSize} + NameLength + ExtraLength;

  // The name stays as raw bytes until something asks for its text.
  SetFileNameBytes(ReadVariableField(Stream, NameLength));
  FExtraField.LoadFromStream(Stream, ExtraLength);
  // Judged only now, so that the stream has passed the whole header either way.
  if (!IsValid()) RaiseZipInvalid();
}

void TZpZipLocalFileHeader::SaveToStream(TStream& Stream) const {
  // The whole header is built in memory first, so a name or extra field that overflows its length
  // field throws before anything is written.
  const std::string Name = StoredFileName();
  const auto& Extra = FExtraField.Buffer();
  TZpFieldWriter W;
  W.WriteInt32LE(FValidSignature);
  WriteSharedFields(W);
  W.WriteUInt16LE(FieldLength(Name.size(), u"TZpZipLocalFileHeader.SaveToStream: name longer than 65535 bytes"));
  W.WriteUInt16LE(FieldLength(Extra.size(), u"TZpZipLocalFileHeader.SaveToStream: extra field longer than 65535 bytes"));
  W.WriteBytes(Name);
  W.WriteBytes(std::span<const uint8_t>(Extra.data(), Extra.size()));
  W.WriteTo(Stream);
}

// ---------------------------------------------------------------------------------------------
// TZpZipDirectoryFileHeader

TZpZipDirectoryFileHeader::TZpZipDirectoryFileHeader()
    : TZpZipFileHeader(static_cast<int32_t>(ZpSigCentralFileHeader)) {}

void TZpZipDirectoryFileHeader::LoadFromStream(TStream& Stream) {
  uint8_t Fixed[ZpCentralFileHeaderSize];
  const int32_t Got = Stream.ReadAtMost(Fixed, ZpCentralFileHeaderSize);
  TZpFieldReader R(std::span<const uint8_t>(Fixed, static_cast<size_t>(Got)), RaiseZipInvalid);
  FSignature = R.ReadInt32LE();
  FVersionMadeBy = R.ReadUInt16LE();
  ReadSharedFields(R);
  const uint16_t NameLength = R.ReadUInt16LE();
  const uint16_t ExtraLength = R.ReadUInt16LE();
  // The comment length is kept so the comment bytes can be read after the name and the extra
  // field, which come first in the record.
  FCommentLength = R.ReadUInt16LE();
  FDiskNumberStart = R.ReadUInt16LE();
  FInternalFileAttributes = R.ReadUInt16LE();
  FExternalFileAttributes = R.ReadUInt32LE();
  // A 32-bit offset. The item takes a wider one from the Zip64 extra record.
  FRelativeOffset = R.ReadUInt32LE();

  SetFileNameBytes(ReadVariableField(Stream, NameLength));
  FExtraField.LoadFromStream(Stream, ExtraLength);
  // Flag bit 11 says how the comment is stored as well as the name.
  FFileComment.SetBytes(ReadVariableField(Stream, FCommentLength), IsUTF8() ? Utf8ToString : DecodeRecordName);
  if (!IsValid()) RaiseZipInvalid();
}

void TZpZipDirectoryFileHeader::SaveToStream(TStream& Stream) const {
  const std::string Name = StoredFileName();
  // The name, extra field and comment are all encoded before any length is written, so every
  // length check comes first.
  const std::string Comment = FFileComment.Stored(CommentEncoder());
  const auto& Extra = FExtraField.Buffer();
  TZpFieldWriter W;
  W.WriteInt32LE(FValidSignature);
  W.WriteUInt16LE(FVersionMadeBy);
  WriteSharedFields(W);
  W.WriteUInt16LE(FieldLength(Name.size(), u"TZpZipDirectoryFileHeader.SaveToStream: name longer than 65535 bytes"));
  W.WriteUInt16LE(FieldLength(Extra.size(), u"TZpZipDirectoryFileHeader.SaveToStream: extra field longer than 65535 bytes"));
  W.WriteUInt16LE(FieldLength(Comment.size(), u"TZpZipDirectoryFileHeader.SaveToStream: comment longer than 65535 bytes"));
  W.WriteUInt16LE(FDiskNumberStart);
  W.WriteUInt16LE(FInternalFileAttributes);
  W.WriteUInt32LE(FExternalFileAttributes);
  W.WriteUInt32LE(FRelativeOffset);
  W.WriteBytes(Name);
  W.WriteBytes(std::span<const uint8_t>(Extra.data(), Extra.size()));
  W.WriteBytes(Comment);
  W.WriteTo(Stream);
}

bool TZpZipDirectoryFileHeader::CommentNeedsUTF8() const {
  // Returns false whenever the ANSI code page holds the comment. Otherwise it returns true for a
  // comment set as text, or for one whose stored bytes are exactly its UTF-8 form; any other
  // stored bytes give false.
  const String& Text = FFileComment.Text();
  if (AnsiHoldsRecordText(Text)) return false;
  return !FFileComment.HoldsBytes() || StringToUtf8(Text) == FFileComment.Bytes();
}

void TZpZipDirectoryFileHeader::SetTextsUTF8(bool Value) {
  // No change means no work; the comment keeps whatever bytes it holds.
  if (IsUTF8() == Value) return;
  if (FFileComment.HoldsBytes()) {
    const String Text = FFileComment.Text();
    // The comparison runs before the flag changes. A comment whose bytes match what CommentEncoder
    // makes of its text becomes text and is encoded afresh on save. Bytes that do not round-trip
    // are kept as read.
    if (CommentEncoder()(Text) == FFileComment.Bytes()) FFileComment.SetText(Text);
  }
  SetIsUTF8(Value);
}

// ---------------------------------------------------------------------------------------------
// TZpZipDirectoryFileFooter

bool TZpZipDirectoryFileFooter::IsZip64() const {
  // A value equal to an escape value counts too, since a narrow field cannot hold it as itself.
  // For example, 65535 entries already need Zip64.
  return FDiskNumber >= 0xFFFF || FStartDiskNumber >= 0xFFFF || FEntriesOnDisk >= 0xFFFF || FTotalEntries >= 0xFFFF ||
         FDirectorySize >= 0xFFFFFFFFll || FDirectoryOffset >= 0xFFFFFFFFll;
}

void TZpZipDirectoryFileFooter::LoadFromStream(TStream& Stream) {
  uint8_t Fixed[ZpEndOfCentralDirSize];
  // The fixed part and later the comment are read with ReadBuffer. Unlike header fields, the
  // comment is not cut to what the stream has.
  Stream.ReadBuffer(Fixed, ZpEndOfCentralDirSize);
  TZpFieldReader R(Fixed, RaiseStreamReadError);
  if (R.ReadUInt32LE() != ZpSigEndOfCentralDir) RaiseZipInvalid();
  FDiskNumber = R.ReadUInt16LE();
  FStartDiskNumber = R.ReadUInt16LE();
  FEntriesOnDisk = R.ReadUInt16LE();
  FTotalEntries = R.ReadUInt16LE();
  FDirectorySize = R.ReadUInt32LE();
  FDirectoryOffset = R.ReadUInt32LE();
  const uint16_t CommentLength = R.ReadUInt16LE();
  std::string Comment(CommentLength, '\0');
  if (CommentLength > 0) Stream.ReadBuffer(Comment.data(), CommentLength);
  FZipfileComment.SetBytes(std::move(Comment));
}

// Must follow LoadFromStream: each narrow value read there decides whether the wide one replaces
// it.
void TZpZipDirectoryFileFooter::LoadZip64FromStream(TStream& Stream) {
  uint8_t Record[ZpZip64EndOfCentralDirSize];
  Stream.ReadBuffer(Record, ZpZip64EndOfCentralDirSize);
  TZpFieldReader R(Record, RaiseStreamReadError);
  if (R.ReadUInt32LE() != ZpSigZip64EndOfCentralDir) RaiseZipInvalid();
  R.ReadUInt64LE();  // size of the rest of the record
  R.ReadUInt16LE();  // version made by
  R.ReadUInt16LE();  // version needed to extract
  const uint32_t DiskNumber = R.ReadUInt32LE();
  const uint32_t StartDiskNumber = R.ReadUInt32LE();
  const int64_t EntriesOnDisk = R.ReadInt64LE();
  const int64_t TotalEntries = R.ReadInt64LE();
  const int64_t DirectorySize = R.ReadInt64LE();
  const int64_t DirectoryOffset = R.ReadInt64LE();
  // Only escaped fields take the wide value: the end record wins wherever it holds a real one.
  if (FDiskNumber == 0xFFFF) FDiskNumber = DiskNumber;
  if (FStartDiskNumber == 0xFFFF) FStartDiskNumber = StartDiskNumber;
  if (FEntriesOnDisk == 0xFFFF) FEntriesOnDisk = EntriesOnDisk;
  if (FTotalEntries == 0xFFFF) FTotalEntries = TotalEntries;
  if (FDirectorySize == 0xFFFFFFFFll) FDirectorySize = DirectorySize;
  if (FDirectoryOffset == 0xFFFFFFFFll) FDirectoryOffset = DirectoryOffset;
}

void TZpZipDirectoryFileFooter::SaveToStream(TStream& Stream, int64_t aZip64TailOffset) const {
  if (IsZip64()) {
    // -1 places the Zip64 end record at the stream's current position. The locator written next
    // points back to that offset.
    const int64_t TailOffset = aZip64TailOffset == -1 ? Stream.Position() : aZip64TailOffset;
    TZpFieldWriter Record;
    Record.WriteUInt32LE(ZpSigZip64EndOfCentralDir);
    Record.WriteUInt64LE(ZpZip64EndOfCentralDirSize - 12);  // size of the rest of the record
    Record.WriteUInt16LE(45);                                // version made by
    Record.WriteUInt16LE(45);                                // version needed to extract
    Record.WriteUInt32LE(FDiskNumber);
    Record.WriteUInt32LE(FStartDiskNumber);
    Record.WriteInt64LE(FEntriesOnDisk);
    Record.WriteInt64LE(FTotalEntries);
    Record.WriteInt64LE(FDirectorySize);
    Record.WriteInt64LE(FDirectoryOffset);
    TZpFieldWriter Locator;
    Locator.WriteUInt32LE(ZpSigZip64Locator);
    Locator.WriteUInt32LE(FDiskNumber);      // disk holding the Zip64 end record
    Locator.WriteInt64LE(TailOffset);        // its offset there
    Locator.WriteUInt32LE(FDiskNumber + 1);  // total number of disks
    // The order is the Zip64 end record, then its locator, then the classic end record. A reader
    // finds the locator just before the end record and follows it back.
    Record.WriteFullTo(Stream);
    Locator.WriteFullTo(Stream);
  }
  const std::string Comment = StoredZipfileComment();
  TZpFieldWriter End;
  End.WriteUInt32LE(ZpSigEndOfCentralDir);
  End.WriteUInt16LE(Zip64Field16(FDiskNumber));
  End.WriteUInt16LE(Zip64Field16(FStartDiskNumber));
  End.WriteUInt16LE(Zip64Field16(FEntriesOnDisk));
  End.WriteUInt16LE(Zip64Field16(FTotalEntries));
  End.WriteUInt32LE(Zip64Field32(FDirectorySize));
  End.WriteUInt32LE(Zip64Field32(FDirectoryOffset));
  End.WriteUInt16LE(FieldLength(Comment.size(), u"TZpZipDirectoryFileFooter.SaveToStream: comment longer than 65535 bytes"));
  End.WriteFullTo(Stream);
  // The comment goes after the fixed part of the end record, since its length field comes last
  // there.
  if (!Comment.empty()) Stream.Write(Comment.data(), static_cast<int32_t>(Comment.size()));
}

// ---------------------------------------------------------------------------------------------
// TZpZipDataDescriptor

void TZpZipDataDescriptor::SaveToStream(TStream& Stream) const {
  TZpFieldWriter W;
  W.WriteUInt32LE(ZpSigDataDescriptor);
  W.WriteInt32LE(FCRC32);
  // Both sizes take 64-bit fields once either reaches 0xFFFFFFFF. For example, a 5 GiB compressed
  // size makes the descriptor 24 bytes instead of 16.
  if (FCompressedSize < 0xFFFFFFFFll && FUncompressedSize < 0xFFFFFFFFll) {
    W.WriteUInt32LE(static_cast<uint32_t>(FCompressedSize));
    W.WriteUInt32LE(static_cast<uint32_t>(FUncompressedSize));
  } else {
    W.WriteInt64LE(FCompressedSize);
    W.WriteInt64LE(FUncompressedSize);
  }
  W.WriteTo(Stream);
}

// ---------------------------------------------------------------------------------------------
// Backward search

TZpBackwardSearcher::TZpBackwardSearcher(TStream& aStream, int32_t aBufferSize)
    : FStream(aStream), FBuffer(static_cast<size_t>(std::max(aBufferSize, 64))) {}

// Returns the highest position from StartPos down to MinPos where Signature starts, or -1 if there
// is none.
int64_t TZpBackwardSearcher::FindBackward(uint32_t Signature, int64_t StartPos, int64_t MinPos) {
  const int64_t Size = FStream.Size();
  MinPos = std::max<int64_t>(MinPos, 0);
  // Clamped so that every candidate has its four bytes inside the stream.
  int64_t High = std::min(StartPos, Size - 4);  // highest candidate still to look at
  // Each candidate needs four bytes, so a buffer of B bytes checks B - 3 start positions. With the
  // minimum of 64 that is 61: High 1000 gives Low 940 and reads 64 bytes from 940.
  const int64_t Span = static_cast<int64_t>(FBuffer.size()) - 3;  // candidates per buffer
  while (High >= MinPos) {
    const int64_t Low = std::max(MinPos, High - Span + 1);
    const int32_t Count = static_cast<int32_t>(High - Low + 4);
    FStream.SetPosition(Low);
    FStream.ReadBuffer(FBuffer.data(), Count);
    for (int64_t I = High - Low; I >= 0; --I)
      if (LoadLE32(FBuffer.data() + I) == Signature) return Low + I;
    // The next buffer ends three bytes above this Low, so no signature that straddles the border
    // is lost.
    High = Low - 1;
  }
  return -1;
}

std::optional<TZpZip64Locator> FindZip64Locator(TStream& Stream, int64_t EndRecordPosition, int64_t Lowest) {
  TZpBackwardSearcher Searcher(Stream);
  // The search starts where a locator would sit directly before the end record and goes down to
  // Lowest.
  const int64_t Pos = Searcher.FindBackward(ZpSigZip64Locator, EndRecordPosition - ZpZip64LocatorSize, Lowest);
  if (Pos < 0) return std::nullopt;
  uint8_t Bytes[ZpZip64LocatorSize];
  Stream.SetPosition(Pos);
  Stream.ReadBuffer(Bytes, ZpZip64LocatorSize);
  TZpFieldReader R(Bytes, RaiseStreamReadError);
  TZpZip64Locator Locator;
  Locator.Position = Pos;
  R.ReadUInt32LE();  // signature
  Locator.RecordDisk = R.ReadUInt32LE();
  Locator.RecordOffset = R.ReadInt64LE();
  Locator.TotalDisks = R.ReadUInt32LE();
  return Locator;
}

// ---------------------------------------------------------------------------------------------
// Probes

int64_t LocateCentralDirectoryEnd(TStream& Stream) {
  // On success the stream is left at the record's first byte. On failure it goes back to where it
  // was.
  const int64_t Saved = Stream.Position();
  const int64_t Size = Stream.Size();

  // Most archives carry no comment: the record is then the last 22 bytes.
  if (Size >= ZpEndOfCentralDirSize) {
    uint8_t Tail[ZpEndOfCentralDirSize];
    Stream.SetPosition(Size - ZpEndOfCentralDirSize);
    Stream.ReadBuffer(Tail, ZpEndOfCentralDirSize);
    // Offset 20 holds the comment length, which must be 0 for the record to end the stream
    // exactly.
    if (LoadLE32(Tail) == ZpSigEndOfCentralDir && LoadLE16(Tail + 20) == 0) {
      Stream.SetPosition(Size - ZpEndOfCentralDirSize);
      return Size - ZpEndOfCentralDirSize;
    }
  }

  // Windows grow from 512 bytes to 64 KiB and overlap by one record, so a record across a border
  // lies whole in one of them, and the whole search reads each byte of the stream about once.
  constexpr int32_t MaxWindow = 65536;
  std::vector<uint8_t> Buffer;
  int32_t WindowSize = 512;
  // This can be negative for a stream shorter than 512 bytes. The first window is then also the
  // last one.
  int64_t WindowStart = Size - WindowSize;
  for (;;) {
    // A window that would start before the stream starts at 0 and is the last one. It still ends
    // where it would have ended: reading on to a full window would scan the bytes above it again
    // and could meet a rejected candidate there that hides a genuine record below.
    const int64_t WindowEnd = std::min(WindowStart + WindowSize, Size);
    const bool Last = WindowStart <= 0;
    const int64_t Start = Last ? 0 : WindowStart;
    const int32_t Length = static_cast<int32_t>(std::max<int64_t>(WindowEnd - Start, 0));
    if (Buffer.size() < static_cast<size_t>(Length)) Buffer.resize(static_cast<size_t>(Length));
    // A failed seek ends the search as not found.
    if (Stream.Seek(Start, soBeginning) != Start) break;
    const int32_t Got = Stream.ReadAtMost(Buffer.data(), Length);
    // Fewer bytes than one record means nothing left to find.
    if (Got < ZpEndOfCentralDirSize) break;

    // Only the highest candidate of a window is judged.
    for (int32_t I = Got - ZpEndOfCentralDirSize; I >= 0; --I) {
      if (LoadLE32(Buffer.data() + I) != ZpSigEndOfCentralDir) continue;
      const int64_t Candidate = Start + I;
      const int64_t After = Size - (Candidate + ZpEndOfCentralDirSize);
      // A candidate is accepted only if its comment fits in the bytes after it. For example, at
      // Size - 40, After is 18: a length of 18 passes and 19 fails.
      if (LoadLE16(Buffer.data() + I + 20) <= After) {
        Stream.SetPosition(Candidate);
        return Candidate;
      }
      break;
    }
    if (Last) break;
    const int32_t NextSize = std::min(WindowSize * 2, MaxWindow);
    // The next window ends 22 bytes above this one's start. For example, [Size-512, Size) is
    // followed by a 1024-byte window from Size-1514 that ends at Size-490.
    WindowStart = Start - (NextSize - ZpEndOfCentralDirSize);
    WindowSize = NextSize;
  }
  Stream.SetPosition(Saved);
  return -1;
}

void RaiseIfDamagedZip(TStream& Stream) {
  const int64_t Saved = Stream.Position();
  const int64_t Size = Stream.Size();
  // The comment length is a 16-bit field: a record further back than that cannot end the file.
  constexpr int64_t Reach = ZpEndOfCentralDirSize + 0xFFFF;
  TZpBackwardSearcher Searcher(Stream);
  // Searches back from the last place a record fits, down to Size - Reach.
  const int64_t Candidate = Searcher.FindBackward(ZpSigEndOfCentralDir, Size - ZpEndOfCentralDirSize, Size - Reach);
  if (Candidate >= 0) {
    uint8_t Record[ZpEndOfCentralDirSize];
    Stream.SetPosition(Candidate);
    Stream.ReadBuffer(Record, ZpEndOfCentralDirSize);
    const int64_t CommentLength = LoadLE16(Record + 20);
    const int64_t After = Size - (Candidate + ZpEndOfCentralDirSize);
    // The exception carries the stated length and the overrun. For example, length 100 with 40
    // bytes after the record gives 60.
    if (CommentLength > After) throw EZpZipCommentPastEnd(CommentLength, CommentLength - After);
  }
  uint8_t Head[4];
  Stream.SetPosition(0);
  // Whatever the search found, a stream that opens with a local header signature raises
  // EZpZipEndRecordMissing. Only other streams reach the restore of the position.
  if (Stream.ReadAtMost(Head, 4) == 4 && LoadLE32(Head) == ZpSigLocalFileHeader) throw EZpZipEndRecordMissing();
  Stream.SetPosition(Saved);
}

TZpArchiveType CheckZipStream(TStream& Stream) {
  const int64_t Saved = Stream.Position();
  TZpArchiveType Result = atUnknown;
  try {
    uint8_t Marker[4];
    Stream.SetPosition(0);
    // A stream that opens with the data descriptor signature, the marker the first part of a split
    // set carries, counts as spanned.
    if (Stream.ReadAtMost(Marker, 4) == 4 && LoadLE32(Marker) == ZpSigDataDescriptor) {
      Result = atSpannedZip;
    } else if (LocateCentralDirectoryEnd(Stream) >= 0) {
      uint8_t End[ZpEndOfCentralDirSize];
      Stream.ReadBuffer(End, ZpEndOfCentralDirSize);
      // Offset 4 is this disk's number. Disk 0 means a single archive, and any other number means
      // a spanned one.
      if (LoadLE32(End) == ZpSigEndOfCentralDir) Result = LoadLE16(End + 4) == 0 ? atZip : atSpannedZip;
    }
  } catch (const EReadError&) {
    Result = atUnknown;
  }
  Stream.SetPosition(Saved);
  return Result;
}

bool IsExecutableHead(std::span<const uint8_t> Head) {
  // MZ needs two bytes and ELF four, so a shorter head is tested only for what fits.
  return (Head.size() >= 2 && LoadLE16(Head.data()) == ZpSigExecutableMZ) ||
         (Head.size() >= 4 && LoadLE32(Head.data()) == ZpSigExecutableELF);
}

TZpArchiveType CheckSelfExtractingStream(TStream& Stream) {
  const int64_t Saved = Stream.Position();
  uint8_t Head[4] = {0, 0, 0, 0};
  Stream.SetPosition(0);
  const int32_t Got = Stream.ReadAtMost(Head, 4);
  TZpArchiveType Result = atUnknown;
  // A negative count from ReadAtMost counts as no bytes read.
  if (IsExecutableHead(std::span(Head, Got > 0 ? static_cast<size_t>(Got) : size_t{0}))) Result = atSelfExtZip;
  // An executable that carries a spanned set is not one we can run as self-extracting.
  if (CheckZipStream(Stream) != atZip) Result = atUnknown;
  Stream.SetPosition(Saved);
  return Result;
}

// ---------------------------------------------------------------------------------------------
// TZpReadAheadStream
// ---------------------------------------------------------------------------------------------

TZpReadAheadStream::TZpReadAheadStream(TStream& Source)
    : FSource(Source), FBuffer(std::make_unique<uint8_t[]>(BlockSize)), FBase(Source.Position()) {}

int32_t TZpReadAheadStream::Read(void* Buffer, int32_t Count) {
  auto* Out = static_cast<uint8_t*>(Buffer);
  int32_t Done = 0;
  // FBase is the source position of the buffer's first byte, FPos the read point within it, and
  // FFilled the number of valid bytes. A short return means the source ended or a seek failed.
  while (Done < Count) {
    if (FPos == FFilled) {
      // Large requests pass straight through once the buffer is empty.
      if (Count - Done >= BlockSize) {
        FBase += FFilled;
        FFilled = FPos = 0;
        // Requests of at least BlockSize go to the source directly. FBase moves past what they
        // read, and the buffer stays empty.
        if (FSource.Seek(FBase, soBeginning) != FBase) break;
        const int32_t Got = FSource.Read(Out + Done, Count - Done);
        if (Got <= 0) break;
        FBase += Got;
        Done += Got;
        continue;
      }
      FBase += FFilled;
      FFilled = FPos = 0;
      // Whoever else reads the source may have moved it since the last block.
      if (FSource.Seek(FBase, soBeginning) != FBase) break;
      const int32_t Got = FSource.Read(FBuffer.get(), BlockSize);
      if (Got <= 0) break;
      FFilled = Got;
    }
    // Copies what the buffer still holds and loops to refill it for any remainder.
    const int32_t n = std::min(Count - Done, FFilled - FPos);
    std::memcpy(Out + Done, FBuffer.get() + FPos, static_cast<size_t>(n));
    FPos += n;
    Done += n;
  }
  return Done;
}

int32_t TZpReadAheadStream::Write(const void*, int32_t) {
  throw EStreamError(u"TZpReadAheadStream.Write: the stream is read-only");
}

int64_t TZpReadAheadStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // The logical position is FBase + FPos. soEnd alone needs the source, to learn where the end is.
  int64_t Target = 0;
  if (Origin == soEnd) {
    Target = FSource.Seek(Offset, soEnd);
    if (Target < 0) return Target;
  } else {
    Target = Origin == soCurrent ? FBase + FPos + Offset : Offset;
  }
  // Any target inside the buffered range, its end included, only moves FPos. For example, FBase
  // 1000 and FFilled 4096 with a target of 3000 give FPos 2000 and no source I/O.
  if (Target >= FBase && Target <= FBase + FFilled) {
    FPos = static_cast<int32_t>(Target - FBase);
    return Target;
  }
  // Any other target drops the buffer, and the next Read refills from the new FBase.
  const int64_t Moved = FSource.Seek(Target, soBeginning);
  if (Moved < 0) return Moved;
  FBase = Moved;
  FFilled = FPos = 0;
  return FBase;
}

void TZpReadAheadStream::Finish() {
  // Puts the source at the logical position and empties the buffer, so code that reads the source
  // directly goes on where this stream stopped.
  FSource.SetPosition(FBase + FPos);
  FBase += FPos;
  FFilled = FPos = 0;
}

}  // namespace zp
