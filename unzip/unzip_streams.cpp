// The bounded input window and the checking output stream of one entry.
#include "unzip/unzip_streams.h"

#include <algorithm>
#include <limits>

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "platform/exceptions.h"

namespace zp {

namespace {

// Offsets come from decoders and callers; a sum past the 64-bit range must clamp like any other
// target outside the window, not wrap around into it.
int64_t SaturatingAdd(int64_t A, int64_t B) {
  int64_t Sum;
  if (__builtin_add_overflow(A, B, &Sum))
    return B > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return Sum;
}

}  // namespace

void RaiseDataGoOnPastSize() { throw EZpZipCorruptData(u"the data go on past the entry's size"); }

// ---- TZpUnzipSubsetStream ----

TZpUnzipSubsetStream::TZpUnzipSubsetStream(TStream& aStream, int64_t aStreamSize)
    : FStream(&aStream), FStartPos(aStream.Position()), FCurPos(FStartPos),
      FEndPos(SaturatingAdd(FStartPos, std::max<int64_t>(aStreamSize, 0))) {}

int32_t TZpUnzipSubsetStream::Read(void* Buffer, int32_t Count) {
  const int64_t Left = FEndPos - FCurPos;
  if (Count > Left) Count = static_cast<int32_t>(Left);
  if (Count <= 0) return 0;
  // One call for the whole request: the inner stream (a file or a spanned set) does its own
  // buffering, and decoders ask for big blocks.
  const int32_t Got = std::clamp(FStream->Read(Buffer, Count), 0, Count);
  FCurPos += Got;
  return Got;
}

int32_t TZpUnzipSubsetStream::Write(const void* /*Buffer*/, int32_t /*Count*/) {
  throw EZpException(u"TZpUnzipSubsetStream.Write not supported");
}

int64_t TZpUnzipSubsetStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t OldPos = FCurPos;
  int64_t NewPos = FCurPos;
  switch (Origin) {
    case soBeginning: NewPos = SaturatingAdd(FStartPos, Offset); break;
    case soCurrent: NewPos = SaturatingAdd(FCurPos, Offset); break;
    case soEnd: NewPos = SaturatingAdd(FEndPos, Offset); break;
    default: break;  // an unknown origin leaves the position where it is
  }
  FCurPos = std::clamp(NewPos, FStartPos, FEndPos);
  if (FCurPos != OldPos) FStream->SetPosition(FCurPos);
  return FCurPos - FStartPos;
}

// ---- TZpUnzipOutputStream ----

int32_t TZpUnzipOutputStream::Read(void* /*Buffer*/, int32_t /*Count*/) {
  throw EZpException(u"TZpUnzipOutputStream.Read not supported");
}

int32_t TZpUnzipOutputStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // The entry's size bounds its output: decoding ends at the first byte beyond it, so a crafted
  // entry cannot fill more of a disk than it declares.
  if (FBytesWritten >= FUncompressedSize || Count > FUncompressedSize - FBytesWritten) RaiseDataGoOnPastSize();
  // Every byte offered counts, taken or not.
  UpdateCrc32(FCRC32, Buffer, Count);
  const int32_t Written = std::clamp(FStream->Write(Buffer, Count), 0, Count);
  FBytesWritten += Written;
  // A target that took fewer bytes holds a short entry whose CRC-32 would still match; decoders
  // that write without checking the count must not be able to miss that.
  if (Written < Count) throw EWriteError(String(SWriteError));
  if (FOnProgress) {
    bool Abort = false;
    const uint8_t Percent = PercentOf(FBytesWritten, FUncompressedSize);
    if (Percent != FCurrentProgress) {
      FOnProgress(Percent, Abort);
      FCurrentProgress = Percent;
      if (Abort) throw EZpUserAbort();
    }
  }
  return Written;
}

int64_t TZpUnzipOutputStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FStream->Seek(Offset, Origin);
}

}  // namespace zp
