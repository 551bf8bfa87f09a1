// The zip browser component: opens the archive that fits the detected type when its file name or
// stream is set, and adds the ZIP password, the spanned-disk events and the tar handling of the
// gzip and bzip2 archives.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/zip_archive.h"
#include "archive/zip_item.h"
#include "components/browser.h"
#include "components/packed_archive.h"

namespace zp {

class TZpCustomZipBrowser : public TZpBaseBrowser {
public:
  explicit TZpCustomZipBrowser(TComponent* AOwner);
  ~TZpCustomZipBrowser() override;

  // Closes the open archive (its pending changes saved first: a failing save raises and leaves
  // everything as it was), stores the name and, for an existing file, opens the archive of its
  // type (forced or detected), configures it and reads its directory. EZpUnhandledType for a type
  // without an archive class. Fires OnChange once the directory is read, or when no archive is
  // opened at all.
  void SetFileName(const String& Value) override;
  // The open archive's stream; nullptr without one.
  TStream* Stream() const;
  // As SetFileName, over the caller's stream (which stays the caller's); nullptr only closes. The
  // open archive's own stream changes nothing.
  void SetStream(TStream* Value);
  TZpArchive* ZipArchive() const { return FArchive.get(); }
  // The open ZIP archive's comment; empty for any other archive or none. Not changed here.
  String ZipfileComment() const;
  virtual void SetZipfileComment(const String& Value);
  // The open gzip or bzip2 archive's flag; false for any other archive or none. Setting it
  // reconfigures and reloads such an archive when its flag changes (EZpArchiveBusy while the
  // archive is busy).
  bool TarAutoHandle() const;
  void SetTarAutoHandle(bool Value);
  const String& Password() const { return FPassword; }
  void SetPassword(const String& Value);
  const TZpRequestDiskEvent& OnRequestLastDisk() const { return FOnRequestLastDisk; }
  void SetOnRequestLastDisk(TZpRequestDiskEvent Value);
  const TZpRequestNthDiskEvent& OnRequestNthDisk() const { return FOnRequestNthDisk; }
  void SetOnRequestNthDisk(TZpRequestNthDiskEvent Value);
  // Kept for the writer side; never handed to an archive here.
  TZpRequestDiskEvent OnRequestBlankDisk;

protected:
  // The open archive's item as a ZIP item: only while an archive is open; nullptr for an item of
  // another format.
  virtual TZpZipItem* GetItem(int32_t Index) const;
  TZpZipItem* Items(int32_t Index) const { return GetItem(Index); }
  void ConfigureArchive() override;

  // Saves pending changes of the open archive (a failure passes on with the archive kept), then
  // frees it. EZpArchiveBusy while the archive reads its directory or runs a test or extraction.
  void ReleaseArchive();
  // The archive object for Type over a file (Stream nullptr) or over the caller's stream.
  void CreateArchive(TZpArchiveType Type, const String& FileName, TStream* Stream);

  // The open archive as T (a ZIP archive, a gzip or bzip2 archive); nullptr when no archive or one
  // of another class is open. FArchive stays the one owner: nothing keeps a second pointer that
  // could outlive it.
  template <class T>
  T* ArchiveAs() const {
    return dynamic_cast<T*>(FArchive.get());
  }

  String FPassword;
  TZpRequestDiskEvent FOnRequestLastDisk;
  TZpRequestNthDiskEvent FOnRequestNthDisk;
  bool FTarAutoHandle = false;
};

}  // namespace zp
