// Reading and writing across the images of a split or spanned ZIP archive.
#include "archive/span_streams.h"

#include <algorithm>

#include "archive/exceptions.h"
#include "archive/paths.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace zp {

namespace {

// Marked noreturn, so the Read, Write and Seek overrides that end in this call need no return
// statement after it.
[[noreturn]] void RaiseUnsupported(const char16_t* Operation) { throw EZpException(String(Operation)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZpSpanBaseStream

void TZpSpanBaseStream::GetImageName(int32_t ImageNumber, String& ImageName) {
  const String Ext = ExtractFileExt(FArchiveName, WindowsPathDelimiters);
  const String Number = Format(u"%.2d", {int64_t{ImageNumber}});
  // Extensions keep their dot and first letter before the number, so "set.zip" with image 12 gives
  // ".z12" and image 100 gives ".z100"; a name with no extension, or only a dot, gets "." and the
  // number.
  const String NewExt = Ext.size() < 2 ? u"." + Number : Ext.substr(0, 2) + Number;
  ImageName = ChangeFileExt(FArchiveName, NewExt, WindowsPathDelimiters);
  // The handler sees the computed name and may replace it; when it aborts, ImageName already holds
  // whatever the handler left there.
  if (FOnRequestImage) {
    bool Abort = false;
    FOnRequestImage(this, ImageNumber, ImageName, Abort);
    if (Abort) throw EZpUserAbort();
  }
}

// ---------------------------------------------------------------------------------------------
// TZpSpanReadStream

TZpSpanReadStream::TZpSpanReadStream(const String& ArchiveName, uint32_t CurrentImage, std::unique_ptr<TStream> Stream)
    : TZpSpanBaseStream(ArchiveName), FCurrentImage(CurrentImage), FLastImage(CurrentImage), FStream(std::move(Stream)) {
  // No OnRequestImage handler can be set yet, so this first decision uses the computed names;
  // SetOnRequestImage decides again.
  DecideSplit();
}

TZpSpanReadStream::~TZpSpanReadStream() = default;

void TZpSpanReadStream::DecideSplit() {
  String FirstImage;
  GetImageName(1, FirstImage);
  // Images are 0-based but names count from 1, so this probes the file of image 0 ("set.z01"); on
  // a removable drive without that file, the set is read as media.
  FIsSplit = FileExists(FirstImage) || !IsRemovableDrive(FArchiveName);
}

void TZpSpanReadStream::SetOnRequestImage(TZpSpanRequestImageEvent Value) {
  FOnRequestImage = std::move(Value);
  DecideSplit();
}

void TZpSpanReadStream::GotoImage(uint32_t Image) {
  // The old image is closed before the new one opens, so a failed open leaves FStream empty and
  // Read answers 0.
  FStream.reset();
  FCurrentImage = Image;
  String Name = FArchiveName;
  if (FIsSplit) {
    // With FLastImage 2, image 0 opens "set.z01" and image 2 keeps "set.zip".
    if (Image != FLastImage) GetImageName(static_cast<int32_t>(Image + 1), Name);
  } else {
    if (!FOnRequestNthDisk) throw EZpUserAbort();
    do {
      bool Abort = false;
      FOnRequestNthDisk(this, static_cast<uint8_t>(Image + 1), Abort);
      if (Abort) throw EZpUserAbort();
    } while (GetDiskFreeSpace64(Name) == -1);
  }
  FStream = std::make_unique<TFileStream>(Name, static_cast<uint16_t>(fmOpenRead | fmShareDenyWrite));
}

void TZpSpanReadStream::SetReadLimit(uint32_t Image, int64_t Offset, std::function<void()> AtLimit) {
  FLimitImage = Image;
  FLimitOffset = Offset;
  FAtLimit = std::move(AtLimit);
}

int32_t TZpSpanReadStream::Read(void* Buffer, int32_t Count) {
  if (!FStream || Count <= 0) return 0;
  auto* Out = static_cast<uint8_t*>(Buffer);
  int32_t Done = 0;
  while (Done < Count) {
    int32_t Wanted = Count - Done;
    // On an image past the limit's image there is no room at all; on the limit's image the room is
    // the distance from the position to the limit offset.
    if (FAtLimit && FCurrentImage >= FLimitImage) {
      const int64_t Room = FCurrentImage == FLimitImage ? FLimitOffset - FStream->Position() : 0;
      // Example: limit image 1 at offset 100, position 90, 30 bytes asked: this pass reads 10, and
      // the next finds no room and calls AtLimit.
      if (Room <= 0) {
        FAtLimit();
        break;
      }
      Wanted = static_cast<int32_t>(std::min<int64_t>(Wanted, Room));
    }
    const int32_t Got = FStream->Read(Out + Done, Wanted);
    // A negative answer from the image stream counts as no bytes read.
    Done += std::max(Got, 0);
    if (Got < Wanted) {
      // A short read means this image is spent; only on the last image does it end the read early,
      // otherwise the next image is opened.
      if (FCurrentImage == FLastImage) break;
      GotoImage(FCurrentImage + 1);
    }
  }
  return Done;
}

int32_t TZpSpanReadStream::Write(const void*, int32_t) { RaiseUnsupported(u"TZpSpanReadStream.Write unsupported"); }

int64_t TZpSpanReadStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!FStream) return 0;
  if (Offset == 0 && Origin == soCurrent) return FStream->Position();
  RaiseUnsupported(u"TZpSpanReadStream.Seek unsupported");
}

bool TZpSpanReadStream::TrySeekImage(uint32_t Image, int64_t Offset) {
  // The image is opened before the offset is checked, so a rejected offset still leaves the new
  // image open.
  if (!FStream || Image != FCurrentImage) GotoImage(Image);
  // Reading on from a place past the end would go on in the next image, as if the offset were
  // there.
  if (Offset < 0 || Offset > FStream->Size()) return false;
  FStream->SetPosition(Offset);
  return true;
}

void TZpSpanReadStream::SeekImage(uint32_t Image, int64_t Offset) {
  if (!TrySeekImage(Image, Offset))
    throw EStreamError(Format(u"TZpSpanReadStream.SeekImage: offset %d lies outside image %d",
                              {Offset, int64_t{Image}}));
}

// ---------------------------------------------------------------------------------------------
// TZpSpanWriteStream

TZpSpanWriteStream::TZpSpanWriteStream(const String& ArchiveName, std::unique_ptr<TStream> Stream, int64_t Threshold)
    : TZpSpanBaseStream(ArchiveName), FStream(std::move(Stream)), FThreshold(Threshold) {}

TZpSpanWriteStream::~TZpSpanWriteStream() = default;

int32_t TZpSpanWriteStream::Read(void*, int32_t) { RaiseUnsupported(u"TZpSpanWriteStream.Read unsupported"); }

int64_t TZpSpanWriteStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!FStream) return 0;
  if (Offset == 0 && Origin == soCurrent) return FStream->Position();
  RaiseUnsupported(u"TZpSpanWriteStream.Seek unsupported");
}

int32_t TZpSpanWriteStream::Write(const void* Buffer, int32_t Count) {
  if (!FStream) return 0;
  const auto* In = static_cast<const uint8_t*>(Buffer);
  int32_t Done = 0;
  while (Done < Count) {
    int32_t Offer = Count - Done;
    // Example: threshold 1000, image holding 900, 300 bytes to write: 100 are offered here, then
    // NewImage, then the other 200 go into the fresh image.
    if (FThreshold > 0) Offer = static_cast<int32_t>(std::clamp<int64_t>(FThreshold - FImageSize, 0, Offer));
    const int32_t Took = Offer > 0 ? std::max(FStream->Write(In + Done, Offer), 0) : 0;
    // A fresh image that takes nothing would only be followed by another that takes nothing:
    // the disk or the file refuses writes for a reason a new image does not cure.
    if (Took == 0 && Offer > 0 && FImageSize == 0) throw EWriteError(SWriteError);
    FImageSize += Took;
    Done += Took;
    if (Done < Count) NewImage();
  }
  return Count;
}

bool TZpSpanWriteStream::WriteUnspanned(const void* Buffer, int32_t Count, bool FailOnSpan) {
  if (!FStream) throw EWriteError(SWriteError);
  int32_t Taken = 0;
  // The block is only written when it fits whole within the threshold; with 980 of 1000 bytes
  // used, a 46-byte block skips this write and goes straight to a new image.
  if (FThreshold <= 0 || Count <= FThreshold - FImageSize) Taken = std::max(FStream->Write(Buffer, Count), 0);
  if (Taken < Count) {
    // The block stays whole: what part of it went into this image is cut off again.
    if (Taken > 0) FStream->SetSize(FStream->Position() - Taken);
    NewImage();
    if (FailOnSpan) {
      Taken = 0;
    } else {
      FStream->WriteBuffer(Buffer, Count);
      Taken = Count;
    }
  }
  // NewImage reset FImageSize to 0, so after a change of image this counts only the block in the
  // new image.
  FImageSize += Taken;
  return Taken == Count;
}

std::unique_ptr<TStream> TZpSpanWriteStream::ReleaseStream() { return std::move(FStream); }

void TZpSpanWriteStream::NewImage() {
  // The finished image is closed before it is renamed, so the file is not held open by this stream
  // during the rename.
  FStream.reset();
  // Incremented before naming, so the finished image 0 becomes number 1, "set.z01", matching the
  // reader's Image + 1.
  ++FCurrentImage;
  if (FThreshold > 0) {
    String ImageName;
    GetImageName(static_cast<int32_t>(FCurrentImage), ImageName);
    // Creating the archive file again would empty the finished image if it kept its name.
    if (!RenameFile(FArchiveName, ImageName))
      throw EZpException(Format(u"TZpSpanWriteStream.NewImage: cannot rename the finished image \"%s\" to \"%s\"; it is kept as it is",
                                {FArchiveName, ImageName}));
  } else {
    if (!FOnRequestBlankDisk) throw EZpUserAbort();
    do {
      bool Abort = false;
      FOnRequestBlankDisk(this, Abort);
      if (Abort) throw EZpUserAbort();
    } while (GetDiskFreeSpace64(FArchiveName) == -1);
    // The second disk (image 1) is labelled "PKBACK# 001".
    LabelSpanDisk(GetDriveLetter(FArchiveName), static_cast<int32_t>(FCurrentImage));
  }
  // The new image is always created under the archive's own name, so the last image of a split set
  // keeps that name.
  FStream = std::make_unique<TFileStream>(FArchiveName, static_cast<uint16_t>(fmCreate | fmShareDenyWrite));
  FImageSize = 0;
}

}  // namespace zp
