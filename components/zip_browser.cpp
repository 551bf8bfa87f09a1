// The zip browser: opening the archive of the detected type and the ZIP settings.
#include "components/zip_browser.h"

#include "archive/exceptions.h"
#include "components/bzip2_archive.h"
#include "components/gzip_archive.h"
#include "components/tar_archive.h"
#include "platform/files.h"

namespace zp {

TZpCustomZipBrowser::TZpCustomZipBrowser(TComponent* AOwner) : TZpBaseBrowser(AOwner) {}

TZpCustomZipBrowser::~TZpCustomZipBrowser() = default;

void TZpCustomZipBrowser::ReleaseArchive() {
  // Pending changes that cannot be written must not vanish with the archive: the failure reaches
  // the caller and the archive stays open, changes and all.
  if (FArchive && FArchive->IsDirty()) FArchive->Save();
  FArchive.reset();
}

void TZpCustomZipBrowser::CreateArchive(TZpArchiveType Type, const String& FileName, TStream* Stream) {
  constexpr uint16_t Mode = fmOpenRead | fmShareDenyNone;
  auto Make = [&]<class T>() -> std::unique_ptr<T> {
    return Stream ? std::make_unique<T>(Stream, String()) : std::make_unique<T>(FileName, Mode);
  };
  switch (Type) {
    case atZip:
    case atSpannedZip:
    case atSelfExtZip: FArchive = Make.template operator()<TZpZipArchive>(); return;
    case atTar: FArchive = Make.template operator()<TZpTarArchive>(); return;
    case atGzip:
    case atGzippedTar: {
      auto Archive = Make.template operator()<TZpGzipArchive>();
      Archive->SetTarAutoHandle(FTarAutoHandle);
      Archive->SetIsGzippedTar(Type == atGzippedTar);
      FArchive = std::move(Archive);
      return;
    }
    case atBzip2:
    case atBzippedTar: {
      auto Archive = Make.template operator()<TZpBzip2Archive>();
      Archive->SetTarAutoHandle(FTarAutoHandle);
      Archive->SetIsBzippedTar(Type == atBzippedTar);
      FArchive = std::move(Archive);
      return;
    }
    case atUnknown:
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

TStream* TZpCustomZipBrowser::Stream() const { return FArchive ? FArchive->FStream : nullptr; }

void TZpCustomZipBrowser::SetStream(TStream* Value) {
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
  const auto* Zip = dynamic_cast<const TZpZipArchive*>(FArchive.get());
  return Zip ? Zip->ZipfileComment() : String();
}

void TZpCustomZipBrowser::SetZipfileComment(const String&) {}

bool TZpCustomZipBrowser::TarAutoHandle() const {
  if (const auto* Gzip = dynamic_cast<const TZpGzipArchive*>(FArchive.get())) return Gzip->TarAutoHandle();
  if (const auto* Bzip2 = dynamic_cast<const TZpBzip2Archive*>(FArchive.get())) return Bzip2->TarAutoHandle();
  return false;
}

void TZpCustomZipBrowser::SetTarAutoHandle(bool Value) {
  FTarAutoHandle = Value;
  auto Reload = [this] {
    ConfigureArchive();
    FArchive->Load();
    NotifyChange();
  };
  if (auto* Gzip = dynamic_cast<TZpGzipArchive*>(FArchive.get()); Gzip && Gzip->TarAutoHandle() != Value) {
    Gzip->SetTarAutoHandle(Value);
    Reload();
  }
  if (auto* Bzip2 = dynamic_cast<TZpBzip2Archive*>(FArchive.get()); Bzip2 && Bzip2->TarAutoHandle() != Value) {
    Bzip2->SetTarAutoHandle(Value);
    Reload();
  }
}

void TZpCustomZipBrowser::SetPassword(const String& Value) {
  FPassword = Value;
  if (auto* Zip = dynamic_cast<TZpZipArchive*>(FArchive.get())) Zip->SetPassword(Value);
}

void TZpCustomZipBrowser::SetOnRequestLastDisk(TZpRequestDiskEvent Value) {
  FOnRequestLastDisk = std::move(Value);
  if (auto* Zip = dynamic_cast<TZpZipArchive*>(FArchive.get())) Zip->SetOnRequestLastDisk(FOnRequestLastDisk);
}

void TZpCustomZipBrowser::SetOnRequestNthDisk(TZpRequestNthDiskEvent Value) {
  FOnRequestNthDisk = std::move(Value);
  if (auto* Zip = dynamic_cast<TZpZipArchive*>(FArchive.get())) Zip->SetOnRequestNthDisk(FOnRequestNthDisk);
}

TZpZipItem* TZpCustomZipBrowser::GetItem(int32_t Index) const {
  return dynamic_cast<TZpZipItem*>(TZpBaseBrowser::Items(Index));
}

void TZpCustomZipBrowser::ConfigureArchive() {
  TZpBaseBrowser::ConfigureArchive();
  if (auto* Zip = dynamic_cast<TZpZipArchive*>(FArchive.get())) {
    Zip->SetPassword(FPassword);
    Zip->SetOnRequestLastDisk(FOnRequestLastDisk);
    Zip->SetOnRequestNthDisk(FOnRequestNthDisk);
  }
}

}  // namespace zp
