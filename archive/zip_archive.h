// The ZIP archive: reads the central directory of an ordinary, self-extracting or spanned archive
// into items, hands each test or extraction to the per-item procedures its owner installs, and
// asks for the disks of a spanned set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "archive/archive.h"
#include "archive/span_streams.h"
#include "archive/zip_item.h"
#include "archive/zip_records.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Method an insertion helper is to use when the archive is written.
enum TZpZipSupportedMethod : uint8_t { smStored, smDeflated, smBestMethod };

// Disk requests of a spanned set and the password request; Sender is the archive.
using TZpRequestDiskEvent = std::function<void(TZpArchive* Sender, bool& Abort)>;
using TZpRequestNthDiskEvent = std::function<void(TZpArchive* Sender, uint8_t DiskNumber, bool& Abort)>;
using TZpNeedPasswordEvent = std::function<void(TZpArchive* Sender, String& NewPassword)>;

class TZpZipArchive : public TZpArchive {
public:
  // Opens FileName with Mode as the archive's own stream (the platform's open failure passes on).
  TZpZipArchive(const String& FileName, uint16_t Mode);
  // Works on the caller's stream, which stays the caller's; a spanned set cannot be read this way.
  TZpZipArchive(TStream* aStream, const String& ArchiveName);
  ~TZpZipArchive() override;

  static std::unique_ptr<TZpZipArchive> Create(const String& FileName, uint16_t Mode) {
    return std::make_unique<TZpZipArchive>(FileName, Mode);
  }
  static std::unique_ptr<TZpZipArchive> CreateFromStream(TStream* aStream, const String& ArchiveName) {
    return std::make_unique<TZpZipArchive>(aStream, ArchiveName);
  }

  // Disk requests: each presets Abort to false, then asks its handler, or else the user through
  // a box with OK and Cancel (Cancel sets Abort).
  void RequestLastDisk(bool& Abort);
  void RequestNthDisk(TStream* Sender, uint8_t DiskNumber, bool& Abort);
  void RequestBlankDisk(TStream* Sender, bool& Abort);  // also marks the archive spanned
  // Passes an image-name request of a span stream on to OnRequestImage, when assigned.
  void DoRequestImage(TStream* Sender, int32_t ImageNumber, String& ImageName, bool& Abort);

  // The writer's per-item dispatchers (EZpZipNoInsertion without a helper).
  void CallInsertHelper(int32_t Index, TStream& OutStream);
  void CallInsertFromStreamHelper(int32_t Index, TStream& OutStream);

  // --- Properties. ---
  TZpZipSupportedMethod CompressionMethodToUse() const { return FCompressionMethodToUse; }
  void SetCompressionMethodToUse(TZpZipSupportedMethod Value) { FCompressionMethodToUse = Value; }
  TZpZipDeflationOption DeflationOption() const { return FDeflationOption; }
  void SetDeflationOption(TZpZipDeflationOption Value) { FDeflationOption = Value; }
  // The end records' values and the archive comment, as read.
  const TZpZipDirectoryFileFooter& Info() const { return *FInfo; }
  bool IsExecutable() const { return FIsExecutable; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& Value) { FPassword = Value; }
  uint8_t PasswordRetries() const { return FPasswordRetries; }
  void SetPasswordRetries(uint8_t Value) { FPasswordRetries = Value; }
  // After loading: the offset of the lowest local header on the first disk of a self-extracting
  // archive (0xFFFFFFFF where it is that or more), 0xFFFFFFFF for any other or where no entry told it.
  uint32_t StubSize() const;
  const String& ZipfileComment() const { return FInfo->ZipfileComment(); }
  void SetZipfileComment(const String& Value);
  TZpZipItem* Items(int32_t Index) const { return GetItem(Index); }
  TZpZipItem* GetItem(int32_t Index) const;
  void PutItem(int32_t Index, std::unique_ptr<TZpZipItem> Value);
  bool SupportsEmptyFolders() const override { return true; }

  const TZpArchiveItemExtractEvent& ExtractHelper() const { return FExtractHelper; }
  void SetExtractHelper(TZpArchiveItemExtractEvent Value) { FExtractHelper = std::move(Value); }
  const TZpArchiveItemExtractToStreamEvent& ExtractToStreamHelper() const { return FExtractToStreamHelper; }
  void SetExtractToStreamHelper(TZpArchiveItemExtractToStreamEvent Value) { FExtractToStreamHelper = std::move(Value); }
  const TZpArchiveItemTestEvent& TestHelper() const { return FTestHelper; }
  void SetTestHelper(TZpArchiveItemTestEvent Value) { FTestHelper = std::move(Value); }
  const TZpArchiveItemInsertEvent& InsertHelper() const { return FInsertHelper; }
  void SetInsertHelper(TZpArchiveItemInsertEvent Value) { FInsertHelper = std::move(Value); }
  const TZpArchiveItemInsertFromStreamEvent& InsertFromStreamHelper() const { return FInsertFromStreamHelper; }
  void SetInsertFromStreamHelper(TZpArchiveItemInsertFromStreamEvent Value) { FInsertFromStreamHelper = std::move(Value); }
  const TZpNeedPasswordEvent& OnNeedPassword() const { return FOnNeedPassword; }
  void SetOnNeedPassword(TZpNeedPasswordEvent Value) { FOnNeedPassword = std::move(Value); }
  const TZpRequestDiskEvent& OnRequestLastDisk() const { return FOnRequestLastDisk; }
  void SetOnRequestLastDisk(TZpRequestDiskEvent Value) { FOnRequestLastDisk = std::move(Value); }
  const TZpRequestNthDiskEvent& OnRequestNthDisk() const { return FOnRequestNthDisk; }
  void SetOnRequestNthDisk(TZpRequestNthDiskEvent Value) { FOnRequestNthDisk = std::move(Value); }
  const TZpRequestDiskEvent& OnRequestBlankDisk() const { return FOnRequestBlankDisk; }
  void SetOnRequestBlankDisk(TZpRequestDiskEvent Value) { FOnRequestBlankDisk = std::move(Value); }

  // The stream the unzip engine reads a single-file archive's entries from. For an archive file
  // of its own it is a read-ahead view of that file, kept from one entry to the next, so that a
  // run over many small entries costs a system call per block instead of several per entry; for
  // any other stream it is the archive's stream itself. Reading the directory or saving drops it.
  TStream& ItemStream();
  // Puts the stream an entry is read from on the item's local header, and answers it: the span
  // stream on the entry's disk for a set, ItemStream otherwise. An offset that cannot be reached
  // (past the end of the file or of its disk; read unsigned, so none is negative) raises
  // EZpZipEntryOutside: nothing is ever read from where the stream happened to stand. On a set,
  // whose entries' data may run on over the next disks, the span stream is bounded by where the
  // next entry or the directory starts: reading into it raises as CheckLocalRegion does.
  TStream& LocalHeaderStream(const TZpZipItem& Item);
  // Checks what the item's local header, LocalHeaderSize bytes with its name and extra field as
  // read, and its data take against the entries and the directory that follow it on its disk:
  // EZpZipEntriesOverlap or EZpZipEntryInDirectory when they share a byte. Data hidden behind a
  // long local extra field, which the directory's own lengths do not show, are found here, before
  // a byte of the entry is decoded.
  void CheckLocalRegion(const TZpZipItem& Item, int64_t LocalHeaderSize) const;

  // Writer side: a new item for the disk file FileName, owned by the caller.
  std::unique_ptr<TZpArchiveItem> CreateItem(const String& FileName) override;

protected:
  // Writes the item list with its pending actions as a whole new archive, which then takes the
  // place of the old one; see zip_archive_write.cpp.
  void WriteArchive() override;
  // The base class's stored name with the drive always stripped and "/" as separator.
  void MakeStoredName(const String& FileSpec, String& StoredName) override;
  // Makes the temporary file in Folder, beside the archive file open on ArchiveFile, that a save
  // writes the new archive into before it takes the archive's place: private from the call that
  // makes it, then given the archive file's owner and permissions through the handles; FileName
  // gets its name. EFCreateError, with the folder and the system's reason, when none can be made.
  virtual std::unique_ptr<TStream> CreateSaveFile(THandle ArchiveFile, const String& Folder, String& FileName);
  // A store for what a save makes on the way (an entry's new data; the new archive of a stream,
  // and the old one while it is overwritten): in memory, spilling to a swap file in TempDirectory.
  virtual std::unique_ptr<TStream> CreateTemporaryStore();
  // Moves the finished new archive NewFile onto ArchiveFile in one step; 0, or the operating
  // system's error code.
  virtual uint32_t ReplaceArchiveFile(const String& NewFile, const String& ArchiveFile);
  void ReadArchiveDirectory() override;
  void ExtractItemByIndex(int32_t Index, const String& NewName) override;
  void ExtractItemToStreamByIndex(int32_t Index, TStream& aStream) override;
  void TestItemByIndex(int32_t Index) override;

private:
  void ZipInit();
  // The span read stream over a set whose last image Image is, with the disk requests bound to
  // this archive; it becomes the archive's stream.
  TZpSpanReadStream& AdoptSpanReadStream(uint32_t LastImage, std::unique_ptr<TStream> Image);
  // --- Writing (zip_archive_write.cpp). ---
  void CheckSplitSize() const;
  void WriteToSpanSet();
  void WriteToTemporaryOutput();
  void SaveArchiveFile(TFileStream& File, const std::function<void()>& Commit);
  void SaveIntoStream(const std::function<void()>& Commit);
  [[noreturn]] void RaiseNotRestored(TStream& OldContent);
  void WriteEntries(TStream& Out, TZpSpanWriteStream* Span);
  void ReadOldLocalHeader(TZpZipItem& Item);
  void CopyKeptEntry(TZpZipItem& Item, TStream& Out, const TZpSpanWriteStream* Span);
  void InsertEntry(int32_t Index, TZpZipItem& Item, TStream& Out, TZpSpanWriteStream* Span);
  bool MakeEntryData(int32_t Index, TZpZipItem& Item, TStream& Data);
  void WriteDirectory(TStream& Out, TZpSpanWriteStream* Span);
  int64_t StubLength();
  void FinishItemList();
  // --- Directory reading: the steps of ReadArchiveDirectory. ---
  struct TEndRecords;
  // The bytes [Start, End) of one disk that an entry (at Index of the item list) or the directory
  // (Index -1) takes.
  struct TExtent {
    uint32_t Disk;
    int64_t Start;
    int64_t End;
    int32_t Index;

    bool operator<(const TExtent& B) const { return Disk != B.Disk ? Disk < B.Disk : Start < B.Start; }
    // Whether B, which starts no earlier than this, starts on its disk before it ends.
    bool Overlaps(const TExtent& B) const { return Disk == B.Disk && End > B.Start; }
  };
  void ReadDirectory();
  // Finds and reads the end record (asking for the last disk of a set on removable media) and,
  // when it escapes values and the Zip64 records stand in front of it, their locator.
  TEndRecords LocateEndRecords();
  // Puts the stream (a span stream for a set) on the first central record, after checking that
  // the end records lead there; answers by how much data in front of the archive moved it.
  int64_t PositionAtDirectory(const TEndRecords& End);
  // Reads central records into items until the directory's recorded size is used up; answers
  // the bytes read.
  int64_t ReadDirectoryRecords(const TEndRecords& End, int64_t OffsetShift);
  // The count and the size of the directory against its records, where it ends against the end
  // records, and the entries' extents against one another.
  void CheckDirectory(const TEndRecords& End, int64_t Consumed);
  // A directory that disagrees with its end records, or whose entries overlap, names no entry as
  // good: the archive becomes invalid and Reason is raised.
  template <class TReason>
  [[noreturn]] void RefuseDirectory(const TReason& Reason);
  // Whether the records after a directory that ends at DirectoryEnd on disk DirectoryEndDisk begin
  // there, when the end record (at EndPos on the last disk) escapes nothing: the end record itself
  // (on a set, also at the start of the last disk when the directory ends its own), or the Zip64
  // end record that a locator right in front of it names (writers may add the Zip64 records where
  // no value needs them). Reads the locator only when the end record does not follow.
  bool EndRecordsFollow(uint32_t DirectoryEndDisk, int64_t DirectoryEnd, int64_t EndPos);
  // The entries' extents and the directory's, in start order. Each entry is taken to cover at
  // least its local header's fixed part, its name (as long as the central record's) and its
  // compressed data: the local extra field is left out, since its length is only known by reading
  // the header, which a listing cannot afford for every entry (CheckLocalRegion adds it when the
  // entry is read). Offsets count within a disk; a single file is one disk whatever its records
  // say. An entry whose offset lies at or past FileEnd (read unsigned) has no extent: it holds no
  // byte to share, and fails alone when it is read.
  std::vector<TExtent> EntryExtents(int64_t FileEnd) const;
  // No two entries share a byte, and none runs into the directory; keeps where each extent
  // starts for CheckLocalRegion. On a spanned set only entries on one disk are compared: data may
  // go on into the next disk, whose size the directory does not tell. Overlapping entries are the
  // construction of a bomb (many entries over one run of compressed data); no writer makes them.
  void CheckEntriesLieApart();
  // Keeps the entries' extents as they stand (after a save), for CheckLocalRegion.
  void KeepRegionStarts();
  // The disk a region's records name it on: a single file is one disk whatever they say.
  uint32_t RegionDisk(uint32_t Disk) const { return FSpanned ? Disk : 0u; }
  // The stored name of the entry whose region Region starts, for a message.
  String EntryNameAt(const TExtent& Region) const;
  // The first region that starts after Offset on Disk (Disk counts only on a set).
  std::vector<TExtent>::const_iterator NextRegionStart(uint32_t Disk, int64_t Offset) const;
  // EZpZipEntryInDirectory or EZpZipEntriesOverlap for the entry Name, whose bytes reach Next.
  [[noreturn]] void RaiseRegionOverlap(const String& Name, const TExtent& Next) const;
  // Puts Stream, a single file's, on the item's local header; EZpZipEntryOutside when the offset
  // lies past its end.
  void PositionAtLocalHeader(TStream& Stream, const TZpZipItem& Item) const;
  void DropItemStream();
  // The default of the disk requests: OK leaves Abort false, Cancel sets it.
  static void ShowDiskPrompt(const String& Prompt, bool& Abort);

  TZpZipSupportedMethod FCompressionMethodToUse = smBestMethod;
  TZpZipDeflationOption FDeflationOption = doNormal;
  std::unique_ptr<TZpZipDirectoryFileFooter> FInfo;
  bool FIsExecutable = false;
  String FPassword;
  uint8_t FPasswordRetries = 3;
  // The offset of the lowest local header on the first disk, for any archive, -1 while no entry read
  // told it: the bytes in front of it are kept by a save, however many. Only an offset that lies in
  // front of the directory counts: one that cannot be reached (negative as a signed value, or past
  // the file) is no entry's place.
  int64_t FStubSize = 0;
  TZpArchiveItemExtractEvent FExtractHelper;
  TZpArchiveItemExtractToStreamEvent FExtractToStreamHelper;
  TZpArchiveItemTestEvent FTestHelper;
  TZpArchiveItemInsertEvent FInsertHelper;
  TZpArchiveItemInsertFromStreamEvent FInsertFromStreamHelper;
  TZpNeedPasswordEvent FOnNeedPassword;
  TZpRequestDiskEvent FOnRequestLastDisk;
  TZpRequestNthDiskEvent FOnRequestNthDisk;
  TZpRequestDiskEvent FOnRequestBlankDisk;
  // ItemStream's view and the stream it was made over.
  std::unique_ptr<TZpReadAheadStream> FItemReader;
  TStream* FItemReaderSource = nullptr;
  // The entries' extents and the directory's, in start order, as the directory was read or a save
  // wrote them: the next start after an entry's bounds what its local header may hold.
  std::vector<TExtent> FRegionStarts;
};

}  // namespace zp
