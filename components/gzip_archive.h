// The read-only gzip archive: the members of a gzip file (RFC 1952) decoded one after the other with
// our Inflate into one content, as gzip -d does, each member checked against its trailer; with
// TarAutoHandle, the members of the tar that content holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "components/packed_archive.h"
#include "platform/streams.h"

namespace zp {

class TZpGzipArchive : public TZpPackedFileArchive {
public:
  TZpGzipArchive(const String& FileName, uint16_t Mode) : TZpPackedFileArchive(FileName, Mode) {}
  TZpGzipArchive(TStream* aStream, const String& aArchiveName) : TZpPackedFileArchive(aStream, aArchiveName) {}

  // The type named the content a tar (".tgz"); with TarAutoHandle it is then read as one.
  bool IsGzippedTar() const { return FlaggedAsTar(); }
  void SetIsGzippedTar(bool Value) { SetFlaggedAsTar(Value); }

protected:
  // Every member in turn; zero bytes from the end of one to the file's end are padding, as gzip
  // takes them. EZpGzipInvalid for a header that is not gzip's, fails its CRC-16 or is cut short,
  // and for a trailer cut short; EZpGzipTrailingData, with its offset, for anything else after a
  // member that does not begin another one (a damaged member, garbage), once what came before is
  // written; EZpGzipBadCRC and EZpGzipBadFileSize for a trailer that does not match its member's
  // data (raised once that member is decoded, the members after it not read); Inflate's own
  // failures pass on, and so does an abort asked for through progress (EZpAbortProgress).
  void DecodeContent(TStream& Out) override;
  bool IsCheckFailure(const EZpException& E) const override;
  // Named by the first member's header; its sizes and CRC are those of the trailer at the file's
  // end, which is the content's own for a file of one member (gzip -l reads the same), unless the
  // file ends in a zero byte, which may be padding: then the content is decoded and measured.
  std::unique_ptr<TZpArchiveItem> ReadContentItem() override;

private:
  // What a member header gives, and where the member's deflate data begin.
  struct THeader {
    int64_t DataOffset = 0;
    uint32_t MTime = 0;
    String Name;  // the FNAME field (ISO 8859-1), empty without one
  };
  // Reads the header of the member at Offset of Stream (the archive's, or a view of it).
  static THeader ReadMemberHeader(TStream& Stream, int64_t Offset);
  // The first member's header, read once for the archive's life.
  const THeader& FirstHeader();

  std::optional<THeader> FFirstHeader;
  // Where the last member's trailer ends, once DecodeContent has read the content through.
  std::optional<int64_t> FContentEnd;
};

}  // namespace zp
