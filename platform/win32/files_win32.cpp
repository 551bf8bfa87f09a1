// Windows backend of the file services: handles, attributes, file times and folders through the
// wide-character API, with the time-zone override that tests use to pin local-time conversions.
#include <windows.h>
#include <bcrypt.h>

#include <mutex>
#include <string>

#include "platform/drives.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/files_backend.h"

namespace zp {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// The cast is valid because of the static_assert above. The pointer lives only as long as S is
// unchanged.
const wchar_t* W(const String& S) { return reinterpret_cast<const wchar_t*>(S.c_str()); }

HANDLE H(THandle Handle) { return reinterpret_cast<HANDLE>(Handle); }

// Guards TimeZoneOverride. CurrentOverride returns a copy, so callers use the pin without holding
// the lock.
std::mutex TimeZoneLock;
std::optional<TTimeZoneInfo> TimeZoneOverride;

std::optional<TTimeZoneInfo> CurrentOverride() {
  std::lock_guard<std::mutex> Guard(TimeZoneLock);
  return TimeZoneOverride;
}

// Bias is in minutes, with UTC equal to local time plus the bias. A Result of 2 (daylight time)
// adds DaylightBias, and any other value adds StandardBias. For example, Bias -60, DaylightBias
// -60 and Result 2 give -120.
int64_t ActiveBias(const TTimeZoneInfo& Tz) {
  return int64_t(Tz.Bias) + (Tz.Result == 2 ? Tz.DaylightBias : Tz.StandardBias);
}

// Splits the 100-ns count into the two 32-bit halves that FILETIME holds. FromFILETIME joins them
// back, so a value survives the round trip.
FILETIME ToFILETIME(TFileTime T) {
  FILETIME Ft;
  Ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(T) & 0xFFFFFFFFu);
  Ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(T) >> 32);
  return Ft;
}

TFileTime FromFILETIME(const FILETIME& Ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(Ft.dwHighDateTime) << 32) | Ft.dwLowDateTime);
}

// The runtime's share-mode nibble in CreateFile terms; compatibility mode shares nothing.
DWORD ShareModeOf(uint16_t Mode) {
  // Only bits 4 to 7 of Mode choose the sharing, while FileOpen reads the access bits from bits 0
  // and 1.
  switch (Mode & 0xF0) {
    case fmShareDenyWrite: return FILE_SHARE_READ;
    case fmShareDenyRead: return FILE_SHARE_WRITE;
    case fmShareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return 0;  // fmShareCompat, fmShareExclusive
  }
}

}  // namespace

uint32_t GetLastOSError() { return ::GetLastError(); }

// The Len returned counts characters without the terminator. For example, "Access is denied.\r\n"
// becomes "Access is denied". A code with no system text N gives "System error N".
String SysErrorMessage(uint32_t ErrorCode) {
  wchar_t* Buffer = nullptr;
  const DWORD Len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, ErrorCode, 0, reinterpret_cast<wchar_t*>(&Buffer), 0, nullptr);
  String Result;
  if (Len != 0 && Buffer != nullptr) Result.assign(reinterpret_cast<const char16_t*>(Buffer), Len);
  if (Buffer != nullptr) ::LocalFree(Buffer);
  // The runtime drops the trailing line break and full stop so the text fits inside a sentence.
  while (!Result.empty() && (Result.back() <= u' ' || Result.back() == u'.')) Result.pop_back();
  if (Result.empty()) Result = u"System error " + IntToStr(ErrorCode);
  return Result;
}

// A Mode whose low two bits match none of the three cases fails with ERROR_INVALID_PARAMETER.
// OPEN_EXISTING means a missing file is never created, and the HANDLE from CreateFileW is passed
// on cast to THandle.
THandle FileOpen(const String& FileName, uint16_t Mode) {
  DWORD Access;
  switch (Mode & 3) {
    case fmOpenRead: Access = GENERIC_READ; break;
    case fmOpenWrite: Access = GENERIC_WRITE; break;
    case fmOpenReadWrite: Access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_FILE_HANDLE;
  }
  const HANDLE Result = ::CreateFileW(W(FileName), Access, ShareModeOf(Mode), nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<THandle>(Result);
}

// CREATE_ALWAYS empties an existing file, and share mode 0 keeps every other opener out while the
// handle is held.
THandle FileCreate(const String& FileName) {
  const HANDLE Result = ::CreateFileW(W(FileName), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<THandle>(Result);
}

// CREATE_NEW fails if the name exists. FILE_FLAG_DELETE_ON_CLOSE requires the DELETE access asked
// for alongside it.
THandle FileCreateNew(const String& FileName, bool Temporary) {
  // Shared with no one while it is open; a temporary one goes when its handle closes.
  const DWORD Access = GENERIC_READ | GENERIC_WRITE | (Temporary ? DELETE : 0);
  const DWORD Flags = Temporary ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
  const HANDLE Result = ::CreateFileW(W(FileName), Access, 0, nullptr, CREATE_NEW, Flags, nullptr);
  return reinterpret_cast<THandle>(Result);
}

THandle FileCreateNameless(const String&) {
  // Every file has a name here; a temporary one is made by name.
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_FILE_HANDLE;
}

// A zero Count returns true without calling the system. On failure the last error becomes
// ERROR_GEN_FAILURE, so callers read a Win32 code rather than the NTSTATUS.
bool SystemRandomBytes(uint8_t* Buffer, size_t Count) {
  if (Count == 0) return true;
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, Buffer, static_cast<ULONG>(Count), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

// Returns the bytes read, which is 0 at end of file, or -1 with the reason left in GetLastError. A
// negative Count is refused before the DWORD cast could turn it into a huge size.
int32_t FileRead(THandle Handle, void* Buffer, int32_t Count) {
  if (Count < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD Done = 0;
  if (!::ReadFile(H(Handle), Buffer, static_cast<DWORD>(Count), &Done, nullptr)) return -1;
  return static_cast<int32_t>(Done);
}

// Follows the same contract as FileRead: it returns the bytes written, or -1 with the reason in
// GetLastError.
int32_t FileWrite(THandle Handle, const void* Buffer, int32_t Count) {
  if (Count < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD Done = 0;
  if (!::WriteFile(H(Handle), Buffer, static_cast<DWORD>(Count), &Done, nullptr)) return -1;
  return static_cast<int32_t>(Done);
}

// Origin 0, 1 and 2 mean begin, current and end. The return value is the new absolute position,
// and any other Origin gives -1.
int64_t FileSeek(THandle Handle, int64_t Offset, int Origin) {
  DWORD Method;
  switch (Origin) {
    case 0: Method = FILE_BEGIN; break;
    case 1: Method = FILE_CURRENT; break;
    case 2: Method = FILE_END; break;
    default:
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
  }
  LARGE_INTEGER Distance;
  Distance.QuadPart = Offset;
  LARGE_INTEGER NewPos;
  NewPos.QuadPart = 0;
  // A position before the start fails with ERROR_NEGATIVE_SEEK and leaves the pointer alone.
  if (!::SetFilePointerEx(H(Handle), Distance, &NewPos, Method)) return -1;
  return NewPos.QuadPart;
}

// Saves the position, sets the end at Size, then seeks back. For example, from position 100 with
// Size 40, the end moves to 40 and the position returns to 100. The error is captured before the
// restoring seek so that seek cannot overwrite it, and success leaves the last error at 0.
bool FileTruncate(THandle Handle, int64_t Size) {
  if (Size < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t Saved = FileSeek(Handle, 0, 1);
  if (Saved < 0 || FileSeek(Handle, Size, 0) < 0) return false;
  const bool Ok = ::SetEndOfFile(H(Handle)) != 0;
  const DWORD Error = ::GetLastError();
  // Like ftruncate, the position stays where it was (it may now lie past the end).
  FileSeek(Handle, Saved, 0);
  ::SetLastError(Ok ? 0 : Error);
  return Ok;
}

// Closing INVALID_FILE_HANDLE does nothing.
void FileClose(THandle Handle) {
  if (Handle != INVALID_FILE_HANDLE) ::CloseHandle(H(Handle));
}

// Size joins the high and low 32-bit halves, and LastWriteTime stays a UTC FILETIME count.
bool GetFileAttributeData(const String& Path, TFileAttributeData& Data) {
  WIN32_FILE_ATTRIBUTE_DATA Info;
  if (!::GetFileAttributesExW(W(Path), GetFileExInfoStandard, &Info)) return false;
  Data.Attributes = Info.dwFileAttributes;
  Data.LastWriteTime = FromFILETIME(Info.ftLastWriteTime);
  Data.Size = static_cast<int64_t>((static_cast<uint64_t>(Info.nFileSizeHigh) << 32) | Info.nFileSizeLow);
  return true;
}

// Passes on INVALID_FILE_ATTRIBUTES on failure.
uint32_t GetFileAttributesOf(const String& Path) { return ::GetFileAttributesW(W(Path)); }

uint32_t SetFileAttributesOf(const String& Path, uint32_t Attributes) {
  return ::SetFileAttributesW(W(Path), Attributes) ? 0 : ::GetLastError();
}

// Passing nullopt removes the pin, so the system's own zone is used again.
void SetTimeZoneInfoOverride(std::optional<TTimeZoneInfo> Info) {
  std::lock_guard<std::mutex> Guard(TimeZoneLock);
  TimeZoneOverride = Info;
}

TTimeZoneInfo GetTimeZoneInfo() {
  if (auto Pinned = CurrentOverride()) return *Pinned;
  TIME_ZONE_INFORMATION Tz;
  TTimeZoneInfo Info;
  Info.Result = ::GetTimeZoneInformation(&Tz);
  Info.Bias = Tz.Bias;
  Info.StandardBias = Tz.StandardBias;
  Info.DaylightBias = Tz.DaylightBias;
  return Info;
}

// A pin applies its one active bias to every timestamp. 600000000 is the number of 100-ns ticks in
// a minute, so a bias of -120 gives Local = Utc + 72,000,000,000 ticks, which is two hours.
// Without a pin, the system's conversion is used.
bool FileTimeToLocalFileTime(TFileTime Utc, TFileTime& Local) {
  if (auto Pinned = CurrentOverride()) {
    Local = Utc - ActiveBias(*Pinned) * 600000000;
    return true;
  }
  const FILETIME In = ToFILETIME(Utc);
  FILETIME Out;
  if (!::FileTimeToLocalFileTime(&In, &Out)) return false;
  Local = FromFILETIME(Out);
  return true;
}

// This is the inverse of the conversion above: UTC is local time plus the bias in ticks.
bool LocalFileTimeToFileTime(TFileTime Local, TFileTime& Utc) {
  if (auto Pinned = CurrentOverride()) {
    Utc = Local + ActiveBias(*Pinned) * 600000000;
    return true;
  }
  const FILETIME In = ToFILETIME(Local);
  FILETIME Out;
  if (!::LocalFileTimeToFileTime(&In, &Out)) return false;
  Utc = FromFILETIME(Out);
  return true;
}

// DOS dates cover 1980 to 2107 with a two-second resolution. A time outside that range makes the
// call fail.
bool FileTimeToDosDateTime(TFileTime Time, uint16_t& DosDate, uint16_t& DosTime) {
  const FILETIME In = ToFILETIME(Time);
  WORD D = 0, T = 0;
  if (!::FileTimeToDosDateTime(&In, &D, &T)) return false;
  DosDate = D;
  DosTime = T;
  return true;
}

bool DosDateTimeToFileTime(uint16_t DosDate, uint16_t DosTime, TFileTime& Time) {
  FILETIME Out;
  if (!::DosDateTimeToFileTime(DosDate, DosTime, &Out)) return false;
  Time = FromFILETIME(Out);
  return true;
}

// The null creation and access times are left unchanged.
bool SetFileLastWriteTime(THandle Handle, TFileTime LastWrite) {
  const FILETIME Ft = ToFILETIME(LastWrite);
  return ::SetFileTime(H(Handle), nullptr, nullptr, &Ft) != 0;
}

// Compares the prefix without regard to case through SameText. A Prefix longer than Path gives
// false.
bool HostPathStartsWith(std::u16string_view Path, std::u16string_view Prefix) {
  return Path.size() >= Prefix.size() && SameText(Path.substr(0, Prefix.size()), Prefix);
}

bool HostPathHoldsForbiddenChar(std::u16string_view Path) { return HasForbiddenChar(Path, PathForbiddenChars); }

bool HostPathNamesDevice(std::u16string_view Path) { return NamesWindowsDevice(Path); }

// A failure to read the attributes counts as not existing. FileExists rejects folders, and
// DirectoryExists accepts only folders.
bool FileExists(const String& FileName) {
  const DWORD A = ::GetFileAttributesW(W(FileName));
  return A != INVALID_FILE_ATTRIBUTES && (A & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const String& Directory) {
  const DWORD A = ::GetFileAttributesW(W(Directory));
  return A != INVALID_FILE_ATTRIBUTES && (A & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const String& Dir) { return ::CreateDirectoryW(W(Dir), nullptr) != 0; }
bool RemoveDir(const String& Dir) { return ::RemoveDirectoryW(W(Dir)) != 0; }
bool RemoveFile(const String& FileName) { return ::DeleteFileW(W(FileName)) != 0; }
// MoveFileW fails if NewName exists. The replacing form overwrites it, and MOVEFILE_WRITE_THROUGH
// returns only once the move has been flushed to disk.
bool RenameFile(const String& OldName, const String& NewName) { return ::MoveFileW(W(OldName), W(NewName)) != 0; }
bool RenameFileReplacing(const String& OldName, const String& NewName) {
  return ::MoveFileExW(W(OldName), W(NewName), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// When the buffer is too small, Len is the size needed including the terminator, and the buffer
// grows to it before a retry. If the call fails, the result falls back to ExpandFileName of the
// given name.
String FinalPathOf(THandle Handle, const String& FileName) {
  String Result(MAX_PATH, u'\0');
  for (;;) {
    const DWORD Len = ::GetFinalPathNameByHandleW(H(Handle), reinterpret_cast<wchar_t*>(Result.data()),
                                                  static_cast<DWORD>(Result.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (Len == 0) return ExpandFileName(FileName);
    if (Len < Result.size()) {
      Result.resize(Len);
      break;
    }
    Result.resize(Len + 1);
  }
  // The answer comes in the long-path form: "\\?\C:\..." or "\\?\UNC\server\share\...".
  if (Result.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + Result.substr(8);
  if (Result.starts_with(u"\\\\?\\")) return Result.substr(4);
  return Result;
}

bool CopyFilePermissions(THandle From, THandle To) {
  BY_HANDLE_FILE_INFORMATION Source;
  if (!::GetFileInformationByHandle(H(From), &Source)) return false;
  // Read-only would keep the archive from being opened for the next change; the rest carries over.
  constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO Basic{};  // times of 0 stay as they are
  // Copies only attribute bits, and only those in Kept. A zero attribute field in FILE_BASIC_INFO
  // would mean "leave unchanged", so FILE_ATTRIBUTE_NORMAL stands in for none. For example, a
  // source that is hidden and read-only gives a target that is hidden only.
  Basic.FileAttributes = (Source.dwFileAttributes & Kept) == 0 ? FILE_ATTRIBUTE_NORMAL : Source.dwFileAttributes & Kept;
  return ::SetFileInformationByHandle(H(To), FileBasicInfo, &Basic, sizeof(Basic)) != 0;
}

String GetCurrentDir() {
  const DWORD Needed = ::GetCurrentDirectoryW(0, nullptr);
  if (Needed == 0) return String();
  String Result(Needed, u'\0');
  const DWORD Len = ::GetCurrentDirectoryW(Needed, reinterpret_cast<wchar_t*>(Result.data()));
  // Needed includes the terminator and Len does not. If the folder changed between the calls so
  // that Len is not below Needed, the result is empty.
  Result.resize(Len < Needed ? Len : 0);
  return Result;
}

bool SetCurrentDir(const String& Dir) { return ::SetCurrentDirectoryW(W(Dir)) != 0; }

String ParamStr0() {
  // Long paths do not fit MAX_PATH; grow until the name is no longer cut short.
  String Result(MAX_PATH, u'\0');
  for (;;) {
    const DWORD Len = ::GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(Result.data()),
                                           static_cast<DWORD>(Result.size()));
    if (Len == 0) return String();
    // A Len equal to the buffer size means the name was cut short. The buffer then doubles, 260 to
    // 520 and so on, and the loop gives up at 32768 units.
    if (Len < Result.size()) {
      Result.resize(Len);
      return Result;
    }
    if (Result.size() >= 32768) return String();
    Result.resize(Result.size() * 2);
  }
}

}  // namespace zp
