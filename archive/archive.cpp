// The format-independent archive: loops, target paths, failure capture, progress and log.
#include "archive/archive.h"

#include <array>

#include "archive/exceptions.h"
#include "archive/messages.h"
#include "archive/paths.h"
#include "platform/datetime.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace zp {

namespace {

constexpr std::array<const char16_t*, 8> LogTexts = {SZpLogAdded,    SZpLogDeleted,  SZpLogExtracted,
                                                      SZpLogFreshened, SZpLogMoved,    SZpLogReplaced,
                                                      SZpLogLogging,  SZpLogUnhandledEntity};

bool IsSeparator(char16_t C) { return C == u'\\' || C == u'/'; }

// By the host's rule; wildcards are left to the file system.
void CheckPathChars(std::u16string_view Path) {
  if (HostPathHoldsForbiddenChar(Path)) throw EInOutArgumentException(SInvalidCharsInPath);
}

// The local date and time of a log line: a fixed, locale-free form.
String LogDateTimeText() {
  const TDateTime Moment = Now();
  uint16_t Year, Month, Day, Hour, Min, Sec, MSec;
  DecodeDate(Moment, Year, Month, Day);
  DecodeTime(Moment, Hour, Min, Sec, MSec);
  return Format(u"%.4d-%.2d-%.2d %.2d:%.2d:%.2d", {int64_t{Year}, int64_t{Month}, int64_t{Day}, int64_t{Hour},
                                                    int64_t{Min}, int64_t{Sec}});
}

}  // namespace

String ZpLogText(TZpLogText Index) { return LogTexts.at(Index); }

TZpLogText LogTextOf(TZpProcessType ProcessType) {
  switch (ProcessType) {
    case ptAdd: return ltAdded;
    case ptDelete: return ltDeleted;
    case ptExtract: return ltExtracted;
    case ptFreshen: return ltFreshened;
    case ptMove: return ltMoved;
    case ptReplace: return ltReplaced;
    case ptFoundUnhandled: break;
  }
  return ltUnhandledEntity;
}

String CombinePath(const String& Base, const String& Name) {
  CheckPathChars(Base);
  CheckPathChars(Name);
  if (Base.empty()) return Name;
  if (!Name.empty() && IsSeparator(Name.front())) return Name;
  if (Name.empty()) return Base;
  if (IsSeparator(Base.back())) return Base + Name;
  return Base + u'\\' + Name;
}

bool IsContainedRelativeName(std::u16string_view Name) {
  if (!Name.empty() && IsSeparator(Name.front())) return false;
  size_t Start = 0;
  while (Start <= Name.size()) {
    size_t End = Start;
    bool OnlyDotsAndBlanks = true;
    int Dots = 0;
    for (; End < Name.size() && !IsSeparator(Name[End]); ++End) {
      const char16_t C = Name[End];
      if (C == 0 || C == u':') return false;
      if (C == u'.')
        ++Dots;
      else if (C != u' ')
        OnlyDotsAndBlanks = false;
    }
    if (OnlyDotsAndBlanks && Dots >= 2) return false;
    Start = End + 1;
  }
  return true;
}

bool IsPathUnderDirectory(std::u16string_view Path, std::u16string_view Base) {
  if (Base.empty()) return IsContainedRelativeName(Path);
  if (!HostPathStartsWith(Path, Base)) return false;
  std::u16string_view Rest = Path.substr(Base.size());
  if (!IsSeparator(Base.back())) {
    if (Rest.empty()) return true;  // the base folder itself
    if (!IsSeparator(Rest.front())) return false;  // "C:\inst2" is not under "C:\inst"
    Rest.remove_prefix(1);
  }
  return IsContainedRelativeName(Rest);
}

// --- Construction. ---

TZpArchive::TZpArchive(const String& FileName, uint16_t Mode) {
  FOwnsStream = true;
  auto Stream = std::make_unique<TFileStream>(FileName, Mode);
  CreateInit();
  FArchiveName = FileName;
  SetOwnedStream(std::move(Stream));
  FMode = Mode;
}

TZpArchive::TZpArchive(TStream* aStream, const String& aArchiveName) {
  CreateInit();
  FArchiveName = aArchiveName;
  FStream = aStream;
}

void TZpArchive::CreateInit() {
  FIsDirty = false;
  FAutoSave = false;
  FItemList = std::make_unique<TZpArchiveList>(true);
  FStoreOptions = {};
  FExtractOptions = {};
  FStatus = asIdle;
  // Called through the virtual entry at call time, so a format's override of ReportProgress runs.
  FOnProgress = [this](uint8_t Progress, bool& Abort) { ReportProgress(Progress, Abort); };
  SetBaseDirectory(ExtractFileDir(ParamStr0()));
}

TZpArchive::~TZpArchive() {
  FItemList.reset();
  FOwnedStream.reset();
  FStream = nullptr;
  FLogStream.reset();
}

void TZpArchive::SetOwnedStream(std::unique_ptr<TStream> aStream) {
  FStream = nullptr;
  FOwnedStream = std::move(aStream);
  FStream = FOwnedStream.get();
  FOwnsStream = FStream != nullptr;
}

uint16_t TZpArchive::ReopenMode() const {
  if ((FMode & fmCreate) != fmCreate) return FMode;
  return fmOpenReadWrite | fmShareDenyWrite;
}

std::unique_ptr<TStream> TZpArchive::ReleaseOwnedStream() {
  FStream = nullptr;
  FOwnsStream = false;
  return std::move(FOwnedStream);
}

// --- Abstract operations (the writer side lives in archive_modify.cpp). ---

std::unique_ptr<TZpArchiveItem> TZpArchive::CreateItem(const String&) { throw EAbstractError(SAbstractError); }
void TZpArchive::ExtractItemByIndex(int32_t, const String&) { throw EAbstractError(SAbstractError); }
void TZpArchive::ExtractItemToStreamByIndex(int32_t, TStream&) { throw EAbstractError(SAbstractError); }
void TZpArchive::ReadArchiveDirectory() { throw EAbstractError(SAbstractError); }
void TZpArchive::WriteArchive() { throw EAbstractError(SAbstractError); }
void TZpArchive::TestItemByIndex(int32_t) { throw EAbstractError(SAbstractError); }

int64_t TZpArchive::SpanningThreshold() const { return FSpanningThreshold; }
void TZpArchive::SetSpanningThreshold(int64_t Value) { FSpanningThreshold = Value; }
bool TZpArchive::SupportsEmptyFolders() const { return false; }

// --- Dispatchers. ---

void TZpArchive::ReportItemFailure(TZpArchiveItem* Item, TZpProcessType ProcessType, TZpErrorClass ErrorClass,
                                   int32_t ErrorCode) {
  if (FOnProcessItemFailure) FOnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TZpArchive::ReportArchiveSaveProgress(uint8_t Progress, bool& Abort) {
  Abort = false;
  if (FOnArchiveSaveProgress) FOnArchiveSaveProgress(this, Progress, Abort);
}

void TZpArchive::ReportArchiveProgress(uint8_t Progress, bool& Abort) {
  Abort = false;
  if (FOnArchiveProgress) FOnArchiveProgress(this, Progress, Abort);
}

void TZpArchive::ReportItemProgress(TZpArchiveItem* Item, uint8_t Progress, bool& Abort) {
  Abort = false;
  if (FOnArchiveItemProgress) FOnArchiveItemProgress(this, Item, Progress, Abort);
}

void TZpArchive::ConfirmOverwrite(String& Name, bool& Confirm) {
  Confirm = true;
  if (FOnConfirmOverwrite) FOnConfirmOverwrite(Name, Confirm);
}

void TZpArchive::ConfirmItemProcessing(TZpArchiveItem* Item, TZpProcessType ProcessType, bool& Confirm) {
  Confirm = true;
  if (FOnConfirmProcessItem) FOnConfirmProcessItem(this, Item, ProcessType, Confirm);
  if (Confirm && FLogging) WriteLogEntry(Item->FileName(), LogTextOf(ProcessType));
}

void TZpArchive::ConfirmSave(bool& Confirm) {
  Confirm = true;
  if (FOnConfirmSave) FOnConfirmSave(this, Confirm);
}

void TZpArchive::NotifyLoad() {
  if (FOnLoad) FOnLoad(this);
}

void TZpArchive::ReportProgress(uint8_t Progress, bool& Abort) {
  Abort = false;
  ReportItemProgress(FCurrentItem, Progress, Abort);
}

void TZpArchive::NotifySave() {
  if (FOnSave) FOnSave(this);
}

void TZpArchive::DoDeflateProgress(int32_t aPercentDone) {
  bool Abort = false;
  ReportProgress(static_cast<uint8_t>(aPercentDone & 0xFF), Abort);
  if (Abort) throw EZpAbortProgress(String(SZpProcessAborted));
}

void TZpArchive::DoInflateProgress(int32_t aPercentDone) {
  bool Abort = false;
  ReportProgress(static_cast<uint8_t>(aPercentDone & 0xFF), Abort);
  if (Abort) throw EZpAbortProgress(String(SZpProcessAborted));
}

void TZpArchive::DoSpanningMediaRequest(TZpArchive*, int32_t, String&, bool&) { throw EZpSpanningNotSupported(); }

// Busy from its construction to its end, whichever way the run leaves. The status found comes
// back, so a run nested in a handler of another leaves it busy; a run that made the archive
// invalid (an aborted extraction) leaves it invalid.
class TZpArchive::TBusyMark {
public:
  explicit TBusyMark(TZpArchive& Archive) : FArchive(Archive), FBefore(Archive.FStatus) { FArchive.FStatus = asBusy; }
  ~TBusyMark() {
    if (FArchive.FStatus == asBusy) FArchive.FStatus = FBefore;
  }
  TBusyMark(const TBusyMark&) = delete;
  TBusyMark& operator=(const TBusyMark&) = delete;

private:
  TZpArchive& FArchive;
  const TZpArchiveStatus FBefore;
};

// --- Loading, selection, look-up. ---

void TZpArchive::Load() {
  {
    // The directory reader reports progress: its handlers must not replace the archive under it.
    const TBusyMark Busy(*this);
    ReadArchiveDirectory();
  }
  FStatus = asIdle;
  NotifyLoad();
}

void TZpArchive::EnsureArchiveValid() {
  if (FStatus == asInvalid) throw EZpNoArchive();
}

void TZpArchive::SaveIfItemPending(TZpArchiveItem* Item) {
  if (Item->Action() != aaNone) Save();
}

void TZpArchive::TagItems(const String& FileMask) {
  for (int32_t I = 0; I < Count(); ++I) {
    TZpArchiveItem* Item = FItemList->Get(I);
    if (Item->MatchesStoredNameEx(FileMask)) Item->SetTagged(true);
  }
}

void TZpArchive::UnTagItems(const String& FileMask) {
  for (int32_t I = 0; I < Count(); ++I) {
    TZpArchiveItem* Item = FItemList->Get(I);
    if (Item->MatchesStoredNameEx(FileMask)) Item->SetTagged(false);
  }
}

void TZpArchive::ClearTags() {
  for (int32_t I = 0; I < Count(); ++I) FItemList->Get(I)->SetTagged(false);
}

int32_t TZpArchive::FindFile(const String& aFileName) const { return FItemList ? FItemList->Find(aFileName) : -1; }

int32_t TZpArchive::FindItem(const TZpArchiveItem* aItem) const {
  return aItem ? FindFile(aItem->FileName()) : -1;
}

// --- Loops. ---

void TZpArchive::RunItemLoop(const std::function<void(int32_t Index)>& Step) {
  EnsureArchiveValid();
  if (Count() < 1) return;
  const TBusyMark Busy(*this);
  const int32_t Total = Count();
  for (int32_t I = 0; I < Total; ++I) {
    // A list that shrank under a handler has nothing left at this position to process.
    if (I < Count()) Step(I);
    bool Abort = false;
    ReportArchiveProgress(PercentOf(I + 1, Count()), Abort);
    if (Abort) throw EZpUserAbort();
  }
  bool Ignored = false;
  ReportArchiveProgress(100, Ignored);
}

void TZpArchive::TestTaggedItems() {
  RunItemLoop([this](int32_t Index) {
    TZpArchiveItem* Item = FItemList->Get(Index);
    if (!Item->Tagged()) return;
    FCurrentItem = Item;
    // A test needs no name: an entry without one tests as any other (its extraction fails it).
    TestItemByIndex(Index);
  });
}

void TZpArchive::ExtractFiles(const String& FileMask) { ExtractFilesEx(FileMask, String()); }

void TZpArchive::ExtractFilesEx(const String& FileMask, const String& ExclusionMask) {
  RunItemLoop([&](int32_t Index) {
    TZpArchiveItem* Item = FItemList->Get(Index);
    if (!Item->MatchesStoredNameEx(FileMask)) return;
    if (!ExclusionMask.empty() && Item->MatchesStoredNameEx(ExclusionMask)) return;
    if (!FExtractOptions.Contains(eoCreateDirs) && Item->IsDirectory()) return;
    ExtractAt(Index, String());
  });
}

void TZpArchive::ExtractTaggedItems() {
  RunItemLoop([this](int32_t Index) {
    if (FItemList->Get(Index)->Tagged()) ExtractAt(Index, String());
  });
}

void TZpArchive::Extract(TZpArchiveItem* aItem, const String& NewName) {
  EnsureArchiveValid();
  const int32_t Position = FindItem(aItem);
  if (Position >= 0) ExtractAt(Position, NewName);
}

bool TZpArchive::ConfirmExtraction(TZpArchiveItem*& Item, int32_t& Index) {
  // The save of a pending change may drop the item, or move it to another position.
  Item = SavePendingBefore(Item);
  if (Item == nullptr) return false;
  // Without a save the item is still where it was: a whole-archive extraction stays linear.
  Index = PositionOf(Item, Index);
  bool Confirm = true;
  ConfirmItemProcessing(Item, ptExtract, Confirm);
  return Confirm;
}

void TZpArchive::ReportExtractionFailure(TZpArchiveItem* Item, const Exception& E) {
  TZpErrorClass ErrorClass = ecOther;
  int32_t ErrorCode = 0;
  ClassifyException(E, ErrorClass, ErrorCode);
  ReportItemFailure(Item, ptExtract, ErrorClass, ErrorCode);
}

void TZpArchive::RunItemExtraction(TZpArchiveItem* Item, const std::function<void()>& Extraction) {
  FCurrentItem = Item;
  try {
    Extraction();
  } catch (const Exception& E) {
    ReportExtractionFailure(Item, E);
  }
}

void TZpArchive::RequireEntryName(const TZpArchiveItem* Item, int32_t Index) {
  if (Item->FileName().empty()) throw EZpEmptyEntryName(Index);
}

void TZpArchive::ExtractAt(int32_t Index, const String& NewName) {
  EnsureArchiveValid();
  const TBusyMark Busy(*this);
  TZpArchiveItem* Item = FItemList->Get(Index);
  if (!ConfirmExtraction(Item, Index)) return;
  String UseName;
  // What stands in the way of this item alone is its failure, not the whole run's, and the next
  // items go on: a hostile or empty name, one no file can have, or a folder of its path that
  // cannot be made (a file of that name is there, as when an earlier entry was a link written as
  // a file).
  try {
    if (NewName.empty()) RequireEntryName(Item, Index);
    if (!PrepareExtractPath(Item, NewName, UseName)) return;
  } catch (const EZpEntryNameError& E) {
    ReportExtractionFailure(Item, E);
    return;
  } catch (const EInOutError& E) {
    ReportExtractionFailure(Item, E);
    return;
  }
  RunItemExtraction(Item, [&] { ExtractItemByIndex(Index, UseName); });
}

void TZpArchive::ExtractToStream(const String& aFileName, TStream& aStream) {
  EnsureArchiveValid();
  int32_t Position = FindFile(aFileName);
  if (Position < 0) return;
  const TBusyMark Busy(*this);
  TZpArchiveItem* Item = FItemList->Get(Position);
  if (!ConfirmExtraction(Item, Position)) return;
  RunItemExtraction(Item, [&] { ExtractItemToStreamByIndex(Position, aStream); });
}

// --- Target paths. ---

bool TZpArchive::PrepareExtractPath(TZpArchiveItem* Item, const String& NewName, String& UseName) {
  const bool IsFolder = Item->IsDirectory();
  if (IsFolder && !(FExtractOptions.Contains(eoCreateDirs) && FExtractOptions.Contains(eoRestorePath))) return false;

  // Names from the archive are untrusted: their target must stay under the base directory. A
  // NewName is the caller's own choice of target and is taken as given.
  const bool FromEntry = NewName.empty();
  if (FromEntry) {
    UseName = Item->FileName();
    FixPathDelimiters(UseName);
    if (IsFolder && !UseName.empty() && UseName.back() == u'\\') UseName.pop_back();
    if (!FExtractOptions.Contains(eoRestorePath)) UseName = ExtractFileName(UseName, WindowsPathDelimiters);
    if (!IsContainedRelativeName(UseName)) throw EZpUnsafePath(Item->FileName());
    // A name the host cannot give a file fails its entry, not the run, as a caller's path would.
    if (HostPathHoldsForbiddenChar(UseName)) throw EZpInvalidEntryName(Item->FileName());
    if (HostPathNamesDevice(UseName)) throw EZpDeviceEntryName(Item->FileName());
  } else {
    UseName = NewName;
  }

  if (GetPathKind(UseName) != pkAbsolute) UseName = CombinePath(FBaseDirectory, UseName);
  if (FromEntry && !IsPathUnderDirectory(UseName, FBaseDirectory)) throw EZpUnsafePath(Item->FileName());

  const String Dir = ExtractFileDir(UseName);
  if (!Dir.empty() && !DirectoryExists(Dir)) {
    if (!FExtractOptions.Contains(eoCreateDirs)) throw EZpNoSuchDirectory();
    ForceDirectoryPath(Dir);
  }

  bool Result = true;
  if (!IsFolder && FileExists(UseName)) {
    ConfirmOverwrite(UseName, Result);
    // A handler's new name is held to the same rule as the entry's own.
    if (Result && FromEntry && !IsPathUnderDirectory(UseName, FBaseDirectory))
      throw EZpUnsafePath(Item->FileName());
  }
  return Result;
}

// --- Settings and log. ---

void TZpArchive::SetBaseDirectory(const String& Value) {
  String V = Value;
  if (!V.empty() && V.back() == u'\\' && V.size() > 1 && V[V.size() - 2] != u':') V.pop_back();
  if (!V.empty() && !DirectoryExists(V)) throw EZpNoSuchDirectory();
  FBaseDirectory = V;
}

void TZpArchive::SetLogging(bool Value) {
  FLogging = Value;
  FLogStream.reset();
  if (!Value || FLogFile.empty()) return;
  try {
    FLogStream = std::make_unique<TFileStream>(FLogFile, fmCreate);
    WriteLogEntry(FArchiveName, ltLogging);
  } catch (const std::exception&) {
    FLogStream.reset();
    throw EZpException(String(SZpErrorCreatingLogFile));
  }
}

void TZpArchive::WriteLogEntry(const String& Name, TZpLogText TextIndex) {
  if (!FLogStream) return;
  const String Line = Name + ZpLogText(TextIndex) + LogDateTimeText() + u"\r\n";
  // UTF-16 little-endian whatever the host's byte order, without a byte-order mark.
  std::string Bytes;
  Bytes.reserve(Line.size() * 2);
  for (char16_t C : Line) {
    Bytes.push_back(static_cast<char>(C & 0xFF));
    Bytes.push_back(static_cast<char>(C >> 8));
  }
  FLogStream->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

}  // namespace zp
