// The unzipper component: file checks, unzip settings, the engine's per-item procedures, and the
// extract and test operations.
#include "components/unzipper.h"

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "platform/files.h"
#include "unzip/unzip_item.h"

namespace zp {

// Goes through the setters, which store the values for ConfigureArchive to hand on and also pass
// them to an archive already open.
TZpCustomUnZipper::TZpCustomUnZipper(TComponent* AOwner) : TZpCustomZipBrowser(AOwner) {
  SetExtractOptions({eoCreateDirs});
  SetPasswordRetries(3);
}

TZpCustomUnZipper::~TZpCustomUnZipper() = default;

// The checks come before the browser's SetFileName, which releases the open archive first, so a
// refused name leaves the current archive and name as they were. An empty Value skips the checks
// and only closes.
void TZpCustomUnZipper::SetFileName(const String& Value) {
  if (!Value.empty()) {
    if (!FileExists(Value)) throw EZpFileNotFound();
    if (GetFileSize64(Value) <= 0) throw EZpBadStream();
  }
  TZpCustomZipBrowser::SetFileName(Value);
}

// Every operation below goes through here, so none runs without an open archive.
TZpArchive& TZpCustomUnZipper::OpenArchive() const {
  if (!FArchive) throw EZpNoArchive();
  return *FArchive;
}

void TZpCustomUnZipper::ExtractAt(int32_t Index, const String& NewName) { OpenArchive().ExtractAt(Index, NewName); }

void TZpCustomUnZipper::ExtractFiles(const String& FileMask) { OpenArchive().ExtractFiles(FileMask); }

void TZpCustomUnZipper::ExtractFilesEx(const String& FileMask, const String& ExclusionMask) {
  OpenArchive().ExtractFilesEx(FileMask, ExclusionMask);
}

void TZpCustomUnZipper::ExtractToStream(const String& aFileName, TStream& ToStream) {
  OpenArchive().ExtractToStream(aFileName, ToStream);
}

void TZpCustomUnZipper::ExtractTaggedItems() { OpenArchive().ExtractTaggedItems(); }

void TZpCustomUnZipper::TestTaggedItems() { OpenArchive().TestTaggedItems(); }

void TZpCustomUnZipper::SetExtractOptions(TZpExtractOptions Value) {
  FExtractOptions = Value;
  if (FArchive) FArchive->SetExtractOptions(Value);
}

// Only a ZIP archive takes retries; the value is kept for any ZIP archive opened later.
void TZpCustomUnZipper::SetPasswordRetries(uint8_t Value) {
  FPasswordRetries = Value;
  if (TZpZipArchive* Zip = ArchiveAs<TZpZipArchive>()) Zip->SetPasswordRetries(Value);
}

// The overwrite callback goes to every format, while the password and per-item helpers go to ZIP
// archives only. The lambdas capture this, which owns FArchive, so they cannot outlive the
// component.
void TZpCustomUnZipper::ConfigureArchive() {
  TZpCustomZipBrowser::ConfigureArchive();
  if (!FArchive) return;
  FArchive->SetExtractOptions(FExtractOptions);
  FArchive->SetOnConfirmOverwrite([this](String& Name, bool& Confirm) { ConfirmOverwrite(Name, Confirm); });
  TZpZipArchive* const Zip = ArchiveAs<TZpZipArchive>();
  if (!Zip) return;
  Zip->SetPasswordRetries(FPasswordRetries);
  Zip->SetOnNeedPassword([this](TZpArchive* Sender, String& NewPassword) { NeedPassword(Sender, NewPassword); });
  Zip->SetTestHelper([this](TZpArchive* Sender, TZpArchiveItem* Item) { TestHandler(Sender, Item); });
  Zip->SetExtractHelper([this](TZpArchive* Sender, TZpArchiveItem* Item, const String& NewName) {
    ExtractHandler(Sender, Item, NewName);
  });
  Zip->SetExtractToStreamHelper([this](TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream) {
    ExtractToStreamHandler(Sender, Item, OutStream);
  });
}

// Overwriting is the default; the handler may turn it down or change Name.
void TZpCustomUnZipper::ConfirmOverwrite(String& Name, bool& Confirm) {
  Confirm = true;
  if (OnConfirmOverwrite) OnConfirmOverwrite(Name, Confirm);
}

// The handler's answer goes through SetPassword, so the open ZIP archive and any archive opened
// later both get it.
void TZpCustomUnZipper::NeedPassword(TZpArchive*, String& NewPassword) {
  if (!OnNeedPassword) return;
  OnNeedPassword(this, NewPassword);
  SetPassword(NewPassword);
}

void TZpCustomUnZipper::TestHandler(TZpArchive* Sender, TZpArchiveItem* Item) { TestZipItem(Sender, Item); }

void TZpCustomUnZipper::ExtractHandler(TZpArchive* Sender, TZpArchiveItem* Item, const String& NewName) {
  UnzipItemToFile(Sender, Item, NewName);
}

void TZpCustomUnZipper::ExtractToStreamHandler(TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream) {
  UnzipItemToStream(Sender, Item, OutStream);
}

}  // namespace zp
