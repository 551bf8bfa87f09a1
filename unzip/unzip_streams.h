// The streams one entry's bytes pass through in the unzip engine: the bounded input window over the
// archive stream and the output stream that keeps the CRC-32, the byte count and the progress.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/archive_events.h"
#include "platform/streams.h"

namespace zp {

// Raises EZpZipCorruptData "... the data go on past the entry's size": an entry whose data hold more
// than the size it declares, whether a decoder offers a byte beyond it or input is left once the
// size is out.
[[noreturn]] void RaiseDataGoOnPastSize();

// A read-only window of a fixed number of bytes of another stream, beginning where that stream
// stood when the window was made, so that a decoder can never read past an entry's data.
//
// - Owns nothing: the inner stream belongs to the caller and must outlive the window. Nothing else
//   may move the inner stream between two operations of the window: Read reads from wherever the
//   inner stream stands, without seeking first.
// - Read: at most the bytes left in the window, in one call to the inner stream (none when the
//   window is used up); answers what the inner stream gave, so an inner stream that ends early
//   gives a short count and the position advances only by that.
// - Seek: positions run from 0 to the window's length; targets outside are clamped to the nearest
//   end, never refused. The inner stream is repositioned only when the window's position changes.
//   Size is the window's length, answered without touching the inner stream.
// - Write: refused with EZpException "TZpUnzipSubsetStream.Write not supported" (code 0).
class TZpUnzipSubsetStream : public TStream {
public:
  // A negative size makes an empty window.
  TZpUnzipSubsetStream(TStream& aStream, int64_t aStreamSize);

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FEndPos - FStartPos; }

private:
  // Invariant after every operation: FStartPos <= FCurPos <= FEndPos; all three are positions of
  // the inner stream.
  TStream* FStream;
  int64_t FStartPos;
  int64_t FCurPos;
  int64_t FEndPos;  // one past the window's last byte
};

// A write-only pass-through to an entry's target that keeps the CRC-32 of every byte offered, counts
// the bytes the target accepted, reports progress in whole percent, turns an abort into EZpUserAbort
// and takes no byte beyond UncompressedSize, the size the entry declares.
//
// - Owns nothing: the target belongs to the caller. No buffer of its own: each Write goes straight
//   to the target, and the CRC-32 runs over the caller's buffer in place.
// - Write: a call that would take the bytes written past UncompressedSize raises EZpZipCorruptData
//   ("... the data go on past the entry's size") before any of its bytes reaches the CRC-32 or the
//   target, so whatever a decoder makes of damaged data, the target never receives more than the
//   entry declares (UncompressedSize 0 or less: no byte at all). Otherwise all Count bytes enter
//   the CRC-32 whether or not the target takes them; a target that
//   takes fewer than Count raises EWriteError "Stream write error" (the bytes it took are counted,
//   no progress is reported), so a short entry never passes as complete. Progress fires only when the percentage of
//   BytesWritten over UncompressedSize changes: never with 0, once per later value, 100 when the
//   expected size is reached, never when UncompressedSize is 0 or less. When the handler
//   sets Abort, EZpUserAbort is raised after this call's bytes were written, counted and checked.
// - Seek: the target's Seek with the same arguments, and its answer.
// - Read: refused with EZpException "TZpUnzipOutputStream.Read not supported" (code 0).
class TZpUnzipOutputStream : public TStream {
public:
  explicit TZpUnzipOutputStream(TStream& aStream) : FStream(&aStream) {}

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // The finished CRC-32 of everything written so far.
  int32_t CRC32() const { return static_cast<int32_t>(~FCRC32); }
  int64_t BytesWritten() const { return FBytesWritten; }
  TStream& Stream() const { return *FStream; }
  void SetStream(TStream& Value) { FStream = &Value; }
  int64_t UncompressedSize() const { return FUncompressedSize; }
  void SetUncompressedSize(int64_t Value) { FUncompressedSize = Value; }
  const TZpProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TZpProgressEvent Value) { FOnProgress = std::move(Value); }

private:
  int64_t FBytesWritten = 0;
  uint32_t FCRC32 = 0xFFFFFFFFu;  // running register, not yet inverted
  uint8_t FCurrentProgress = 0;   // the last percentage reported
  TStream* FStream;
  int64_t FUncompressedSize = 0;
  TZpProgressEvent FOnProgress;
};

}  // namespace zp
