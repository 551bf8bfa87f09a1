// The read-only bzip2 archive: the file's bzip2 streams decoded one after the other through libbz2
// (whose block and stream CRCs guard them) into one content, as bzip2 -d does; with TarAutoHandle,
// the members of the tar that content holds.
#pragma once

#include <cstdint>
#include <memory>

#include "components/packed_archive.h"
#include "platform/streams.h"

namespace zp {

class TZpBzip2Archive : public TZpPackedFileArchive {
public:
  TZpBzip2Archive(const String& FileName, uint16_t Mode) : TZpPackedFileArchive(FileName, Mode) {}
  TZpBzip2Archive(TStream* aStream, const String& aArchiveName) : TZpPackedFileArchive(aStream, aArchiveName) {}

  // The type named the content a tar (".tbz"); with TarAutoHandle it is then read as one.
  bool IsBzippedTar() const { return FlaggedAsTar(); }
  void SetIsBzippedTar(bool Value) { SetFlaggedAsTar(Value); }

protected:
  // The decoder's failures pass on (damaged or cut data); what follows the last stream and does
  // not begin another one is ignored, as bzip2 ignores trailing garbage.
  void DecodeContent(TStream& Out) override;
  // libbz2's data error: a block or stream CRC that does not match, or damage it cannot tell from
  // one.
  bool IsCheckFailure(const EZpException& E) const override;
  // The content's size is not known before it is decoded: the item lists it as 0.
  std::unique_ptr<TZpArchiveItem> ReadContentItem() override;
};

}  // namespace zp
