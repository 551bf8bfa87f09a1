// The ZIP archive: opening, reading the central directory into items, spanned disks.
#include "archive/zip_archive.h"

#include <algorithm>
#include <climits>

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
      SetOwnedStream(std::make_unique<TFileStream>(FArchiveName, FMode));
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
  if (!FSpanned) {
    const int64_t Size = FStream->Size();
    if (IsZip64) {
      if (Locator.RecordOffset < 0 || Locator.RecordOffset > Size - ZpZip64EndOfCentralDirSize) RaiseZipArchiveInvalid();
      FStream->SetPosition(Locator.RecordOffset);
      FInfo->LoadZip64FromStream(*FStream);
    }
    if (FInfo->DirectoryOffset() < 0 || FInfo->DirectoryOffset() > Size) RaiseZipArchiveInvalid();
    OffsetShift = DataInFrontShift(*FStream, *FInfo, IsZip64 ? Locator.RecordOffset : EndPos);
    FInfo->SetDirectoryOffset(FInfo->DirectoryOffset() + OffsetShift);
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
    TZpSpanReadStream& SpanRef =
        AdoptSpanReadStream(FInfo->DiskNumber(), std::make_unique<TFileStream>(FArchiveName, FMode));
    if (IsZip64) {
      SpanRef.SeekImage(Locator.RecordDisk, Locator.RecordOffset);
      FInfo->LoadZip64FromStream(SpanRef);
      if (FInfo->StartDiskNumber() > FInfo->DiskNumber() || FInfo->DirectoryOffset() < 0) RaiseZipArchiveInvalid();
    }
    SpanRef.SeekImage(FInfo->StartDiskNumber(), FInfo->DirectoryOffset());
  } else {
    throw EZpZipBadSpanStream();
  }

  FStubSize = 0xFFFFFFFF;
  const int64_t Total = FInfo->TotalEntries();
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
  // Each item comes from a record actually read, so a count the directory cannot back ends at
  // the first missing record instead of sizing anything.
  while (FItemList->Count() < Total) {
    auto Item = std::make_unique<TZpZipItem>();
    Item->LoadFromStream(Directory);
    // Names and comments are read as far as the file goes, so a record whose lengths run on
    // past the end would otherwise load cut short instead of failing.
    if (!FSpanned && Directory.Position() > EndPos) RaiseZipArchiveInvalid();
    if (OffsetShift != 0) Item->ShiftRelativeOffset(OffsetShift);
    Item->SetAction(aaNone);
    TZpZipItem* Added = Item.get();
    FItemList->Add(std::move(Item));
    if (FIsExecutable && Added->DiskNumberStart() == 0 && Added->RelativeOffset() < static_cast<int64_t>(FStubSize))
      FStubSize = static_cast<uint32_t>(Added->RelativeOffset());
    const auto Progress = static_cast<uint8_t>((static_cast<int64_t>(FItemList->Count()) * 100) / Total);
    ReportArchiveProgress(Progress, Abort);
    if (Abort) {
      FStatus = asInvalid;
      throw EZpUserAbort();
    }
  }
  if (ReadAhead) ReadAhead->Finish();
  ReportArchiveProgress(100, Abort);
  FIsDirty = false;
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
