// The browser component: holds at most one open archive, keeps the settings it copies into every
// archive it opens, forwards the archive's events to its own events and progress meters, and
// offers the operations on the open archive that need no format specifics; and the detection of
// an archive's type by name and by content.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "archive/archive.h"
#include "archive/archive_item.h"
#include "components/base_component.h"
#include "platform/object.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// A progress display that a component can implement.
class IZpProgressMeter {
public:
  virtual ~IZpProgressMeter() = default;
  // Shows Progress percent (0 to 100).
  virtual void DoProgress(uint8_t Progress) = 0;
  // Clears the display.
  virtual void Reset() = 0;
};

// The type of the file FileName: GivenType when it is not atUnknown, else the type its extension
// names; an existing, non-empty file then has that type verified by its signature checker (a
// mismatch gives atUnknown) or, with no type from the name, its content probed.
TZpArchiveType DetectArchiveType(const String& FileName, TZpArchiveType GivenType);
// The first type that the signature checkers recognise in Stream, atUnknown for none.
TZpArchiveType DetectArchiveType(TStream& Stream);

class TZpBaseBrowser : public TZpBaseComponent {
public:
  // The component's events: the same parameters as the archive's, with the component as Sender.
  using TZpArchiveEvent = std::function<void(TObject* Sender)>;
  using TZpArchiveProgressEvent = std::function<void(TObject* Sender, uint8_t Progress, bool& Abort)>;
  using TZpArchiveItemProgressEvent =
      std::function<void(TObject* Sender, TZpArchiveItem* Item, uint8_t Progress, bool& Abort)>;
  using TZpArchiveItemConfirmEvent =
      std::function<void(TObject* Sender, TZpArchiveItem* Item, TZpProcessType ProcessType, bool& Confirm)>;
  using TZpArchiveItemFailureEvent = std::function<void(TObject* Sender, TZpArchiveItem* Item,
                                                        TZpProcessType ProcessType, TZpErrorClass ErrorClass,
                                                        int32_t ErrorCode)>;

  explicit TZpBaseBrowser(TComponent* AOwner);
  // Frees the open archive without saving it.
  ~TZpBaseBrowser() override;

  // --- Operations on the open archive (EZpNoArchive without one, unless said otherwise). ---
  void OpenArchive(const String& aFileName) { SetFileName(aFileName); }
  // Sets FileName to empty, which closes the archive and releases its file; nothing without one.
  void CloseArchive();
  void TagItems(const String& FileMask);
  void UnTagItems(const String& FileMask);
  void ClearTags();
  int32_t FindItem(TZpArchiveItem* aItem) const;  // -1 without an archive
  int32_t FindFile(const String& aFileName) const;  // -1 without an archive
  int32_t Count() const;                          // 0 without an archive
  TZpArchiveStatus Status() const;                // asInvalid without an archive

  // --- Settings. ---
  IZpProgressMeter* ArchiveProgressMeter() const { return FArchiveProgressMeter; }
  void SetArchiveProgressMeter(IZpProgressMeter* Value);
  IZpProgressMeter* ItemProgressMeter() const { return FItemProgressMeter; }
  void SetItemProgressMeter(IZpProgressMeter* Value);
  const String& BaseDirectory() const { return FBaseDirectory; }
  // With an open archive the archive checks and normalises the folder (EZpNoSuchDirectory for one
  // that does not exist, the old value kept); without one the value is stored as given.
  void SetBaseDirectory(const String& Value);
  const String& FileName() const { return FFileName; }
  virtual void SetFileName(const String& Value) = 0;
  const String& LogFile() const { return FLogFile; }
  // Also switches Logging on for a name and off for none.
  void SetLogFile(const String& Value);
  bool Logging() const { return FLogging; }
  void SetLogging(bool Value);
  const String& TempDirectory() const { return FTempDirectory; }
  void SetTempDirectory(const String& Value);
  int32_t SpanningThreshold() const { return FSpanningThreshold; }
  void SetSpanningThreshold(int32_t Value) { FSpanningThreshold = Value; }
  TZpArchiveType ArchiveType() const { return FArchiveType; }
  // Refused with EZpArchiveBusy while the open archive is busy; used by the next opening only
  // when ForceType is set.
  void SetArchiveType(TZpArchiveType Value);
  bool ForceType() const { return FForceType; }
  void SetForceType(bool Value) { FForceType = Value; }

  // --- Events. ---
  TZpArchiveProgressEvent OnArchiveProgress;
  TZpArchiveItemProgressEvent OnArchiveItemProgress;
  TNotifyEvent OnChange;
  TZpArchiveItemConfirmEvent OnConfirmProcessItem;
  TZpArchiveEvent OnLoad;
  // Unassigned, item failures are dropped.
  TZpArchiveItemFailureEvent OnProcessItemFailure;
  const ::zp::TZpRequestImageEvent& OnRequestImage() const { return FOnRequestImage; }
  // Handed to the open archive and every later one unchanged.
  virtual void SetOnRequestImage(::zp::TZpRequestImageEvent Value);

protected:
  TZpArchiveItem* Items(int32_t Index) const;

  // The archive's event handlers (bound to this component by ConfigureArchive); each presets its
  // answer, then calls the meter and the component's event with this component as Sender.
  virtual void ResetMeters();
  virtual void ReportItemProgress(TZpArchive* Sender, TZpArchiveItem* Item, uint8_t Progress, bool& Abort);
  virtual void ReportArchiveProgress(TZpArchive* Sender, uint8_t Progress, bool& Abort);
  virtual void NotifyChange();
  virtual void ConfirmItemProcessing(TZpArchive* Sender, TZpArchiveItem* Item, TZpProcessType ProcessType,
                                     bool& Confirm);
  virtual void NotifyLoad(TZpArchive* Sender);
  virtual void ReportItemFailure(TZpArchive* Sender, TZpArchiveItem* Item, TZpProcessType ProcessType,
                                 TZpErrorClass ErrorClass, int32_t ErrorCode);
  // Copies the settings and the event handlers into the archive just created, before its
  // directory is read.
  virtual void ConfigureArchive();

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  std::unique_ptr<TZpArchive> FArchive;
  int32_t FSpanningThreshold = 0;
  IZpProgressMeter* FItemProgressMeter = nullptr;
  IZpProgressMeter* FArchiveProgressMeter = nullptr;
  String FBaseDirectory;
  String FFileName;
  String FLogFile;
  bool FLogging = false;
  ::zp::TZpRequestImageEvent FOnRequestImage;
  String FTempDirectory;
  TZpArchiveType FArchiveType = atUnknown;
  bool FForceType = false;

private:
  // The component behind a meter, when a component implements it (the one told of its removal).
  TComponent* FItemMeterComponent = nullptr;
  TComponent* FArchiveMeterComponent = nullptr;
  void ReplaceMeter(IZpProgressMeter*& Meter, TComponent*& MeterComponent, IZpProgressMeter* Value);
};

}  // namespace zp
