// The format-independent archive: owns the archive's stream and item list, tags items by mask, runs
// the test and extract loops, works out each item's target path under the base directory and
// reports per-item failures, progress and an optional log. Formats plug in through the virtual
// per-item operations.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "archive/archive_events.h"
#include "archive/archive_item.h"
#include "archive/utils.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// The runtime's refusal of a path with characters that no path may hold: "Invalid characters in
// path". Wildcards are not counted among them.
ZP_DECLARE_EXCEPTION(EInOutArgumentException, Exception);
inline constexpr char16_t SInvalidCharsInPath[] = u"Invalid characters in path";

// A one-byte set of a small enumeration, bit n standing for the value n.
template <class E>
class TZpSet {
public:
  constexpr TZpSet() = default;
  constexpr TZpSet(std::initializer_list<E> Values) {
    for (E Value : Values) FBits |= Bit(Value);
  }
  constexpr bool Contains(E Value) const { return (FBits & Bit(Value)) != 0; }
  constexpr TZpSet& Include(E Value) {
    FBits |= Bit(Value);
    return *this;
  }
  constexpr TZpSet& Exclude(E Value) {
    FBits &= static_cast<uint8_t>(~Bit(Value));
    return *this;
  }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TZpSet A, TZpSet B) { return A.FBits == B.FBits; }

private:
  static constexpr uint8_t Bit(E Value) { return static_cast<uint8_t>(1u << static_cast<unsigned>(Value)); }
  uint8_t FBits = 0;
};

// asInvalid: refused by every operation that needs a valid archive. asBusy: the directory is being
// read or a test or extract run is under way, so nothing may replace the archive or its items from
// inside an event handler.
enum TZpArchiveStatus : uint8_t { asInvalid, asIdle, asBusy };

// What is being done to an item, for the confirmation, failure and log operations.
enum TZpProcessType : uint8_t { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace, ptFoundUnhandled };

// eoCreateDirs: missing folders of a target path are created, and folder items are extracted at
// all. eoRestorePath: the stored path is reproduced under the base directory.
enum TZpExtractOption : uint8_t { eoCreateDirs, eoRestorePath };
using TZpExtractOptions = TZpSet<TZpExtractOption>;

// Options of the writer side.
enum TZpStoreOption : uint8_t { soStripDrive, soStripPath, soRemoveDots, soRecurse, soFreshen, soReplace };
using TZpStoreOptions = TZpSet<TZpStoreOption>;

class TZpArchive;

// Events. Sender is always the archive that raises them; an empty function is "unassigned".
using TZpArchiveEvent = std::function<void(TZpArchive* Sender)>;
using TZpArchiveConfirmEvent = std::function<void(TZpArchive* Sender, bool& Confirm)>;
using TZpArchiveProgressEvent = std::function<void(TZpArchive* Sender, uint8_t Progress, bool& Abort)>;
using TZpArchiveItemConfirmEvent =
    std::function<void(TZpArchive* Sender, TZpArchiveItem* Item, TZpProcessType ProcessType, bool& Confirm)>;
using TZpConfirmOverwriteEvent = std::function<void(String& Name, bool& Confirm)>;
using TZpArchiveItemFailureEvent = std::function<void(TZpArchive* Sender, TZpArchiveItem* Item,
                                                      TZpProcessType ProcessType, TZpErrorClass ErrorClass,
                                                      int32_t ErrorCode)>;
using TZpArchiveItemProgressEvent =
    std::function<void(TZpArchive* Sender, TZpArchiveItem* Item, uint8_t Progress, bool& Abort)>;
using TZpRequestImageEvent =
    std::function<void(TZpArchive* Sender, int32_t ImageNumber, String& ImageName, bool& Abort)>;

// The per-item procedures a format class holds and calls for one item; they raise on any failure.
using TZpArchiveItemExtractEvent =
    std::function<void(TZpArchive* Sender, TZpArchiveItem* Item, const String& NewName)>;
using TZpArchiveItemExtractToStreamEvent =
    std::function<void(TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream)>;
using TZpArchiveItemTestEvent = std::function<void(TZpArchive* Sender, TZpArchiveItem* Item)>;
using TZpArchiveItemInsertEvent =
    std::function<void(TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream)>;
using TZpArchiveItemInsertFromStreamEvent =
    std::function<void(TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream, TStream& InStream)>;

// Log texts, indexed by TZpLogText; a process type picks its text through LogTextOf.
enum TZpLogText : uint8_t {
  ltAdded,
  ltDeleted,
  ltExtracted,
  ltFreshened,
  ltMoved,
  ltReplaced,
  ltLogging,
  ltUnhandledEntity
};
String ZpLogText(TZpLogText Index);
TZpLogText LogTextOf(TZpProcessType ProcessType);

// Base joined with Name: an empty base leaves Name alone, a Name that begins with a separator is
// taken unchanged, otherwise one "\" goes between them unless Base already ends with one. Raises
// EInOutArgumentException when either holds a character the host takes in no path
// (HostPathHoldsForbiddenChar: control characters, and on Windows '"', '<', '>', '|'; wildcards
// are allowed).
String CombinePath(const String& Base, const String& Name);

// Name can be joined under a folder without leaving it: no NUL, no ":" (drive, stream), no leading
// "\" or "/" (root, UNC, "\\?\"), and no component made of dots and blanks holding "..", which
// Windows reads as the parent once it trims trailing dots and blanks.
bool IsContainedRelativeName(std::u16string_view Name);
// Path lies at or below Base (ASCII case ignored on Windows only, the rest a contained relative name). With an
// empty Base, Path itself must be a contained relative name.
bool IsPathUnderDirectory(std::u16string_view Path, std::u16string_view Base);

class TZpArchive {
public:
  // Opens FileName with Mode as the archive's own stream; the platform's open failure passes on.
  // A format class runs its own initialisation in both of its constructors, after this one.
  TZpArchive(const String& FileName, uint16_t Mode);
  // Works on the caller's stream, which stays the caller's.
  TZpArchive(TStream* aStream, const String& aArchiveName);
  virtual ~TZpArchive();
  TZpArchive(const TZpArchive&) = delete;
  TZpArchive& operator=(const TZpArchive&) = delete;

  // --- Loading, selection, testing, extraction, look-up. ---
  virtual void Load();
  void TagItems(const String& FileMask);
  void UnTagItems(const String& FileMask);
  void ClearTags();
  void TestTaggedItems();
  void ExtractFiles(const String& FileMask);
  void ExtractFilesEx(const String& FileMask, const String& ExclusionMask);
  void ExtractTaggedItems();
  void Extract(TZpArchiveItem* aItem, const String& NewName);
  void ExtractAt(int32_t Index, const String& NewName);
  void ExtractToStream(const String& aFileName, TStream& aStream);
  int32_t FindFile(const String& aFileName) const;
  int32_t FindItem(const TZpArchiveItem* aItem) const;

  // --- Writer side: each call marks items with a pending action (or adds or renames them) and,
  // once confirmed, sets IsDirty (and saves at once with AutoSave); Save writes the archive anew.
  // A stored name that another active item already carries is refused through
  // ReportItemFailure (ecArchive, code 7). An invalid archive raises EZpNoArchive. ---
  // Takes aItem over; a clashing name freshens (soFreshen) or replaces (soReplace) the item
  // that carries it instead, and aItem is dropped.
  virtual void Add(std::unique_ptr<TZpArchiveItem> aItem);
  void AddFiles(const String& FileMask, int32_t SearchAttr);
  // Searches the ";"-separated masks (relative ones under BaseDirectory, every subfolder too with
  // soRecurse) and adds each file found that no exclusion mask lists, except the archive itself.
  void AddFilesEx(const String& FileMask, const String& ExclusionMask, int32_t SearchAttr);
  // Adds (or, with soFreshen or soReplace, replaces) an entry whose data the insert helper reads
  // from aStream, from where it stands, and saves at once whatever AutoSave says. A save that does
  // not write the entry takes the addition back: a failed one passes its exception on, a declined
  // one is reported as the user's abort; aStream may then stand wherever the helper left it.
  void AddFromStream(const String& NewName, TStream& aStream);
  void Delete(TZpArchiveItem* aItem);
  void DeleteAt(int32_t Index);
  void DeleteFiles(const String& FileMask);
  void DeleteFilesEx(const String& FileMask, const String& ExclusionMask);
  void DeleteTaggedItems();
  // Marks the item of the same stored name for new data when its disk file changed.
  void Freshen(TZpArchiveItem* aItem);
  void FreshenFiles(const String& FileMask);
  void FreshenFilesEx(const String& FileMask, const String& ExclusionMask);
  void FreshenTaggedItems();
  virtual void Move(TZpArchiveItem* aItem, const String& NewStoredPath);
  // Marks the item of the same stored name for new data from its disk file, changed or not.
  void Replace(TZpArchiveItem* aItem);
  // Writes the archive when it is dirty (or has no items) and OnConfirmSave agrees; a failure
  // passes on with IsDirty still set.
  virtual void Save();

  // --- Dispatchers: each presets its answer, then calls its event when assigned. ---
  virtual void ReportItemFailure(TZpArchiveItem* Item, TZpProcessType ProcessType, TZpErrorClass ErrorClass,
                                 int32_t ErrorCode);
  virtual void ReportArchiveSaveProgress(uint8_t Progress, bool& Abort);
  virtual void ReportArchiveProgress(uint8_t Progress, bool& Abort);
  virtual void ReportItemProgress(TZpArchiveItem* Item, uint8_t Progress, bool& Abort);
  virtual void ConfirmOverwrite(String& Name, bool& Confirm);
  // Logs a confirmed operation when logging is on.
  virtual void ConfirmItemProcessing(TZpArchiveItem* Item, TZpProcessType ProcessType, bool& Confirm);
  virtual void ConfirmSave(bool& Confirm);
  virtual void NotifyLoad();
  // Progress of the current item (the entry OnProgress is bound to).
  virtual void ReportProgress(uint8_t Progress, bool& Abort);
  virtual void NotifySave();

  // Progress entries of the compressors and decompressors: the low byte of the value is reported;
  // an abort answer raises EZpAbortProgress.
  virtual void DoDeflateProgress(int32_t aPercentDone);
  virtual void DoInflateProgress(int32_t aPercentDone);
  // Only formats that read spanned sets answer this; here it raises EZpSpanningNotSupported.
  virtual void DoSpanningMediaRequest(TZpArchive* Sender, int32_t ImageNumber, String& ImageName, bool& Abort);

  // --- Properties. ---
  const String& ArchiveName() const { return FArchiveName; }
  bool AutoSave() const { return FAutoSave; }
  void SetAutoSave(bool Value) { FAutoSave = Value; }
  const String& BaseDirectory() const { return FBaseDirectory; }
  // One trailing "\" is dropped (not from a drive root or "\"); a folder that does not exist raises
  // EZpNoSuchDirectory and keeps the old value; empty is accepted.
  void SetBaseDirectory(const String& Value);
  int32_t Count() const { return FItemList ? FItemList->Count() : 0; }
  TZpArchiveItem* CurrentItem() const { return FCurrentItem; }
  bool DOSMode() const { return FDOSMode; }
  void SetDOSMode(bool Value) { FDOSMode = Value; }
  TZpExtractOptions ExtractOptions() const { return FExtractOptions; }
  void SetExtractOptions(TZpExtractOptions Value) { FExtractOptions = Value; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool Value) { FIsDirty = Value; }
  TZpArchiveList* ItemList() const { return FItemList.get(); }
  const String& LogFile() const { return FLogFile; }
  void SetLogFile(const String& Value) { FLogFile = Value; }
  bool Logging() const { return FLogging; }
  // Closes an open log; switched on with a LogFile, the file is created anew and gets its first
  // line. A failure raises EZpException "Error creating Log File" and leaves Logging on, unopened.
  void SetLogging(bool Value);
  uint16_t Mode() const { return FMode; }
  bool Spanned() const { return FSpanned; }
  virtual int64_t SpanningThreshold() const;
  virtual void SetSpanningThreshold(int64_t Value);
  TZpArchiveStatus Status() const { return FStatus; }
  // What the unzip engine marks an archive whose extraction the user aborted: every later
  // operation that needs a valid archive refuses it.
  void MarkInvalid() { FStatus = asInvalid; }
  // The archive's data: the file it opened or the caller's stream; nullptr without one.
  TStream* Stream() const { return FStream; }
  TZpStoreOptions StoreOptions() const { return FStoreOptions; }
  void SetStoreOptions(TZpStoreOptions Value) { FStoreOptions = Value; }
  virtual bool SupportsEmptyFolders() const;
  const String& TempDirectory() const { return FTempDir; }
  void SetTempDirectory(const String& Value) { FTempDir = Value; }

  const TZpArchiveItemFailureEvent& OnProcessItemFailure() const { return FOnProcessItemFailure; }
  void SetOnProcessItemFailure(TZpArchiveItemFailureEvent Value) { FOnProcessItemFailure = std::move(Value); }
  const TZpArchiveProgressEvent& OnArchiveProgress() const { return FOnArchiveProgress; }
  void SetOnArchiveProgress(TZpArchiveProgressEvent Value) { FOnArchiveProgress = std::move(Value); }
  const TZpArchiveProgressEvent& OnArchiveSaveProgress() const { return FOnArchiveSaveProgress; }
  void SetOnArchiveSaveProgress(TZpArchiveProgressEvent Value) { FOnArchiveSaveProgress = std::move(Value); }
  const TZpArchiveItemProgressEvent& OnArchiveItemProgress() const { return FOnArchiveItemProgress; }
  void SetOnArchiveItemProgress(TZpArchiveItemProgressEvent Value) { FOnArchiveItemProgress = std::move(Value); }
  const TZpArchiveItemConfirmEvent& OnConfirmProcessItem() const { return FOnConfirmProcessItem; }
  void SetOnConfirmProcessItem(TZpArchiveItemConfirmEvent Value) { FOnConfirmProcessItem = std::move(Value); }
  const TZpConfirmOverwriteEvent& OnConfirmOverwrite() const { return FOnConfirmOverwrite; }
  void SetOnConfirmOverwrite(TZpConfirmOverwriteEvent Value) { FOnConfirmOverwrite = std::move(Value); }
  const TZpArchiveConfirmEvent& OnConfirmSave() const { return FOnConfirmSave; }
  void SetOnConfirmSave(TZpArchiveConfirmEvent Value) { FOnConfirmSave = std::move(Value); }
  const TZpArchiveEvent& OnLoad() const { return FOnLoad; }
  void SetOnLoad(TZpArchiveEvent Value) { FOnLoad = std::move(Value); }
  // Bound to this archive's ReportProgress from construction on.
  const TZpProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TZpProgressEvent Value) { FOnProgress = std::move(Value); }
  const TZpRequestImageEvent& OnRequestImage() const { return FOnRequestImage; }
  void SetOnRequestImage(TZpRequestImageEvent Value) { FOnRequestImage = std::move(Value); }
  const TZpArchiveEvent& OnSave() const { return FOnSave; }
  void SetOnSave(TZpArchiveEvent Value) { FOnSave = std::move(Value); }

protected:
  // --- What a format supplies (the base raises EAbstractError). ---
  virtual std::unique_ptr<TZpArchiveItem> CreateItem(const String& FileName);
  virtual void ExtractItemByIndex(int32_t Index, const String& NewName);
  virtual void ExtractItemToStreamByIndex(int32_t Index, TStream& aStream);
  virtual void ReadArchiveDirectory();
  virtual void WriteArchive();
  virtual void TestItemByIndex(int32_t Index);
  // The stored name of a disk file: short form in DOSMode, drive, leading "\", path and leading
  // "..\" removed as the store options say; separators stay "\".
  virtual void MakeStoredName(const String& FileSpec, String& StoredName);

  void EnsureArchiveValid();
  void SaveIfItemPending(TZpArchiveItem* Item);

  // --- Writer side helpers. ---
  void CollectAndAddFiles(const String& Mask, const String& Excl, int32_t SearchAttr, bool Wild, bool Recurse);
  void FreshenItemAt(int32_t Index);
  void ReplaceItemAt(int32_t Index);
  // The item's disk file differs from it in MS-DOS date, time or size; its open failure passes on.
  bool DiskFileChanged(TZpArchiveItem* Item);
  // Sets the item's DiskFileName: found under BaseDirectory by its stored name (soRecurse and a
  // bare disk name), else BaseDirectory joined with the stored name.
  void ResolveDiskFileName(TZpArchiveItem* Item);
  // SaveIfItemPending for a change about to be made to Item: answers Item, or nullptr when the
  // save removed it from the list (it was marked for deletion, or its insertion failed).
  TZpArchiveItem* SavePendingBefore(TZpArchiveItem* Item);
  // Position of Item in the list by identity (-1 when absent); the pointer is never followed.
  // Hint, a position where Item is likely to stand, is looked at first.
  int32_t PositionOf(const TZpArchiveItem* Item, int32_t Hint = -1) const;
  // The end of every confirmed change: dirty, and saved at once with AutoSave.
  void CommitChange();
  // Asks OnConfirmProcessItem; when confirmed, gives Item its pending Action and commits.
  void MarkConfirmed(TZpArchiveItem* Item, TZpProcessType ProcessType, TZpArchiveAction Action);
  // Step for every position whose item is Selected, from the last position to the first.
  void WalkFromLast(const std::function<bool(const TZpArchiveItem*)>& Selected,
                    const std::function<void(int32_t Index)>& Step);
  // Freshen and Replace: the position of the item stored under aItem's name (-1: none), which
  // takes aItem's disk name when that is absolute.
  int32_t FindForRenewal(TZpArchiveItem* aItem);
  // A stream addition about to be saved, with what it changed: the item (new, or the one it
  // replaces with its former action) and whether the archive was dirty and spanned before.
  struct TStreamAddition {
    TZpArchiveItem* Item;
    bool IsNew;
    TZpArchiveAction OldAction;
    bool WasDirty;
    bool WasSpanned;
  };
  // The save meant to write the addition left it unwritten: its item still stands in the list,
  // pending. TakeBackStreamAddition then removes a new item, or gives a replaced one its former
  // action back, and leaves the archive as dirty as it was before; it allocates nothing.
  bool StreamAdditionPending(const TStreamAddition& Addition) const;
  void TakeBackStreamAddition(const TStreamAddition& Addition) noexcept;
  // Works out the target of Item (UseName) and answers whether to extract it. Raises EZpUnsafePath
  // for an entry whose target would leave the base directory, EZpInvalidEntryName for one whose
  // name holds a character the host takes in no path, and EZpDeviceEntryName for one that names a
  // device of the host, before anything is created on disk.
  bool PrepareExtractPath(TZpArchiveItem* Item, const String& NewName, String& UseName);
  void WriteLogEntry(const String& Name, TZpLogText TextIndex);

  // Replaces the archive's stream by one the archive owns (nullptr: none); the old one, when owned,
  // is freed first.
  void SetOwnedStream(std::unique_ptr<TStream> aStream);
  // Hands the owned stream to a new owner (a stream that wraps it); the archive is left without one.
  std::unique_ptr<TStream> ReleaseOwnedStream();
  // The archive's own file was opened for reading only: neither created nor opened for writing.
  bool OwnFileIsReadOnly() const {
    return FOwnsStream && (FMode & fmCreate) != fmCreate && (FMode & 3) == fmOpenRead;
  }
  // The mode to open the archive's file in once more: Mode, except that a file the archive created
  // is opened as it stands, for reading and writing, never created (emptied) anew.
  uint16_t ReopenMode() const;

  TStream* FStream = nullptr;
  TZpArchiveStatus FStatus = asIdle;
  String FArchiveName;
  bool FAutoSave = false;
  String FBaseDirectory;
  TZpArchiveItem* FCurrentItem = nullptr;  // not owned; kept after a loop ends
  bool FDOSMode = false;
  TZpExtractOptions FExtractOptions;
  uint16_t FImageNumber = 0;
  TStream* FInStream = nullptr;  // not owned
  bool FIsDirty = false;
  int64_t FSpanningThreshold = 0;
  std::unique_ptr<TZpArchiveList> FItemList;
  String FLogFile;
  bool FLogging = false;
  std::unique_ptr<TFileStream> FLogStream;
  uint16_t FMode = 0;
  bool FOwnsStream = false;
  bool FSpanned = false;
  TZpStoreOptions FStoreOptions;
  String FTempDir;
  TZpArchiveItemFailureEvent FOnProcessItemFailure;
  TZpArchiveProgressEvent FOnArchiveProgress;
  TZpArchiveProgressEvent FOnArchiveSaveProgress;
  TZpArchiveItemProgressEvent FOnArchiveItemProgress;
  TZpArchiveItemConfirmEvent FOnConfirmProcessItem;
  TZpConfirmOverwriteEvent FOnConfirmOverwrite;
  TZpArchiveConfirmEvent FOnConfirmSave;
  TZpArchiveEvent FOnLoad;
  TZpProgressEvent FOnProgress;
  TZpRequestImageEvent FOnRequestImage;
  TZpArchiveEvent FOnSave;

private:
  void CreateInit();
  // The shape of the three loops: validity, nothing on an empty archive, Step for every position,
  // progress after each with abort, and a closing 100.
  void RunItemLoop(const std::function<void(int32_t Index)>& Step);
  // The two ends every extraction of one item shares: pending changes saved and the confirmation
  // asked first; then the extraction runs as the current item, and whatever it raises is reported
  // as that item's failure so that the next items still go on.
  bool ConfirmExtraction(TZpArchiveItem*& Item, int32_t& Index);
  void RunItemExtraction(TZpArchiveItem* Item, const std::function<void()>& Extraction);
  // Holds the archive busy for one directory read, test or extraction (see TZpArchiveStatus).
  class TBusyMark;
  // Reports E, caught while Item was extracted, through ReportItemFailure with its class and code.
  void ReportExtractionFailure(TZpArchiveItem* Item, const Exception& E);
  // An entry with an empty name has no target: its extraction fails with EZpEmptyEntryName, which
  // names it by its position.
  static void RequireEntryName(const TZpArchiveItem* Item, int32_t Index);

  std::unique_ptr<TStream> FOwnedStream;  // FStream when the archive owns it
};

}  // namespace zp
