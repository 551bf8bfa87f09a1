// The base of the read-only archives of one compressed file (gzip, bzip2): the file is one item,
// or, when tars are to be handled and the content is a tar, the content's tar members are.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/archive.h"
#include "archive/exceptions.h"
#include "components/tar_archive.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

class TZpPackedFileArchive : public TZpArchive {
public:
  TZpPackedFileArchive(const String& FileName, uint16_t Mode);
  TZpPackedFileArchive(TStream* aStream, const String& aArchiveName);
  ~TZpPackedFileArchive() override;

  // When set, content that is a tar (flagged so by the type, or found so by its first block) is
  // decoded into a temporary file and listed member by member; otherwise the whole content is one
  // item.
  bool TarAutoHandle() const { return FTarAutoHandle; }
  void SetTarAutoHandle(bool Value) { FTarAutoHandle = Value; }
  // The type named the content a tar (".tgz", ".tbz"); with TarAutoHandle it is then read as one.
  bool FlaggedAsTar() const { return FFlaggedAsTar; }
  void SetFlaggedAsTar(bool Value) { FFlaggedAsTar = Value; }
  // Whether the content was read as a tar by the last Load.
  bool HoldsTar() const { return FTar != nullptr; }

protected:
  // Decodes the whole content from the archive's stream into Out and checks whatever the format
  // keeps to check it by; reports progress through ReportDecodeProgress.
  virtual void DecodeContent(TStream& Out) = 0;
  // DecodeContent as far as the data decode: a failure of theirs ends it quietly, leaving in Out
  // what came out before it (a broken assertion still propagates).
  void DecodeUntilFailure(TStream& Out);
  // Whether E, raised by DecodeContent, says that the data came out but do not match the check
  // value stored with them (a CRC or a size): the failure a test reports as the item's and goes
  // on from, as it does for a ZIP entry's CRC-32.
  virtual bool IsCheckFailure(const EZpException& E) const = 0;
  // The single item of the content when it is not read as a tar.
  virtual std::unique_ptr<TZpArchiveItem> ReadContentItem() = 0;
  // Progress of a decoding run for the item being processed; decoding while the directory is read
  // reports none, as no item is under way then.
  void ReportDecodeProgress(int32_t Percent);
  // The name of the single item: the archive's file name without the format's extension.
  String ContentNameFromArchiveName(std::initializer_list<const char16_t*> Extensions,
                                    std::initializer_list<const char16_t*> TarExtensions) const;

  void ReadArchiveDirectory() override;
  void ExtractItemByIndex(int32_t Index, const String& NewName) override;
  void ExtractItemToStreamByIndex(int32_t Index, TStream& aStream) override;
  void TestItemByIndex(int32_t Index) override;

private:
  void DropTar();
  // Whether the content begins with a tar header, decoding no more of it than the first block
  // needs.
  bool ContentStartsAsTar();

  // The decoded tar while the content is read as one: a temporary file in the temporary folder,
  // private from the call that makes it, which goes with the archive and never outlives the
  // process.
  std::unique_ptr<TTemporaryFileStream> FTar;
  bool FTarAutoHandle = false;
  bool FFlaggedAsTar = false;
};

}  // namespace zp
