// The zip browser: opening the archive of the detected type and the ZIP settings.
#include "components/zip_browser.h"

#include "archive/exceptions.h"
#include "archive/zip_records.h"
#include "components/bzip2_archive.h"
#include "components/gzip_archive.h"
#include "components/tar_archive.h"
#include "platform/files.h"

namespace zp {

TZpCustomZipBrowser::TZpCustomZipBrowser(TComponent* AOwner) : TZpBaseBrowser(AOwner) {}

TZpCustomZipBrowser::~TZpCustomZipBrowser() = default;

void TZpCustomZipBrowser::ReleaseArchive() {
  if (!FArchive) return;
  // A handler of the archive's own run must not free the archive under it.
  if (FArchive->Status() == asBusy) throw EZpArchiveBusy();
  // Pending changes that cannot be written must not vanish with the archive: the failure reaches
  // the caller and the archive stays open, changes and all.
  if (FArchive->IsDirty()) FArchive->Save();
  FArchive.reset();
}

void TZpCustomZipBrowser::CreateArchive(TZpArchiveType Type, const String& FileName, TStream* Stream) {
  constexpr uint16_t Mode = fmOpenRead | fmShareDenyNone;
  // Makes the archive, hands it to FArchive and answers it as the class it was made as.
  auto Open = [&]<class T>() -> T& {
    auto Archive = Stream ? std::make_unique<T>(Stream, String()) : std::make_unique<T>(FileName, Mode);
    T& Typed = *Archive;
    FArchive = std::move(Archive);
    return Typed;
  };
  const auto OpenPacked = [&](TZpPackedFileArchive& Packed) {
    Packed.SetTarAutoHandle(FTarAutoHandle);
    Packed.SetFlaggedAsTar(Type == atGzippedTar || Type == atBzippedTar);
  };
  switch (Type) {
    case atZip:
    case atSpannedZip:
    case atSelfExtZip: Open.template operator()<TZpZipArchive>(); return;
    case atTar: Open.template operator()<TZpTarArchive>(); return;
    case atGzip:
    case atGzippedTar: OpenPacked(Open.template operator()<TZpGzipArchive>()); return;
    case atBzip2:
    case atBzippedTar: OpenPacked(Open.template operator()<TZpBzip2Archive>()); return;
    case atUnknown:
      // A ZIP archive that lost its end records is damaged, not of another kind, and says so.
      if (Stream != nullptr) {
        RaiseIfDamagedZip(*Stream);
      } else if (!FileName.empty()) {
        TFileStream File(FileName, Mode);
        RaiseIfDamagedZip(File);
      }
      break;
    case atCab: break;
  }
  throw EZpUnhandledType();
}

void TZpCustomZipBrowser::SetFileName(const String& Value) {
  ReleaseArchive();
  FFileName = Value;
  if (!Value.empty() && FileExists(Value)) {
    const TZpArchiveType Type = FForceType ? FArchiveType : DetectArchiveType(Value, atUnknown);
    CreateArchive(Type, Value, nullptr);
    // Every format gets the full chain: settings made before the name (extract options among
    // them) must reach a tar or gzip archive as they reach a ZIP archive.
    ConfigureArchive();
    FArchive->Load();
    FArchiveType = Type;
  }
  NotifyChange();
}

TStream* TZpCustomZipBrowser::Stream() const { return FArchive ? FArchive->Stream() : nullptr; }

void TZpCustomZipBrowser::SetStream(TStream* Value) {
  // The open archive's own stream: releasing the archive would free the very stream (when the
  // archive opened it) that the new archive is to read, so there is nothing to do.
  if (FArchive && Value && Value == FArchive->Stream()) return;
  ReleaseArchive();
  FFileName.clear();
  if (Value) {
    const TZpArchiveType Type = FForceType ? FArchiveType : DetectArchiveType(*Value);
    CreateArchive(Type, String(), Value);
    ConfigureArchive();
    FArchive->Load();
    FArchiveType = Type;
  }
  NotifyChange();
}

String TZpCustomZipBrowser::ZipfileComment() const {
  const TZpZipArchive* Zip = ArchiveAs<TZpZipArchive>();
  return Zip ? Zip->ZipfileComment() : String();
}

void TZpCustomZipBrowser::SetZipfileComment(const String&) {}

bool TZpCustomZipBrowser::TarAutoHandle() const {
  const TZpPackedFileArchive* Packed = ArchiveAs<TZpPackedFileArchive>();
  return Packed && Packed->TarAutoHandle();
}

void TZpCustomZipBrowser::SetTarAutoHandle(bool Value) {
  FTarAutoHandle = Value;
  // Gzip and bzip2 archives alike: the flag changes what their directory holds.
  TZpPackedFileArchive* Packed = ArchiveAs<TZpPackedFileArchive>();
  if (!Packed || Packed->TarAutoHandle() == Value) return;
  // The reload replaces every item, also those of a run under way.
  if (Packed->Status() == asBusy) throw EZpArchiveBusy();
  Packed->SetTarAutoHandle(Value);
  ConfigureArchive();
  FArchive->Load();
  NotifyChange();
}

void TZpCustomZipBrowser::SetPassword(const String& Value) {
  FPassword = Value;
  if (TZpZipArchive* Zip = ArchiveAs<TZpZipArchive>()) Zip->SetPassword(Value);
}

void TZpCustomZipBrowser::SetOnRequestLastDisk(TZpRequestDiskEvent Value) {
  FOnRequestLastDisk = std::move(Value);
  if (TZpZipArchive* Zip = ArchiveAs<TZpZipArchive>()) Zip->SetOnRequestLastDisk(FOnRequestLastDisk);
}

void TZpCustomZipBrowser::SetOnRequestNthDisk(TZpRequestNthDiskEvent Value) {
  FOnRequestNthDisk = std::move(Value);
  if (TZpZipArchive* Zip = ArchiveAs<TZpZipArchive>()) Zip->SetOnRequestNthDisk(FOnRequestNthDisk);
}

TZpZipItem* TZpCustomZipBrowser::GetItem(int32_t Index) const {
  TZpArchiveItem* Item = TZpBaseBrowser::Items(Index);  // EZpNoArchive without an archive
  return ArchiveAs<TZpZipArchive>() ? static_cast<TZpZipItem*>(Item) : nullptr;
}

void TZpCustomZipBrowser::ConfigureArchive() {
  TZpBaseBrowser::ConfigureArchive();
  TZpZipArchive* Zip = ArchiveAs<TZpZipArchive>();
  if (!Zip) return;
  Zip->SetPassword(FPassword);
  Zip->SetOnRequestLastDisk(FOnRequestLastDisk);
  Zip->SetOnRequestNthDisk(FOnRequestNthDisk);
}

}  // namespace zp
