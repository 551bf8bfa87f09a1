// The writer side of the archive: marking items for adding, deleting, freshening, moving and
// replacing, the naming rules for disk files, and Save.
#include <algorithm>
#include <functional>
#include <vector>

#include "archive/archive.h"
#include "archive/exceptions.h"
#include "archive/messages.h"
#include "archive/paths.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/files.h"

namespace zp {

namespace {

// Every attribute but the folder attribute.
constexpr uint32_t AnyFileButFolder = 0x1EF;

bool IsTagged(const TZpArchiveItem* Item) { return Item->Tagged(); }

std::function<bool(const TZpArchiveItem*)> MatchingMasks(const String& FileMask, const String& ExclusionMask) {
  return [&FileMask, &ExclusionMask](const TZpArchiveItem* Item) {
    return Item->MatchesStoredNameEx(FileMask) && !Item->MatchesStoredNameEx(ExclusionMask);
  };
}

bool HasWildcard(std::u16string_view Mask) { return Mask.find_first_of(u"*?") != std::u16string_view::npos; }

// Makes BaseDirectory the current directory for the life of the object, when it is not empty, and
// returns to the directory that was current before, also when the work in between fails.
class TZpBaseDirectoryScope {
public:
  explicit TZpBaseDirectoryScope(const String& BaseDirectory) : FActive(!BaseDirectory.empty()) {
    if (!FActive) return;
    FSaved = GetCurrentDir();
    if (!SetCurrentDir(BaseDirectory)) {
      const uint32_t Code = GetLastOSError();
      FActive = false;
      RaiseInOutError(Code);
    }
  }
  ~TZpBaseDirectoryScope() {
    if (FActive) SetCurrentDir(FSaved);
  }
  TZpBaseDirectoryScope(const TZpBaseDirectoryScope&) = delete;
  TZpBaseDirectoryScope& operator=(const TZpBaseDirectoryScope&) = delete;

private:
  bool FActive;
  String FSaved;
};

}  // namespace

// --- Common steps. ---

void TZpArchive::CommitChange() {
  FIsDirty = true;
  if (FAutoSave) Save();
}

void TZpArchive::MarkConfirmed(TZpArchiveItem* Item, TZpProcessType ProcessType, TZpArchiveAction Action) {
  bool Confirm = true;
  ConfirmItemProcessing(Item, ProcessType, Confirm);
  if (!Confirm) return;
  Item->SetAction(Action);
  CommitChange();
}

void TZpArchive::WalkFromLast(const std::function<bool(const TZpArchiveItem*)>& Selected,
                              const std::function<void(int32_t Index)>& Step) {
  // From the last position down, so that a save on the way (AutoSave, or a pending change) that
  // drops items leaves the positions still to come where they were.
  for (int32_t I = Count() - 1; I >= 0; --I)
    if (I < Count() && Selected(FItemList->Get(I))) Step(I);
}

TZpArchiveItem* TZpArchive::SavePendingBefore(TZpArchiveItem* Item) {
  if (Item->Action() == aaNone) return Item;
  SaveIfItemPending(Item);
  // The save frees the items it drops, so the pointer is only compared, never followed, until
  // the list shows that it still holds it.
  return PositionOf(Item) >= 0 ? Item : nullptr;
}

int32_t TZpArchive::PositionOf(const TZpArchiveItem* Item, int32_t Hint) const {
  if (Hint >= 0 && Hint < Count() && FItemList->Get(Hint) == Item) return Hint;
  for (int32_t I = 0; I < Count(); ++I)
    if (FItemList->Get(I) == Item) return I;
  return -1;
}

// --- Adding. ---

void TZpArchive::Add(std::unique_ptr<TZpArchiveItem> aItem) {
  EnsureArchiveValid();
  if (FItemList->IsActiveDupe(aItem->FileName())) {
    if (FStoreOptions.Contains(soFreshen))
      Freshen(aItem.get());
    else if (FStoreOptions.Contains(soReplace))
      Replace(aItem.get());
    else
      ReportItemFailure(aItem.get(), ptAdd, ecArchive, zeDuplicateStoredName);
    return;
  }
  bool Confirm = true;
  ConfirmItemProcessing(aItem.get(), ptAdd, Confirm);
  if (!Confirm) return;
  aItem->SetAction(aaAdd);
  FItemList->Add(std::move(aItem));
  CommitChange();
}

void TZpArchive::AddFiles(const String& FileMask, int32_t SearchAttr) { AddFilesEx(FileMask, String(), SearchAttr); }

void TZpArchive::AddFilesEx(const String& FileMask, const String& ExclusionMask, int32_t SearchAttr) {
  if (!SupportsEmptyFolders()) SearchAttr &= ~static_cast<int32_t>(FILE_ATTR_DIRECTORY);
  EnsureArchiveValid();
  const bool Wild = HasWildcard(FileMask);
  const TZpPathKind Kind = GetPathKind(FileMask);
  String Mask = FileMask;
  String Excl = ExclusionMask;
  FixPathDelimiters(Mask);
  FixPathDelimiters(Excl);
  const bool Recurse = FStoreOptions.Contains(soRecurse);
  if (Kind == pkAbsolute) {
    CollectAndAddFiles(Mask, Excl, SearchAttr, Wild, Recurse);
  } else {
    TZpBaseDirectoryScope Scope(FBaseDirectory);
    CollectAndAddFiles(Mask, Excl, SearchAttr, Wild, Recurse);
  }
}

void TZpArchive::CollectAndAddFiles(const String& Mask, const String& Excl, int32_t SearchAttr, bool Wild,
                                    bool Recurse) {
  const auto Attributes = static_cast<uint32_t>(SearchAttr);
  std::vector<String> Excluded;
  if (!Excl.empty()) EnumerateFileMasks(Excl, Attributes, Excluded, Recurse);
  std::vector<String> Found;
  EnumerateFileMasks(Mask, Attributes, Found, Recurse);
  for (const String& Name : Found) {
    if (std::any_of(Excluded.begin(), Excluded.end(), [&](const String& E) { return SameText(E, Name); })) continue;
    // The archive never takes itself in (compared exactly, case included).
    const String Compared = Wild ? CombinePath(FBaseDirectory, Name) : Name;
    if (Compared == FArchiveName) continue;
    Add(CreateItem(Name));
  }
}

void TZpArchive::AddFromStream(const String& NewName, TStream& aStream) {
  std::unique_ptr<TZpArchiveItem> NewItem = CreateItem(NewName);
  EnsureArchiveValid();
  TZpArchiveItem* Item = NewItem.get();
  TZpProcessType ProcessType = ptAdd;
  // The look-up goes by the stored name the new item got, so that "dir\x" finds "dir/x".
  if (FItemList->IsActiveDupe(Item->FileName())) {
    if (!FStoreOptions.Contains(soFreshen) && !FStoreOptions.Contains(soReplace)) {
      ReportItemFailure(Item, ptAdd, ecArchive, zeDuplicateStoredName);
      return;
    }
    const int32_t Position = FItemList->Find(Item->FileName());
    NewItem.reset();
    Item = FItemList->Get(Position);
    ProcessType = ptReplace;
  }
  bool Confirm = true;
  ConfirmItemProcessing(Item, ProcessType, Confirm);
  if (!Confirm) return;
  const TStreamAddition Addition{Item, ProcessType == ptAdd, Item->Action(), FIsDirty, FSpanned};
  Item->SetAction(aaStreamAdd);
  if (ProcessType == ptAdd) FItemList->Add(std::move(NewItem));
  FIsDirty = true;
  // The insert helper can read aStream only during this save: an addition that the save does not
  // write is taken back, never left pending without its data. A failed save says so itself; a
  // declined one is reported as the user's abort.
  FInStream = &aStream;
  try {
    Save();
  } catch (...) {
    FInStream = nullptr;
    if (StreamAdditionPending(Addition)) TakeBackStreamAddition(Addition);
    throw;
  }
  FInStream = nullptr;
  if (!StreamAdditionPending(Addition)) return;
  ReportItemFailure(Item, ProcessType, ecArchive, zeUserAbort);
  if (StreamAdditionPending(Addition)) TakeBackStreamAddition(Addition);
}

bool TZpArchive::StreamAdditionPending(const TStreamAddition& Addition) const {
  // The item is only compared until the list shows that it still holds it: a save frees the items
  // it drops.
  if (PositionOf(Addition.Item) < 0) return false;
  // A spanned set is never written, and its refusal resets every pending action.
  return Addition.Item->Action() == aaStreamAdd || (Addition.IsNew && Addition.WasSpanned);
}

void TZpArchive::TakeBackStreamAddition(const TStreamAddition& Addition) noexcept {
  if (Addition.IsNew) {
    if (FCurrentItem == Addition.Item) FCurrentItem = nullptr;
    FItemList->Delete(PositionOf(Addition.Item));
  } else {
    Addition.Item->SetAction(Addition.OldAction);
  }
  FIsDirty = FIsDirty && Addition.WasDirty;
}

// --- Deleting. ---

void TZpArchive::Delete(TZpArchiveItem* aItem) {
  EnsureArchiveValid();
  const int32_t Position = FindItem(aItem);
  if (Position >= 0) DeleteAt(Position);
}

void TZpArchive::DeleteAt(int32_t Index) {
  EnsureArchiveValid();
  TZpArchiveItem* Item = SavePendingBefore(FItemList->Get(Index));
  if (Item != nullptr) MarkConfirmed(Item, ptDelete, aaDelete);
}

void TZpArchive::DeleteFiles(const String& FileMask) { DeleteFilesEx(FileMask, String()); }

void TZpArchive::DeleteFilesEx(const String& FileMask, const String& ExclusionMask) {
  EnsureArchiveValid();
  WalkFromLast(MatchingMasks(FileMask, ExclusionMask), [this](int32_t I) { DeleteAt(I); });
}

void TZpArchive::DeleteTaggedItems() {
  EnsureArchiveValid();
  WalkFromLast(IsTagged, [this](int32_t I) { DeleteAt(I); });
}

// --- Freshening and replacing. ---

int32_t TZpArchive::FindForRenewal(TZpArchiveItem* aItem) {
  EnsureArchiveValid();
  const int32_t Position = FindItem(aItem);
  if (Position < 0) return -1;
  TZpArchiveItem* Found = FItemList->Get(Position);
  if (Found != aItem && GetPathKind(aItem->DiskFileName()) == pkAbsolute) Found->SetDiskFileName(aItem->DiskFileName());
  return Position;
}

void TZpArchive::Freshen(TZpArchiveItem* aItem) {
  const int32_t Position = FindForRenewal(aItem);
  if (Position >= 0) FreshenItemAt(Position);
}

void TZpArchive::FreshenItemAt(int32_t Index) {
  EnsureArchiveValid();
  TZpArchiveItem* Item = SavePendingBefore(FItemList->Get(Index));
  if (Item == nullptr) return;
  ResolveDiskFileName(Item);
  bool Changed = false;
  try {
    Changed = DiskFileChanged(Item);
  } catch (const std::exception& E) {
    TZpErrorClass ErrorClass = ecOther;
    int32_t ErrorCode = 0;
    ClassifyException(E, ErrorClass, ErrorCode);
    ReportItemFailure(Item, ptFreshen, ErrorClass, ErrorCode);
  }
  if (Changed) MarkConfirmed(Item, ptFreshen, aaFreshen);
}

void TZpArchive::FreshenFiles(const String& FileMask) { FreshenFilesEx(FileMask, String()); }

void TZpArchive::FreshenFilesEx(const String& FileMask, const String& ExclusionMask) {
  EnsureArchiveValid();
  WalkFromLast(MatchingMasks(FileMask, ExclusionMask), [this](int32_t I) { FreshenItemAt(I); });
}

void TZpArchive::FreshenTaggedItems() {
  EnsureArchiveValid();
  WalkFromLast(IsTagged, [this](int32_t I) { FreshenItemAt(I); });
}

void TZpArchive::Replace(TZpArchiveItem* aItem) {
  const int32_t Position = FindForRenewal(aItem);
  if (Position >= 0) ReplaceItemAt(Position);
}

void TZpArchive::ReplaceItemAt(int32_t Index) {
  EnsureArchiveValid();
  TZpArchiveItem* Item = SavePendingBefore(FItemList->Get(Index));
  if (Item == nullptr) return;
  ResolveDiskFileName(Item);
  MarkConfirmed(Item, ptReplace, aaReplace);
}

bool TZpArchive::DiskFileChanged(TZpArchiveItem* Item) {
  TZpBaseDirectoryScope Scope(FBaseDirectory);
  // Opened with other writers denied, so that a file being written counts as one that cannot be
  // read yet.
  TFileStream File(Item->DiskFileName(), fmOpenRead | fmShareDenyWrite);
  const uint32_t Stamp = DateTimeToDosDateTime(GetFileModDateTime(Item->DiskFileName()));
  const int64_t Size = File.Size();
  const bool Unchanged = Item->LastModFileDate() == static_cast<uint16_t>(Stamp >> 16) &&
                         Item->LastModFileTime() == static_cast<uint16_t>(Stamp & 0xFFFF) &&
                         Item->UncompressedSize() == Size;
  return !Unchanged;
}

void TZpArchive::ResolveDiskFileName(TZpArchiveItem* Item) {
  String Name;
  if (FStoreOptions.Contains(soRecurse) && GetPathKind(Item->DiskFileName()) == pkBareName) {
    TZpBaseDirectoryScope Scope(FBaseDirectory);
    String Mask = Item->FileName();
    FixPathDelimiters(Mask);
    std::vector<String> Found;
    EnumerateFiles(Mask, AnyFileButFolder, Found, true);
    if (!Found.empty()) Name = CombinePath(FBaseDirectory, Found.front());
  } else if (!FBaseDirectory.empty()) {
    Name = CombinePath(FBaseDirectory, Item->FileName());
  } else {
    Name = GetPathKind(Item->DiskFileName()) == pkAbsolute ? Item->DiskFileName() : Item->FileName();
  }
  FixPathDelimiters(Name);
  Item->SetDiskFileName(Name);
}

// --- Moving. ---

void TZpArchive::Move(TZpArchiveItem* aItem, const String& NewStoredPath) {
  EnsureArchiveValid();
  String NewName;
  MakeStoredName(NewStoredPath, NewName);
  for (int32_t I = 0; I < Count(); ++I) {
    const TZpArchiveItem* Other = FItemList->Get(I);
    if (Other != aItem && Other->Action() != aaDelete && SameText(Other->FileName(), NewName)) {
      ReportItemFailure(aItem, ptMove, ecArchive, zeDuplicateStoredName);
      return;
    }
  }
  TZpArchiveItem* Item = SavePendingBefore(aItem);
  if (Item == nullptr) return;
  bool Confirm = true;
  ConfirmItemProcessing(Item, ptMove, Confirm);
  if (!Confirm) return;
  const String OldName = Item->FileName();
  Item->SetFileName(NewName);
  Item->SetAction(aaMove);
  FItemList->RehashItem(Item, OldName);
  CommitChange();
}

// --- Saving. ---

void TZpArchive::Save() {
  if (FStatus == asInvalid) return;
  if (!FIsDirty && Count() > 0) return;
  bool Confirm = true;
  ConfirmSave(Confirm);
  if (!Confirm) return;
  WriteArchive();
  FIsDirty = false;
  NotifySave();
}

// --- Stored names. ---

void TZpArchive::MakeStoredName(const String& FileSpec, String& StoredName) {
  String Name = FileSpec;
  if (FDOSMode) {
    const bool Absolute = (Name.size() >= 2 && Name[1] == u':') || (!Name.empty() && Name[0] == u'\\');
    if (!FBaseDirectory.empty() && !Absolute) Name = CombinePath(FBaseDirectory, Name);
    String Short;
    ConvertToShortPath(Name, Short);
    Name = Short;
  }
  if (FStoreOptions.Contains(soStripDrive)) StripDrive(Name);
  if (!Name.empty() && Name[0] == u'\\') Name.erase(0, 1);
  if (FStoreOptions.Contains(soStripPath)) {
    String Drive, Dir, File;
    SplitPath(Name, Drive, Dir, File);
    Name = File;
  }
  if (FStoreOptions.Contains(soRemoveDots)) StripLeadingDotDots(Name);
  StoredName = Name;
}

}  // namespace zp
