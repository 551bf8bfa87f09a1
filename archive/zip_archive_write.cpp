// The ZIP archive writer: the item list with its pending actions becomes a whole new archive
// (kept entries copied, new ones made by the insert helpers), which then takes the old one's place.
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "archive/exceptions.h"
#include "archive/paths.h"
#include "archive/virtual_memory_stream.h"
#include "archive/zip_archive.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace zp {

namespace {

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

bool IsWritten(TZpArchiveAction Action) { return Action != aaFailed && Action != aaDelete; }

// What a save changes in the item list as it goes: every item's action and the place of its local
// header, and the whole record of an entry that gets new data; and the end records. A save that
// fails puts them all back when this object goes, unless the new archive took the old one's place,
// so that the archive and its pending changes stand exactly as before the save. Everything is
// copied up front: putting it back only hands buffers over, so the destructor cannot fail.
class TZpSaveRollback {
public:
  TZpSaveRollback(const TZpZipArchive& Archive, TZpZipDirectoryFileFooter& Info) : FInfo(Info), FSavedInfo(Info) {
    FItems.reserve(static_cast<size_t>(Archive.Count()));
    for (int32_t I = 0; I < Archive.Count(); ++I) {
      TZpZipItem* Item = Archive.GetItem(I);
      FItems.push_back({Item, Item->SaveState()});
    }
  }
  ~TZpSaveRollback() {
    if (FDismissed) return;
    for (TItemState& State : FItems) State.Item->RestoreState(State.Saved);
    FInfo = std::move(FSavedInfo);
  }
  TZpSaveRollback(const TZpSaveRollback&) = delete;
  TZpSaveRollback& operator=(const TZpSaveRollback&) = delete;
  // The new archive is in place: what the save changed stands.
  void Dismiss() { FDismissed = true; }

private:
  static_assert(std::is_nothrow_move_assignable_v<TZpZipDirectoryFileFooter>);
  struct TItemState {
    TZpZipItem* Item;
    TZpZipItem::TSavedState Saved;
  };
  std::vector<TItemState> FItems;
  TZpZipDirectoryFileFooter& FInfo;
  TZpZipDirectoryFileFooter FSavedInfo;
  bool FDismissed = false;
};

// Passes everything on to the stream it wraps and notes whether that stream failed: raised, or took
// fewer bytes than it was given. It tells a failing store from a failing source when both sit
// behind one call.
class TZpWatchedStream : public TStream {
public:
  explicit TZpWatchedStream(TStream& aInner) : FInner(aInner) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    return Watch([&] { return FInner.Read(Buffer, Count); });
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int32_t Done = Watch([&] { return FInner.Write(Buffer, Count); });
    if (Done < Count) FFailed = true;
    return Done;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return Watch([&] { return FInner.Seek(Offset, Origin); });
  }
  int64_t Size() override {
    return Watch([&] { return FInner.Size(); });
  }
  void SetSize(int64_t NewSize) override {
    Watch([&] {
      FInner.SetSize(NewSize);
      return 0;
    });
  }
  bool Failed() const { return FFailed; }

private:
  template <class TCall>
  auto Watch(TCall&& Call) -> decltype(Call()) {
    try {
      return Call();
    } catch (...) {
      FFailed = true;
      throw;
    }
  }

  TStream& FInner;
  bool FFailed = false;
};

// The temporary file beside the archive file that a save writes the new archive into: removed
// again unless the save keeps it.
class TZpSaveFile {
public:
  TZpSaveFile(std::unique_ptr<TStream> aStream, String aName) : FName(std::move(aName)), FStream(std::move(aStream)) {}
  ~TZpSaveFile() {
    FStream.reset();
    if (!FKept) RemoveFile(FName);
  }
  TZpSaveFile(const TZpSaveFile&) = delete;
  TZpSaveFile& operator=(const TZpSaveFile&) = delete;

  const String& Name() const { return FName; }
  TStream& Stream() { return *FStream; }
  void Close() { FStream.reset(); }
  // The file is the archive now: it stays.
  void Keep() { FKept = true; }

private:
  String FName;
  std::unique_ptr<TStream> FStream;
  bool FKept = false;
};

// Target's content becomes Content's, from its first byte. A target that grows is made large
// enough first, so that where the system can tell, a full disk shows before a byte of it changed.
void ReplaceContent(TStream& Target, TStream& Content) {
  const int64_t Size = Content.Size();
  if (Size > Target.Size()) Target.SetSize(Size);
  Target.SetPosition(0);
  Target.CopyFrom(Content, 0);
  if (Target.Size() != Size) Target.SetSize(Size);
}

// Rewrites Target in place with Content: the way to replace an archive that must stay the same
// object (the caller's stream, or one in memory). Target's old content goes to Backup
// first; when the rewrite fails half way, it is written back and the failure passes on. When even
// that fails, OnNotRestored raises in its place.
void OverwriteInPlace(TStream& Target, TStream& Content, TStream& Backup, const std::function<void()>& OnNotRestored) {
  Backup.CopyFrom(Target, 0);
  try {
    ReplaceContent(Target, Content);
  } catch (...) {
    const std::exception_ptr Failure = std::current_exception();
    try {
      ReplaceContent(Target, Backup);
    } catch (...) {
      OnNotRestored();
    }
    std::rethrow_exception(Failure);
  }
}

// A file name with neither a drive nor a leading separator: where it leads depends on the current
// folder.
bool CompletedByCurrentFolder(const String& Name) {
  return !Name.starts_with(u'\\') && !Name.starts_with(u'/') && Name.find(u':') == String::npos;
}

// How a saved archive file is open again: for reading and writing, others kept from writing, and
// never created anew, which would empty it.
constexpr uint16_t SavedArchiveMode = fmOpenReadWrite | fmShareDenyWrite;

}  // namespace

// --- Entry point. ---

void TZpZipArchive::WriteArchive() {
  // Nothing to write: no entries and no change, so a new archive file stays empty. A comment
  // given to an archive without entries is written.
  if (Count() == 0 && !FIsDirty) return;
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
  if (OwnFileIsReadOnly()) throw EZpArchiveReadOnly();
  const bool NewSpanSet = FOwnsStream && FStream->Size() == 0 && !FIsExecutable &&
                          (SpanningThreshold() > 0 || IsRemovableDrive(FArchiveName));
  if (NewSpanSet) {
    CheckSplitSize();
    WriteToSpanSet();
  } else {
    WriteToTemporaryOutput();
  }
  bool Ignored = false;
  ReportArchiveSaveProgress(100, Ignored);
  ReportArchiveProgress(100, Ignored);
}

std::unique_ptr<TStream> TZpZipArchive::CreateSaveFile(THandle ArchiveFile, const String& Folder, String& FileName) {
  std::unique_ptr<TFileStream> File = TFileStream::CreateUnique(Folder, TempFilePrefix);
  FileName = File->FileName();
  // The archive's own owner and permissions, given through the handles before a byte goes in.
  // What cannot be given leaves the file narrower (as private as it was made), never wider.
  CopyFilePermissions(ArchiveFile, File->Handle());
  return File;
}

std::unique_ptr<TStream> TZpZipArchive::CreateTemporaryStore() {
  auto Store = std::make_unique<TZpVirtualMemoryStream>();
  Store->SetSwapFileDirectory(FTempDir);
  return Store;
}

uint32_t TZpZipArchive::ReplaceArchiveFile(const String& NewFile, const String& ArchiveFile) {
  return RenameFileReplacing(NewFile, ArchiveFile) ? 0 : GetLastOSError();
}

// Split files take the end records whole, so each must have room for them with the longest
// (Zip64) form and the comment; a smaller split size is refused before anything is written.
void TZpZipArchive::CheckSplitSize() const {
  const int64_t Threshold = SpanningThreshold();
  if (Threshold <= 0) return;
  const int64_t EndRecords = ZpZip64EndOfCentralDirSize + ZpZip64LocatorSize + ZpEndOfCentralDirSize +
                             static_cast<int64_t>(FInfo->StoredZipfileComment().size());
  if (Threshold < EndRecords) throw EZpInvalidSizeThreshold();
}

// A new set on an empty archive file: written straight into the span stream, which owns the file
// from here on. A failure leaves the archive without a stream.
void TZpZipArchive::WriteToSpanSet() {
  // The images are named after the archive file. A name that the current folder completes is
  // taken from the file itself instead: a save from AddFilesEx runs in the base directory, where
  // that name would rename and overwrite another file of the same name.
  auto* File = dynamic_cast<TFileStream*>(FStream);
  const String Name = File != nullptr && CompletedByCurrentFolder(FArchiveName) ? FinalPathOf(File->Handle(), FArchiveName) : FArchiveName;
  auto Span = std::make_unique<TZpSpanWriteStream>(Name, ReleaseOwnedStream(), SpanningThreshold());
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

// Everything else is written in full before it takes the archive's place, and a failure on the
// way leaves the archive, its items and their pending changes as they were.
void TZpZipArchive::WriteToTemporaryOutput() {
  TZpSaveRollback Rollback(*this, *FInfo);
  // Once the new archive stands in the old one's place, what the save changed stands too.
  const auto Commit = [&] {
    Rollback.Dismiss();
    FinishItemList();
  };
  auto* File = FOwnsStream ? dynamic_cast<TFileStream*>(FStream) : nullptr;
  if (File != nullptr)
    SaveArchiveFile(*File, Commit);
  else
    SaveIntoStream(Commit);
}

// An archive file: the new archive is written into a temporary file beside the file itself (found
// through any symbolic links, so that a link stays a link), which then replaces it in one rename,
// so that no failure and no kill can leave it half written. A file known by several names (hard
// links) is saved the same way: the name it was opened by shows the new archive, its other names
// keep the old one. The archive is opened again by the full path it was saved under, never by the
// name it was given: a relative name may lead elsewhere by then (a save from AddFilesEx runs in
// the base directory).
void TZpZipArchive::SaveArchiveFile(TFileStream& File, const std::function<void()>& Commit) {
  const String Target = FinalPathOf(File.Handle(), FArchiveName);
  String OutName;
  std::unique_ptr<TStream> OutStream = CreateSaveFile(File.Handle(), ExtractFilePath(Target, WindowsPathDelimiters), OutName);
  TZpSaveFile Out(std::move(OutStream), OutName);
  WriteEntries(Out.Stream(), nullptr);

  Out.Close();
  SetOwnedStream(nullptr);
  if (const uint32_t Code = ReplaceArchiveFile(Out.Name(), Target); Code != 0) {
    // The archive stands as it was; it is opened again as it is.
    try {
      SetOwnedStream(std::make_unique<TFileStream>(Target, SavedArchiveMode));
    } catch (const Exception&) {
      FStatus = asInvalid;
    }
    RaiseInOutError(Code);
  }
  Out.Keep();
  Commit();
  try {
    SetOwnedStream(std::make_unique<TFileStream>(Target, SavedArchiveMode));
  } catch (...) {
    // The new archive is in place, but this object has nothing open on it any more.
    FStatus = asInvalid;
    throw;
  }
}

// An archive in memory or in the caller's stream: made in a temporary store, then written over
// the old one in place, which is kept aside until the new one is complete. When the stream takes
// neither the new archive nor the old one back, it holds no archive any more: the archive is given
// up, and the old content goes to a file that is kept.
void TZpZipArchive::SaveIntoStream(const std::function<void()>& Commit) {
  const std::unique_ptr<TStream> Out = CreateTemporaryStore();
  WriteEntries(*Out, nullptr);
  const std::unique_ptr<TStream> Backup = CreateTemporaryStore();
  OverwriteInPlace(*FStream, *Out, *Backup, [this, &Backup] {
    FStatus = asInvalid;
    RaiseNotRestored(*Backup);
  });
  Commit();
}

// Keeps OldContent in a new file in the temporary folder and raises EZpSaveNotRestored naming it,
// or without a name when not even that file can be written.
void TZpZipArchive::RaiseNotRestored(TStream& OldContent) {
  String Kept;
  try {
    // The caller's stream is no file whose permissions the copy could take: it stays as private
    // as it is made.
    std::unique_ptr<TFileStream> Made = TFileStream::CreateUnique(TemporaryFolderFor(FTempDir), TempFilePrefix);
    String Name = Made->FileName();
    TZpSaveFile File(std::move(Made), std::move(Name));
    File.Stream().CopyFrom(OldContent, 0);
    File.Close();
    File.Keep();
    Kept = File.Name();
  } catch (const std::exception&) {
    // The old content is lost with the stream: that is what the exception below says then.
  }
  if (Kept.empty()) throw EZpSaveNotRestored();
  throw EZpSaveNotRestored(Kept);
}

// --- The new archive, from its first byte to its end records. ---

void TZpZipArchive::WriteEntries(TStream& Out, TZpSpanWriteStream* Span) {
  // Whatever stands in front of the entries (the program of a self-extracting archive, the "#!"
  // line of a script archive) stays in front of them, and the offsets count it as before. A new
  // set has nothing in front of it but its marker.
  if (const int64_t Stub = StubLength(); Stub > 0) {
    FStream->SetPosition(0);
    Out.CopyFrom(*FStream, Stub);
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

// Reads the entry's old local header and leaves the archive's stream on its data; the item takes
// the header's extra field as its own local records when it has none yet. A header whose extra
// field or data reach into the next entry or the directory is refused as test and extraction
// refuse it: copied, it would carry those bytes on into the new archive (those of an entry deleted
// by this very save among them), where nothing would show them any more.
void TZpZipArchive::ReadOldLocalHeader(TZpZipItem& Item) {
  PositionAtLocalHeader(*FStream, Item);
  TZpZipLocalFileHeader Old;
  LoadLocalHeader(Old, *FStream);
  CheckLocalRegion(Item, Old.LoadedSize());
  if (Item.LFHExtraField().Count() == 0) Item.LFHExtraField().Assign(Old.ExtraField());
}

void TZpZipArchive::CopyKeptEntry(TZpZipItem& Item, TStream& Out, const TZpSpanWriteStream* Span) {
  ZpAssert(Span == nullptr, u"TZpZipArchive.WriteArchive: a new spanned set has no entries to keep");
  ReadOldLocalHeader(Item);
  // The entry keeps the version bytes its writer gave it, also when its new place lets a Zip64
  // record go; only a place that needs one raises the version needed to extract.
  const uint16_t MadeBy = Item.VersionMadeBy();
  const uint16_t Needed = Item.VersionNeededToExtract();
  Item.SetDiskNumberStart(0);
  Item.SetRelativeOffset(Out.Position());
  Item.SetVersionMadeBy(MadeBy);
  Item.SetVersionNeededToExtract(Item.ExtraField().Has(ZpExtraZip64) ? std::max(Needed, ZpVersionNeededZip64) : Needed);
  TMemoryStream Header;
  Item.WriteLocalHeader(Header);
  WriteWhole(Out, Header);
  // The old data descriptor, if any, is not copied: the loop writes a new one when the flags ask.
  if (Item.CompressedSize() > 0) Out.CopyFrom(*FStream, Item.CompressedSize());
}

void TZpZipArchive::InsertEntry(int32_t Index, TZpZipItem& Item, TStream& Out, TZpSpanWriteStream* Span) {
  std::optional<TZpZipItem::TSavedState> OldRecord;
  if (Item.HasStoredData()) {
    // The old local header's own records stay with the entry, all but its times (below); an old
    // header that cannot be read, which the new data does not need, leaves none.
    try {
      ReadOldLocalHeader(Item);
    } catch (const EZpException&) {
    } catch (const EReadError&) {
    }
    OldRecord = Item.SaveState();
    // The old file's own times must not outlive its data: readers would show them for the new one.
    Item.DropFileTimeRecords();
  }
  const std::unique_ptr<TStream> Data = CreateTemporaryStore();
  if (!MakeEntryData(Index, Item, *Data)) {
    // New data that cannot be read never costs an entry the archive already holds: a freshen or
    // replace keeps the old record and copies the old data. A new entry is dropped.
    if (OldRecord) {
      Item.RestoreState(*OldRecord);
      Item.SetAction(aaNone);
      ReportItemFailure(&Item, ptAdd, ecFileOpenError, 0);
      CopyKeptEntry(Item, Out, Span);
    } else {
      Item.SetAction(aaDelete);
      ReportItemFailure(&Item, ptAdd, ecFileOpenError, 0);
    }
    return;
  }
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
  Out.CopyFrom(*Data, 0);
}

// Has the insert helper write the entry's stored data into Data. False when the helper could not
// read its source (a file or stream failure, or data the archive's own checks refuse) or there is
// no helper. A failure of Data itself, where the new archive is made, is a failure to write the
// archive and passes on, as do a user's abort and every other failure (a broken contract, memory
// running out): none of them says that the source is bad.
bool TZpZipArchive::MakeEntryData(int32_t Index, TZpZipItem& Item, TStream& Data) {
  TZpWatchedStream Store(Data);
  try {
    if (Item.Action() == aaStreamAdd)
      CallInsertFromStreamHelper(Index, Store);
    else
      CallInsertHelper(Index, Store);
    return true;
  } catch (const EZpUserAbort&) {
    throw;
  } catch (const Exception& E) {
    TZpErrorClass ErrorClass = ecOther;
    int32_t ErrorCode = 0;
    ClassifyException(E, ErrorClass, ErrorCode);
    if (Store.Failed() || ErrorClass == ecOther) throw;
    return false;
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

// What lies before the archive's lowest entry: the stub of a self-extracting archive, or whatever
// else was put in front. An archive that held no entry has no such offset; then it is what lies
// before its central directory, found from the end record, and never more than the file holds.
int64_t TZpZipArchive::StubLength() {
  if (FStubSize >= 0) return FStubSize;
  const int64_t Size = FStream->Size();
  const int64_t EndPos = LocateCentralDirectoryEnd(*FStream);
  if (EndPos < 0) return 0;
  int64_t Stub = EndPos - FInfo->DirectorySize();
  if (FInfo->IsZip64()) Stub -= ZpZip64EndOfCentralDirSize + ZpZip64LocatorSize;
  FStubSize = std::clamp<int64_t>(Stub, 0, Size);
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
  // The entries stand where this save wrote them, each with the local header it wrote.
  KeepRegionStarts();
}

// --- Stored names. ---

void TZpZipArchive::MakeStoredName(const String& FileSpec, String& StoredName) {
  FStoreOptions.Include(soStripDrive);
  TZpArchive::MakeStoredName(FileSpec, StoredName);
  SlashesFromBackslashes(StoredName);
}

}  // namespace zp
