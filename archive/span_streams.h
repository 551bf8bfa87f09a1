// Streams over a ZIP archive spread across several images: split files side by side on one disk,
// or a media set with one image per removable disk. Reading crosses from image to image; writing
// starts a new image when the current one is full and keeps header blocks whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Disk and image requests of the span streams. Sender is the stream that asks; a handler that sets
// Abort stops the operation with EZpUserAbort.
using TZpSpanRequestImageEvent =
    std::function<void(TStream* Sender, int32_t ImageNumber, String& ImageName, bool& Abort)>;
using TZpSpanRequestNthDiskEvent = std::function<void(TStream* Sender, uint8_t DiskNumber, bool& Abort)>;
using TZpSpanRequestDiskEvent = std::function<void(TStream* Sender, bool& Abort)>;

// The archive name and the rule that names the images of a split set: image k is the archive name
// with the extension ".zNN" (NN = k + 1, at least two digits), except the last image, which keeps
// the archive's own name.
class TZpSpanBaseStream : public TStream {
public:
  explicit TZpSpanBaseStream(const String& ArchiveName) : FArchiveName(ArchiveName) {}

  const String& ArchiveName() const { return FArchiveName; }
  // The split-file name for ImageNumber ("set.zip", 1 -> "set.z01"; "set", 3 -> "set.03"), then
  // OnRequestImage may change it; its Abort raises EZpUserAbort.
  void GetImageName(int32_t ImageNumber, String& ImageName);

  const TZpSpanRequestImageEvent& OnRequestImage() const { return FOnRequestImage; }

protected:
  String FArchiveName;
  TZpSpanRequestImageEvent FOnRequestImage;
};

// Reads a spanned set as one run of bytes. It starts on the last image (the one the archive opened
// under its own name) and moves only through SeekImage. Read goes on into the next image when one
// ends and answers fewer bytes only at the end of the last image, or 0 when no image is open (after
// a failed change of image); under a read limit it never reads at or past the limit, and a read
// that asks for a byte there calls the limit's handler (see SetReadLimit). Write raises
// EZpException "TZpSpanReadStream.Write unsupported"; Seek answers only the position query (the
// offset within the current image) and raises "TZpSpanReadStream.Seek unsupported" for anything
// else, so the stream has no usable Size.
// Owns the stream of the current image.
class TZpSpanReadStream : public TZpSpanBaseStream {
public:
  // Takes over Stream, open on image CurrentImage, which is also the last one; decides whether
  // the set is split files (image 0 exists as a file, or the drive is not removable) or media.
  TZpSpanReadStream(const String& ArchiveName, uint32_t CurrentImage, std::unique_ptr<TStream> Stream);
  ~TZpSpanReadStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // Moves to Image (changing image only when it is not the current one, or when none is open) and
  // to Offset within it. An offset outside the image (below 0 or past its end) is never taken for
  // a place in another one: TrySeekImage answers false, SeekImage raises EStreamError
  // "TZpSpanReadStream.SeekImage: offset <Offset> lies outside image <Image>"; the image is then
  // open, the position within it unchanged.
  [[nodiscard]] bool TrySeekImage(uint32_t Image, int64_t Offset);
  void SeekImage(uint32_t Image, int64_t Offset);
  // Closes the current image and opens Image: a split file by its image name, or, for a media
  // set, the archive name once OnRequestNthDisk has had the disk put in (no handler: EZpUserAbort).
  // A missing file raises the platform's open error and leaves no image open.
  void GotoImage(uint32_t Image);
  // Bounds what Read takes from here on: no byte at or past Offset on Image, nor on a later image.
  // A read that asks for such a byte reads up to the limit and then calls AtLimit, which is to raise
  // (the reader's data run into what lies there; should it return, the read ends there). An empty
  // AtLimit lifts the bound.
  void SetReadLimit(uint32_t Image, int64_t Offset, std::function<void()> AtLimit);

  uint32_t CurrentImage() const { return FCurrentImage; }
  uint32_t LastImage() const { return FLastImage; }
  bool IsSplit() const { return FIsSplit; }
  // Stores the handler, then decides split or media again, so a handler that renames images
  // takes part in the decision.
  void SetOnRequestImage(TZpSpanRequestImageEvent Value);
  const TZpSpanRequestNthDiskEvent& OnRequestNthDisk() const { return FOnRequestNthDisk; }
  void SetOnRequestNthDisk(TZpSpanRequestNthDiskEvent Value) { FOnRequestNthDisk = std::move(Value); }

private:
  void DecideSplit();

  uint32_t FCurrentImage = 0;
  bool FIsSplit = true;
  uint32_t FLastImage = 0;
  std::unique_ptr<TStream> FStream;
  TZpSpanRequestNthDiskEvent FOnRequestNthDisk;
  // The read limit; none while FAtLimit is empty.
  uint32_t FLimitImage = 0;
  int64_t FLimitOffset = 0;
  std::function<void()> FAtLimit;
};

// Writes a spanned set. Threshold above 0: split files of at most Threshold bytes each; 0 or
// less: a media set whose images are as large as each disk allows. Write always takes every byte
// (starting new images as needed) and answers 0 only once the stream was released; Read raises
// EZpException "TZpSpanWriteStream.Read unsupported"; Seek answers only the position query (the
// offset within the current image, as ZIP records keep it) and raises
// "TZpSpanWriteStream.Seek unsupported" otherwise. Owns the current image until ReleaseStream.
class TZpSpanWriteStream : public TZpSpanBaseStream {
public:
  // Takes over Stream, open on the archive file, as image 0.
  TZpSpanWriteStream(const String& ArchiveName, std::unique_ptr<TStream> Stream, int64_t Threshold);
  ~TZpSpanWriteStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // Writes a block that must lie whole within one image. When it does not fit it goes into a new
  // image, or, with FailOnSpan, is not written at all (the new image is open) and the answer is
  // false. Without an open image: EWriteError "Stream write error".
  bool WriteUnspanned(const void* Buffer, int32_t Count, bool FailOnSpan);
  // Hands the current image's stream to the caller; later writes answer 0.
  std::unique_ptr<TStream> ReleaseStream();
  // Closes the finished image and opens the next. Split files: the finished image is renamed to
  // its image name first; when that fails it is kept as it is and EZpException names both files.
  // Media: OnRequestBlankDisk asks for the disk (no handler: EZpUserAbort), which gets its label.
  void NewImage();

  uint32_t CurrentImage() const { return FCurrentImage; }
  void SetOnRequestImage(TZpSpanRequestImageEvent Value) { FOnRequestImage = std::move(Value); }
  const TZpSpanRequestDiskEvent& OnRequestBlankDisk() const { return FOnRequestBlankDisk; }
  void SetOnRequestBlankDisk(TZpSpanRequestDiskEvent Value) { FOnRequestBlankDisk = std::move(Value); }

private:
  uint32_t FCurrentImage = 0;
  int64_t FImageSize = 0;
  std::unique_ptr<TStream> FStream;
  int64_t FThreshold = 0;
  TZpSpanRequestDiskEvent FOnRequestBlankDisk;
};

}  // namespace zp
