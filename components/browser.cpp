// The browser component and archive-type detection.
#include "components/browser.h"

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "archive/zip_records.h"
#include "components/pack_signatures.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace zp {

namespace {

// Extension of FileName from its last "." after the last path delimiter, dot included, ASCII
// upper-cased; empty when there is none.
String UpperExtension(const String& FileName) { return UpperCase(ExtractFileExt(FileName, AnyPathDelimiters)); }

// Exact match of the upper-cased extension against the table; only the last extension counts, so
// "backup.tar.gz" gives ".GZ" and atGzip, not atGzippedTar.
TZpArchiveType TypeOfExtension(const String& Extension) {
  struct Mapping {
    const char16_t* Extension;
    TZpArchiveType Type;
  };
  static constexpr Mapping Mappings[] = {
      {u".ZIP", atZip}, {u".JAR", atZip},         {u".EXE", atSelfExtZip}, {u".TAR", atTar},    {u".GZ", atGzip},
      {u".TGZ", atGzippedTar}, {u".CAB", atCab}, {u".BZ2", atBzip2},      {u".TBZ", atBzippedTar},
  };
  for (const Mapping& M : Mappings)
    if (Extension == M.Extension) return M.Type;
  return atUnknown;
}

// Zip, self-extracting, tar and cab answer whatever their checker finds, which may be atUnknown;
// gzip and bzip2 use the checker only as a yes or no, so a tar variant named by the extension is
// kept.
TZpArchiveType VerifyType(TZpArchiveType Type, TStream& Stream) {
  switch (Type) {
    case atZip: return CheckZipStream(Stream);
    case atSelfExtZip: return CheckSelfExtractingStream(Stream);
    case atTar: return CheckTarStream(Stream);
    case atGzip:
    case atGzippedTar: return CheckGzipStream(Stream) == atUnknown ? atUnknown : Type;
    case atCab: return CheckCabStream(Stream);
    case atBzip2:
    case atBzippedTar: return CheckBzip2Stream(Stream) == atUnknown ? atUnknown : Type;
    case atSpannedZip:
    case atUnknown: break;
  }
  // Spanned and unknown types have no checker and come back unchanged.
  return Type;
}

}  // namespace

TZpArchiveType DetectArchiveType(const String& FileName, TZpArchiveType GivenType) {
  TZpArchiveType Result = GivenType;
  // The extension is used only when no type is given.
  if (Result == atUnknown) Result = TypeOfExtension(UpperExtension(FileName));
  // A file that is missing or empty keeps the type from the name, unchecked.
  if (FileExists(FileName) && GetFileSize64(FileName) > 0) {
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyNone);
    Result = Result == atUnknown ? DetectArchiveType(Stream) : VerifyType(Result, Stream);
  }
  return Result;
}

TZpArchiveType DetectArchiveType(TStream& Stream) {
  using TChecker = TZpArchiveType (*)(TStream&);
  // The first checker that recognises the stream wins, so this order decides between types that
  // more than one checker would accept.
  static constexpr TChecker Checkers[] = {CheckSelfExtractingStream, CheckZipStream, CheckTarStream,
                                          CheckGzipStream,           CheckBzip2Stream, CheckCabStream};
  for (TChecker Checker : Checkers) {
    const TZpArchiveType Type = Checker(Stream);
    if (Type != atUnknown) return Type;
  }
  return atUnknown;
}

// --- The component. ---

TZpBaseBrowser::TZpBaseBrowser(TComponent* AOwner) : TZpBaseComponent(AOwner) {}

TZpBaseBrowser::~TZpBaseBrowser() {
  // The archive goes first, before the meter pairings are dropped and before the base destructor
  // sends its removal notices.
  FArchive.reset();
  // Meters implemented by components no longer need to tell this one of their removal.
  RemoveFreeNotification(FItemMeterComponent);
  // RemoveFreeNotification returns at once for nullptr, so a meter that is no component costs
  // nothing; the pairing is dropped on both sides.
  RemoveFreeNotification(FArchiveMeterComponent);
}

void TZpBaseBrowser::CloseArchive() {
  // Only when a file is open; the subclass's SetFileName does the closing.
  if (!FFileName.empty()) SetFileName(String());
}

void TZpBaseBrowser::TagItems(const String& FileMask) {
  // Tagging needs an open archive and throws EZpNoArchive without one.
  if (!FArchive) throw EZpNoArchive();
  FArchive->TagItems(FileMask);
}

void TZpBaseBrowser::UnTagItems(const String& FileMask) {
  if (!FArchive) throw EZpNoArchive();
  FArchive->UnTagItems(FileMask);
}

void TZpBaseBrowser::ClearTags() {
  if (!FArchive) throw EZpNoArchive();
  FArchive->ClearTags();
}

// The lookups and counts answer a neutral value without an archive, unlike the tag operations,
// which throw.
int32_t TZpBaseBrowser::FindItem(TZpArchiveItem* aItem) const { return FArchive ? FArchive->FindItem(aItem) : -1; }

int32_t TZpBaseBrowser::FindFile(const String& aFileName) const {
  return FArchive ? FArchive->FindFile(aFileName) : -1;
}

int32_t TZpBaseBrowser::Count() const { return FArchive ? FArchive->Count() : 0; }

TZpArchiveStatus TZpBaseBrowser::Status() const { return FArchive ? FArchive->Status() : asInvalid; }

TZpArchiveItem* TZpBaseBrowser::Items(int32_t Index) const {
  if (!FArchive) throw EZpNoArchive();
  // The index goes straight to the archive's item list.
  return FArchive->ItemList()->Get(Index);
}

// --- Settings. ---

void TZpBaseBrowser::ReplaceMeter(IZpProgressMeter*& Meter, TComponent*& MeterComponent, IZpProgressMeter* Value) {
  // Old is kept so that its notification pairing can be dropped once the new meter is in place.
  TComponent* const Old = MeterComponent;
  Meter = Value;
  // nullptr when Value is null or is not a component, so such a meter is never paired.
  MeterComponent = dynamic_cast<TComponent*>(Value);
  // A component that still implements the other meter keeps its notification.
  if (Old && Old != FItemMeterComponent && Old != FArchiveMeterComponent) RemoveFreeNotification(Old);
  // Pairing twice is harmless, since FreeNotification adds each side only once.
  if (MeterComponent) FreeNotification(MeterComponent);
}

void TZpBaseBrowser::SetArchiveProgressMeter(IZpProgressMeter* Value) {
  ReplaceMeter(FArchiveProgressMeter, FArchiveMeterComponent, Value);
}

void TZpBaseBrowser::SetItemProgressMeter(IZpProgressMeter* Value) {
  ReplaceMeter(FItemProgressMeter, FItemMeterComponent, Value);
}

void TZpBaseBrowser::SetBaseDirectory(const String& Value) {
  if (FArchive) {
    // The archive may throw before anything changes here; on success its normalised value is read
    // back.
    FArchive->SetBaseDirectory(Value);
    FBaseDirectory = FArchive->BaseDirectory();
  } else {
    FBaseDirectory = Value;
  }
}

void TZpBaseBrowser::SetLogFile(const String& Value) {
  FLogFile = Value;
  if (FArchive) FArchive->SetLogFile(Value);
  // Logging follows the name, and SetLogging also passes the flag to the open archive.
  SetLogging(!Value.empty());
}

void TZpBaseBrowser::SetLogging(bool Value) {
  FLogging = Value;
  if (FArchive) FArchive->SetLogging(Value);
}

void TZpBaseBrowser::SetTempDirectory(const String& Value) {
  FTempDirectory = Value;
  if (FArchive) FArchive->SetTempDirectory(Value);
}

void TZpBaseBrowser::SetOnRequestImage(::zp::TZpRequestImageEvent Value) {
  FOnRequestImage = std::move(Value);
  if (FArchive) FArchive->SetOnRequestImage(FOnRequestImage);
}

void TZpBaseBrowser::SetArchiveType(TZpArchiveType Value) {
  // The type can change while an archive is open, only not while it is busy.
  if (FArchive && FArchive->Status() == asBusy) throw EZpArchiveBusy();
  FArchiveType = Value;
}

// --- Component life. ---

void TZpBaseBrowser::Loaded() {
  TZpBaseComponent::Loaded();
  // OnChange fires once loading from a form description is over.
  NotifyChange();
}

void TZpBaseBrowser::Notification(TComponent* AComponent, TOperation Operation) {
  // The base first drops the pairing and passes the news on to the owned components.
  TZpBaseComponent::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent) return;
  // Clearing through the setter resets both the meter pointer and its component, so neither is
  // used after the component is freed.
  if (FItemProgressMeter && AComponent == FItemMeterComponent) SetItemProgressMeter(nullptr);
  if (FArchiveProgressMeter && AComponent == FArchiveMeterComponent) SetArchiveProgressMeter(nullptr);
}

// --- The archive's event handlers. ---

void TZpBaseBrowser::ResetMeters() {
  if (FArchiveProgressMeter) FArchiveProgressMeter->Reset();
  if (FItemProgressMeter) FItemProgressMeter->Reset();
}

void TZpBaseBrowser::ReportItemProgress(TZpArchive*, TZpArchiveItem* Item, uint8_t Progress, bool& Abort) {
  // Abort is preset to false; the OnArchiveItemProgress handler may set it to true.
  Abort = false;
  if (FItemProgressMeter) FItemProgressMeter->DoProgress(Progress);
  if (OnArchiveItemProgress) OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TZpBaseBrowser::ReportArchiveProgress(TZpArchive*, uint8_t Progress, bool& Abort) {
  Abort = false;
  if (FArchiveProgressMeter) FArchiveProgressMeter->DoProgress(Progress);
  if (OnArchiveProgress) OnArchiveProgress(this, Progress, Abort);
}

void TZpBaseBrowser::NotifyChange() {
  if (OnChange) OnChange(this);
}

void TZpBaseBrowser::ConfirmItemProcessing(TZpArchive*, TZpArchiveItem* Item, TZpProcessType ProcessType,
                                           bool& Confirm) {
  // Processing is confirmed unless the OnConfirmProcessItem handler says otherwise; the item meter
  // is cleared first for the new item.
  Confirm = true;
  if (FItemProgressMeter) FItemProgressMeter->Reset();
  if (OnConfirmProcessItem) OnConfirmProcessItem(this, Item, ProcessType, Confirm);
}

void TZpBaseBrowser::NotifyLoad(TZpArchive*) {
  if (OnLoad) OnLoad(this);
}

void TZpBaseBrowser::ReportItemFailure(TZpArchive*, TZpArchiveItem* Item, TZpProcessType ProcessType,
                                       TZpErrorClass ErrorClass, int32_t ErrorCode) {
  // The failure goes only to the event; no meter is touched.
  if (OnProcessItemFailure) OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TZpBaseBrowser::ConfigureArchive() {
  // The meters are cleared even when there is no archive.
  ResetMeters();
  if (!FArchive) return;
  TZpArchive& Archive = *FArchive;
  Archive.SetSpanningThreshold(int64_t{FSpanningThreshold});
  Archive.SetLogFile(FLogFile);
  Archive.SetLogging(FLogging);
  Archive.SetTempDirectory(FTempDirectory);
  // Goes through the archive path, so the stored folder is checked and normalised by the new
  // archive.
  SetBaseDirectory(FBaseDirectory);
  // Through the virtual entries at call time, so a subclass's override runs.
  Archive.SetOnArchiveProgress(
      [this](TZpArchive* Sender, uint8_t Progress, bool& Abort) { ReportArchiveProgress(Sender, Progress, Abort); });
  // The handlers capture this; FArchive is owned by this component and reset in its destructor.
  Archive.SetOnArchiveItemProgress([this](TZpArchive* Sender, TZpArchiveItem* Item, uint8_t Progress, bool& Abort) {
    ReportItemProgress(Sender, Item, Progress, Abort);
  });
  Archive.SetOnConfirmProcessItem(
      [this](TZpArchive* Sender, TZpArchiveItem* Item, TZpProcessType ProcessType, bool& Confirm) {
        ConfirmItemProcessing(Sender, Item, ProcessType, Confirm);
      });
  Archive.SetOnLoad([this](TZpArchive* Sender) { NotifyLoad(Sender); });
  Archive.SetOnProcessItemFailure([this](TZpArchive* Sender, TZpArchiveItem* Item, TZpProcessType ProcessType,
                                         TZpErrorClass ErrorClass, int32_t ErrorCode) {
    ReportItemFailure(Sender, Item, ProcessType, ErrorClass, ErrorCode);
  });
  // The image request handler is passed unchanged, with no Sender rewritten.
  Archive.SetOnRequestImage(FOnRequestImage);
}

}  // namespace zp
