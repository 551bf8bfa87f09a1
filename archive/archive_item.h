// The format-independent archive entry, the archive's item list with its name hash, and the base
// of the stream helpers that stream-oriented archive types implement.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/datetime.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Kinds of archive that detection tells apart; the ZIP probes answer the first four.
enum TZpArchiveType : uint8_t {
  atUnknown,
  atZip,
  atSpannedZip,
  atSelfExtZip,
  atTar,
  atGzip,
  atGzippedTar,
  atCab,
  atBzip2,
  atBzippedTar
};

// Pending action of an item: aaNone once read from an archive, the others set by the writer side.
enum TZpArchiveAction : uint8_t { aaFailed, aaNone, aaAdd, aaDelete, aaFreshen, aaMove, aaReplace, aaStreamAdd };

class TZpArchiveList;

// One archive entry. Every format derives its own item; the accessors are virtual so that a
// format can keep the values in its own directory record instead of the fields here.
class TZpArchiveItem {
public:
  TZpArchiveItem() = default;
  virtual ~TZpArchiveItem() = default;
  TZpArchiveItem(const TZpArchiveItem&) = delete;
  TZpArchiveItem& operator=(const TZpArchiveItem&) = delete;

  // Next item in the same hash bucket of the owning list (not owned; nullptr ends the chain).
  // Only that list changes it.
  TZpArchiveItem* NextItem = nullptr;

  TZpArchiveAction Action() const { return FAction; }
  void SetAction(TZpArchiveAction Value) { FAction = Value; }
  bool Tagged() const { return FTagged; }
  void SetTagged(bool Value) { FTagged = Value; }
  const String& DiskFileName() const {
    if (FDiskNameFollowsName) MakeDiskFileName();
    return FDiskFileName;
  }
  void SetDiskFileName(const String& Value) {
    FDiskFileName = Value;
    FDiskNameFollowsName = false;
  }

  virtual int64_t CompressedSize() const { return FCompressedSize; }
  virtual int32_t CRC32() const { return FCRC32; }
  virtual uint32_t ExternalFileAttributes() const { return FExternalFileAttributes; }
  virtual const String& FileName() const { return FFileName; }
  virtual bool IsDirectory() const { return false; }
  virtual bool IsEncrypted() const { return FIsEncrypted; }
  virtual uint16_t LastModFileDate() const { return FLastModFileDate; }
  virtual uint16_t LastModFileTime() const { return FLastModFileTime; }
  // The directory attribute when IsDirectory answers True, else 0.
  virtual int32_t NativeFileAttributes() const;
  virtual int64_t UncompressedSize() const { return FUncompressedSize; }
  virtual void SetCompressedSize(int64_t Value) { FCompressedSize = Value; }
  virtual void SetCRC32(int32_t Value) { FCRC32 = Value; }
  virtual void SetExternalFileAttributes(uint32_t Value) { FExternalFileAttributes = Value; }
  // Stores the name only: the owning list's chains follow through TZpArchiveList::RehashItem.
  virtual void SetFileName(const String& Value) {
    if (FDiskNameFollowsName) MakeDiskFileName();
    FFileName = Value;
  }
  virtual void SetIsEncrypted(bool Value) { FIsEncrypted = Value; }
  virtual void SetLastModFileDate(uint16_t Value) { FLastModFileDate = Value; }
  virtual void SetLastModFileTime(uint16_t Value) { FLastModFileTime = Value; }
  virtual void SetUncompressedSize(int64_t Value) { FUncompressedSize = Value; }
  virtual TDateTime LastModTimeAsDateTime() const;
  // Time word first, then date word, both through the virtual writers.
  virtual void SetLastModTimeAsDateTime(TDateTime Value);

  // Directory part of DiskFileName, up to and including its last "\" or ":".
  String DiskPath() const;
  // Deliberately the same value as DiskPath: callers rely on the disk side, not the stored name.
  String StoredPath() const { return DiskPath(); }

  // The stored name against one mask (drive or UNC share of the mask dropped); "*" and "*.*"
  // select every item.
  bool MatchesStoredName(const String& FileMask) const;
  // The stored name against a ";"-separated mask list; the first matching piece answers.
  bool MatchesStoredNameEx(const String& FileMask) const;
  bool MatchesDiskName(const String& FileMask) const;

protected:
  // The disk name becomes the stored name with "\" separators, made when first asked for: a
  // directory of many entries is often listed without it. A later rename keeps it.
  void DeriveDiskFileName() {
    FDiskFileName.clear();
    FDiskNameFollowsName = true;
  }

  TZpArchiveAction FAction = aaNone;
  int64_t FCompressedSize = 0;
  int32_t FCRC32 = 0;
  uint32_t FExternalFileAttributes = 0;
  String FFileName;
  bool FIsEncrypted = false;
  uint16_t FLastModFileTime = 0;
  uint16_t FLastModFileDate = 0;
  bool FTagged = false;
  int64_t FUncompressedSize = 0;

private:
  void MakeDiskFileName() const;

  mutable String FDiskFileName;
  mutable bool FDiskNameFollowsName = false;
  friend class TZpArchiveList;
  // Kept by the owning list beside NextItem: the item's position (so a name look-up needs no scan
  // of the positions) and the full name hash it was linked under (so unlinking finds the chain
  // even after a rename that nobody reported).
  int32_t FListIndex = -1;
  uint32_t FHashCode = 0;
};

// Forward enumerator; Count is read on every step, so items appended meanwhile are reached.
class TZpArchiveListEnumerator {
public:
  explicit TZpArchiveListEnumerator(const TZpArchiveList& aList) : FList(&aList) {}
  bool MoveNext();
  TZpArchiveItem* GetCurrent() const;
  TZpArchiveItem* Current() const { return GetCurrent(); }

private:
  int32_t FIndex = -1;
  const TZpArchiveList* FList;  // not owned
};

// The archive's items in archive order. An owning list frees the items it deletes, replaces or
// clears, and keeps every item in a hash chain of its upper-cased name; a non-owning list only
// holds references and searches linearly.
class TZpArchiveList {
public:
  // Buckets of HashName; the list itself spreads large lists over multiples of this count.
  static constexpr int32_t HashBucketCount = 1021;

  explicit TZpArchiveList(bool AOwnsItems);
  ~TZpArchiveList();
  TZpArchiveList(const TZpArchiveList&) = delete;
  TZpArchiveList& operator=(const TZpArchiveList&) = delete;

  bool OwnsItems() const { return FOwnsItems; }
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }

  // Room for Capacity items (and hash chains of their size) before the next growth.
  void Reserve(int32_t Capacity);
  // Owning list: takes the item over. Answers its position.
  int32_t Add(std::unique_ptr<TZpArchiveItem> aItem);
  // Non-owning list: keeps a reference only.
  int32_t Add(TZpArchiveItem* aItem);
  void Delete(int32_t Index);
  TZpArchiveItem* Get(int32_t Index) const;
  TZpArchiveItem* Items(int32_t Index) const { return Get(Index); }
  TZpArchiveItem* operator[](int32_t Index) const { return Get(Index); }
  // Owning list: frees the item at Index and takes Item over in its place.
  void Put(int32_t Index, std::unique_ptr<TZpArchiveItem> Item);
  // Non-owning list: stores the reference at Index.
  void Put(int32_t Index, TZpArchiveItem* Item);
  // Position of an item named FN (ASCII case ignored); on an owning list the one linked last.
  int32_t Find(const String& FN) const;
  // An item named FN whose action is not aaDelete exists.
  bool IsActiveDupe(const String& FN) const;
  void Clear();
  TZpArchiveListEnumerator GetEnumerator() const { return TZpArchiveListEnumerator(*this); }

  // Bucket (0 to 1020) of a name: its upper-cased code units through the hash below.
  static int32_t HashName(std::u16string_view Name);
  // The 28-bit hash value before the bucket is taken.
  static uint32_t HashCode(std::u16string_view Name);
  // Relinks an item after a rename (OldName: the name it had).
  void RehashItem(TZpArchiveItem* Item, const String& OldName);

  // Range-for support: for (TZpArchiveItem* Item : List). Like the enumerator, the end is checked
  // against Count on every step.
  class Iterator {
  public:
    struct Sentinel {};
    Iterator(const TZpArchiveList* aList, int32_t aIndex) : FList(aList), FIndex(aIndex) {}
    TZpArchiveItem* operator*() const { return FList->Get(FIndex); }
    Iterator& operator++() {
      ++FIndex;
      return *this;
    }
    bool operator!=(Sentinel) const { return FIndex < FList->Count(); }
    bool operator==(Sentinel) const { return FIndex >= FList->Count(); }

  private:
    const TZpArchiveList* FList;
    int32_t FIndex;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator::Sentinel end() const { return {}; }

private:
  // Frees the item only when the list owns it.
  struct TItemDeleter {
    bool Owns = true;
    void operator()(TZpArchiveItem* Item) const {
      if (Owns) delete Item;
    }
  };
  using TItemPtr = std::unique_ptr<TZpArchiveItem, TItemDeleter>;

  void CheckIndex(int32_t Index) const;
  void Link(TZpArchiveItem* Item, uint32_t Code);
  void Unlink(TZpArchiveItem* Item);
  void GrowBuckets();
  // Spreads the chains over Buckets buckets.
  void Rebucket(size_t Buckets);
  size_t BucketOf(uint32_t Code) const { return Code % FBuckets.size(); }

  std::vector<TItemPtr> FList;
  bool FOwnsItems;
  // Chain heads. The count starts at HashBucketCount and doubles as the list grows, so that the
  // chains stay short for archives of any size; names equal but for ASCII case share their full
  // hash and therefore always share a chain.
  std::vector<TZpArchiveItem*> FBuckets;
};

// Base of the readers and writers of stream-oriented archive types. It holds the stream it works
// on (not owned); every operation is abstract here and raises EAbstractError.
class TZpArchiveStreamHelper {
public:
  explicit TZpArchiveStreamHelper(TStream* AStream);
  virtual ~TZpArchiveStreamHelper() = default;
  TZpArchiveStreamHelper(const TZpArchiveStreamHelper&) = delete;
  TZpArchiveStreamHelper& operator=(const TZpArchiveStreamHelper&) = delete;

  virtual void ExtractItemData(TStream& AStream);
  virtual bool FindFirstItem();
  virtual bool FindNextItem();
  virtual void ReadHeader();
  virtual void ReadTail();
  virtual bool SeekItem(int32_t Index);
  virtual void WriteArchiveHeader();
  virtual void WriteArchiveItem(TStream& AStream);
  virtual void WriteArchiveTail();
  virtual int32_t GetItemCount();

protected:
  TStream* FStream;  // not owned
};

}  // namespace zp
