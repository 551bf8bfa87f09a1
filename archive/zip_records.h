// The ZIP file format's records: local and central headers, the end records (Zip64 included) and
// the data descriptor, each moved field by field through one little-endian reader and writer; and
// the probes that find the end of the central directory and tell ZIP, spanned and
// self-extracting files apart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_item.h"
#include "archive/extra_field.h"
#include "platform/codepages.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Signatures, each read and written as one 32-bit little-endian number.
inline constexpr uint32_t ZpSigLocalFileHeader = 0x04034B50;
inline constexpr uint32_t ZpSigCentralFileHeader = 0x02014B50;
inline constexpr uint32_t ZpSigEndOfCentralDir = 0x06054B50;
inline constexpr uint32_t ZpSigZip64EndOfCentralDir = 0x06064B50;
inline constexpr uint32_t ZpSigZip64Locator = 0x07064B50;
inline constexpr uint32_t ZpSigDataDescriptor = 0x08074B50;  // also the spanned-set marker at 0
inline constexpr uint32_t ZpSigSingleDiskMarker = 0x30304B50;
inline constexpr uint16_t ZpSigExecutableMZ = 0x5A4D;
inline constexpr uint32_t ZpSigExecutableELF = 0x464C457F;
// True when Head, the first bytes of a file (fewer when the file is shorter), starts as a program:
// "MZ" (Windows, DOS) or 7F "ELF".
bool IsExecutableHead(std::span<const uint8_t> Head);

// Fixed sizes of the records.
inline constexpr int32_t ZpLocalFileHeaderSize = 30;
inline constexpr int32_t ZpCentralFileHeaderSize = 46;
inline constexpr int32_t ZpEndOfCentralDirSize = 22;
inline constexpr int32_t ZpZip64EndOfCentralDirSize = 56;
inline constexpr int32_t ZpZip64LocatorSize = 20;

// The compression methods the engine decodes: the low byte of a record's method field.
enum TZpZipCompressionMethod : uint8_t {
  cmStored = 0,
  cmShrunk = 1,
  cmReduced1 = 2,  // reduced with compression factor 1; cmReduced1 + 3 is factor 4
  cmReduced2 = 3,
  cmReduced3 = 4,
  cmReduced4 = 5,
  cmImploded = 6,
  cmDeflated = 8,
  cmDeflate64 = 9,  // enhanced deflating
  cmBzip2 = 12,
  cmLzma = 14,
  cmWavPack = 97,
  cmPpmd = 98,  // PPMd variant I
};

// The version needed to extract of an entry that carries a Zip64 record (ZIP 4.5).
inline constexpr uint16_t ZpVersionNeededZip64 = 45;

// General purpose flag bits this unit interprets.
inline constexpr uint16_t ZpFlagEncrypted = 0x0001;
inline constexpr uint16_t ZpFlagOption1 = 0x0002;
inline constexpr uint16_t ZpFlagOption2 = 0x0004;
inline constexpr uint16_t ZpFlagDataDescriptor = 0x0008;
// Beside ZpFlagEncrypted: strong encryption (AES or certificates), not the traditional cipher.
inline constexpr uint16_t ZpFlagStrongEncryption = 0x0040;
inline constexpr uint16_t ZpFlagUTF8 = 0x0800;

// Raises the exception a record reports when its bytes run out. Must not return.
using TZpShortRecordProc = void (*)();
// The two answers the records give: EZpZipInvalid for a header that is not there, EReadError
// ("Stream read error") for a full read that ended early.
[[noreturn]] void RaiseZipInvalid();
[[noreturn]] void RaiseStreamReadError();

// Little-endian fields out of bytes already in memory. Each read takes the next field; a field
// that would run past the end raises through OnShort and nothing is consumed.
class TZpFieldReader {
public:
  TZpFieldReader(std::span<const uint8_t> aBytes, TZpShortRecordProc aOnShort) : FBytes(aBytes), FOnShort(aOnShort) {}

  uint8_t ReadUInt8();
  uint16_t ReadUInt16LE();
  uint32_t ReadUInt32LE();
  uint64_t ReadUInt64LE();
  int32_t ReadInt32LE() { return static_cast<int32_t>(ReadUInt32LE()); }
  int64_t ReadInt64LE() { return static_cast<int64_t>(ReadUInt64LE()); }
  std::span<const uint8_t> ReadBytes(size_t Count);
  size_t Remaining() const { return FBytes.size() - FPos; }
  size_t Position() const { return FPos; }

private:
  const uint8_t* Take(size_t Count);

  std::span<const uint8_t> FBytes;
  size_t FPos = 0;
  TZpShortRecordProc FOnShort;
};

// Little-endian fields into a growing byte buffer, handed to the stream in one write.
class TZpFieldWriter {
public:
  void WriteUInt8(uint8_t Value) { FBytes.push_back(Value); }
  void WriteUInt16LE(uint16_t Value);
  void WriteUInt32LE(uint32_t Value);
  void WriteUInt64LE(uint64_t Value);
  void WriteInt32LE(int32_t Value) { WriteUInt32LE(static_cast<uint32_t>(Value)); }
  void WriteInt64LE(int64_t Value) { WriteUInt64LE(static_cast<uint64_t>(Value)); }
  void WriteBytes(std::span<const uint8_t> Bytes) { FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end()); }
  void WriteBytes(std::string_view Bytes);

  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  int32_t Size() const { return static_cast<int32_t>(FBytes.size()); }
  // Plain write: the count the stream takes is not examined.
  void WriteTo(TStream& Stream) const;
  // Full write: EWriteError when the stream takes fewer bytes.
  void WriteFullTo(TStream& Stream) const;

private:
  std::vector<uint8_t> FBytes;
};

// What a record's 32-bit (16-bit) field holds for a value that may need Zip64: the value itself
// below the escape, else the escape 0xFFFFFFFF (0xFFFF) that sends a reader to the Zip64 record.
inline uint32_t Zip64Field32(int64_t Value) {
  return Value >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(Value);
}
inline uint16_t Zip64Field16(int64_t Value) { return Value >= 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(Value); }

enum TZpZipDeflationOption : uint8_t { doInvalid, doNormal, doMaximum, doFast, doSuperFast };
enum TZpZipDictionarySize : uint8_t { dsInvalid, ds4K, ds8K };

// A name's bytes to text by their content, as the header readers decode them: plain ASCII, valid
// UTF-8 with a byte of 128 or more, else the system ANSI code page. The general purpose flag plays
// no part here.
String DecodeRecordName(std::string_view Raw);
// A text that no flag describes (an archive comment, an entry comment without flag bit 11) as the
// writers store it: in the ANSI code page when those bytes read back as the same text through
// DecodeRecordName, which is how the readers decode it; else in UTF-8, which always does.
std::string EncodeRecordText(std::u16string_view Text);
// True when EncodeRecordText stores Text in the ANSI code page.
bool AnsiHoldsRecordText(std::u16string_view Text);

// A text field of a record (a name, a comment) that keeps the bytes it was read from. Until the
// text is set anew the writers store exactly those bytes, so a field that nothing changed survives
// a rewrite byte for byte whatever character set it was written in; the text is decoded from them
// only when first asked for. A text that was set is encoded when it is written.
class TZpRecordText {
public:
  using TDecoder = String (*)(std::string_view Bytes);
  using TEncoder = std::string (*)(std::u16string_view Text);

  explicit TZpRecordText(TDecoder aDecoder) : FDecoder(aDecoder) {}

  // The field as read (or as given in bytes); decoded on demand.
  void SetBytes(std::string Bytes);
  // The same, decoded by Decoder from now on.
  void SetBytes(std::string Bytes, TDecoder Decoder) {
    FDecoder = Decoder;
    SetBytes(std::move(Bytes));
  }
  void SetText(String Text);
  const String& Text() const;
  // True while the field holds the bytes it was given, not a text set since.
  bool HoldsBytes() const { return FHoldsBytes; }
  // The bytes given; empty once a text was set.
  const std::string& Bytes() const { return FBytes; }
  // What a writer stores: the bytes given, or the text set since in Encode's bytes.
  std::string Stored(TEncoder Encode) const { return FHoldsBytes ? FBytes : Encode(FText); }

private:
  TDecoder FDecoder;
  std::string FBytes;
  mutable String FText;
  mutable bool FUndecoded = false;  // FText is still to be decoded from FBytes
  bool FHoldsBytes = false;
};

// Fields the local and the central header share.
class TZpZipFileHeader {
public:
  virtual ~TZpZipFileHeader() = default;
  TZpZipFileHeader(const TZpZipFileHeader&) = delete;
  TZpZipFileHeader& operator=(const TZpZipFileHeader&) = delete;

  int32_t Signature() const { return FSignature; }
  void SetSignature(int32_t Value) { FSignature = Value; }
  uint16_t VersionNeededToExtract() const { return FVersionNeededToExtract; }
  void SetVersionNeededToExtract(uint16_t Value) { FVersionNeededToExtract = Value; }
  uint16_t GeneralPurposeBitFlag() const { return FGeneralPurposeBitFlag; }
  void SetGeneralPurposeBitFlag(uint16_t Value) { FGeneralPurposeBitFlag = Value; }
  // The low byte of the method field; writing stores the byte with a zero high byte.
  uint8_t CompressionMethod() const { return static_cast<uint8_t>(FCompressionMethod & 0xFF); }
  void SetCompressionMethod(uint8_t Value) { FCompressionMethod = Value; }
  // The whole 16-bit method field as stored.
  uint16_t CompressionMethodField() const { return FCompressionMethod; }
  uint16_t LastModFileTime() const { return FLastModFileTime; }
  void SetLastModFileTime(uint16_t Value) { FLastModFileTime = Value; }
  uint16_t LastModFileDate() const { return FLastModFileDate; }
  void SetLastModFileDate(uint16_t Value) { FLastModFileDate = Value; }
  int32_t CRC32() const { return FCRC32; }
  void SetCRC32(int32_t Value) { FCRC32 = Value; }
  uint32_t CompressedSize() const { return FCompressedSize; }
  void SetCompressedSize(uint32_t Value) { FCompressedSize = Value; }
  uint32_t UncompressedSize() const { return FUncompressedSize; }
  void SetUncompressedSize(uint32_t Value) { FUncompressedSize = Value; }
  // Decoded from the bytes read when first asked for (listing a large directory never needs
  // it), or as set.
  const String& FileName() const { return FFileName.Text(); }
  // A name set as text is stored in UTF-8 when flag bit 11 is set, else in the ANSI code page.
  void SetFileName(const String& Value) { FFileName.SetText(Value); }
  // The name bytes exactly as read (or as given); empty for a name set as text.
  const std::string& RawFileName() const { return FFileName.Bytes(); }
  // A name given in bytes, stored exactly so.
  void SetFileNameBytes(std::string Bytes) { FFileName.SetBytes(std::move(Bytes)); }
  // True while the name is the bytes read or given rather than a text set since.
  bool FileNameHoldsBytes() const { return FFileName.HoldsBytes(); }
  // The name's bytes as the writers store them.
  std::string StoredFileName() const;
  // Both headers carry the same name: the same bytes when both names are still as read, else the
  // same decoded text.
  bool SameFileName(const TZpZipFileHeader& Other) const;
  TZpExtraField& ExtraField() const { return FExtraField; }

  // Only deflated entries honour flag bit 3.
  bool HasDataDescriptor() const { return CompressionMethod() == cmDeflated && (FGeneralPurposeBitFlag & ZpFlagDataDescriptor) != 0; }
  bool IsEncrypted() const { return (FGeneralPurposeBitFlag & ZpFlagEncrypted) != 0; }
  bool IsUTF8() const { return (FGeneralPurposeBitFlag & ZpFlagUTF8) != 0; }
  void SetIsUTF8(bool Value);
  TZpZipDeflationOption DeflationOption() const;
  TZpZipDictionarySize DictionarySize() const;
  uint8_t ShannonFanoTreeCount() const;
  double CompressionRatio() const;
  bool IsValid() const { return FSignature == FValidSignature; }

protected:
  explicit TZpZipFileHeader(int32_t aValidSignature);
  // The run both headers store in the same order, from the version needed to extract to the
  // uncompressed size; the fields around it differ between the two.
  void ReadSharedFields(TZpFieldReader& R);
  void WriteSharedFields(TZpFieldWriter& W) const;

  int32_t FValidSignature;
  int32_t FSignature = 0;
  uint16_t FVersionNeededToExtract = 0;
  uint16_t FGeneralPurposeBitFlag = 0;
  uint16_t FCompressionMethod = 0;
  uint16_t FLastModFileTime = 0;
  uint16_t FLastModFileDate = 0;
  int32_t FCRC32 = 0;
  uint32_t FCompressedSize = 0;
  uint32_t FUncompressedSize = 0;

  mutable TZpExtraField FExtraField;

private:
  TZpRecordText FFileName{DecodeRecordName};
};

class TZpZipLocalFileHeader : public TZpZipFileHeader {
public:
  TZpZipLocalFileHeader();
  // Reads one header at the stream's position and leaves the stream on the entry's first data
  // byte. EZpZipInvalid when the fixed part is cut short or the signature is not a local
  // header's (judged after the name and the extra field were consumed); EReadError when the extra
  // field is cut short.
  void LoadFromStream(TStream& Stream);
  // Writes the header at the stream's position with the class's own signature. A name or extra
  // field longer than its 16-bit length field can say is refused with ERangeError.
  void SaveToStream(TStream& Stream) const;
  // The bytes the header read by LoadFromStream takes in the archive, as its lengths give them:
  // the fixed part, the name and the extra field. 0 before a load.
  int64_t LoadedSize() const { return FLoadedSize; }

private:
  int64_t FLoadedSize = 0;
};

class TZpZipDirectoryFileHeader : public TZpZipFileHeader {
public:
  TZpZipDirectoryFileHeader();
  // Reads one central record and leaves the stream on the next one; failures as for the local
  // header. The comment is read in UTF-8 when flag bit 11 is set, else as DecodeRecordName
  // decodes bytes.
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;

  uint16_t VersionMadeBy() const { return FVersionMadeBy; }
  void SetVersionMadeBy(uint16_t Value) { FVersionMadeBy = Value; }
  uint16_t DiskNumberStart() const { return FDiskNumberStart; }
  void SetDiskNumberStart(uint16_t Value) { FDiskNumberStart = Value; }
  uint16_t InternalFileAttributes() const { return FInternalFileAttributes; }
  void SetInternalFileAttributes(uint16_t Value) { FInternalFileAttributes = Value; }
  uint32_t ExternalFileAttributes() const { return FExternalFileAttributes; }
  void SetExternalFileAttributes(uint32_t Value) { FExternalFileAttributes = Value; }
  uint32_t RelativeOffset() const { return FRelativeOffset; }
  void SetRelativeOffset(uint32_t Value) { FRelativeOffset = Value; }
  // Written back as read until set; a set comment in UTF-8 when flag bit 11 is set, else as
  // EncodeRecordText stores it.
  const String& FileComment() const { return FFileComment.Text(); }
  void SetFileComment(const String& Value) { FFileComment.SetText(Value); }
  // Sets or clears flag bit 11, which says how both the name and the comment are stored. A
  // comment still held as the bytes read is stored anew in the encoding the flag now announces
  // when those bytes are exactly what its text gives in the old one; other bytes (characters the
  // code page lacks, read as substitutes) are kept as they stand, as nothing better stands for them.
  void SetTextsUTF8(bool Value);
  // The comment is a text the ANSI code page cannot hold, set so or read exactly as its UTF-8:
  // only flag bit 11 tells other readers how to read it.
  bool CommentNeedsUTF8() const;
  // The bytes the record took in the directory as read: the fixed part, the name, the extra field
  // and the comment. The directory reader counts them against the directory's recorded size.
  int32_t RecordSize() const {
    return ZpCentralFileHeaderSize + static_cast<int32_t>(RawFileName().size() + FExtraField.Buffer().size()) +
           FCommentLength;
  }

private:
  TZpRecordText::TEncoder CommentEncoder() const { return IsUTF8() ? StringToUtf8 : EncodeRecordText; }

  uint16_t FVersionMadeBy = 0;
  uint16_t FDiskNumberStart = 0;
  uint16_t FInternalFileAttributes = 0;
  uint16_t FCommentLength = 0;  // as read
  uint32_t FExternalFileAttributes = 0;
  uint32_t FRelativeOffset = 0;
  TZpRecordText FFileComment{DecodeRecordName};
};

// The end of central directory values, widened so that the Zip64 values fit.
class TZpZipDirectoryFileFooter {
public:
  uint32_t DiskNumber() const { return FDiskNumber; }
  void SetDiskNumber(uint32_t Value) { FDiskNumber = Value; }
  uint32_t StartDiskNumber() const { return FStartDiskNumber; }
  void SetStartDiskNumber(uint32_t Value) { FStartDiskNumber = Value; }
  int64_t EntriesOnDisk() const { return FEntriesOnDisk; }
  void SetEntriesOnDisk(int64_t Value) { FEntriesOnDisk = Value; }
  // As read: a damaged archive may claim any count. Nothing should be sized from it; a central
  // record takes at least 46 bytes, so MaxEntriesInDirectory bounds what the directory can hold.
  int64_t TotalEntries() const { return FTotalEntries; }
  void SetTotalEntries(int64_t Value) { FTotalEntries = Value; }
  int64_t DirectorySize() const { return FDirectorySize; }
  void SetDirectorySize(int64_t Value) { FDirectorySize = Value; }
  int64_t DirectoryOffset() const { return FDirectoryOffset; }
  void SetDirectoryOffset(int64_t Value) { FDirectoryOffset = Value; }
  // No flag says how the comment is stored: it is read as DecodeRecordName decodes bytes, and
  // written back as read until set, a set comment as EncodeRecordText stores it.
  const String& ZipfileComment() const { return FZipfileComment.Text(); }
  void SetZipfileComment(const String& Value) { FZipfileComment.SetText(Value); }
  // The comment's bytes as SaveToStream stores them.
  std::string StoredZipfileComment() const { return FZipfileComment.Stored(EncodeRecordText); }
  int64_t MaxEntriesInDirectory() const { return FDirectorySize < 0 ? 0 : FDirectorySize / ZpCentralFileHeaderSize; }

  // The limits are inclusive: exactly 65535 entries already need the Zip64 records.
  bool IsZip64() const;

  // Reads the end record at the stream's position: EReadError when it or its comment is cut
  // short, EZpZipInvalid (fields untouched) on a wrong signature.
  void LoadFromStream(TStream& Stream);
  // Reads the Zip64 end record at the stream's position and takes from it the values the end
  // record escaped; the others keep the end record's values.
  void LoadZip64FromStream(TStream& Stream);
  // Zip64 end record and locator when IsZip64, then the end record and comment. aZip64TailOffset
  // is the offset written into the locator; -1 means the stream's position at that moment.
  void SaveToStream(TStream& Stream, int64_t aZip64TailOffset = -1) const;

private:
  uint32_t FDiskNumber = 0;
  uint32_t FStartDiskNumber = 0;
  int64_t FEntriesOnDisk = 0;
  int64_t FTotalEntries = 0;
  int64_t FDirectorySize = 0;
  int64_t FDirectoryOffset = 0;
  TZpRecordText FZipfileComment{DecodeRecordName};
};

// Written only: 16 bytes, or 24 when either size needs 64 bits.
class TZpZipDataDescriptor {
public:
  int32_t CRC32() const { return FCRC32; }
  void SetCRC32(int32_t Value) { FCRC32 = Value; }
  int64_t CompressedSize() const { return FCompressedSize; }
  void SetCompressedSize(int64_t Value) { FCompressedSize = Value; }
  int64_t UncompressedSize() const { return FUncompressedSize; }
  void SetUncompressedSize(int64_t Value) { FUncompressedSize = Value; }
  void SaveToStream(TStream& Stream) const;

private:
  int32_t FCRC32 = 0;
  int64_t FCompressedSize = 0;
  int64_t FUncompressedSize = 0;
};

// Searches a stream backwards for a 4-byte signature through a buffer, so that a search that
// steps back one position at a time costs one read per buffer, not one per position, and at most
// one pass over the stream in all. The stream's position is left where the last read ended.
class TZpBackwardSearcher {
public:
  explicit TZpBackwardSearcher(TStream& aStream, int32_t aBufferSize = 65536);
  // The highest position P with MinPos <= P <= StartPos whose four bytes are Signature
  // (little-endian); -1 when there is none. Positions that leave fewer than four bytes before
  // the end of the stream are skipped.
  int64_t FindBackward(uint32_t Signature, int64_t StartPos, int64_t MinPos = 0);

private:
  TStream& FStream;
  std::vector<uint8_t> FBuffer;
};

// The Zip64 end of central directory locator.
struct TZpZip64Locator {
  int64_t Position = -1;          // where the locator itself starts
  uint32_t RecordDisk = 0;        // disk that holds the Zip64 end record
  int64_t RecordOffset = 0;       // offset of the Zip64 end record on that disk
  uint32_t TotalDisks = 0;
};
// Finds the locator searching back from 20 bytes before the end record, no further than Lowest
// (where it can begin at the earliest), and reads it; none when the search finds no locator.
std::optional<TZpZip64Locator> FindZip64Locator(TStream& Stream, int64_t EndRecordPosition, int64_t Lowest = 0);

// Position of the end of central directory record, the stream left on it; -1 (position
// restored) when there is none.
int64_t LocateCentralDirectoryEnd(TStream& Stream);
// Says why Stream, in which LocateCentralDirectoryEnd found no end record, is a damaged ZIP
// archive rather than a file of another kind: EZpZipCommentPastEnd when an end record stands
// within reach of the end but its comment length counts more bytes than follow it,
// EZpZipEndRecordMissing when the stream begins with a local header (an archive cut short).
// Returns for anything else; the stream's position is then restored.
void RaiseIfDamagedZip(TStream& Stream);
// A read-only view of a stream from its current position that reads ahead in large blocks, so
// that the many small reads of a central directory (a fixed part, a name, an extra field and a
// comment per record), or of a run of small entries, cost a system call per block instead of
// several per record. Positions are logical: a seek within the block at hand only moves in it,
// any other seek goes through to the source and drops the block. Each block is read from where
// the view needs it, wherever others have left the source meanwhile. Finish puts the source at
// the logical position.
class TZpReadAheadStream : public TStream {
public:
  static constexpr int32_t BlockSize = 1 << 18;

  explicit TZpReadAheadStream(TStream& Source);
  int32_t Read(void* Buffer, int32_t Count) override;
  // Refused: EStreamError "TZpReadAheadStream.Write: the stream is read-only".
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The source's size, asked of the source: through seeks of the view it would cost the block.
  int64_t Size() override { return FSource.Size(); }
  void Finish();

private:
  TStream& FSource;
  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FBase;        // source position of FBuffer[0]
  int32_t FFilled = 0;  // bytes in FBuffer
  int32_t FPos = 0;     // next byte to hand out
};

// atZip, atSpannedZip or atUnknown; the stream position is restored.
TZpArchiveType CheckZipStream(TStream& Stream);
// atSelfExtZip for an executable followed by an ordinary ZIP, else atUnknown; position restored.
TZpArchiveType CheckSelfExtractingStream(TStream& Stream);

}  // namespace zp
