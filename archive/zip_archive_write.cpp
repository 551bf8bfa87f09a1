// The ZIP archive writer: the item list with its pending actions becomes a whole new archive
// (kept entries copied, new ones made by the insert helpers), which then takes the old one's place.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "archive/exceptions.h"
#include "archive/paths.h"
#include "archive/virtual_memory_stream.h"
#include "archive/zip_archive.h"
#include "platform/byte_order.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/files.h"

namespace zp {

namespace {

constexpr uint32_t UnknownStubSize = 0xFFFFFFFF;

void WriteMarker(TStream& Out, uint32_t Marker) {
  TZpFieldWriter W;
  W.WriteUInt32LE(Marker);
  W.WriteFullTo(Out);
}

void WriteWhole(TStream& Out, TMemoryStream& Block) { Out.WriteBuffer(Block.Memory(), static_cast<int32_t>(Block.Size())); }

// Reads the local header at Source's position in two reads (fixed part, then name and extra
// field) instead of one per field, and leaves Source right after it, on the entry's data. A header
// cut short reaches the parser as far as it goes and fails there, as it would on the stream.
void LoadLocalHeader(TZpZipLocalFileHeader& Header, TStream& Source) {
  TMemoryStream Block;
  Block.SetSize(ZpLocalFileHeaderSize);
  const int32_t Got = Source.Read(Block.Memory(), ZpLocalFileHeaderSize);
  if (Got == ZpLocalFileHeaderSize) {
    const uint8_t* Fixed = Block.Memory();
    const int32_t Rest = LoadLE16(Fixed + 26) + LoadLE16(Fixed + 28);  // name and extra field lengths
    Block.SetSize(ZpLocalFileHeaderSize + Rest);
    const int32_t More = Source.Read(Block.Memory() + ZpLocalFileHeaderSize, Rest);
    Block.SetSize(ZpLocalFileHeaderSize + std::max(More, 0));
  } else {
    Block.SetSize(std::max(Got, 0));
  }
  Block.SetPosition(0);
  Header.LoadFromStream(Block);
}

// Everything of an entry's record that an insert helper may change, taken before it runs, so that
// an existing entry whose new data could not be made keeps its old record and data.
class TZpEntryRecord {
public:
  explicit TZpEntryRecord(const TZpZipItem& Item)
      : FVersionMadeBy(Item.VersionMadeBy()),
        FVersionNeeded(Item.VersionNeededToExtract()),
        FFlags(Item.GeneralPurposeBitFlag()),
        FMethod(Item.CompressionMethod()),
        FTime(Item.LastModFileTime()),
        FDate(Item.LastModFileDate()),
        FCRC32(Item.CRC32()),
        FCompressedSize(Item.CompressedSize()),
        FUncompressedSize(Item.UncompressedSize()),
        FRelativeOffset(Item.RelativeOffset()),
        FDiskNumberStart(Item.DiskNumberStart()),
        FExternalAttributes(Item.ExternalFileAttributes()),
        FInternalAttributes(Item.InternalFileAttributes()),
        FExtra(Item.ExtraField().Buffer()),
        FLocalExtra(Item.LFHExtraField().Buffer()) {}

  void Restore(TZpZipItem& Item) const {
    Item.SetGeneralPurposeBitFlag(FFlags);
    Item.SetCompressionMethod(FMethod);
    Item.SetLastModFileTime(FTime);
    Item.SetLastModFileDate(FDate);
    Item.SetCRC32(FCRC32);
    Item.SetCompressedSize(FCompressedSize);
    Item.SetUncompressedSize(FUncompressedSize);
    Item.SetRelativeOffset(FRelativeOffset);
    Item.SetDiskNumberStart(FDiskNumberStart);
    Item.SetExternalFileAttributes(FExternalAttributes);
    Item.SetInternalFileAttributes(FInternalAttributes);
    // Last, as the setters above rebuild parts of them.
    Item.ExtraField().SetBuffer(FExtra);
    Item.LFHExtraField().SetBuffer(FLocalExtra);
    Item.SetVersionNeededToExtract(FVersionNeeded);
    Item.SetVersionMadeBy(FVersionMadeBy);
  }

private:
  uint16_t FVersionMadeBy, FVersionNeeded, FFlags;
  uint8_t FMethod;
  uint16_t FTime, FDate;
  int32_t FCRC32;
  int64_t FCompressedSize, FUncompressedSize, FRelativeOffset;
  uint32_t FDiskNumberStart, FExternalAttributes;
  uint16_t FInternalAttributes;
  std::vector<uint8_t> FExtra, FLocalExtra;
};

// Where every item's local header lies, so that a write that fails leaves the items pointing into
// the archive that is still there rather than into the discarded output.
class TZpEntryPlaces {
public:
  explicit TZpEntryPlaces(const TZpZipArchive& Archive) {
    for (int32_t I = 0; I < Archive.Count(); ++I) {
      const TZpZipItem* Item = Archive.GetItem(I);
      FPlaces.emplace_back(Item->RelativeOffset(), Item->DiskNumberStart());
    }
  }
  void Restore(const TZpZipArchive& Archive) const {
    for (int32_t I = 0; I < Archive.Count() && I < static_cast<int32_t>(FPlaces.size()); ++I) {
      TZpZipItem* Item = Archive.GetItem(I);
      Item->SetRelativeOffset(FPlaces[static_cast<size_t>(I)].first);
      Item->SetDiskNumberStart(FPlaces[static_cast<size_t>(I)].second);
    }
  }

private:
  std::vector<std::pair<int64_t, uint32_t>> FPlaces;
};

bool IsWritten(TZpArchiveAction Action) { return Action != aaFailed && Action != aaDelete; }

}  // namespace

// --- Entry point. ---

void TZpZipArchive::WriteArchive() {
  if (Count() == 0) return;
  // What the entries' view read ahead is about to be replaced, and the saved archive may stand
  // in a new stream at the old one's address: the view is dropped before and after.
  DropItemStream();
  struct TDropAfter {
    TZpZipArchive& Archive;
    ~TDropAfter() { Archive.DropItemStream(); }
  } DropAfter{*this};
  if (FSpanned) {
    for (int32_t I = 0; I < Count(); ++I)
      if (GetItem(I)->Action() != aaFailed) GetItem(I)->SetAction(aaNone);
    FIsDirty = false;
    throw EZpZipSpanOverwrite();
  }
  if (FStream == nullptr) throw EZpNoArchive();
  const bool NewSpanSet = FOwnsStream && FStream->Size() == 0 && !FIsExecutable &&
                          (SpanningThreshold() > 0 || IsRemovableDrive(FArchiveName));
  if (NewSpanSet)
    WriteToSpanSet();
  else
    WriteToTemporaryOutput();
  bool Ignored = false;
  ReportArchiveSaveProgress(100, Ignored);
  ReportArchiveProgress(100, Ignored);
}

std::unique_ptr<TStream> TZpZipArchive::CreateSaveFile(const String& FileName) {
  return std::make_unique<TFileStream>(FileName, fmOpenReadWrite | fmShareExclusive);
}

// A new set on an empty archive file: written straight into the span stream, which owns the file
// from here on. A failure leaves the archive without a stream.
void TZpZipArchive::WriteToSpanSet() {
  auto Span = std::make_unique<TZpSpanWriteStream>(FArchiveName, ReleaseOwnedStream(), SpanningThreshold());
  Span->SetOnRequestBlankDisk([this](TStream* Sender, bool& Abort) { RequestBlankDisk(Sender, Abort); });
  Span->SetOnRequestImage([this](TStream* Sender, int32_t ImageNumber, String& ImageName, bool& Abort) {
    DoRequestImage(Sender, ImageNumber, ImageName, Abort);
  });
  try {
    WriteEntries(*Span, Span.get());
  } catch (...) {
    FStatus = asInvalid;
    throw;
  }
  std::unique_ptr<TStream> Last = Span->ReleaseStream();
  if (FSpanned) {
    AdoptSpanReadStream(FInfo->DiskNumber(), std::move(Last));
  } else {
    // The whole set fitted into its first file or disk: an ordinary archive after all.
    Last->SetPosition(0);
    WriteMarker(*Last, ZpSigSingleDiskMarker);
    SetOwnedStream(std::move(Last));
  }
  FinishItemList();
}

// Everything else is written in full before it takes the archive's place. An archive file gets a
// temporary file beside it that then replaces it in one rename, so that no failure can leave it
// half written; an archive in memory or in the caller's stream gets a temporary store that is
// copied in at the end.
void TZpZipArchive::WriteToTemporaryOutput() {
  const TZpEntryPlaces Places(*this);
  const bool ReplacesFile = FOwnsStream && dynamic_cast<TFileStream*>(FStream) != nullptr;
  String TempName;
  std::unique_ptr<TStream> Out;
  if (ReplacesFile) {
    String Drive, Dir, Name;
    SplitPath(ExpandFileName(FArchiveName), Drive, Dir, Name);
    const String Folder = Drive + Dir;
    if (GetTempFileNameIn(Folder, u"VMS", 0, TempName) == 0) {
      const uint32_t Code = GetLastOSError();
      throw EInOutError(SysErrorMessage(Code), static_cast<int32_t>(Code));
    }
    try {
      Out = CreateSaveFile(TempName);
    } catch (...) {
      RemoveFile(TempName);
      throw;
    }
  } else {
    auto Store = std::make_unique<TZpVirtualMemoryStream>();
    Store->SetSwapFileDirectory(FTempDir);
    Out = std::move(Store);
  }

  try {
    WriteEntries(*Out, nullptr);
  } catch (...) {
    Out.reset();
    if (ReplacesFile) RemoveFile(TempName);
    Places.Restore(*this);
    throw;
  }

  if (ReplacesFile) {
    Out.reset();
    SetOwnedStream(nullptr);
    if (!RenameFileReplacing(TempName, FArchiveName)) {
      const uint32_t Code = GetLastOSError();
      RemoveFile(TempName);
      Places.Restore(*this);
      try {
        SetOwnedStream(std::make_unique<TFileStream>(FArchiveName, FMode));
      } catch (const Exception&) {
        FStatus = asInvalid;
      }
      throw EInOutError(SysErrorMessage(Code), static_cast<int32_t>(Code));
    }
    FinishItemList();
    try {
      SetOwnedStream(std::make_unique<TFileStream>(FArchiveName, fmOpenReadWrite | fmShareDenyWrite));
    } catch (...) {
      // The new archive is in place, but this object has nothing open on it any more.
      FStatus = asInvalid;
      throw;
    }
    return;
  }

  Out->SetPosition(0);
  if (auto* Memory = dynamic_cast<TMemoryStream*>(FStream)) {
    Memory->LoadFromStream(*Out);
  } else {
    FStream->SetSize(0);
    FStream->SetPosition(0);
    FStream->CopyFrom(*Out, 0);
  }
  FinishItemList();
}

// --- The new archive, from its first byte to its end records. ---

void TZpZipArchive::WriteEntries(TStream& Out, TZpSpanWriteStream* Span) {
  if (FIsExecutable) {
    const int64_t Stub = StubLength();
    if (Stub > 0) {
      FStream->SetPosition(0);
      Out.CopyFrom(*FStream, Stub);
    }
  } else if (Span != nullptr) {
    WriteMarker(Out, ZpSigDataDescriptor);
  }

  const int32_t Total = Count();
  for (int32_t I = 0; I < Total; ++I) {
    TZpZipItem& Item = *GetItem(I);
    FCurrentItem = &Item;
    switch (Item.Action()) {
      case aaFailed:
      case aaDelete:
        break;
      case aaNone:
      case aaMove:
        CopyKeptEntry(Item, Out, Span);
        break;
      default:
        InsertEntry(I, Item, Out, Span);
        break;
    }
    // One descriptor, exactly where the entry's flags announce one: the local header already
    // holds the true values, the descriptor repeats them for readers that go by the flag.
    if (IsWritten(Item.Action()) && (Item.GeneralPurposeBitFlag() & ZpFlagDataDescriptor) != 0)
      Item.WriteDataDescriptor(Out);

    const auto Progress = static_cast<uint8_t>((static_cast<int64_t>(I) + 1) * 9 * 100 / (static_cast<int64_t>(Total) * 10));
    bool SaveAbort = false;
    bool Abort = false;
    ReportArchiveSaveProgress(Progress, SaveAbort);
    ReportArchiveProgress(Progress, Abort);
    if (SaveAbort || Abort) throw EZpUserAbort();
  }

  WriteDirectory(Out, Span);
  FSpanned = FInfo->DiskNumber() > 0;
}

void TZpZipArchive::CopyKeptEntry(TZpZipItem& Item, TStream& Out, const TZpSpanWriteStream* Span) {
  ZpAssert(Span == nullptr, u"TZpZipArchive.WriteArchive: a new spanned set has no entries to keep");
  FStream->SetPosition(Item.RelativeOffset());
  Item.SetDiskNumberStart(0);
  Item.SetRelativeOffset(Out.Position());
  {
    TZpZipLocalFileHeader Old;
    LoadLocalHeader(Old, *FStream);
    if (Item.LFHExtraField().Count() == 0) Item.LFHExtraField().Assign(Old.ExtraField());
  }
  TMemoryStream Header;
  Item.WriteLocalHeader(Header);
  WriteWhole(Out, Header);
  // The old data descriptor, if any, is not copied: the loop writes a new one when the flags ask.
  if (Item.CompressedSize() > 0) Out.CopyFrom(*FStream, Item.CompressedSize());
}

void TZpZipArchive::InsertEntry(int32_t Index, TZpZipItem& Item, TStream& Out, TZpSpanWriteStream* Span) {
  std::optional<TZpEntryRecord> OldRecord;
  if (Item.HasStoredData()) OldRecord.emplace(Item);
  try {
    TZpVirtualMemoryStream Data;
    Data.SetSwapFileDirectory(FTempDir);
    if (Item.Action() == aaStreamAdd)
      CallInsertFromStreamHelper(Index, Data);
    else
      CallInsertHelper(Index, Data);
    if (Span != nullptr) {
      // A local header never straddles two images.
      TMemoryStream Header;
      Item.WriteLocalHeader(Header);
      Span->WriteUnspanned(Header.Memory(), static_cast<int32_t>(Header.Size()), false);
      Item.SetDiskNumberStart(Span->CurrentImage());
      Item.SetRelativeOffset(Span->Position() - Header.Size());
    } else {
      Item.SetDiskNumberStart(0);
      Item.SetRelativeOffset(Out.Position());
      TMemoryStream Header;
      Item.WriteLocalHeader(Header);
      WriteWhole(Out, Header);
    }
    Out.CopyFrom(Data, 0);
  } catch (const EZpUserAbort&) {
    throw;
  } catch (const std::exception&) {
    // New data that cannot be made never costs an entry the archive already holds: a freshen or
    // replace keeps the old record and copies the old data. A new entry is dropped.
    if (OldRecord) {
      OldRecord->Restore(Item);
      Item.SetAction(aaNone);
      ReportItemFailure(&Item, ptAdd, ecFileOpenError, 0);
      CopyKeptEntry(Item, Out, Span);
    } else {
      Item.SetAction(aaDelete);
      ReportItemFailure(&Item, ptAdd, ecFileOpenError, 0);
    }
  }
}

void TZpZipArchive::WriteDirectory(TStream& Out, TZpSpanWriteStream* Span) {
  FInfo->SetDiskNumber(Span != nullptr ? Span->CurrentImage() : 0);
  FInfo->SetStartDiskNumber(FInfo->DiskNumber());
  FInfo->SetDirectoryOffset(Out.Position());
  FInfo->SetDirectorySize(0);
  FInfo->SetEntriesOnDisk(0);
  FInfo->SetTotalEntries(0);

  for (int32_t I = 0; I < Count(); ++I) {
    const TZpZipItem& Item = *GetItem(I);
    if (!IsWritten(Item.Action())) continue;
    TMemoryStream Record;
    Item.WriteCentralRecord(Record);
    if (Span != nullptr) {
      Span->WriteUnspanned(Record.Memory(), static_cast<int32_t>(Record.Size()), false);
      if (FInfo->DiskNumber() != Span->CurrentImage()) {
        FInfo->SetDiskNumber(Span->CurrentImage());
        FInfo->SetEntriesOnDisk(0);
        if (FInfo->TotalEntries() == 0) {
          FInfo->SetStartDiskNumber(FInfo->DiskNumber());
          FInfo->SetDirectoryOffset(Out.Position() - Record.Size());
        }
      }
    } else {
      WriteWhole(Out, Record);
    }
    FInfo->SetDirectorySize(FInfo->DirectorySize() + Record.Size());
    FInfo->SetEntriesOnDisk(FInfo->EntriesOnDisk() + 1);
    FInfo->SetTotalEntries(FInfo->TotalEntries() + 1);
  }

  TMemoryStream Tail;
  FInfo->SaveToStream(Tail, Out.Position());
  if (Span == nullptr) {
    WriteWhole(Out, Tail);
  } else if (!Span->WriteUnspanned(Tail.Memory(), static_cast<int32_t>(Tail.Size()), true)) {
    // The end records went to a new image: they describe that one.
    FInfo->SetDiskNumber(Span->CurrentImage());
    FInfo->SetEntriesOnDisk(0);
    FInfo->SaveToStream(*Span, -1);
  }
}

// The stub of a self-extracting archive: what lies before its lowest entry. An archive that held
// no entry has no such offset; then the stub is what lies before its central directory, found
// from the end record, and never more than the file holds.
int64_t TZpZipArchive::StubLength() {
  if (FStubSize != UnknownStubSize) return FStubSize;
  const int64_t Size = FStream->Size();
  const int64_t EndPos = LocateCentralDirectoryEnd(*FStream);
  if (EndPos < 0) return 0;
  int64_t Stub = EndPos - FInfo->DirectorySize();
  if (FInfo->IsZip64()) Stub -= ZpZip64EndOfCentralDirSize + ZpZip64LocatorSize;
  Stub = std::clamp<int64_t>(Stub, 0, Size);
  FStubSize = static_cast<uint32_t>(std::min<int64_t>(Stub, UnknownStubSize - 1));
  return FStubSize;
}

void TZpZipArchive::FinishItemList() {
  for (int32_t I = Count() - 1; I >= 0; --I) {
    TZpZipItem* Item = GetItem(I);
    if (Item->Action() == aaDelete) {
      if (FCurrentItem == Item) FCurrentItem = nullptr;
      FItemList->Delete(I);
    } else if (Item->Action() != aaFailed) {
      Item->SetAction(aaNone);
      Item->SetHasStoredData(true);
    }
  }
}

// --- Stored names. ---

void TZpZipArchive::MakeStoredName(const String& FileSpec, String& StoredName) {
  FStoreOptions.Include(soStripDrive);
  TZpArchive::MakeStoredName(FileSpec, StoredName);
  SlashesFromBackslashes(StoredName);
}

}  // namespace zp
