// The runtime's stream classes; the handle calls they use live in the win32/ and posix/ backends.
#include "platform/streams.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "platform/exceptions.h"
#include "platform/files.h"

namespace zp {

namespace {

// Copies and loads move data in large steps: a virtual call per byte or per few bytes would dominate.
constexpr int64_t CopyChunkSize = 1 << 20;

// typeid on a reference to a polymorphic class yields the dynamic type, so messages name the
// derived stream class, such as TMemoryStream, rather than TStream.
String StreamClassName(const TStream& S) { return AsciiToString(ClassNameOf(typeid(S))); }

// A new file of a stream's own could not be made in the folder Dir; the system said why.
[[noreturn]] void RaiseCannotCreateIn(const String& Dir) {
  // The code is read straight after the failed create, before the message is built.
  const uint32_t Code = GetLastOSError();
  throw EFCreateError(Format(u"Cannot create a file in \"%s\". %s", {Dir, SysErrorMessage(Code)}));
}

}  // namespace

int64_t TStream::Size() {
  // Three seeks: remember the position, jump to the end, whose offset is the size, and go back; at
  // 10 in a 100-byte stream this answers 100 and leaves the position at 10.
  const int64_t Pos = Seek(0, soCurrent);
  const int64_t Result = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return Result;
}

void TStream::SetPosition(int64_t Pos) {
  // No stream holds a byte before 0, and -1 is also how Seek refuses.
  if (Pos < 0 || Seek(Pos, soBeginning) != Pos)
    throw EStreamError(Format(u"%s.SetPosition: position %d cannot be reached", {StreamClassName(*this), Pos}));
}

void TStream::SetSize(int64_t /*NewSize*/) {
  throw EStreamError(StreamClassName(*this) + u".SetSize not supported");
}

// A stream may deliver fewer bytes than asked without being at its end (decoders, spanned
// volumes), so the whole-buffer forms keep asking until a call moves nothing.
int32_t TStream::ReadAtMost(void* Buffer, int32_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  int32_t Done = 0;
  while (Done < Count) {
    const int32_t Got = Read(P + Done, Count - Done);
    // A zero or negative answer ends the loop, so a refusal counts as running dry; bytes already
    // read stay in Buffer.
    if (Got <= 0) break;
    Done += Got;
  }
  return Done;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  // A short read leaves the bytes that did arrive in Buffer, and the position after them, before
  // raising.
  if (ReadAtMost(Buffer, Count) < Count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    const int32_t Put = Write(P, Count);
    // A partial write moves on; a zero answer raises, so a stream that takes nothing cannot keep
    // this loop spinning.
    if (Put <= 0) throw EWriteError(SWriteError);
    P += Put;
    Count -= Put;
  }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  // Count 0 or negative rewinds Source and takes its whole size, so a 3 MiB source is copied in
  // three 1 MiB rounds wherever it stood.
  if (Count <= 0) {
    Source.SetPosition(0);
    Count = Source.Size();
    if (Count <= 0) return 0;
  }
  const int64_t Result = Count;
  // The buffer is only as large as the copy needs: a 100-byte copy allocates 100 bytes, not 1 MiB.
  std::vector<uint8_t> Buffer(static_cast<size_t>(std::min(Count, CopyChunkSize)));
  while (Count > 0) {
    const auto N = static_cast<int32_t>(std::min<int64_t>(Count, static_cast<int64_t>(Buffer.size())));
    Source.ReadBuffer(Buffer.data(), N);
    WriteBuffer(Buffer.data(), N);
    Count -= N;
  }
  return Result;
}

// ---- THandleStream / TFileStream ----

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  const int32_t Result = FileRead(FHandle, Buffer, Count);
  // Negative answers from FileRead become 0, keeping the TStream rule that reads never answer
  // negative.
  return Result < 0 ? 0 : Result;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  // A volume that fills up takes part of a write and refuses only the next one: the rest is
  // offered again, so that the refusal, and the system's reason for it, are seen here.
  const auto* P = static_cast<const uint8_t*>(Buffer);
  int32_t Written = 0;
  while (Written < Count) {
    const int32_t Result = FileWrite(FHandle, P + Written, Count - Written);
    if (Result < 0) {
      // The reason is stored even when earlier rounds took bytes; those bytes still count in
      // Written.
      FWriteError = GetLastOSError();
      break;
    }
    if (Result == 0) break;
    Written += Result;
  }
  return Written;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FileSeek(FHandle, Offset, static_cast<int>(Origin));
}

void THandleStream::SetSize(int64_t NewSize) {
  // The position moves to NewSize before the truncate, so after success reads and writes continue
  // at the new end.
  Seek(NewSize, soBeginning);
  if (NewSize < 0 || !FileTruncate(FHandle, NewSize)) {
    const uint32_t Code = GetLastOSError();
    throw EOSError(Format(u"System Error.  Code: %d.\r\n%s", {int64_t(Code), SysErrorMessage(Code)}), Code);
  }
}

TFileStream::TFileStream(const String& FileName, uint16_t Mode) : THandleStream(INVALID_FILE_HANDLE), FFileName(FileName) {
  // fmCreate is 0xFF00, so any mode with all of those bits set creates, such as fmCreate |
  // fmShareExclusive, while the open and share modes use only the low byte.
  if (Mode == fmCreate || (Mode & fmCreate) == fmCreate) {
    FHandle = FileCreate(FileName);
    if (FHandle == INVALID_FILE_HANDLE) {
      const uint32_t Code = GetLastOSError();
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {FileName, SysErrorMessage(Code)}));
    }
  } else {
    FHandle = FileOpen(FileName, Mode);
    if (FHandle == INVALID_FILE_HANDLE) {
      const uint32_t Code = GetLastOSError();
      throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {FileName, SysErrorMessage(Code)}));
    }
  }
}

TFileStream::TFileStream(THandle aHandle, String FileName) : THandleStream(aHandle), FFileName(std::move(FileName)) {}

TFileStream::~TFileStream() {
  if (FHandle != INVALID_FILE_HANDLE) FileClose(FHandle);
}

std::unique_ptr<TFileStream> TFileStream::CreateUnique(const String& Dir, const String& Prefix) {
  String Name;
  const THandle Handle = FileCreateUnique(Dir, Prefix, Name);
  if (Handle == INVALID_FILE_HANDLE) RaiseCannotCreateIn(Dir);
  // The new stream takes over Handle and closes it in its destructor.
  return std::make_unique<TFileStream>(Handle, std::move(Name));
}

TTemporaryFileStream::TTemporaryFileStream(const String& Dir, const String& Prefix) : THandleStream(INVALID_FILE_HANDLE) {
  String Name;
  // The name the file was made under is not kept; only the handle reaches the file.
  FHandle = FileCreateTemporary(Dir, Prefix, Name);
  if (FHandle == INVALID_FILE_HANDLE) RaiseCannotCreateIn(Dir);
}

TTemporaryFileStream::~TTemporaryFileStream() { FileClose(FHandle); }

// ---- TMemoryStream ----

namespace {

// Sizes beyond max_size and failed allocations both end as EOutOfMemory, so callers catch a single
// exception type.
[[noreturn]] void RaiseMemoryStreamTooLarge() { throw EOutOfMemory(u"Out of memory"); }

}  // namespace

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  const auto Size = static_cast<int64_t>(FData.size());
  // A position before 0, or at or past the end, reads nothing and leaves the position as it was.
  if (Count <= 0 || FPosition < 0 || FPosition >= Size) return 0;
  // Only what remains is copied: at position 7 of 10 bytes, a read of 5 answers 3.
  const auto N = static_cast<int32_t>(std::min<int64_t>(Count, Size - FPosition));
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t End;
  // A write whose end would overflow int64 moves nothing and answers 0.
  if (__builtin_add_overflow(FPosition, static_cast<int64_t>(Count), &End)) return 0;
  // Growth fills any gap with zeros: at position 10 of 4 bytes, writing 2 grows the data to 12
  // with bytes 4 to 9 zero.
  if (End > static_cast<int64_t>(FData.size())) SetSize(End);
  // The copy comes after the resize, because growing may move the vector's storage, so data() is
  // taken afresh.
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = 0;
  switch (Origin) {
    case soBeginning: Base = 0; break;
    case soCurrent: Base = FPosition; break;
    case soEnd: Base = static_cast<int64_t>(FData.size()); break;
    default: return -1;
  }
  int64_t NewPos;
  // Any sum is accepted, even a negative one; only an overflowing sum answers -1, leaving the
  // position unchanged.
  if (__builtin_add_overflow(Base, Offset, &NewPos)) return -1;
  FPosition = NewPos;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError(u"TMemoryStream.SetSize: negative size");
  // Checking against max_size first keeps the conversion to size_t from cutting off high bits
  // where size_t is 32 bits wide.
  if (static_cast<uint64_t>(NewSize) > FData.max_size()) RaiseMemoryStreamTooLarge();
  try {
    FData.resize(static_cast<size_t>(NewSize));
  } catch (const std::bad_alloc&) {
    RaiseMemoryStreamTooLarge();
  } catch (const std::length_error&) {
    RaiseMemoryStreamTooLarge();
  }
  // Shrinking pulls a position past the new end back to it; a negative position stays.
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear keeps the capacity; shrink_to_fit asks the vector to give its storage back as well.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  // The whole source is loaded from its start, whatever its position was; the data is sized first
  // so each chunk lands straight in FData.
  Source.SetPosition(0);
  const int64_t Count = Source.Size();
  SetSize(std::max<int64_t>(Count, 0));
  int64_t Done = 0;
  while (Done < Count) {
    const auto N = static_cast<int32_t>(std::min(Count - Done, CopyChunkSize));
    Source.ReadBuffer(FData.data() + Done, N);
    Done += N;
  }
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Target) {
  // All data is written from byte 0 regardless of FPosition, which is left where it was.
  const auto Count = static_cast<int64_t>(FData.size());
  int64_t Done = 0;
  while (Done < Count) {
    const auto N = static_cast<int32_t>(std::min(Count - Done, CopyChunkSize));
    Target.WriteBuffer(FData.data() + Done, N);
    Done += N;
  }
}

void TMemoryStream::LoadFromFile(const String& FileName) {
  TFileStream S(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(S);
}

void TMemoryStream::SaveToFile(const String& FileName) {
  TFileStream S(FileName, fmCreate);
  SaveToStream(S);
}

}  // namespace zp
