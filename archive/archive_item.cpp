// Archive items, the item list's hash chains, and the abstract stream helper.
#include "archive/archive_item.h"

#include <algorithm>

#include "archive/paths.h"
#include "archive/utils.h"
#include "platform/case_map.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"

namespace zp {

// ---------------------------------------------------------------------------------------------
// TZpArchiveItem

int32_t TZpArchiveItem::NativeFileAttributes() const {
  return IsDirectory() ? static_cast<int32_t>(FILE_ATTR_DIRECTORY) : 0;
}

TDateTime TZpArchiveItem::LastModTimeAsDateTime() const {
  return DosDateTimeToDateTime(LastModFileDate(), LastModFileTime());
}

void TZpArchiveItem::SetLastModTimeAsDateTime(TDateTime Value) {
  const uint32_t Packed = DateTimeToDosDateTime(Value);
  SetLastModFileTime(static_cast<uint16_t>(Packed & 0xFFFF));
  SetLastModFileDate(static_cast<uint16_t>(Packed >> 16));
}

void TZpArchiveItem::MakeDiskFileName() const {
  FDiskFileName = FFileName;
  FixPathDelimiters(FDiskFileName);
  FDiskNameFollowsName = false;
}

String TZpArchiveItem::DiskPath() const {
  return ExtractFilePath(DiskFileName(), WindowsPathDelimiters);
}

bool TZpArchiveItem::MatchesStoredName(const String& FileMask) const {
  // A mask may name a drive or share; stored names never carry one, so only the path counts.
  String Mask = FileMask;
  FixPathDelimiters(Mask);
  String Drive, Dir, Name;
  SplitPath(Mask, Drive, Dir, Name);
  Mask = Dir + Name;
  // The masks that select every file select every entry, also one whose name part is empty (an
  // empty name, or one ending in a separator), so that the loops meet it and report it instead of
  // passing over it in silence.
  if (Mask == u"*" || Mask == u"*.*") return true;

  String Stored = FileName();
  FixPathDelimiters(Stored);
  if (IsDirectory() && !Stored.empty() && Stored.back() == u'\\') Stored.pop_back();
  return MatchFileMask(Stored, Mask);
}

bool TZpArchiveItem::MatchesStoredNameEx(const String& FileMask) const {
  // Every ";" ends a piece; text after the last ";" is the final piece, so a trailing ";" adds
  // none while a leading one or two in a row give an empty mask.
  size_t Start = 0;
  while (Start < FileMask.size()) {
    size_t End = FileMask.find(u';', Start);
    if (End == String::npos) End = FileMask.size();
    if (MatchesStoredName(Trim(std::u16string_view(FileMask).substr(Start, End - Start)))) return true;
    Start = End + 1;
  }
  return false;
}

bool TZpArchiveItem::MatchesDiskName(const String& FileMask) const {
  String Name = DiskFileName();
  String Mask = FileMask;
  FixPathDelimiters(Name);
  FixPathDelimiters(Mask);
  return MatchFileMask(Name, Mask);
}

// ---------------------------------------------------------------------------------------------
// TZpArchiveListEnumerator

bool TZpArchiveListEnumerator::MoveNext() {
  if (FIndex < FList->Count() - 1) {
    ++FIndex;
    return true;
  }
  return false;
}

TZpArchiveItem* TZpArchiveListEnumerator::GetCurrent() const { return FList->Get(FIndex); }

// ---------------------------------------------------------------------------------------------
// TZpArchiveList

TZpArchiveList::TZpArchiveList(bool AOwnsItems)
    : FOwnsItems(AOwnsItems), FBuckets(static_cast<size_t>(HashBucketCount), nullptr) {}

TZpArchiveList::~TZpArchiveList() { Clear(); }

uint32_t TZpArchiveList::HashCode(std::u16string_view Name) {
  // The classic ELF-style string hash over the upper-cased code units: the top four bits are
  // folded back in and cleared, so the value stays below 2^28.
  // ASCII letters are folded here whatever the system's casing says: CompareText folds exactly
  // those, and names it calls equal must land in one chain. An all-ASCII name (the usual case)
  // also spares the system call.
  const bool AllAscii = std::all_of(Name.begin(), Name.end(), [](char16_t C) { return C < 0x80; });
  const String Upper = AllAscii ? String() : CharUpperBuff(Name);
  uint32_t H = 0;
  for (size_t I = 0; I < Name.size(); ++I) {
    const char16_t Original = Name[I];
    const char16_t C = Original < 0x80 ? AsciiUpper(Original) : Upper[I];
    H = (H << 4) + C;
    const uint32_t G = H & 0xF0000000u;
    if (G != 0) H ^= G >> 24;
    H &= ~G;
  }
  return H;
}

int32_t TZpArchiveList::HashName(std::u16string_view Name) {
  return static_cast<int32_t>(HashCode(Name) % static_cast<uint32_t>(HashBucketCount));
}

void TZpArchiveList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EArgumentOutOfRangeException(SArgumentOutOfRange);
}

void TZpArchiveList::Link(TZpArchiveItem* Item, uint32_t Code) {
  TZpArchiveItem*& Head = FBuckets[BucketOf(Code)];
  Item->FHashCode = Code;
  Item->NextItem = Head;
  Head = Item;
}

void TZpArchiveList::Unlink(TZpArchiveItem* Item) {
  // Found by identity in the chain it was linked into; an item that is not there is left alone.
  TZpArchiveItem** Link = &FBuckets[BucketOf(Item->FHashCode)];
  while (*Link != nullptr) {
    if (*Link == Item) {
      *Link = Item->NextItem;
      Item->NextItem = nullptr;
      return;
    }
    Link = &(*Link)->NextItem;
  }
}

void TZpArchiveList::GrowBuckets() {
  // Past one item a bucket on average the chains are redistributed over twice as many buckets.
  // Hash values stay below 2^28; more buckets than that would spread nothing further.
  if (FList.size() <= FBuckets.size() || FBuckets.size() >= (size_t{1} << 28)) return;
  Rebucket(FBuckets.size() * 2);
}

void TZpArchiveList::Rebucket(size_t Buckets) {
  // Each old chain is walked from its head and appended at the tails of the new chains, so items
  // that meet again in one chain keep their order (the most recently linked first), and with it
  // the answer of Find among equal names.
  std::vector<TZpArchiveItem*> NewBuckets(Buckets, nullptr);
  std::vector<TZpArchiveItem*> Tails(Buckets, nullptr);
  for (TZpArchiveItem* Head : FBuckets) {
    for (TZpArchiveItem* Item = Head; Item != nullptr;) {
      TZpArchiveItem* Next = Item->NextItem;
      const size_t B = Item->FHashCode % Buckets;
      Item->NextItem = nullptr;
      if (Tails[B] == nullptr)
        NewBuckets[B] = Item;
      else
        Tails[B]->NextItem = Item;
      Tails[B] = Item;
      Item = Next;
    }
  }
  FBuckets.swap(NewBuckets);
}

void TZpArchiveList::Reserve(int32_t Capacity) {
  if (Capacity <= Count()) return;
  FList.reserve(static_cast<size_t>(Capacity));
  if (!FOwnsItems) return;
  // The bucket count GrowBuckets would reach by doubling as the items come, in one step.
  size_t Buckets = FBuckets.size();
  while (Buckets < static_cast<size_t>(Capacity) && Buckets < (size_t{1} << 28)) Buckets *= 2;
  if (Buckets > FBuckets.size()) Rebucket(Buckets);
}

int32_t TZpArchiveList::Add(std::unique_ptr<TZpArchiveItem> aItem) {
  ZpAssert(FOwnsItems, u"TZpArchiveList.Add: the list does not own its items");
  ZpAssert(aItem != nullptr, u"TZpArchiveList.Add: nil item");
  TZpArchiveItem* Item = aItem.get();
  FList.push_back(TItemPtr(aItem.release(), TItemDeleter{true}));
  Item->FListIndex = Count() - 1;
  Link(Item, HashCode(Item->FileName()));
  GrowBuckets();
  return Item->FListIndex;
}

int32_t TZpArchiveList::Add(TZpArchiveItem* aItem) {
  ZpAssert(!FOwnsItems, u"TZpArchiveList.Add: an owning list takes items over, not references");
  FList.push_back(TItemPtr(aItem, TItemDeleter{false}));
  return Count() - 1;
}

void TZpArchiveList::Delete(int32_t Index) {
  CheckIndex(Index);
  if (FOwnsItems) Unlink(FList[static_cast<size_t>(Index)].get());
  FList.erase(FList.begin() + Index);
  if (FOwnsItems)
    for (size_t I = static_cast<size_t>(Index); I < FList.size(); ++I) FList[I]->FListIndex = static_cast<int32_t>(I);
}

TZpArchiveItem* TZpArchiveList::Get(int32_t Index) const {
  CheckIndex(Index);
  return FList[static_cast<size_t>(Index)].get();
}

void TZpArchiveList::Put(int32_t Index, std::unique_ptr<TZpArchiveItem> Item) {
  ZpAssert(FOwnsItems, u"TZpArchiveList.Put: the list does not own its items");
  ZpAssert(Item != nullptr, u"TZpArchiveList.Put: nil item");
  CheckIndex(Index);
  TItemPtr& Slot = FList[static_cast<size_t>(Index)];
  if (Slot.get() == Item.get()) {
    // The very item that stands there: nothing to free; it is only relinked under its name.
    Item.release();
    Unlink(Slot.get());
    Link(Slot.get(), HashCode(Slot->FileName()));
    return;
  }
  Unlink(Slot.get());
  TZpArchiveItem* NewItem = Item.get();
  Slot = TItemPtr(Item.release(), TItemDeleter{true});
  NewItem->FListIndex = Index;
  Link(NewItem, HashCode(NewItem->FileName()));
}

void TZpArchiveList::Put(int32_t Index, TZpArchiveItem* Item) {
  ZpAssert(!FOwnsItems, u"TZpArchiveList.Put: an owning list takes items over, not references");
  CheckIndex(Index);
  FList[static_cast<size_t>(Index)] = TItemPtr(Item, TItemDeleter{false});
}

int32_t TZpArchiveList::Find(const String& FN) const {
  if (FOwnsItems) {
    for (TZpArchiveItem* Item = FBuckets[BucketOf(HashCode(FN))]; Item != nullptr; Item = Item->NextItem)
      if (CompareText(Item->FileName(), FN) == 0) return Item->FListIndex;
    return -1;
  }
  for (size_t I = 0; I < FList.size(); ++I)
    if (CompareText(FList[I]->FileName(), FN) == 0) return static_cast<int32_t>(I);
  return -1;
}

bool TZpArchiveList::IsActiveDupe(const String& FN) const {
  if (FOwnsItems) {
    for (TZpArchiveItem* Item = FBuckets[BucketOf(HashCode(FN))]; Item != nullptr; Item = Item->NextItem)
      if (CompareText(Item->FileName(), FN) == 0 && Item->Action() != aaDelete) return true;
    return false;
  }
  for (const TItemPtr& Item : FList)
    if (CompareText(Item->FileName(), FN) == 0 && Item->Action() != aaDelete) return true;
  return false;
}

void TZpArchiveList::Clear() {
  FList.clear();  // the deleters free owned items
  FBuckets.assign(static_cast<size_t>(HashBucketCount), nullptr);
}

void TZpArchiveList::RehashItem(TZpArchiveItem* Item, const String& OldName) {
  (void)OldName;  // the chain is known from the hash the item was linked under
  if (!FOwnsItems || Item == nullptr) return;
  Unlink(Item);
  Link(Item, HashCode(Item->FileName()));
}

// ---------------------------------------------------------------------------------------------
// TZpArchiveStreamHelper

TZpArchiveStreamHelper::TZpArchiveStreamHelper(TStream* AStream) : FStream(AStream) {
  if (AStream == nullptr) throw Exception(u"nil stream");
}

void TZpArchiveStreamHelper::ExtractItemData(TStream&) { throw EAbstractError(SAbstractError); }
bool TZpArchiveStreamHelper::FindFirstItem() { throw EAbstractError(SAbstractError); }
bool TZpArchiveStreamHelper::FindNextItem() { throw EAbstractError(SAbstractError); }
void TZpArchiveStreamHelper::ReadHeader() { throw EAbstractError(SAbstractError); }
void TZpArchiveStreamHelper::ReadTail() { throw EAbstractError(SAbstractError); }
bool TZpArchiveStreamHelper::SeekItem(int32_t) { throw EAbstractError(SAbstractError); }
void TZpArchiveStreamHelper::WriteArchiveHeader() { throw EAbstractError(SAbstractError); }
void TZpArchiveStreamHelper::WriteArchiveItem(TStream&) { throw EAbstractError(SAbstractError); }
void TZpArchiveStreamHelper::WriteArchiveTail() { throw EAbstractError(SAbstractError); }
int32_t TZpArchiveStreamHelper::GetItemCount() { throw EAbstractError(SAbstractError); }

}  // namespace zp
