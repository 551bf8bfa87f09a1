// The ZIP archive item: one central directory record with the values its narrow fields cannot
// hold, the decoding of the entry's name, and the writers of its local header, central record and
// data descriptor.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "archive/archive_item.h"
#include "archive/extra_field.h"
#include "archive/zip_records.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Extra-field header IDs the item reads and writes.
inline constexpr uint16_t ZpExtraZip64 = 0x0001;
inline constexpr uint16_t ZpExtraUnicodePath = 0x7075;
inline constexpr uint16_t ZpExtraUnicodeName = 0x554E;  // data opens with "NUCX"
inline constexpr uint32_t ZpUnicodeNameSignature = 0x5843554E;
inline constexpr uint16_t ZpExtraNtfsTimes = 0x000A;
inline constexpr uint16_t ZpExtraPkwareUnix = 0x000D;
inline constexpr uint16_t ZpExtraInfoZipUnixOld = 0x5855;
inline constexpr uint16_t ZpExtraTimestamp = 0x5455;
// The records that carry the file's own times beside the DOS stamp; new data for an entry makes
// them stale.
inline constexpr std::initializer_list<uint16_t> ZpFileTimeExtraIDs = {ZpExtraNtfsTimes, ZpExtraPkwareUnix,
                                                                        ZpExtraInfoZipUnixOld, ZpExtraTimestamp};

// Host systems the item acts on (high byte of VersionMadeBy).
inline constexpr uint8_t ZpHostMsDos = 0;
inline constexpr uint8_t ZpHostUnix = 3;

class TZpZipItem : public TZpArchiveItem {
public:
  TZpZipItem();
  ~TZpZipItem() override;

  // Reads one central record at the stream's position, leaves the stream on the next one and
  // fills the item: decoded name, full-width values, disk name. EZpZipInvalid or EReadError pass
  // on, with the item partly filled.
  void LoadFromStream(TStream& Stream);
  void WriteLocalHeader(TStream& Stream) const;
  void WriteCentralRecord(TStream& Stream) const;
  void WriteDataDescriptor(TStream& Stream) const;
  // Version needed from the Zip64 record, folder, encryption and method; version made by follows.
  void UpdateVersionNeeded();
  // Rebuilds the central Zip64 record from the full-width values.
  void UpdateZip64ExtraField();

  uint8_t CompressionMethod() const { return FItemInfo.CompressionMethod(); }
  void SetCompressionMethod(uint8_t Value);
  double CompressionRatio() const { return FItemInfo.CompressionRatio(); }
  TZpZipDeflationOption DeflationOption() const { return FItemInfo.DeflationOption(); }
  TZpZipDictionarySize DictionarySize() const { return FItemInfo.DictionarySize(); }
  uint32_t DiskNumberStart() const { return FDiskNumberStart; }
  void SetDiskNumberStart(uint32_t Value);
  // The central extra field.
  TZpExtraField& ExtraField() const { return FItemInfo.ExtraField(); }
  const String& FileComment() const { return FItemInfo.FileComment(); }
  // A comment the ANSI code page holds exactly is stored in it; any other in UTF-8, which flag bit
  // 11 then announces for the name as well, so that the name is stored in UTF-8 too.
  void SetFileComment(const String& Value);
  uint16_t GeneralPurposeBitFlag() const { return FItemInfo.GeneralPurposeBitFlag(); }
  void SetGeneralPurposeBitFlag(uint16_t Value);
  uint8_t HostOS() const { return static_cast<uint8_t>(VersionMadeBy() >> 8); }
  // The low byte of VersionMadeBy becomes 0 until the next UpdateVersionNeeded.
  void SetHostOS(uint8_t Value) { SetVersionMadeBy(static_cast<uint16_t>(Value << 8)); }
  uint16_t InternalFileAttributes() const { return FItemInfo.InternalFileAttributes(); }
  void SetInternalFileAttributes(uint16_t Value) { FItemInfo.SetInternalFileAttributes(Value); }
  // Records the local header carries besides those copied from the central extra field.
  TZpExtraField& LFHExtraField() const;
  // The name as the record reader decoded it, before the item's own rules.
  const String& RawFileName() const { return FItemInfo.FileName(); }
  int64_t RelativeOffset() const { return FRelativeOffset; }
  void SetRelativeOffset(int64_t Value);
  // Moves the local header's offset on by Delta (not negative), leaving the records as read (their
  // Zip64 record and version needed): the archive found its data Delta bytes further on than the
  // offsets say. An offset past any file stays past it: one beyond the signed range is left as it
  // is, and one the move would carry beyond it stops at its end, never wrapping onto a real place.
  void ShiftRelativeOffset(int64_t Delta) {
    if (FRelativeOffset < 0) return;
    FRelativeOffset = FRelativeOffset > INT64_MAX - Delta ? INT64_MAX : FRelativeOffset + Delta;
  }
  uint8_t ShannonFanoTreeCount() const { return FItemInfo.ShannonFanoTreeCount(); }
  uint16_t VersionMadeBy() const { return FItemInfo.VersionMadeBy(); }
  void SetVersionMadeBy(uint16_t Value) { FItemInfo.SetVersionMadeBy(Value); }
  uint16_t VersionNeededToExtract() const { return FItemInfo.VersionNeededToExtract(); }
  void SetVersionNeededToExtract(uint16_t Value) { FItemInfo.SetVersionNeededToExtract(Value); }
  // The central record itself, for the readers that compare a local header with it.
  const TZpZipDirectoryFileHeader& ItemInfo() const { return FItemInfo; }
  // The entry's data lies in the archive at RelativeOffset: read from the directory, or written
  // by a save. A new item has none until it is saved.
  bool HasStoredData() const { return FHasStoredData; }
  void SetHasStoredData(bool Value) { FHasStoredData = Value; }

  // Everything of the item that a save changes on its way (its action, the place of its local
  // header, and the record that an insert helper fills), copied before the save begins.
  struct TSavedState {
    TZpArchiveAction Action = aaNone;
    bool HasStoredData = false;
    uint16_t VersionMadeBy = 0, VersionNeeded = 0, Flags = 0;
    uint8_t Method = 0;
    uint16_t Time = 0, Date = 0;
    int32_t CRC32 = 0;
    uint32_t RecordCompressedSize = 0, RecordUncompressedSize = 0, RecordOffset = 0;
    uint16_t RecordDisk = 0, InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    int64_t CompressedSize = 0, UncompressedSize = 0, RelativeOffset = 0;
    uint32_t DiskNumberStart = 0;
    std::vector<uint8_t> Extra, LocalExtra;
  };
  TSavedState SaveState() const;
  // Puts the state back. Its extra fields are handed over, not copied: nothing is allocated, so
  // that a failed save can be undone where a failure must not happen (a destructor). State is
  // used up.
  void RestoreState(TSavedState& State) noexcept;

  int32_t CRC32() const override { return FItemInfo.CRC32(); }
  uint32_t ExternalFileAttributes() const override { return FItemInfo.ExternalFileAttributes(); }
  // A name that ends in a separator, or the folder attribute on an entry without data (both
  // sizes 0).
  bool IsDirectory() const override;
  bool IsEncrypted() const override { return FItemInfo.IsEncrypted(); }
  uint16_t LastModFileDate() const override { return FItemInfo.LastModFileDate(); }
  uint16_t LastModFileTime() const override { return FItemInfo.LastModFileTime(); }
  // Windows attributes: from the Unix mode for Unix hosts (or attributes too large for DOS),
  // otherwise the low byte of the stored attributes.
  int32_t NativeFileAttributes() const override;
  void SetCompressedSize(int64_t Value) override;
  void SetCRC32(int32_t Value) override { FItemInfo.SetCRC32(Value); }
  void SetExternalFileAttributes(uint32_t Value) override { FItemInfo.SetExternalFileAttributes(Value); }
  // A new or changed name: stored in UTF-8 with flag bit 11 and a Unicode Path record that repeats
  // it, unless it is plain ASCII; the Unicode name records of an earlier name go. Host, versions
  // and attributes stay.
  void SetFileName(const String& Value) override;
  // Drops the extra-field records that hold the times of the file the entry's data came from, in
  // the central and the local extra field, before the entry gets new data.
  void DropFileTimeRecords();
  void SetLastModFileDate(uint16_t Value) override { FItemInfo.SetLastModFileDate(Value); }
  void SetLastModFileTime(uint16_t Value) override { FItemInfo.SetLastModFileTime(Value); }
  void SetUncompressedSize(int64_t Value) override;

private:
  // The name by the first rule that applies: UTF-8, Unicode Path record, NUCX record, then the
  // OEM and ANSI code pages. A record is taken only when its name is of the header name's kind
  // (file or folder), and a NUCX record, which has no check of its own, only when it spells the
  // header's name.
  String DecodeName() const;

  // Held in the item, not beside it: a directory of many entries allocates one block per item.
  TZpZipDirectoryFileHeader FItemInfo;
  uint32_t FDiskNumberStart = 0;
  // Made when first asked for: only writers use it.
  mutable std::unique_ptr<TZpExtraField> FLFHExtraField;
  int64_t FRelativeOffset = 0;
  bool FHasStoredData = false;
};

}  // namespace zp
