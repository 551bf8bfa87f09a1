// The ZIP archive: opening, reading the central directory into items, spanned disks.
#include "archive/zip_archive.h"

#include <algorithm>
#include <climits>
#include <string>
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
// count wrap past 65,535 entries, so a count short by whole multiples of 65,536 is the same count
// (0xFFFF among them: without Zip64 records it is a plain count).
bool EntryCountAgrees(int64_t Found, int64_t Recorded) {
  if (Found == Recorded) return true;
  return Recorded >= 0 && Recorded <= 0xFFFF && Found > Recorded && (Found - Recorded) % 65536 == 0;
}

// Both non-negative.
int64_t SaturatedSum(int64_t A, int64_t B) { return A > INT64_MAX - B ? INT64_MAX : A + B; }

// Where the end record's own values put the end of the directory, at the earliest: data in front
// of the archive only move it further on. An offset of 0xFFFFFFFF counts when a central record
// stands there and the directory then ends before the end record; otherwise an escaped offset or
// size leaves it open (0).
int64_t EarliestDirectoryEnd(TStream& Stream, const TZpZipDirectoryFileFooter& Info, int64_t EndPos) {
  if (Info.DirectorySize() >= 0xFFFFFFFF) return 0;
  const int64_t End = Info.DirectoryOffset() + Info.DirectorySize();
  if (Info.DirectoryOffset() < 0xFFFFFFFF) return End;
  return End <= EndPos && HoldsCentralRecord(Stream, Info.DirectoryOffset()) ? End : 0;
}

EZpZipDirectoryMisplaced DirectoryMisplaced(std::u16string_view Detail, std::initializer_list<FormatArg> Args) {
  return EZpZipDirectoryMisplaced(Format(Detail, Args));
}

// An offset or size as the archive holds it: unsigned, so that none shows as negative.
String UnsignedText(int64_t Value) { return AsciiToString(std::to_string(static_cast<uint64_t>(Value))); }

}  // namespace

// What the end records say, and where they stand.
struct TZpZipArchive::TEndRecords {
  int64_t EndPos = -1;      // the end record, on the last disk
  bool IsZip64 = false;     // the end record escapes values and the Zip64 records stand in front of it
  TZpZip64Locator Locator;  // read when IsZip64
};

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

uint32_t TZpZipArchive::StubSize() const {
  if (!FIsExecutable || FStubSize < 0) return 0xFFFFFFFF;
  return static_cast<uint32_t>(std::min<int64_t>(FStubSize, 0xFFFFFFFF));
}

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
  // The last entry's bound on a set's stream would stop the directory's reading or a save's.
  if (auto* Span = dynamic_cast<TZpSpanReadStream*>(FStream)) Span->SetReadLimit(0, 0, nullptr);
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
  // A failed reopen after a disk prompt leaves no stream; a second Load must not reach for it.
  if (FStream == nullptr) throw EZpNoArchive();
  FRegionStarts.clear();
  if (FStream->Size() == 0) return;
  const TEndRecords End = LocateEndRecords();
  const int64_t OffsetShift = PositionAtDirectory(End);
  const int64_t Consumed = ReadDirectoryRecords(End, OffsetShift);
  CheckDirectory(End, Consumed);
  bool Ignored = false;
  ReportArchiveProgress(100, Ignored);
  FIsDirty = false;
}

TZpZipArchive::TEndRecords TZpZipArchive::LocateEndRecords() {
  uint8_t Head[4] = {0, 0, 0, 0};
  FStream->SetPosition(0);
  const int32_t Got = FStream->Read(Head, 4);
  const uint32_t Marker = Got >= 4 ? LoadLE32(Head) : 0;
  FIsExecutable = IsExecutableHead(std::span(Head, Got > 0 ? static_cast<size_t>(Got) : size_t{0}));

  TEndRecords End;
  End.EndPos = LocateCentralDirectoryEnd(*FStream);
  // The first disk of a set on removable media carries no end record: the last disk has it.
  if (End.EndPos == -1 && Marker == ZpSigDataDescriptor && FOwnsStream && IsRemovableDrive(FArchiveName)) {
    while (End.EndPos == -1) {
      SetOwnedStream(nullptr);
      bool Abort = false;
      RequestLastDisk(Abort);
      if (Abort) {
        FStatus = asInvalid;
        throw EZpUserAbort();
      }
      SetOwnedStream(std::make_unique<TFileStream>(FArchiveName, ReopenMode()));
      End.EndPos = LocateCentralDirectoryEnd(*FStream);
    }
  }
  if (End.EndPos == -1) {
    FStatus = asInvalid;
    RaiseIfDamagedZip(*FStream);
    throw EZpZipInvalid();
  }
  FInfo->LoadFromStream(*FStream);

  // An escape value is one only when the Zip64 records are there to resolve it; without them it
  // is the plain value it says (Python's zipfile writes exactly 65,535 entries so). They stand
  // behind the directory, so the locator is looked for no further back than the end record's
  // own values put the directory's end.
  if (FInfo->IsZip64()) {
    const int64_t Lowest = EarliestDirectoryEnd(*FStream, *FInfo, End.EndPos);
    if (const auto Locator = FindZip64Locator(*FStream, End.EndPos, Lowest)) {
      End.IsZip64 = true;
      End.Locator = *Locator;
      // Some writers leave the disk count at 0; a single file is still one disk, not a set.
      FInfo->SetDiskNumber(Locator->TotalDisks == 0 ? 0 : Locator->TotalDisks - 1);
    }
  }
  FSpanned = FInfo->DiskNumber() > 0;
  return End;
}

int64_t TZpZipArchive::PositionAtDirectory(const TEndRecords& End) {
  if (FSpanned) {
    if (!FOwnsStream) throw EZpZipBadSpanStream();
    // Disks beyond the last one cannot hold the directory or its Zip64 record. The start disk
    // may be escaped (0xFFFF) in the end record, so it is checked once the Zip64 record is read.
    const uint32_t LastDisk = FInfo->DiskNumber();
    const auto CheckStartDisk = [&] {
      if (FInfo->StartDiskNumber() > LastDisk)
        RefuseDirectory(DirectoryMisplaced(u"it starts on disk %d of a set of %d",
                                           {int64_t{FInfo->StartDiskNumber()} + 1, int64_t{LastDisk} + 1}));
    };
    if (End.IsZip64 && End.Locator.RecordDisk > LastDisk) RaiseZipInvalid();
    if (!End.IsZip64) CheckStartDisk();
    // The base class keeps its own stream to itself, so the last image is opened anew for the
    // span stream, which owns it from then on.
    SetOwnedStream(nullptr);
    TZpSpanReadStream& Span =
        AdoptSpanReadStream(LastDisk, std::make_unique<TFileStream>(FArchiveName, ReopenMode()));
    if (End.IsZip64) {
      if (!Span.TrySeekImage(End.Locator.RecordDisk, End.Locator.RecordOffset)) RaiseZipInvalid();
      FInfo->LoadZip64FromStream(Span);
      CheckStartDisk();
    }
    if (!Span.TrySeekImage(FInfo->StartDiskNumber(), FInfo->DirectoryOffset()))
      RefuseDirectory(
          DirectoryMisplaced(u"its offset %s lies outside its disk", {UnsignedText(FInfo->DirectoryOffset())}));
    return 0;
  }

  const int64_t Size = FStream->Size();
  if (End.IsZip64) {
    if (End.Locator.RecordOffset < 0 || End.Locator.RecordOffset > Size - ZpZip64EndOfCentralDirSize)
      RaiseZipInvalid();
    FStream->SetPosition(End.Locator.RecordOffset);
    FInfo->LoadZip64FromStream(*FStream);
  }
  // The Zip64 record's offset and size are 64-bit: neither may lead outside the file, nor their
  // sum and differences overflow.
  if (FInfo->DirectoryOffset() < 0 || FInfo->DirectoryOffset() > Size)
    RefuseDirectory(
        DirectoryMisplaced(u"its offset %s lies outside the file", {UnsignedText(FInfo->DirectoryOffset())}));
  if (FInfo->DirectorySize() < 0 || FInfo->DirectorySize() > Size)
    RefuseDirectory(DirectoryMisplaced(u"its size %s is larger than the file", {UnsignedText(FInfo->DirectorySize())}));
  const int64_t OffsetShift =
      DataInFrontShift(*FStream, *FInfo, End.IsZip64 ? End.Locator.RecordOffset : End.EndPos);
  FInfo->SetDirectoryOffset(FInfo->DirectoryOffset() + OffsetShift);
  // Without escapes in the end record the records after the directory follow it at once: a
  // size that leads anywhere else would leave records unread or read bytes that are none. An
  // empty directory takes no room, so where it is said to lie does not matter (an archive
  // without entries appended to a program keeps the offset 0), unless records stand there.
  const int64_t DirectoryEnd = FInfo->DirectoryOffset() + FInfo->DirectorySize();
  if (!End.IsZip64) {
    if (FInfo->DirectorySize() > 0 && !EndRecordsFollow(0, DirectoryEnd, End.EndPos))
      RefuseDirectory(
          DirectoryMisplaced(u"its offset and size end it at %d, where no end record begins", {DirectoryEnd}));
    if (FInfo->DirectorySize() == 0 && HoldsCentralRecord(*FStream, FInfo->DirectoryOffset()))
      RefuseDirectory(DirectoryMisplaced(u"records stand at %d, where an empty directory is said to lie",
                                         {FInfo->DirectoryOffset()}));
  }
  FStream->SetPosition(FInfo->DirectoryOffset());
  return OffsetShift;
}

int64_t TZpZipArchive::ReadDirectoryRecords(const TEndRecords& End, int64_t OffsetShift) {
  FStubSize = -1;
  const int64_t Total = FInfo->TotalEntries();
  const int64_t DirectorySize = FInfo->DirectorySize();
  // A single file's directory is read through large blocks; a set's goes straight to the span
  // stream, which must not be led to ask for disks beyond the directory.
  std::unique_ptr<TZpReadAheadStream> ReadAhead;
  if (!FSpanned) ReadAhead = std::make_unique<TZpReadAheadStream>(*FStream);
  TStream& Directory = ReadAhead ? static_cast<TStream&>(*ReadAhead) : *FStream;
  // Room for the count, as far as the directory's bytes in the file can back it.
  if (!FSpanned) {
    const int64_t Backed = (End.EndPos - FInfo->DirectoryOffset()) / ZpCentralFileHeaderSize;
    const int64_t Expected = std::min({Total, FInfo->MaxEntriesInDirectory(), Backed, int64_t{INT32_MAX}});
    if (Expected > 0) FItemList->Reserve(static_cast<int32_t>(Expected));
  }
  // Records are read until the directory's recorded size is used up, and only then is the count
  // compared with them: a count that says less than the directory holds must not hide entries,
  // and one that says more sizes nothing, since each item comes from a record actually read.
  int64_t Consumed = 0;
  bool Abort = false;
  while (Consumed < DirectorySize) {
    if (FItemList->Count() == INT32_MAX)
      RefuseDirectory(EZpZipEntryCountDiffers(Total, int64_t{FItemList->Count()} + 1));
    auto Item = std::make_unique<TZpZipItem>();
    Item->LoadFromStream(Directory);
    // Names and comments are read as far as the file goes, so a record whose lengths run on
    // past the end would otherwise load cut short instead of failing.
    if (!FSpanned && Directory.Position() > End.EndPos) RaiseZipInvalid();
    Consumed += Item->ItemInfo().RecordSize();
    if (OffsetShift != 0) Item->ShiftRelativeOffset(OffsetShift);
    Item->SetAction(aaNone);
    TZpZipItem* Added = Item.get();
    FItemList->Add(std::move(Item));
    // The lowest entry of any archive: a save keeps what lies before it.
    if (const int64_t Offset = Added->RelativeOffset();
        Added->DiskNumberStart() == 0 && Offset >= 0 && (FSpanned || Offset <= FInfo->DirectoryOffset()) &&
        (FStubSize < 0 || Offset < FStubSize))
      FStubSize = Offset;
    const int64_t Percent = static_cast<int64_t>(FItemList->Count()) * 100 / std::max<int64_t>(Total, 1);
    ReportArchiveProgress(static_cast<uint8_t>(std::min<int64_t>(Percent, 100)), Abort);
    if (Abort) {
      FStatus = asInvalid;
      throw EZpUserAbort();
    }
  }
  if (ReadAhead) ReadAhead->Finish();
  return Consumed;
}

void TZpZipArchive::CheckDirectory(const TEndRecords& End, int64_t Consumed) {
  // The last record must end where the directory does, and the count must be the records'.
  if (Consumed != FInfo->DirectorySize())
    RefuseDirectory(
        DirectoryMisplaced(u"its records take %d bytes, the end record says %s",
                                              {Consumed, UnsignedText(FInfo->DirectorySize())}));
  if (!EntryCountAgrees(FItemList->Count(), FInfo->TotalEntries()))
    RefuseDirectory(EZpZipEntryCountDiffers(FInfo->TotalEntries(), FItemList->Count()));
  // A set's directory is measured where its reading ended, as a single file's was before it.
  if (auto* Span = dynamic_cast<TZpSpanReadStream*>(FStream);
      Span != nullptr && !End.IsZip64 && FInfo->DirectorySize() > 0) {
    const uint32_t EndDisk = Span->CurrentImage();
    const int64_t DirectoryEnd = Span->Position();
    if (!EndRecordsFollow(EndDisk, DirectoryEnd, End.EndPos))
      RefuseDirectory(DirectoryMisplaced(u"it ends at %d on disk %d, where no end record begins",
                                         {DirectoryEnd, int64_t{EndDisk} + 1}));
  }
  CheckEntriesLieApart();
}

bool TZpZipArchive::EndRecordsFollow(uint32_t DirectoryEndDisk, int64_t DirectoryEnd, int64_t EndPos) {
  const uint32_t LastDisk = FInfo->DiskNumber();
  if (DirectoryEndDisk == LastDisk && DirectoryEnd == EndPos) return true;
  auto* Span = dynamic_cast<TZpSpanReadStream*>(FStream);
  // A writer of a set starts the end records on a disk of their own when they do not fit whole
  // behind a directory that fills its disk: the bytes after the directory are then theirs, on the
  // next and last disk.
  if (Span != nullptr && EndPos == 0 && DirectoryEndDisk + 1 == LastDisk) {
    uint8_t Signature[4];
    return Span->TrySeekImage(DirectoryEndDisk, DirectoryEnd) && Span->ReadAtMost(Signature, 4) == 4 &&
           Span->CurrentImage() == LastDisk && Span->Position() == 4 && LoadLE32(Signature) == ZpSigEndOfCentralDir;
  }
  if (EndPos < ZpZip64LocatorSize) return false;
  if (Span != nullptr) {
    if (!Span->TrySeekImage(LastDisk, EndPos - ZpZip64LocatorSize)) return false;
  } else {
    FStream->SetPosition(EndPos - ZpZip64LocatorSize);
  }
  uint8_t Locator[ZpZip64LocatorSize];
  if (FStream->ReadAtMost(Locator, ZpZip64LocatorSize) != ZpZip64LocatorSize) return false;
  return LoadLE32(Locator) == ZpSigZip64Locator && LoadLE32(Locator + 4) == DirectoryEndDisk &&
         static_cast<int64_t>(LoadLE64(Locator + 8)) == DirectoryEnd;
}

template <class TReason>
void TZpZipArchive::RefuseDirectory(const TReason& Reason) {
  FStatus = asInvalid;
  throw Reason;
}

std::vector<TZpZipArchive::TExtent> TZpZipArchive::EntryExtents(int64_t FileEnd) const {
  const auto End = static_cast<uint64_t>(FileEnd);
  std::vector<TExtent> Extents;
  Extents.reserve(static_cast<size_t>(Count()) + 1);
  for (int32_t Index = 0; Index < Count(); ++Index) {
    const TZpZipItem& Item = *GetItem(Index);
    // An offset at or past the end (read unsigned, so one negative as a signed value too) holds no
    // byte to share: the entry's own test and extraction refuse it, and it overlaps nothing. An
    // entry not saved yet has no place at all.
    if (static_cast<uint64_t>(Item.RelativeOffset()) >= End || !Item.HasStoredData()) continue;
    const int64_t Header = ZpLocalFileHeaderSize + static_cast<int64_t>(Item.ItemInfo().RawFileName().size());
    const int64_t Data = Item.CompressedSize() < 0 ? INT64_MAX : Item.CompressedSize();
    Extents.push_back({RegionDisk(Item.DiskNumberStart()), Item.RelativeOffset(),
                       SaturatedSum(SaturatedSum(Item.RelativeOffset(), Header), Data), Index});
  }
  const int64_t DirectoryStart = FInfo->DirectoryOffset();
  Extents.push_back({RegionDisk(FInfo->StartDiskNumber()), DirectoryStart,
                     SaturatedSum(std::max<int64_t>(DirectoryStart, 0), std::max<int64_t>(FInfo->DirectorySize(), 0)),
                     -1});
  // Writers put the records in the order of the entries and the directory behind them: such a list
  // is in start order as it stands, and only one that is not is sorted.
  if (!std::is_sorted(Extents.begin(), Extents.end())) std::sort(Extents.begin(), Extents.end());
  return Extents;
}

void TZpZipArchive::CheckEntriesLieApart() {
  // A single file ends where its stream does; a set's disks tell their sizes only as they are read.
  std::vector<TExtent> Extents = EntryExtents(FSpanned ? INT64_MAX : FStream->Size());
  // In start order, any two extents that share a byte make some neighbours share one too.
  const auto Shared = std::adjacent_find(Extents.begin(), Extents.end(),
                                         [](const TExtent& A, const TExtent& B) { return A.Overlaps(B); });
  if (Shared != Extents.end()) {
    const TZpZipItem* First = Shared->Index < 0 ? nullptr : GetItem(Shared->Index);
    const TZpZipItem* Second = std::next(Shared)->Index < 0 ? nullptr : GetItem(std::next(Shared)->Index);
    if (First == nullptr || Second == nullptr)
      RefuseDirectory(EZpZipEntryInDirectory((First != nullptr ? First : Second)->FileName()));
    RefuseDirectory(EZpZipEntriesOverlap(First->FileName(), Second->FileName()));
  }
  FRegionStarts = std::move(Extents);
}

void TZpZipArchive::KeepRegionStarts() { FRegionStarts = EntryExtents(INT64_MAX); }

String TZpZipArchive::EntryNameAt(const TExtent& Region) const {
  // Searched for, since the item list may have changed since the region was kept.
  for (int32_t Index = 0; Index < Count(); ++Index) {
    const TZpZipItem& Item = *GetItem(Index);
    if (Item.HasStoredData() && RegionDisk(Item.DiskNumberStart()) == Region.Disk &&
        Item.RelativeOffset() == Region.Start)
      return Item.FileName();
  }
  return {};
}

TStream& TZpZipArchive::LocalHeaderStream(const TZpZipItem& Item) {
  if (FStream == nullptr) throw EZpNoArchive();
  if (auto* Span = dynamic_cast<TZpSpanReadStream*>(FStream)) {
    Span->SetReadLimit(0, 0, nullptr);
    if (!Span->TrySeekImage(Item.DiskNumberStart(), Item.RelativeOffset())) throw EZpZipEntryOutside(Item.FileName());
    // An entry's data may go on into the next disks, whose sizes the directory does not tell: what
    // they run into is found as they are read, before a byte of it is taken.
    const auto Next = NextRegionStart(Item.DiskNumberStart(), Item.RelativeOffset());
    if (Next != FRegionStarts.end())
      Span->SetReadLimit(Next->Disk, Next->Start,
                         [this, Name = Item.FileName(), Next = *Next] { RaiseRegionOverlap(Name, Next); });
    return *Span;
  }
  TStream& Stream = ItemStream();
  PositionAtLocalHeader(Stream, Item);
  return Stream;
}

void TZpZipArchive::PositionAtLocalHeader(TStream& Stream, const TZpZipItem& Item) const {
  // Judged unsigned: an offset that is negative as a signed value lies past any file. One in front
  // of the directory lies within the file, which held the directory when it was read: asking the
  // stream its size costs system calls for every entry of a run.
  const auto Offset = static_cast<uint64_t>(Item.RelativeOffset());
  if (Offset >= static_cast<uint64_t>(FInfo->DirectoryOffset()) && Offset >= static_cast<uint64_t>(Stream.Size()))
    throw EZpZipEntryOutside(Item.FileName());
  Stream.SetPosition(Item.RelativeOffset());
}

std::vector<TZpZipArchive::TExtent>::const_iterator TZpZipArchive::NextRegionStart(uint32_t Disk,
                                                                                   int64_t Offset) const {
  return std::upper_bound(FRegionStarts.begin(), FRegionStarts.end(), TExtent{RegionDisk(Disk), Offset, Offset, 0});
}

void TZpZipArchive::RaiseRegionOverlap(const String& Name, const TExtent& Next) const {
  if (Next.Index < 0) throw EZpZipEntryInDirectory(Name);
  throw EZpZipEntriesOverlap(Name, EntryNameAt(Next));
}

void TZpZipArchive::CheckLocalRegion(const TZpZipItem& Item, int64_t LocalHeaderSize) const {
  const int64_t Offset = Item.RelativeOffset();
  const int64_t Data = Item.CompressedSize() < 0 ? INT64_MAX : Item.CompressedSize();
  const int64_t End = SaturatedSum(SaturatedSum(std::max<int64_t>(Offset, 0), LocalHeaderSize), Data);
  const auto Next = NextRegionStart(Item.DiskNumberStart(), Offset);
  if (Next == FRegionStarts.end() || Next->Disk != RegionDisk(Item.DiskNumberStart()) || End <= Next->Start)
    return;
  RaiseRegionOverlap(Item.FileName(), *Next);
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
