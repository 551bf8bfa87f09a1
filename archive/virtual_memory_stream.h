// The temporary store the archive writer builds a new archive and each new entry in: bytes stay in
// memory up to a limit and move to a swap file beyond it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// A readable, writable, seekable stream of any size. Up to MemoryLimit bytes it lives in memory;
// the first write that would pass the limit moves the whole content to a swap file in
// SwapFileDirectory (the system's temporary folder when that is empty or missing), and from then
// on every byte goes through that file. The swap file is the stream's own and private from the
// call that makes it (FileCreateTemporary): the system removes it when the stream is freed, and
// also when the process ends without freeing it (on POSIX it never has a name in the folder).
// Ends: Read answers fewer bytes only at the end of the data; Write past the end fills the gap
// with zeros; Seek to a position before 0 answers -1 and leaves the position alone.
// Refusals: an origin other than soBeginning, soCurrent, soEnd raises EZpVMSInvalidOrigin; a swap
// file that cannot be made EZpVMSErrorOpenSwap (with the folder and the system's reason); a failed
// seek, read or write in it EZpVMSSeekFail, EZpVMSReadFail or EZpVMSWriteFail ("VMS: ..." with
// SwapFileName).
class TZpVirtualMemoryStream : public TStream {
public:
  static constexpr int64_t DefaultMemoryLimit = 16 * 1024 * 1024;

  TZpVirtualMemoryStream() = default;
  ~TZpVirtualMemoryStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return FSize; }
  void SetSize(int64_t NewSize) override;

  const String& SwapFileDirectory() const { return FSwapFileDirectory; }
  void SetSwapFileDirectory(const String& Value) { FSwapFileDirectory = Value; }
  int64_t MemoryLimit() const { return FMemoryLimit; }
  // Takes effect at the next write; content already in memory stays there until then.
  void SetMemoryLimit(int64_t Value) { FMemoryLimit = Value; }
  bool Swapping() const { return FSwap != nullptr; }
  // Empty until the content moved to the swap file; then its name, or the folder it lies in
  // where it has none (POSIX).
  const String& SwapFileName() const { return FSwapFileName; }

private:
  void MoveToSwapFile();
  void SeekSwap(int64_t Position);

  std::vector<uint8_t> FMemory;  // the content while not swapping (FSize bytes)
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FMemoryLimit = DefaultMemoryLimit;
  String FSwapFileDirectory;
  String FSwapFileName;
  std::unique_ptr<TTemporaryFileStream> FSwap;
};

}  // namespace zp
