// The read-only tar archive: lists, tests and extracts the members of a tar in any of the forms
// GNU tar and bsdtar write (v7, ustar, old GNU, GNU, POSIX pax), sparse members included.
// Regular files, sparse files and folders are extracted; links, devices and pieces of files
// continued from another volume are listed, and their extraction fails as that item's failure, so
// nothing but files and folders is ever created. The tar reading also serves the tars held inside
// gzip and bzip2 files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "archive/archive.h"
#include "archive/archive_item.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// What a member becomes on extraction.
enum class TZpTarKind : uint8_t {
  File,    // its data are written to a file: regular, contiguous, sparse and unknown types
  Folder,  // a folder; a GNU incremental dump's listing is skipped
  Special  // never created: links, devices, FIFOs, pieces continued from another volume
};

// Where a sparse member keeps the map of its data regions.
enum class TZpTarSparseMap : uint8_t {
  None,     // not sparse: the data are the file
  OldGnu,   // four entries in the header, then extension blocks of 21 (type 'S')
  Pax00,    // pax records GNU.sparse.offset and GNU.sparse.numbytes, one pair a region
  Pax01,    // the pax record GNU.sparse.map, "offset,size,..."
  Pax10,    // decimal lines at the start of the data, padded to whole blocks
  Unreadable  // a sparse member whose real size or map form is not known: never extracted
};

// A moment in seconds since 1970 UTC (negative before it) and 100 ns units within that second.
struct TZpTarTime {
  int64_t Seconds = 0;
  int32_t Ticks = 0;
};

// One member of a tar: the values of its headers, with the place of its data in the tar stream.
class TZpTarItem : public TZpArchiveItem {
public:
  char TypeFlag() const { return FTypeFlag; }
  TZpTarKind Kind() const { return FKind; }
  // The member's data in the tar: where they begin and how many bytes they take (padding aside).
  int64_t DataOffset() const { return FDataOffset; }
  int64_t DataSize() const { return FDataSize; }
  uint32_t Mode() const { return FMode; }
  const String& LinkName() const { return FLinkName; }
  bool IsDirectory() const override { return FKind == TZpTarKind::Folder; }
  // A member whose data are extracted into a file.
  bool IsRegularFile() const { return FKind == TZpTarKind::File; }
  TZpTarSparseMap SparseMap() const { return FSparseMap; }
  // Where the map lies: the member's own header block (OldGnu) or the text of its pax header
  // (Pax00, Pax01); the map of Pax10 is at the data's start.
  int64_t MapOffset() const { return FMapOffset; }
  int64_t MapSize() const { return FMapSize; }
  // A header field that is no number (mode, owner, time), or extended header records that do not
  // parse: the member is listed, and its test and extraction fail (EZpTarInvalid) with nothing
  // written, as GNU tar reports such a member and reads on.
  bool HeaderDamaged() const { return FHeaderDamaged; }
  // The modification time as stored; none for a damaged header.
  bool HasModTime() const { return !FHeaderDamaged; }
  TZpTarTime ModTime() const { return FModTime; }

private:
  friend class TZpTarReader;
  char FTypeFlag = '0';
  TZpTarKind FKind = TZpTarKind::File;
  int64_t FDataOffset = 0;
  int64_t FDataSize = 0;
  uint32_t FMode = 0;
  String FLinkName;
  bool FHeaderDamaged = false;
  TZpTarTime FModTime;
  TZpTarSparseMap FSparseMap = TZpTarSparseMap::None;
  int64_t FMapOffset = 0;
  int64_t FMapSize = 0;
};

// Reads and copies the members of one tar stream (not owned), for whichever archive holds it.
class TZpTarReader {
public:
  explicit TZpTarReader(TStream& aTar) : FTar(aTar) {}

  // Appends an item for every member of the tar, from the stream's start to its end blocks (or its
  // end at a block boundary); pax, long-name and volume-label headers are taken in, not listed.
  // EZpTarInvalid for a header whose checksum fails or whose size cannot be read (a pax size
  // record too), and a stream cut inside a header, a member's data or its padding;
  // EZpTarBadFileName for a name longer than any path. Nothing is added then. A member whose other
  // header fields or extended records cannot be read is listed as damaged (HeaderDamaged), and one
  // without a name is listed with an empty one, which the archive's loops fail by its position.
  void ReadDirectory(TZpArchiveList& List);
  // Copies a file member's content into Out, the holes of a sparse one as zeros, reporting progress
  // through Archive; a folder copies nothing; any other member, or a sparse map that does not hold
  // together, raises EZpTarBadOp before anything is written, and a damaged header EZpTarInvalid.
  void CopyMember(TZpArchive& Archive, const TZpTarItem& Item, TStream& Out);
  // Reads what the extraction of a file member would write (a sparse member's holes aside) and
  // checks its map, as CopyMember does; other members have nothing to test. A damaged header fails
  // the test of any member (EZpTarInvalid).
  void TestMember(TZpArchive& Archive, const TZpTarItem& Item);
  // Creates the folder of a folder member, or writes the file of a file member (EZpTarBadOp for
  // any other, EZpTarInvalid for a damaged header) with the member's modification time, a sparse
  // one with holes where it had them.
  void ExtractMember(TZpArchive& Archive, const TZpTarItem& Item, const String& NewName);

private:
  // What becomes of a sparse member's holes: zeros written, the file's end moved past them, or
  // nothing (a test).
  enum class THoles : uint8_t { Write, Extend, Skip };
  // What the headers read so far give the members after them.
  struct TState;
  // The item of the member whose header block is at Offset, with Size bytes of data by its size
  // field; NextOffset receives where the next header begins.
  std::unique_ptr<TZpTarItem> ReadMember(const TState& State, const std::array<uint8_t, 512>& Header, int64_t Offset,
                                         int64_t Size, int64_t& NextOffset);
  // Checks the member's map and answers where its stored data begin; EZpTarBadOp for a member
  // that is no file or whose map does not hold together.
  int64_t CheckedDataStart(const TZpTarItem& Item);
  void CopyData(TZpArchive& Archive, const TZpTarItem& Item, int64_t DataStart, TStream& Out, THoles Holes);

  TStream& FTar;
};

// Writes the file NewName with what Produce writes into it. A failure removes the partial file
// before it passes on, so no half-written or unchecked file is left looking like a good one.
void WriteExtractedFile(const String& NewName, const std::function<void(TFileStream& Out)>& Produce);
// The same, giving the file ModTime (when it has one) once Produce is done.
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
