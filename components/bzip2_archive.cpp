// The bzip2 archive over the bzip2 decompression stream.
#include "components/bzip2_archive.h"

#include <vector>

#include "archive/utils.h"
#include "unzip/pack_decoders.h"

namespace zp {

std::unique_ptr<TZpArchiveItem> TZpBzip2Archive::ReadContentItem() {
  auto Item = std::make_unique<TZpArchiveItem>();
  // An archive named backup.tbz2 gives backup.tar and notes.txt.bz2 gives notes.txt; tar
  // extensions are tried first.
  Item->SetFileName(ContentNameFromArchiveName({u".bz2", u".bz"}, {u".tbz", u".tbz2", u".tb2"}));
  Item->SetCompressedSize(FStream->Size());
  return Item;
}

void TZpBzip2Archive::DecodeContent(TStream& Out) {
  TStream& Source = *FStream;
  const int64_t Total = Source.Size();
  // Decoding starts at the file's start, wherever earlier reads left the stream.
  Source.SetPosition(0);
  TBZDecompressionStream Decoder(Source);
  std::vector<uint8_t> Buffer(1 << 16);
  for (;;) {
    const int32_t N = Decoder.Read(Buffer.data(), static_cast<int32_t>(Buffer.size()));
    // A read of zero or fewer bytes ends the content.
    if (N <= 0) break;
    Out.WriteBuffer(Buffer.data(), N);
    // Progress follows the compressed position, since the content's size is not known ahead.
    ReportDecodeProgress(PercentOf(Source.Position(), Total));
  }
}

bool TZpBzip2Archive::IsCheckFailure(const EZpException& E) const {
  // Only this error lets TestItemByIndex report the item's failure and go on.
  return dynamic_cast<const EZpBzip2DataError*>(&E) != nullptr;
}

}  // namespace zp
