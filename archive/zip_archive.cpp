// The ZIP archive: opening, reading the central directory into items, spanned disks.
#include "archive/zip_archive.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "archive/exceptions.h"
#include "archive/messages.h"
#include "archive/paths.h"
#include "platform/byte_order.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"

namespace zp {

namespace {

[[noreturn]] void RaiseZipArchiveInvalid() { throw EZpZipInvalid(); }

bool HoldsCentralRecord(TStream& Stream, int64_t Position) {
  if (Position < 0) return false;
  uint8_t Head[4] = {0, 0, 0, 0};
  Stream.SetPosition(Position);
  if (Stream.Read(Head, 4) != 4) return false;
  return LoadLE32(Head) == ZpSigCentralFileHeader;
}

// How far every offset of a single-file archive must move: some writers put data in front of
// an archive (a stub, another file) without adjusting its offsets. The directory then does not
// lie at its recorded offset but right in front of the end records, and the difference moves
// the local headers by the same amount. DirectoryEnd is where the directory must end: the Zip64
// end record, or the end record.
int64_t DataInFrontShift(TStream& Stream, const TZpZipDirectoryFileFooter& Info, int64_t DirectoryEnd) {
  if (Info.TotalEntries() <= 0 || HoldsCentralRecord(Stream, Info.DirectoryOffset())) return 0;
  const int64_t Found = DirectoryEnd - Info.DirectorySize();
  if (Found <= Info.DirectoryOffset() || !HoldsCentralRecord(Stream, Found)) return 0;
  return Found - Info.DirectoryOffset();
}

// The end record's count against the records found. Writers that know no Zip64 let the 16-bit
// count wrap past 65,535 entries, so a count short by whole multiples of 65,536 is the same count.
bool EntryCountAgrees(int64_t Found, int64_t Recorded) {
  if (Found == Recorded) return true;
  return Recorded >= 0 && Recorded < 0xFFFF && Found > Recorded && (Found - Recorded) % 65536 == 0;
}

// Both non-negative.
int64_t SaturatedSum(int64_t A, int64_t B) { return A > INT64_MAX - B ? INT64_MAX : A + B; }

// The bytes [Start, End) of one disk that an entry or the directory takes.
struct TZpEntryExtent {
  uint32_t Disk;
  int64_t Start;
  int64_t End;
};

bool StartsBefore(const TZpEntryExtent& A, const TZpEntryExtent& B) {
  return A.Disk != B.Disk ? A.Disk < B.Disk : A.Start < B.Start;
}

// Whether B, which starts no earlier than A, starts on A's disk before A ends.
bool Overlap(const TZpEntryExtent& A, const TZpEntryExtent& B) { return A.Disk == B.Disk && A.End > B.Start; }

}  // namespace

TZpZipArchive::TZpZipArchive(const String& FileName, uint16_t Mode) : TZpArchive(FileName, Mode) { ZipInit(); }

TZpZipArchive::TZpZipArchive(TStream* aStream, const String& ArchiveName) : TZpArchive(aStream, ArchiveName) {
  ZipInit();
}

TZpZipArchive::~TZpZipArchive() = default;

void TZpZipArchive::ZipInit() {
  FCompressionMethodToUse = smBestMethod;
  FInfo = std::make_unique<TZpZipDirectoryFileFooter>();
  FStoreOptions.Include(soStripDrive);
  FDeflationOption = doNormal;
  FPasswordRetries = 3;
  FTempDir.clear();
  SetSpanningThreshold(0);
}

std::unique_ptr<TZpArchiveItem> TZpZipArchive::CreateItem(const String& FileName) {
  auto Item = std::make_unique<TZpZipItem>();
  Item->SetCompressionMethod(cmDeflated);
  Item->SetGeneralPurposeBitFlag(0);
  Item->SetCompressedSize(0);
  Item->SetCRC32(0);
  Item->SetDiskFileName(ExpandFileName(FileName));
  String StoredName;
  MakeStoredName(FileName, StoredName);
  Item->SetFileName(StoredName);
  Item->SetRelativeOffset(0);
  return Item;
}

TZpZipItem* TZpZipArchive::GetItem(int32_t Index) const { return static_cast<TZpZipItem*>(FItemList->Get(Index)); }

void TZpZipArchive::PutItem(int32_t Index, std::unique_ptr<TZpZipItem> Value) { FItemList->Put(Index, std::move(Value)); }

void TZpZipArchive::SetZipfileComment(const String& Value) {
  FInfo->SetZipfileComment(Value);
  FIsDirty = true;
}

// --- Per-item dispatch. ---

void TZpZipArchive::ExtractItemByIndex(int32_t Index, const String& NewName) {
  if (!FExtractHelper) throw EZpZipNoExtraction();
  FExtractHelper(this, FItemList->Get(Index), NewName);
}

void TZpZipArchive::ExtractItemToStreamByIndex(int32_t Index, TStream& aStream) {
  if (!FExtractToStreamHelper) throw EZpZipNoExtraction();
  FExtractToStreamHelper(this, FItemList->Get(Index), aStream);
}

void TZpZipArchive::TestItemByIndex(int32_t Index) {
  if (!FTestHelper) throw EZpZipNoExtraction();
  FTestHelper(this, FItemList->Get(Index));
}

void TZpZipArchive::CallInsertHelper(int32_t Index, TStream& OutStream) {
  if (!FInsertHelper) throw EZpZipNoInsertion();
  FInsertHelper(this, FItemList->Get(Index), OutStream);
}

void TZpZipArchive::CallInsertFromStreamHelper(int32_t Index, TStream& OutStream) {
  if (!FInsertFromStreamHelper) throw EZpZipNoInsertion();
  // Only the writer calls this, while it adds from FInStream.
  ZpAssert(FInStream != nullptr, u"TZpZipArchive.CallInsertFromStreamHelper: no source stream");
  FInsertFromStreamHelper(this, FItemList->Get(Index), OutStream, *FInStream);
}

TStream& TZpZipArchive::ItemStream() {
  if (FStream == nullptr) throw EZpNoArchive();
  if (FItemReader && FItemReaderSource == FStream) return *FItemReader;
  FItemReader.reset();
  FItemReaderSource = nullptr;
  // Only a file the archive opened itself: the caller's stream may change between two calls.
  if (!FOwnsStream || dynamic_cast<TFileStream*>(FStream) == nullptr) return *FStream;
  FItemReader = std::make_unique<TZpReadAheadStream>(*FStream);
  FItemReaderSource = FStream;
  return *FItemReader;
}

void TZpZipArchive::DropItemStream() {
  FItemReader.reset();
  FItemReaderSource = nullptr;
}

// --- Directory reading. ---

void TZpZipArchive::ReadArchiveDirectory() {
  DropItemStream();
  try {
    ReadDirectory();
  } catch (const EReadError&) {
    // A record cut short by the end of the file is a damaged archive, and says so in the
    // archive's own terms rather than as a bare stream failure.
    throw EZpReadError();
  }
}

void TZpZipArchive::ReadDirectory() {
  bool Abort = false;
  // A failed reopen after a disk prompt leaves no stream; a second Load must not reach for it.
  if (FStream == nullptr) throw EZpNoArchive();
  if (FStream->Size() == 0) return;

  uint8_t Head[4] = {0, 0, 0, 0};
  FStream->SetPosition(0);
  const int32_t Got = FStream->Read(Head, 4);
  const uint32_t Marker = Got >= 4 ? LoadLE32(Head) : 0;
  FIsExecutable = IsExecutableHead(std::span(Head, Got > 0 ? static_cast<size_t>(Got) : size_t{0}));

  int64_t EndPos = LocateCentralDirectoryEnd(*FStream);
  // The first disk of a set on removable media carries no end record: the last disk has it.
  if (EndPos == -1 && Marker == ZpSigDataDescriptor && FOwnsStream && IsRemovableDrive(FArchiveName)) {
    while (EndPos == -1) {
      SetOwnedStream(nullptr);
      RequestLastDisk(Abort);
      if (Abort) {
        FStatus = asInvalid;
        throw EZpUserAbort();
      }
      SetOwnedStream(std::make_unique<TFileStream>(FArchiveName, ReopenMode()));
      EndPos = LocateCentralDirectoryEnd(*FStream);
    }
  }
  if (EndPos == -1) {
    FStatus = asInvalid;
    throw EZpZipInvalid();
  }
  FInfo->LoadFromStream(*FStream);

  const bool IsZip64 = FInfo->IsZip64();
  TZpZip64Locator Locator;
  if (IsZip64) {
    Locator = FindZip64Locator(*FStream, EndPos);
    // Some writers leave the disk count at 0; a single file is still one disk, not a set.
    FInfo->SetDiskNumber(Locator.TotalDisks == 0 ? 0 : Locator.TotalDisks - 1);
  }
  FSpanned = FInfo->DiskNumber() > 0;

  int64_t OffsetShift = 0;
  TZpSpanReadStream* Span = nullptr;
  if (!FSpanned) {
    const int64_t Size = FStream->Size();
    if (IsZip64) {
      if (Locator.RecordOffset < 0 || Locator.RecordOffset > Size - ZpZip64EndOfCentralDirSize) RaiseZipArchiveInvalid();
      FStream->SetPosition(Locator.RecordOffset);
      FInfo->LoadZip64FromStream(*FStream);
    }
    // The Zip64 record's offset and size are 64-bit: neither may lead outside the file, nor their
    // sum and differences overflow.
    if (FInfo->DirectoryOffset() < 0 || FInfo->DirectoryOffset() > Size) RaiseZipArchiveInvalid();
    if (FInfo->DirectorySize() < 0 || FInfo->DirectorySize() > Size) RaiseZipArchiveInvalid();
    OffsetShift = DataInFrontShift(*FStream, *FInfo, IsZip64 ? Locator.RecordOffset : EndPos);
    FInfo->SetDirectoryOffset(FInfo->DirectoryOffset() + OffsetShift);
    // Without escapes in the end record the records after the directory follow it at once: a
    // size that leads anywhere else would leave records unread or read bytes that are none. An
    // empty directory takes no room, so where it is said to lie does not matter (an archive
    // without entries appended to a program keeps the offset 0), unless records stand there.
    const int64_t DirectoryEnd = FInfo->DirectoryOffset() + FInfo->DirectorySize();
    if (!IsZip64 && (FInfo->DirectorySize() > 0 ? !EndRecordsFollow(0, DirectoryEnd, EndPos)
                                                : HoldsCentralRecord(*FStream, FInfo->DirectoryOffset())))
      RefuseDirectory();
    FStream->SetPosition(FInfo->DirectoryOffset());
  } else if (FOwnsStream) {
    // Disks beyond the last one cannot hold the directory or its Zip64 record. The start disk
    // may be escaped (0xFFFF) in the end record, so it is checked once the Zip64 record is read.
    if (IsZip64 && Locator.RecordDisk > FInfo->DiskNumber()) RaiseZipArchiveInvalid();
    if (!IsZip64 && FInfo->StartDiskNumber() > FInfo->DiskNumber()) RaiseZipArchiveInvalid();
    if (FInfo->DirectoryOffset() < 0 || (IsZip64 && Locator.RecordOffset < 0)) RaiseZipArchiveInvalid();
    // The base class keeps its own stream to itself, so the last image is opened anew for the
    // span stream, which owns it from then on.
    SetOwnedStream(nullptr);
    Span = &AdoptSpanReadStream(FInfo->DiskNumber(), std::make_unique<TFileStream>(FArchiveName, ReopenMode()));
    if (IsZip64) {
      Span->SeekImage(Locator.RecordDisk, Locator.RecordOffset);
      FInfo->LoadZip64FromStream(*Span);
      if (FInfo->StartDiskNumber() > FInfo->DiskNumber() || FInfo->DirectoryOffset() < 0) RaiseZipArchiveInvalid();
    }
    Span->SeekImage(FInfo->StartDiskNumber(), FInfo->DirectoryOffset());
  } else {
    throw EZpZipBadSpanStream();
  }

  FStubSize = 0xFFFFFFFF;
  const int64_t Total = FInfo->TotalEntries();
  const int64_t DirectorySize = FInfo->DirectorySize();
  // A single file's directory is read through large blocks; a set's goes straight to the span
  // stream, which must not be led to ask for disks beyond the directory.
  std::unique_ptr<TZpReadAheadStream> ReadAhead;
  if (!FSpanned) ReadAhead = std::make_unique<TZpReadAheadStream>(*FStream);
  TStream& Directory = ReadAhead ? static_cast<TStream&>(*ReadAhead) : *FStream;
  // Room for the count, as far as the directory's bytes in the file can back it.
  if (!FSpanned) {
    const int64_t Backed = (EndPos - FInfo->DirectoryOffset()) / ZpCentralFileHeaderSize;
    const int64_t Expected = std::min({Total, FInfo->MaxEntriesInDirectory(), Backed, int64_t{INT32_MAX}});
    if (Expected > 0) FItemList->Reserve(static_cast<int32_t>(Expected));
  }
  // Records are read until the directory's recorded size is used up, and only then is the count
  // compared with them: a count that says less than the directory holds must not hide entries,
  // and one that says more sizes nothing, since each item comes from a record actually read.
  int64_t Consumed = 0;
  while (Consumed < DirectorySize) {
    if (FItemList->Count() == INT32_MAX) RefuseDirectory();
    auto Item = std::make_unique<TZpZipItem>();
    Item->LoadFromStream(Directory);
    // Names and comments are read as far as the file goes, so a record whose lengths run on
    // past the end would otherwise load cut short instead of failing.
    if (!FSpanned && Directory.Position() > EndPos) RaiseZipArchiveInvalid();
    Consumed += Item->ItemInfo().RecordSize();
    if (OffsetShift != 0) Item->ShiftRelativeOffset(OffsetShift);
    Item->SetAction(aaNone);
    TZpZipItem* Added = Item.get();
    FItemList->Add(std::move(Item));
    // The lowest entry of any archive: a save keeps what lies before it.
    if (Added->DiskNumberStart() == 0 && Added->RelativeOffset() < static_cast<int64_t>(FStubSize))
      FStubSize = static_cast<uint32_t>(Added->RelativeOffset());
    const int64_t Percent = static_cast<int64_t>(FItemList->Count()) * 100 / std::max<int64_t>(Total, 1);
    ReportArchiveProgress(static_cast<uint8_t>(std::min<int64_t>(Percent, 100)), Abort);
    if (Abort) {
      FStatus = asInvalid;
      throw EZpUserAbort();
    }
  }
  if (ReadAhead) ReadAhead->Finish();
  // The last record must end where the directory does, and the count must be the records'. A
  // set's directory is measured where its reading ended, as a single file's was before it.
  if (Consumed != DirectorySize || !EntryCountAgrees(FItemList->Count(), Total)) RefuseDirectory();
  if (!IsZip64 && Span != nullptr && DirectorySize > 0 &&
      !EndRecordsFollow(Span->CurrentImage(), Span->Position(), EndPos))
    RefuseDirectory();
  if (!EntriesLieApart()) RefuseDirectory();
  ReportArchiveProgress(100, Abort);
  FIsDirty = false;
}

bool TZpZipArchive::EndRecordsFollow(uint32_t DirectoryEndDisk, int64_t DirectoryEnd, int64_t EndPos) {
  const uint32_t LastDisk = FInfo->DiskNumber();
  if (DirectoryEndDisk == LastDisk && DirectoryEnd == EndPos) return true;
  // A writer of a set starts the end records on a disk of their own when they do not fit whole
  // behind a directory that fills its disk: the bytes after the directory are then theirs, on the
  // next and last disk.
  if (auto* Span = dynamic_cast<TZpSpanReadStream*>(FStream); Span != nullptr && EndPos == 0 &&
                                                              DirectoryEndDisk + 1 == LastDisk) {
    uint8_t Signature[4];
    Span->SeekImage(DirectoryEndDisk, DirectoryEnd);
    return Span->ReadAtMost(Signature, 4) == 4 && Span->CurrentImage() == LastDisk && Span->Position() == 4 &&
           LoadLE32(Signature) == ZpSigEndOfCentralDir;
  }
  if (EndPos < ZpZip64LocatorSize) return false;
  if (auto* Span = dynamic_cast<TZpSpanReadStream*>(FStream))
    Span->SeekImage(LastDisk, EndPos - ZpZip64LocatorSize);
  else
    FStream->SetPosition(EndPos - ZpZip64LocatorSize);
  uint8_t Locator[ZpZip64LocatorSize];
  if (FStream->ReadAtMost(Locator, ZpZip64LocatorSize) != ZpZip64LocatorSize) return false;
  return LoadLE32(Locator) == ZpSigZip64Locator && LoadLE32(Locator + 4) == DirectoryEndDisk &&
         static_cast<int64_t>(LoadLE64(Locator + 8)) == DirectoryEnd;
}

void TZpZipArchive::RefuseDirectory() {
  FStatus = asInvalid;
  throw EZpZipInvalid();
}

bool TZpZipArchive::EntriesLieApart() const {
  if (Count() == 0) return true;
  // Offsets count within a disk; a single file is one disk whatever its records say, since its
  // entries are read from it at their offsets alone.
  const auto DiskOf = [this](uint32_t Disk) { return FSpanned ? Disk : 0u; };
  std::vector<TZpEntryExtent> Extents;
  Extents.reserve(static_cast<size_t>(Count()) + 1);
  for (int32_t Index = 0; Index < Count(); ++Index) {
    const TZpZipItem& Item = *GetItem(Index);
    // An offset past any file fails the entry's own test and extraction; it overlaps nothing.
    if (Item.RelativeOffset() < 0) continue;
    const int64_t Header = ZpLocalFileHeaderSize + static_cast<int64_t>(Item.ItemInfo().RawFileName().size());
    const int64_t Data = Item.CompressedSize() < 0 ? INT64_MAX : Item.CompressedSize();
    Extents.push_back({DiskOf(Item.DiskNumberStart()), Item.RelativeOffset(),
                       SaturatedSum(SaturatedSum(Item.RelativeOffset(), Header), Data)});
  }
  Extents.push_back({DiskOf(FInfo->StartDiskNumber()), FInfo->DirectoryOffset(),
                     SaturatedSum(FInfo->DirectoryOffset(), FInfo->DirectorySize())});
  // Writers put the records in the order of the entries and the directory behind them: such a list
  // is in start order as it stands, and only one that is not is sorted.
  if (!std::is_sorted(Extents.begin(), Extents.end(), StartsBefore))
    std::sort(Extents.begin(), Extents.end(), StartsBefore);
  // In start order, any two extents that share a byte make some neighbours share one too.
  return std::adjacent_find(Extents.begin(), Extents.end(), Overlap) == Extents.end();
}

TZpSpanReadStream& TZpZipArchive::AdoptSpanReadStream(uint32_t LastImage, std::unique_ptr<TStream> Image) {
  auto Span = std::make_unique<TZpSpanReadStream>(FArchiveName, LastImage, std::move(Image));
  TZpSpanReadStream& SpanRef = *Span;
  SpanRef.SetOnRequestImage([this](TStream* Sender, int32_t ImageNumber, String& ImageName, bool& Abort) {
    DoRequestImage(Sender, ImageNumber, ImageName, Abort);
  });
  SpanRef.SetOnRequestNthDisk(
      [this](TStream* Sender, uint8_t DiskNumber, bool& Abort) { RequestNthDisk(Sender, DiskNumber, Abort); });
  SetOwnedStream(std::move(Span));
  return SpanRef;
}

// --- Disk requests. ---

void TZpZipArchive::ShowDiskPrompt(const String& Prompt, bool& Abort) {
  Abort = ShowMessageBox(Prompt, SZpInsertFloppy, MB_OKCANCEL_VALUE | MB_TASKMODAL_VALUE) == IDCANCEL_VALUE;
}

void TZpZipArchive::RequestLastDisk(bool& Abort) {
  Abort = false;
  if (FOnRequestLastDisk)
    FOnRequestLastDisk(this, Abort);
  else
    ShowDiskPrompt(SZpInsertLastDisk, Abort);
}

void TZpZipArchive::RequestNthDisk(TStream*, uint8_t DiskNumber, bool& Abort) {
  Abort = false;
  if (FOnRequestNthDisk)
    FOnRequestNthDisk(this, DiskNumber, Abort);
  else
    ShowDiskPrompt(Format(SZpInsertDiskNumber, {int64_t{DiskNumber}}), Abort);
}

void TZpZipArchive::RequestBlankDisk(TStream*, bool& Abort) {
  Abort = false;
  FSpanned = true;
  if (FOnRequestBlankDisk)
    FOnRequestBlankDisk(this, Abort);
  else
    ShowDiskPrompt(SZpInsertBlankDisk, Abort);
}

void TZpZipArchive::DoRequestImage(TStream*, int32_t ImageNumber, String& ImageName, bool& Abort) {
  if (FOnRequestImage) FOnRequestImage(this, ImageNumber, ImageName, Abort);
}

}  // namespace zp
