// The runtime's stream classes: the common currency of the archive model and the unzip engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/strings.h"

namespace zp {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Abstract byte stream. Read and Write return how many bytes they moved (0 at the end, never
// negative); Seek answers the new position, or -1 where the underlying object refuses it.
class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  // Moves to Pos or raises EStreamError ("<class>.SetPosition: position <Pos> cannot be reached")
  // when Pos is negative or the stream refuses it or answers another position: after it returns,
  // reads start at Pos. (Seek alone may put a memory stream before 0.)
  void SetPosition(int64_t Pos);
  // Size through seeks (restores the position); streams that know better override it.
  virtual int64_t Size();
  // Streams that cannot change size raise EStreamError.
  virtual void SetSize(int64_t NewSize);

  // Whole-buffer forms: they keep calling Read/Write while bytes move (streams may answer in parts);
  // running dry before Count raises EReadError(SReadError), a refused write EWriteError(SWriteError).
  void ReadBuffer(void* Buffer, int32_t Count);
  // Reads until Count bytes arrived or the stream runs dry; answers how many arrived.
  int32_t ReadAtMost(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Copies Count bytes from Source's position (Count 0: the whole Source from its start) in 1 MiB
  // steps; a source that runs short raises EReadError. Answers the number of bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// File open modes and share modes of the runtime.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// Operating-system file handle: a HANDLE on Windows, a descriptor on POSIX; -1 when invalid.
using THandle = intptr_t;
inline constexpr THandle INVALID_FILE_HANDLE = -1;

// Low-level file calls of the runtime (FileOpen/FileCreate/FileRead/...); no exceptions.
THandle FileOpen(const String& FileName, uint16_t Mode);
THandle FileCreate(const String& FileName);
// Makes a new file in the folder Dir and opens it for reading and writing. Its name is the first
// three characters of Prefix, 16 hex digits from the system's random source and ".tmp", so nobody
// can guess it; a name that is taken is never opened: another is drawn. The file is private from
// the call that makes it: mode 0600 on POSIX, shared with no one on Windows. Name gets its name.
// INVALID_FILE_HANDLE on failure, GetLastOSError() then says why (of the folder, or of the disk).
THandle FileCreateUnique(const String& Dir, const String& Prefix, String& Name);
// The same for a file that needs no name: it goes when its handle closes, also when the process
// dies first. On POSIX it never has a name in the folder (O_TMPFILE; where the file system has no
// such files, it is made by name and unlinked at once) and Name gets nothing, or the name it was
// made under; on Windows it shows under Name until the handle closes (FILE_FLAG_DELETE_ON_CLOSE).
THandle FileCreateTemporary(const String& Dir, const String& Prefix, String& Name);
int32_t FileRead(THandle Handle, void* Buffer, int32_t Count);
int32_t FileWrite(THandle Handle, const void* Buffer, int32_t Count);
int64_t FileSeek(THandle Handle, int64_t Offset, int Origin);
bool FileTruncate(THandle Handle, int64_t Size);  // sets the end of file at Size
void FileClose(THandle Handle);

// Stream over a handle it does not own. Reads at the end answer 0; a failed read answers 0; a write
// offers the system what it did not take until it has taken all or refuses, and answers what was
// taken (0 when the first call was refused); a seek to a position before 0 answers -1 and leaves
// the position alone. SetSize moves the position to NewSize and raises EOSError when the system
// refuses the new size.
class THandleStream : public TStream {
public:
  explicit THandleStream(THandle aHandle) : FHandle(aHandle) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  THandle Handle() const { return FHandle; }
  // The system's reason for the last write it refused (a full disk: ERROR_DISK_FULL), also when it
  // took part of that write first; 0 while none was refused. Write itself only answers how much
  // was taken, as every stream's does.
  uint32_t WriteError() const { return FWriteError; }

protected:
  THandle FHandle;

private:
  uint32_t FWriteError = 0;
};

// Stream over a named file it opens and owns. fmCreate creates or truncates; open failures raise
// EFOpenError ("Cannot open file \"%s\". <reason>"), create failures EFCreateError.
class TFileStream : public THandleStream {
public:
  TFileStream(const String& FileName, uint16_t Mode);
  // Takes over aHandle, open on the file FileName.
  TFileStream(THandle aHandle, String FileName);
  ~TFileStream() override;
  // A new file of its own in the folder Dir (FileCreateUnique); FileName() is its name. When none
  // can be made there, EFCreateError ("Cannot create a file in \"<Dir>\". <reason>").
  static std::unique_ptr<TFileStream> CreateUnique(const String& Dir, const String& Prefix);
  const String& FileName() const { return FFileName; }

private:
  String FFileName;
};

// Stream over a temporary file (FileCreateTemporary) that it owns: the file goes with the stream
// and never outlives the process.
class TTemporaryFileStream : public THandleStream {
public:
  // Takes over aHandle, open on a file that FileCreateTemporary made.
  explicit TTemporaryFileStream(THandle aHandle) : THandleStream(aHandle) {}
  // A new one in the folder Dir; EFCreateError as TFileStream::CreateUnique.
  TTemporaryFileStream(const String& Dir, const String& Prefix);
  ~TTemporaryFileStream() override;
};

// Growable stream in memory. Position may be set anywhere (also before 0); reads outside the data
// answer 0 bytes, a write past the end grows the data with zeros in between.
class TMemoryStream : public TStream {
public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize) override;

  uint8_t* Memory() { return FData.data(); }
  const std::vector<uint8_t>& Data() const { return FData; }
  void Clear();
  void LoadFromStream(TStream& Source);
  void SaveToStream(TStream& Target);
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName);

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

}  // namespace zp
