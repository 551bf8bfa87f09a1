// The writer's temporary store: memory first, then a swap file.
#include "archive/virtual_memory_stream.h"

#include <algorithm>
#include <cstring>

#include "archive/exceptions.h"
#include "archive/paths.h"
#include "platform/exceptions.h"
#include "platform/files.h"

namespace zp {

TZpVirtualMemoryStream::~TZpVirtualMemoryStream() = default;

// Picks the folder through TemporaryFolderFor, then copies the FSize bytes of memory into the new
// file in pieces of at most 1 MiB (2.5 MiB goes as 1, 1 and 0.5 MiB); a short write throws with
// the piece's size.
void TZpVirtualMemoryStream::MoveToSwapFile() {
  const String Folder = TemporaryFolderFor(FSwapFileDirectory);
  String Name;
  const THandle Handle = FileCreateTemporary(Folder, TempFilePrefix, Name);
  if (Handle == INVALID_FILE_HANDLE)
    throw EZpVMSErrorOpenSwap(Format(u"in \"%s\". %s", {Folder, SysErrorMessage(GetLastOSError())}));
  FSwap = std::make_unique<TTemporaryFileStream>(Handle);
  FSwapFileName = Name.empty() ? Folder : Name;
  int64_t Done = 0;
  while (Done < FSize) {
    const auto N = static_cast<int32_t>(std::min<int64_t>(FSize - Done, 1 << 20));
    if (FSwap->Write(FMemory.data() + Done, N) != N) throw EZpVMSWriteFail(N, FSwapFileName);
    Done += N;
  }
  // Swapping with an empty vector gives the memory back; clear() would keep its capacity.
  std::vector<uint8_t>().swap(FMemory);
}

void TZpVirtualMemoryStream::SeekSwap(int64_t Position) {
  if (FSwap->Seek(Position, soBeginning) != Position) throw EZpVMSSeekFail(FSwapFileName);
}

// Seek moves only FPosition, so the swap file's own position may lag and is set anew before every
// access.
int32_t TZpVirtualMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  const auto N = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
  if (FSwap) {
    SeekSwap(FPosition);
    int32_t Done = 0;
    // A swap read may answer fewer bytes than asked; looping keeps Read short only at the end of
    // the data, and a read of nothing before N bytes throws.
    while (Done < N) {
      const int32_t Got = FSwap->Read(static_cast<uint8_t*>(Buffer) + Done, N - Done);
      if (Got <= 0) throw EZpVMSReadFail(N, FSwapFileName);
      Done += Got;
    }
  } else {
    std::memcpy(Buffer, FMemory.data() + FPosition, static_cast<size_t>(N));
  }
  FPosition += N;
  return N;
}

int32_t TZpVirtualMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t End = FPosition + Count;
  // The limit is measured against where the write ends: with the default limit, a write ending at
  // exactly 16 MiB stays in memory, one byte more moves everything to the swap file first.
  if (!FSwap && End > FMemoryLimit) MoveToSwapFile();
  if (FSwap) {
    // A position past the end leaves a gap that the file system fills with zeros.
    SeekSwap(FPosition);
    if (FSwap->Write(Buffer, Count) != Count) throw EZpVMSWriteFail(Count, FSwapFileName);
  } else {
    // Resizing with zeros fills any gap left by a seek past the end.
    if (End > FSize) FMemory.resize(static_cast<size_t>(End), 0);
    std::memcpy(FMemory.data() + FPosition, Buffer, static_cast<size_t>(Count));
  }
  FPosition = End;
  FSize = std::max(FSize, End);
  return Count;
}

int64_t TZpVirtualMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Target = 0;
  switch (Origin) {
    case soBeginning: Target = Offset; break;
    case soCurrent: Target = FPosition + Offset; break;
    case soEnd: Target = FSize + Offset; break;
    default: throw EZpVMSInvalidOrigin(static_cast<int32_t>(Origin));
  }
  // No upper bound: a position past the end is kept, and the next Write fills the gap.
  if (Target < 0) return -1;
  FPosition = Target;
  return FPosition;
}

void TZpVirtualMemoryStream::SetSize(int64_t NewSize) {
  NewSize = std::max<int64_t>(NewSize, 0);
  if (!FSwap && NewSize > FMemoryLimit) MoveToSwapFile();
  if (FSwap)
    FSwap->SetSize(NewSize);
  else
    FMemory.resize(static_cast<size_t>(NewSize), 0);
  FSize = NewSize;
  // Shrinking pulls a position beyond the new end back to it.
  FPosition = std::min(FPosition, FSize);
}

}  // namespace zp
