// The unzipper component: refuses a missing or empty archive file before opening it, adds the
// extract options, the password retries and the overwrite and password events, hands every ZIP
// archive the unzip engine's per-item procedures, and offers the extract and test operations.
#pragma once

#include <cstdint>
#include <functional>

#include "components/zip_browser.h"

namespace zp {

class TZpCustomUnZipper : public TZpCustomZipBrowser {
public:
  // The component's password request, with the component as Sender.
  using TZpNeedPasswordEvent = std::function<void(TObject* Sender, String& NewPassword)>;

  explicit TZpCustomUnZipper(TComponent* AOwner);
  ~TZpCustomUnZipper() override;

  // EZpFileNotFound for a name of no existing file, EZpBadStream for an empty file or one whose
  // size cannot be read; in both cases nothing changes. Otherwise as the zip browser's.
  void SetFileName(const String& Value) override;

  // --- Operations on the open archive (EZpNoArchive without one). ---
  // The item at Index, to NewName when that is not empty.
  void ExtractAt(int32_t Index, const String& NewName);
  void ExtractFiles(const String& FileMask);
  void ExtractFilesEx(const String& FileMask, const String& ExclusionMask);
  // The item stored as aFileName into ToStream.
  void ExtractToStream(const String& aFileName, TStream& ToStream);
  void ExtractTaggedItems();
  // A CRC-32 mismatch is reported through OnProcessItemFailure; any other failure ends the call.
  void TestTaggedItems();

  // --- Settings. ---
  TZpExtractOptions ExtractOptions() const { return FExtractOptions; }
  void SetExtractOptions(TZpExtractOptions Value);
  uint8_t PasswordRetries() const { return FPasswordRetries; }
  void SetPasswordRetries(uint8_t Value);

  // --- Events. ---
  // Unassigned, every existing file is overwritten.
  TZpConfirmOverwriteEvent OnConfirmOverwrite;
  // Unassigned, a refused password is tried again unchanged.
  TZpNeedPasswordEvent OnNeedPassword;

protected:
  void ConfigureArchive() override;
  virtual void ConfirmOverwrite(String& Name, bool& Confirm);
  virtual void NeedPassword(TZpArchive* Sender, String& NewPassword);

  // The unzip engine's per-item procedures, as the ZIP archive calls them.
  void TestHandler(TZpArchive* Sender, TZpArchiveItem* Item);
  void ExtractHandler(TZpArchive* Sender, TZpArchiveItem* Item, const String& NewName);
  void ExtractToStreamHandler(TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream);

  TZpExtractOptions FExtractOptions{eoCreateDirs};
  uint8_t FPasswordRetries = 3;

private:
  TZpArchive& OpenArchive() const;
};

// The unzipper as a program places it: every property and event of the chain, with its default.
class TZpUnZipper : public TZpCustomUnZipper {
public:
  explicit TZpUnZipper(TComponent* AOwner) : TZpCustomUnZipper(AOwner) {}
};

}  // namespace zp
