// The read-only gzip archive: one gzip member (RFC 1952) decoded with our Inflate, its CRC-32 and
// size checked against the trailer; with TarAutoHandle, the members of the tar it holds.
#pragma once

#include <cstdint>
#include <memory>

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
  // EZpGzipInvalid for a header that is not gzip's or is cut short, data that do not end in
  // exactly one trailer, or a second member; EZpGzipBadCRC and EZpGzipBadFileSize for a
  // trailer that does not match the data; Inflate's own failures pass on.
  void DecodeContent(TStream& Out) override;
  std::unique_ptr<TZpArchiveItem> ReadContentItem() override;

private:
  struct THeader {
    int64_t DataOffset = 0;  // first byte of the deflate data
    uint32_t MTime = 0;
    String Name;  // the FNAME field, empty without one
  };
  THeader ReadHeader();
};

}  // namespace zp
