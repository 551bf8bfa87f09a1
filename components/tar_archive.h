// The read-only tar archive: lists, tests and extracts the members of a ustar or GNU tar file.
// Regular files and folders are extracted; links and device entries are listed, and their
// extraction fails as that item's failure, so nothing but files and folders is ever created. The
// tar reading also serves the tars held inside gzip and bzip2 files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "archive/archive.h"
#include "archive/archive_item.h"
#include "platform/datetime.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// One member of a tar: the values of its header, with the offset of its data in the tar stream.
class TZpTarItem : public TZpArchiveItem {
public:
  char TypeFlag() const { return FTypeFlag; }
  int64_t DataOffset() const { return FDataOffset; }
  uint32_t Mode() const { return FMode; }
  const String& LinkName() const { return FLinkName; }
  bool IsDirectory() const override { return FTypeFlag == '5'; }
  // A plain file ('0', NUL or the contiguous '7'), the only kind whose data are extracted.
  bool IsRegularFile() const { return FTypeFlag == '0' || FTypeFlag == '\0' || FTypeFlag == '7'; }

private:
  friend class TZpTarReader;
  char FTypeFlag = '0';
  int64_t FDataOffset = 0;
  uint32_t FMode = 0;
  String FLinkName;
};

// Reads and copies the members of one tar stream (not owned), for whichever archive holds it.
class TZpTarReader {
public:
  explicit TZpTarReader(TStream& aTar) : FTar(aTar) {}

  // Appends an item for every member of the tar, from the stream's start to its end blocks (or its
  // end at a block boundary). EZpTarInvalid for a header whose checksum fails, a member whose data
  // run past the end of the stream, or a stream cut inside a header; nothing is added then.
  void ReadDirectory(TZpArchiveList& List);
  // Copies a regular member's data into Out, reporting progress through Archive; a folder copies
  // nothing; a link, device or other special member raises EZpTarBadOp.
  void CopyMember(TZpArchive& Archive, const TZpTarItem& Item, TStream& Out);
  // Creates the folder of a folder member, or writes the file of a regular one (EZpTarBadOp for
  // any other) with the member's modification time.
  void ExtractMember(TZpArchive& Archive, const TZpTarItem& Item, const String& NewName);

private:
  TStream& FTar;
};

// Writes the file NewName with what Produce writes into it and gives it ModTime (when it has one).
// A failure removes the partial file before it passes on, so no half-written or unchecked file is
// left looking like a good one.
void WriteExtractedFile(const String& NewName, TDateTime ModTime, const std::function<void(TStream& Out)>& Produce);

class TZpTarArchive : public TZpArchive {
public:
  TZpTarArchive(const String& FileName, uint16_t Mode) : TZpArchive(FileName, Mode) {}
  TZpTarArchive(TStream* aStream, const String& aArchiveName) : TZpArchive(aStream, aArchiveName) {}

  bool SupportsEmptyFolders() const override { return true; }

protected:
  void ReadArchiveDirectory() override;
  void ExtractItemByIndex(int32_t Index, const String& NewName) override;
  void ExtractItemToStreamByIndex(int32_t Index, TStream& aStream) override;
  void TestItemByIndex(int32_t Index) override;
};

}  // namespace zp
