// File-system services of the runtime and of the operating system, in Windows terms on every host.
//
// Paths inside the library keep the Windows form ("C:\dir\file", "\\server\share\x", "\" as
// separator). The POSIX backend maps them to the host at the system call only
// (platform/posix/host_paths.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/strings.h"
#include "platform/streams.h"

namespace zp {

// Windows file attributes: the one set of names for these bits in the system.
inline constexpr uint32_t FILE_ATTR_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTR_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTR_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTR_VOLUMEID = 0x08;
inline constexpr uint32_t FILE_ATTR_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTR_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTR_NORMAL = 0x80;
// A symbolic link or junction (a folder reached through one may lead back up).
inline constexpr uint32_t FILE_ATTR_REPARSE_POINT = 0x400;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES_VALUE = 0xFFFFFFFF;

// Windows FILETIME: 100-nanosecond intervals since 1601-01-01.
using TFileTime = int64_t;
inline constexpr int64_t FileTimePerSecond = 10000000;
inline constexpr TFileTime UnixEpochAsFileTime = 116444736000000000;  // 1970-01-01

// Seconds since 1970 UTC (negative before it) and the 100 ns units within that second as a file
// time; false for a moment before 1601 or beyond what a file time holds.
constexpr bool UnixTimeToFileTime(int64_t Seconds, int32_t Ticks, TFileTime& Time) {
  constexpr int64_t FirstSecond = -UnixEpochAsFileTime / FileTimePerSecond;
  constexpr int64_t LastSecond = (INT64_MAX - UnixEpochAsFileTime) / FileTimePerSecond - 1;
  if (Seconds < FirstSecond || Seconds > LastSecond || Ticks < 0 || Ticks >= FileTimePerSecond) return false;
  Time = Seconds * FileTimePerSecond + UnixEpochAsFileTime + Ticks;
  return true;
}
// A file time as the date-time of the same moment, no zone applied: a local file time gives a
// local date-time.
constexpr TDateTime FileTimeToDateTime(TFileTime Time) {
  return UnixDateDelta + static_cast<double>(Time - UnixEpochAsFileTime) / (86400.0 * FileTimePerSecond);
}

// The standard information of GetFileAttributesExW.
struct TFileAttributeData {
  uint32_t Attributes = 0;
  TFileTime LastWriteTime = 0;  // UTC
  int64_t Size = 0;
};

// Last operating-system error of this thread (GetLastError / errno mapped to Windows numbers).
uint32_t GetLastOSError();
// The Windows numbers of a full volume: ERROR_DISK_FULL (a POSIX host's ENOSPC) and
// ERROR_HANDLE_DISK_FULL.
inline constexpr uint32_t OS_ERROR_DISK_FULL = 112;
inline constexpr uint32_t OS_ERROR_HANDLE_DISK_FULL = 39;
// The Windows numbers of a name that is taken: ERROR_FILE_EXISTS (a file made anew) and
// ERROR_ALREADY_EXISTS (a folder, or a name that must not be there yet).
inline constexpr uint32_t OS_ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t OS_ERROR_ALREADY_EXISTS = 183;
String SysErrorMessage(uint32_t ErrorCode);
// Raises the runtime's EInOutError: the system's text for ErrorCode, and ErrorCode itself.
[[noreturn]] void RaiseInOutError(uint32_t ErrorCode);

bool GetFileAttributeData(const String& Path, TFileAttributeData& Data);
uint32_t GetFileAttributesOf(const String& Path);  // INVALID_FILE_ATTRIBUTES_VALUE on failure
// Sets attributes following links; 0 on success, else the OS error code.
uint32_t SetFileAttributesOf(const String& Path, uint32_t Attributes);

bool FileTimeToLocalFileTime(TFileTime Utc, TFileTime& Local);
bool LocalFileTimeToFileTime(TFileTime Local, TFileTime& Utc);
bool FileTimeToDosDateTime(TFileTime Time, uint16_t& DosDate, uint16_t& DosTime);
bool DosDateTimeToFileTime(uint16_t DosDate, uint16_t DosTime, TFileTime& Time);
// Sets the last-write time only; creation and access times unchanged.
bool SetFileLastWriteTime(THandle Handle, TFileTime LastWrite);

// GetTimeZoneInformation in the terms the library needs; minutes, UTC = local + bias.
struct TTimeZoneInfo {
  uint32_t Result = 0;  // 0 unknown daylight saving, 1 standard, 2 daylight, 0xFFFFFFFF failure
  int32_t Bias = 0;
  int32_t StandardBias = 0;
  int32_t DaylightBias = 0;
};
TTimeZoneInfo GetTimeZoneInfo();
// Tests pin the zone; std::nullopt returns to the system's answer.
void SetTimeZoneInfoOverride(std::optional<TTimeZoneInfo> Info);

// True when Path begins with Prefix as the host compares file names: ASCII case folded on Windows,
// exactly on a POSIX host, where "BASE" beside "base" is another folder.
bool HostPathStartsWith(std::u16string_view Path, std::u16string_view Prefix);

// True when Path holds a character that the host takes in no path, the one rule of each host: a
// control character on every host (a name holding one would garble every line that shows it), and
// on Windows also '"', '<', '>' and '|' (PathForbiddenChars; wildcards are left to the file system,
// which refuses them in a name it is to create). A POSIX file name takes every other character but
// NUL and "/", as every tool there writes them.
bool HostPathHoldsForbiddenChar(std::u16string_view Path);
// True when a name of Path (between its "\\" or "/" separators) is one the host takes for a device
// wherever it stands: on Windows NamesWindowsDevice (platform/file_names.h: "nul.txt", "aux",
// "COM1"), so that no file of that name can be made; never on a POSIX host, where such names are
// files like any other.
bool HostPathNamesDevice(std::u16string_view Path);

bool FileExists(const String& FileName);
bool DirectoryExists(const String& Directory);
bool CreateDir(const String& Dir);
// Creates the folder Path and every missing folder above it, outermost first, from the first folder
// below a drive root or a UNC share: neither is ever created, and of a relative path the first
// folder is never made on its own (Path is meant to be absolute). A trailing "\" does no harm.
// Created, when given, receives each folder made. False when a folder cannot be made: the
// system's reason is then GetLastOSError(), and the folders made before it stay.
bool ForceFolders(const String& Path, std::vector<String>* Created = nullptr);
bool RemoveDir(const String& Dir);
bool RemoveFile(const String& FileName);
bool RenameFile(const String& OldName, const String& NewName);
// Moves OldName onto NewName, replacing a file already there in one step (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING, rename(2)); both must lie on the same volume.
bool RenameFileReplacing(const String& OldName, const String& NewName);
// The path of the file open on Handle, opened as FileName, with every symbolic link on the way
// followed: the file itself, which a save must replace rather than a link to it. The full form
// of FileName, no link followed, when the file has no name any more or the system cannot tell.
String FinalPathOf(THandle Handle, const String& FileName);
// Gives the file open on To the permissions of the file open on From, through the handles, so that
// a file written to take From's place is never more open than From: on POSIX the owner and group
// as far as the caller may give them, the mode, the access ACL and the user's own extended
// attributes ("user.*"); on Windows the hidden, system, archive and not-indexed attributes. What
// cannot be carried over narrows the file instead: a group that cannot be kept loses the group's
// bits (and the ACL its group class, in the call that sets it), an ACL that cannot be copied (or
// removed, when To inherited one that From lacks) leaves only the owner's bits, and set-id bits go
// only with their owner and group. True when From's access carried over whole; false when To was
// narrowed or the system refused (To then stays at most as open as it was made).
bool CopyFilePermissions(THandle From, THandle To);
// Count bytes from the operating system's random source (getrandom, BCryptGenRandom) as 2 x Count
// lower-case hex digits: a part of a name that nobody can guess. Empty when the source fails
// (GetLastOSError() then says why).
String RandomHexDigits(int32_t Count);
String GetCurrentDir();
bool SetCurrentDir(const String& Dir);
// Full path of the running executable.
String ParamStr0();

}  // namespace zp
