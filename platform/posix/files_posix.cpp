// POSIX backend of the file services: Windows-form paths, attributes, times and error numbers on a
// POSIX host, so that the library above behaves as it does on Windows.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/byte_order.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/files_backend.h"
#include "platform/posix/host_paths.h"

namespace zp {

namespace {

// Windows error numbers the library meets.
constexpr uint32_t ERROR_SUCCESS_ = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND_ = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND_ = 3;
constexpr uint32_t ERROR_ACCESS_DENIED_ = 5;
constexpr uint32_t ERROR_INVALID_HANDLE_ = 6;
constexpr uint32_t ERROR_WRITE_PROTECT_ = 19;
constexpr uint32_t ERROR_GEN_FAILURE_ = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER_ = 87;
constexpr uint32_t ERROR_DIR_NOT_EMPTY_ = 145;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE_ = 206;

thread_local uint32_t LastOSError = 0;

std::mutex DriveRootLock;
std::string DriveRoot = "/";

std::mutex TimeZoneLock;
std::optional<TTimeZoneInfo> TimeZoneOverride;

// Windows tells "file not found" from "path not found" by whether the folder above exists.
bool ParentExists(const std::string& Host) {
  const auto Slash = Host.find_last_of('/');
  if (Slash == std::string::npos) return true;
  const std::string Parent = Slash == 0 ? std::string("/") : Host.substr(0, Slash);
  struct stat St {};
  return ::stat(Parent.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

uint32_t MapErrno(int Err, const std::string* Host, bool ForDirectory) {
  switch (Err) {
    case 0: return ERROR_SUCCESS_;
    case ENOENT: return (Host != nullptr && !ParentExists(*Host)) ? ERROR_PATH_NOT_FOUND_ : ERROR_FILE_NOT_FOUND_;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND_;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED_;
    case EEXIST: return ForDirectory ? OS_ERROR_ALREADY_EXISTS : OS_ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY_;
    case ENOSPC:
    case EDQUOT: return OS_ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT_;
    case EBADF: return ERROR_INVALID_HANDLE_;
    case EINVAL: return ERROR_INVALID_PARAMETER_;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE_;
    default: return ERROR_GEN_FAILURE_;
  }
}

void SetLastFromErrno(const std::string* Host = nullptr, bool ForDirectory = false) {
  LastOSError = MapErrno(errno, Host, ForDirectory);
}

TFileTime TimespecToFileTime(const struct timespec& Ts) {
  return static_cast<int64_t>(Ts.tv_sec) * FileTimePerSecond + UnixEpochAsFileTime + Ts.tv_nsec / 100;
}

// Whole seconds since 1970 (floor) and the 100 ns remainder, also before 1970.
void SplitFileTime(TFileTime Ft, int64_t& Seconds, int64_t& Remainder) {
  const int64_t Rel = Ft - UnixEpochAsFileTime;
  Seconds = Rel / FileTimePerSecond;
  Remainder = Rel % FileTimePerSecond;
  if (Remainder < 0) {
    Remainder += FileTimePerSecond;
    --Seconds;
  }
}

std::optional<TTimeZoneInfo> CurrentOverride() {
  std::lock_guard<std::mutex> Guard(TimeZoneLock);
  return TimeZoneOverride;
}

// Bias in minutes that Windows applies now (UTC = local + bias).
int64_t ActiveBias(const TTimeZoneInfo& Tz) {
  return int64_t(Tz.Bias) + (Tz.Result == 2 ? Tz.DaylightBias : Tz.StandardBias);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const auto Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<int64_t>(Doe) - 719468;
}

void CivilFromDays(int64_t Z, int64_t& Y, unsigned& M, unsigned& D) {
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const auto Doe = static_cast<unsigned>(Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  Y = static_cast<int64_t>(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  Y += M <= 2;
}

bool IsLeap(int64_t Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

}  // namespace

// ---- paths ----

void SetPosixDriveRoot(const std::string& HostRoot) {
  std::lock_guard<std::mutex> Guard(DriveRootLock);
  DriveRoot = HostRoot.empty() ? std::string("/") : HostRoot;
}

// The one place where a library path becomes a host path.
std::string HostPath(const String& Path) {
  std::string S = StringToUtf8(Path);
  for (auto& C : S)
    if (C == '\\') C = '/';
  const bool HasDrive = S.size() >= 2 && S[1] == ':' &&
                        ((S[0] >= 'A' && S[0] <= 'Z') || (S[0] >= 'a' && S[0] <= 'z'));
  if (!HasDrive) return S;  // "/x" stays rooted, "//server/share" stays UNC-like, relative stays relative
  std::string Rest = S.substr(2);
  while (!Rest.empty() && Rest.front() == '/') Rest.erase(0, 1);
  std::string Root;
  {
    std::lock_guard<std::mutex> Guard(DriveRootLock);
    Root = DriveRoot;
  }
  while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  if (Rest.empty()) return Root;
  return Root == "/" ? "/" + Rest : Root + "/" + Rest;
}

bool HostPathStartsWith(std::u16string_view Path, std::u16string_view Prefix) { return Path.starts_with(Prefix); }

bool HostPathHoldsForbiddenChar(std::u16string_view Path) { return HasForbiddenChar(Path, {}); }

bool HostPathNamesDevice(std::u16string_view) { return false; }

String LibraryPath(const std::string& Host) {
  String S = Utf8ToString(Host);
  for (auto& C : S)
    if (C == u'/') C = u'\\';
  return S;
}

// ---- errors ----

uint32_t GetLastOSError() { return LastOSError; }

String SysErrorMessage(uint32_t ErrorCode) {
  // The texts Windows gives for the numbers this backend produces, so messages match on every host.
  switch (ErrorCode) {
    case ERROR_SUCCESS_: return u"The operation completed successfully";
    case ERROR_FILE_NOT_FOUND_: return u"The system cannot find the file specified";
    case ERROR_PATH_NOT_FOUND_: return u"The system cannot find the path specified";
    case ERROR_ACCESS_DENIED_: return u"Access is denied";
    case ERROR_INVALID_HANDLE_: return u"The handle is invalid";
    case ERROR_WRITE_PROTECT_: return u"The media is write protected";
    case ERROR_GEN_FAILURE_: return u"A device attached to the system is not functioning";
    case OS_ERROR_FILE_EXISTS: return u"The file exists";
    case ERROR_INVALID_PARAMETER_: return u"The parameter is incorrect";
    case OS_ERROR_DISK_FULL: return u"There is not enough space on the disk";
    case ERROR_DIR_NOT_EMPTY_: return u"The directory is not empty";
    case OS_ERROR_ALREADY_EXISTS: return u"Cannot create a file when that file already exists";
    case ERROR_FILENAME_EXCED_RANGE_: return u"The filename or extension is too long";
    default: return Format(u"System error %d", {int64_t(ErrorCode)});
  }
}

// ---- handles ----

THandle FileOpen(const String& FileName, uint16_t Mode) {
  int Flags;
  switch (Mode & 3) {
    case fmOpenRead: Flags = O_RDONLY; break;
    case fmOpenWrite: Flags = O_WRONLY; break;
    case fmOpenReadWrite: Flags = O_RDWR; break;
    default:
      LastOSError = ERROR_INVALID_PARAMETER_;
      return INVALID_FILE_HANDLE;
  }
  const std::string Host = HostPath(FileName);
  const int Fd = ::open(Host.c_str(), Flags | O_CLOEXEC);
  if (Fd < 0) {
    SetLastFromErrno(&Host);
    return INVALID_FILE_HANDLE;
  }
  // Windows refuses to open a folder as a file; keep that so callers see the same failure.
  struct stat St {};
  if (::fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode)) {
    ::close(Fd);
    LastOSError = ERROR_ACCESS_DENIED_;
    return INVALID_FILE_HANDLE;
  }
  return Fd;
}

THandle FileCreate(const String& FileName) {
  const std::string Host = HostPath(FileName);
  const int Fd = ::open(Host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) {
    SetLastFromErrno(&Host);
    return INVALID_FILE_HANDLE;
  }
  return Fd;
}

THandle FileCreateNew(const String& FileName, bool Temporary) {
  const std::string Host = HostPath(FileName);
  // Private in the call that makes it: the mode is given here, never tightened afterwards.
  const int Fd = ::open(Host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (Fd < 0) {
    SetLastFromErrno(&Host);
    return INVALID_FILE_HANDLE;
  }
  // Nothing names a temporary file from here on: the data lives while the descriptor does.
  if (Temporary && ::unlink(Host.c_str()) != 0) {
    SetLastFromErrno(&Host);
    ::close(Fd);
    return INVALID_FILE_HANDLE;
  }
  return Fd;
}

THandle FileCreateNameless(const String& Dir) {
  const std::string Host = HostPath(Dir);
  const int Fd = ::open(Host.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (Fd >= 0) return Fd;
  // What file systems without unnamed files answer.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    LastOSError = ERROR_NOT_SUPPORTED_VALUE;
    return INVALID_FILE_HANDLE;
  }
  // A missing folder is a path not found, as for a file made in it by name.
  const std::string InFolder = Host + "/";
  SetLastFromErrno(&InFolder);
  return INVALID_FILE_HANDLE;
}

bool SystemRandomBytes(uint8_t* Buffer, size_t Count) {
  while (Count > 0) {
    const ssize_t Got = ::getrandom(Buffer, Count, 0);
    if (Got < 0) {
      if (errno == EINTR) continue;
      SetLastFromErrno();
      return false;
    }
    Buffer += Got;
    Count -= static_cast<size_t>(Got);
  }
  return true;
}

int32_t FileRead(THandle Handle, void* Buffer, int32_t Count) {
  if (Count < 0) {
    LastOSError = ERROR_INVALID_PARAMETER_;
    return -1;
  }
  ssize_t R;
  do {
    R = ::read(static_cast<int>(Handle), Buffer, static_cast<size_t>(Count));
  } while (R < 0 && errno == EINTR);
  if (R < 0) {
    SetLastFromErrno();
    return -1;
  }
  return static_cast<int32_t>(R);
}

int32_t FileWrite(THandle Handle, const void* Buffer, int32_t Count) {
  if (Count < 0) {
    LastOSError = ERROR_INVALID_PARAMETER_;
    return -1;
  }
  ssize_t R;
  do {
    R = ::write(static_cast<int>(Handle), Buffer, static_cast<size_t>(Count));
  } while (R < 0 && errno == EINTR);
  if (R < 0) {
    SetLastFromErrno();
    return -1;
  }
  return static_cast<int32_t>(R);
}

int64_t FileSeek(THandle Handle, int64_t Offset, int Origin) {
  int Whence;
  switch (Origin) {
    case 0: Whence = SEEK_SET; break;
    case 1: Whence = SEEK_CUR; break;
    case 2: Whence = SEEK_END; break;
    default:
      LastOSError = ERROR_INVALID_PARAMETER_;
      return -1;
  }
  const off_t R = ::lseek(static_cast<int>(Handle), static_cast<off_t>(Offset), Whence);
  if (R < 0) {
    SetLastFromErrno();
    return -1;
  }
  return static_cast<int64_t>(R);
}

bool FileTruncate(THandle Handle, int64_t Size) {
  if (Size < 0) {
    LastOSError = ERROR_INVALID_PARAMETER_;
    return false;
  }
  if (::ftruncate(static_cast<int>(Handle), static_cast<off_t>(Size)) != 0) {
    SetLastFromErrno();
    return false;
  }
  return true;
}

void FileClose(THandle Handle) {
  if (Handle != INVALID_FILE_HANDLE) ::close(static_cast<int>(Handle));
}

// ---- attributes ----

bool GetFileAttributeData(const String& Path, TFileAttributeData& Data) {
  const std::string Host = HostPath(Path);
  struct stat St {};
  if (::stat(Host.c_str(), &St) != 0) {
    SetLastFromErrno(&Host);
    return false;
  }
  Data.Attributes = S_ISDIR(St.st_mode) ? FILE_ATTR_DIRECTORY : FILE_ATTR_ARCHIVE;
  if ((St.st_mode & S_IWUSR) == 0) Data.Attributes |= FILE_ATTR_READONLY;
  Data.LastWriteTime = TimespecToFileTime(St.st_mtim);
  Data.Size = S_ISDIR(St.st_mode) ? 0 : static_cast<int64_t>(St.st_size);
  return true;
}

uint32_t GetFileAttributesOf(const String& Path) {
  TFileAttributeData Data;
  return GetFileAttributeData(Path, Data) ? Data.Attributes : INVALID_FILE_ATTRIBUTES_VALUE;
}

uint32_t SetFileAttributesOf(const String& Path, uint32_t Attributes) {
  const std::string Host = HostPath(Path);
  struct stat St {};
  if (::stat(Host.c_str(), &St) != 0) {
    SetLastFromErrno(&Host);
    return LastOSError;
  }
  // Only read-only has a POSIX counterpart; hidden, system and archive have none. Windows does
  // not let read-only keep files out of a folder, so a folder keeps its write permission.
  mode_t Mode = St.st_mode & 07777;
  if ((Attributes & FILE_ATTR_READONLY) && !S_ISDIR(St.st_mode)) Mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else Mode |= S_IWUSR;
  if (Mode != (St.st_mode & 07777) && ::chmod(Host.c_str(), Mode) != 0) {
    SetLastFromErrno(&Host);
    return LastOSError;
  }
  LastOSError = 0;
  return 0;
}

// ---- times ----

void SetTimeZoneInfoOverride(std::optional<TTimeZoneInfo> Info) {
  std::lock_guard<std::mutex> Guard(TimeZoneLock);
  TimeZoneOverride = Info;
}

TTimeZoneInfo GetTimeZoneInfo() {
  if (auto Pinned = CurrentOverride()) return *Pinned;
  TTimeZoneInfo Info;
  const time_t NowT = ::time(nullptr);
  struct tm NowTm {};
  if (::localtime_r(&NowT, &NowTm) == nullptr) {
    Info.Result = 0xFFFFFFFF;
    return Info;
  }
  // The offsets in January and July tell whether the zone keeps daylight saving (either hemisphere).
  // Noon UTC of the first of the month is close enough to local noon: no zone changes its offset
  // then. (mktime would read the zone file again on every call, twice per extracted file.)
  auto OffsetAt = [&](unsigned Month) -> long {
    const time_t At = static_cast<time_t>(DaysFromCivil(NowTm.tm_year + 1900, Month, 1) * 86400 + 12 * 3600);
    struct tm L {};
    if (::localtime_r(&At, &L) == nullptr) return NowTm.tm_gmtoff;
    return L.tm_gmtoff;
  };
  const long Jan = OffsetAt(1);
  const long Jul = OffsetAt(7);
  const long Standard = Jan < Jul ? Jan : Jul;
  const long Daylight = Jan < Jul ? Jul : Jan;
  Info.Bias = static_cast<int32_t>(-Standard / 60);
  Info.StandardBias = 0;
  if (Jan == Jul) {
    Info.DaylightBias = 0;
    Info.Result = 0;
  } else {
    Info.DaylightBias = static_cast<int32_t>(-(Daylight - Standard) / 60);
    Info.Result = NowTm.tm_isdst > 0 ? 2 : 1;
  }
  return Info;
}

// Windows converts with the bias in force now, whatever the season of the time converted; the
// same rule here keeps local times (and so MS-DOS stamps) identical on both hosts.
bool FileTimeToLocalFileTime(TFileTime Utc, TFileTime& Local) {
  const TTimeZoneInfo Tz = GetTimeZoneInfo();
  if (Tz.Result == 0xFFFFFFFF) return false;
  Local = Utc - ActiveBias(Tz) * 60 * FileTimePerSecond;
  return true;
}

bool LocalFileTimeToFileTime(TFileTime Local, TFileTime& Utc) {
  const TTimeZoneInfo Tz = GetTimeZoneInfo();
  if (Tz.Result == 0xFFFFFFFF) return false;
  Utc = Local + ActiveBias(Tz) * 60 * FileTimePerSecond;
  return true;
}

bool FileTimeToDosDateTime(TFileTime Time, uint16_t& DosDate, uint16_t& DosTime) {
  int64_t Seconds, Rem;
  SplitFileTime(Time, Seconds, Rem);
  int64_t Days = Seconds / 86400;
  int64_t SecOfDay = Seconds % 86400;
  if (SecOfDay < 0) {
    SecOfDay += 86400;
    --Days;
  }
  int64_t Y;
  unsigned M, D;
  CivilFromDays(Days, Y, M, D);
  if (Y < 1980 || Y > 2107) return false;
  DosDate = static_cast<uint16_t>(((Y - 1980) << 9) | (M << 5) | D);
  // MS-DOS keeps seconds in 2-second steps; the odd second is dropped, as Windows does.
  DosTime = static_cast<uint16_t>(((SecOfDay / 3600) << 11) | (((SecOfDay / 60) % 60) << 5) | ((SecOfDay % 60) / 2));
  return true;
}

bool DosDateTimeToFileTime(uint16_t DosDate, uint16_t DosTime, TFileTime& Time) {
  const int64_t Y = 1980 + (DosDate >> 9);
  const unsigned M = (DosDate >> 5) & 0x0F;
  const unsigned D = DosDate & 0x1F;
  const unsigned H = DosTime >> 11;
  const unsigned Mi = (DosTime >> 5) & 0x3F;
  const unsigned S = (DosTime & 0x1F) * 2;
  static constexpr unsigned MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (M < 1 || M > 12 || D < 1) return false;
  if (D > MonthDays[M - 1] + ((M == 2 && IsLeap(Y)) ? 1u : 0u)) return false;
  if (H > 23 || Mi > 59 || S > 59) return false;
  const int64_t Seconds = DaysFromCivil(Y, M, D) * 86400 + H * 3600 + Mi * 60 + S;
  Time = Seconds * FileTimePerSecond + UnixEpochAsFileTime;
  return true;
}

bool SetFileLastWriteTime(THandle Handle, TFileTime LastWrite) {
  int64_t Seconds, Rem;
  SplitFileTime(LastWrite, Seconds, Rem);
  struct timespec Times[2] {};
  Times[0].tv_nsec = UTIME_OMIT;  // keep the access time
  Times[1].tv_sec = static_cast<time_t>(Seconds);
  Times[1].tv_nsec = static_cast<long>(Rem * 100);
  if (::futimens(static_cast<int>(Handle), Times) != 0) {
    SetLastFromErrno();
    return false;
  }
  return true;
}

// ---- folders and names ----

bool FileExists(const String& FileName) {
  const uint32_t A = GetFileAttributesOf(FileName);
  return A != INVALID_FILE_ATTRIBUTES_VALUE && (A & FILE_ATTR_DIRECTORY) == 0;
}

bool DirectoryExists(const String& Directory) {
  const uint32_t A = GetFileAttributesOf(Directory);
  return A != INVALID_FILE_ATTRIBUTES_VALUE && (A & FILE_ATTR_DIRECTORY) != 0;
}

bool CreateDir(const String& Dir) {
  const std::string Host = HostPath(Dir);
  if (::mkdir(Host.c_str(), 0777) != 0) {
    SetLastFromErrno(&Host, true);
    return false;
  }
  return true;
}

bool RemoveDir(const String& Dir) {
  const std::string Host = HostPath(Dir);
  if (::rmdir(Host.c_str()) != 0) {
    SetLastFromErrno(&Host, true);
    return false;
  }
  return true;
}

bool RemoveFile(const String& FileName) {
  const std::string Host = HostPath(FileName);
  struct stat St {};
  if (::lstat(Host.c_str(), &St) == 0 && S_ISDIR(St.st_mode)) {
    LastOSError = ERROR_ACCESS_DENIED_;  // DeleteFile refuses folders
    return false;
  }
  if (::unlink(Host.c_str()) != 0) {
    SetLastFromErrno(&Host);
    return false;
  }
  return true;
}

bool RenameFile(const String& OldName, const String& NewName) {
  const std::string From = HostPath(OldName);
  const std::string To = HostPath(NewName);
  // MoveFile never replaces an existing target; rename(2) would, silently.
  struct stat St {};
  if (::lstat(To.c_str(), &St) == 0) {
    LastOSError = OS_ERROR_ALREADY_EXISTS;
    return false;
  }
  if (::rename(From.c_str(), To.c_str()) != 0) {
    SetLastFromErrno(&From);
    return false;
  }
  return true;
}

bool RenameFileReplacing(const String& OldName, const String& NewName) {
  const std::string From = HostPath(OldName);
  if (::rename(From.c_str(), HostPath(NewName).c_str()) != 0) {
    SetLastFromErrno(&From);
    return false;
  }
  return true;
}

String FinalPathOf(THandle Handle, const String& FileName) {
  // The descriptor knows the file it is open on; the name may since lead elsewhere.
  std::string Buffer(PATH_MAX, '\0');
  const std::string Link = "/proc/self/fd/" + std::to_string(Handle);
  const ssize_t N = ::readlink(Link.c_str(), Buffer.data(), Buffer.size() - 1);
  if (N > 0 && Buffer[0] == '/') {
    Buffer.resize(static_cast<size_t>(N));
    if (!Buffer.ends_with(" (deleted)")) return LibraryPath(Buffer);
  }
  // The file has no name any more (or the system cannot tell it): the name it was opened by is
  // all there is, and no link at that name is followed. Whoever removed the file may have put a
  // link there, to a file that a save would otherwise replace.
  return ExpandFileName(FileName);
}

namespace {

constexpr char AccessAclAttribute[] = "system.posix_acl_access";

// Asks for a value into a buffer that grows until it fits (the value may grow in between):
// Call(Data, Size) answers the length, or -1 with errno.
template <class TCall>
bool ReadGrowing(std::vector<char>& Buffer, TCall&& Call) {
  for (;;) {
    const ssize_t Size = Call(nullptr, 0);
    if (Size < 0) return false;
    Buffer.resize(static_cast<size_t>(Size));
    if (Size == 0) return true;
    const ssize_t Got = Call(Buffer.data(), Buffer.size());
    if (Got >= 0) {
      Buffer.resize(static_cast<size_t>(Got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// An access ACL as its attribute holds it: a 4-byte version, then 8-byte entries of a 16-bit tag,
// 16-bit permissions and a 32-bit id, little-endian on every host.
constexpr size_t AclHeaderSize = 4;
constexpr size_t AclEntrySize = 8;
constexpr uint16_t AclGroupObj = 0x04;
constexpr uint16_t AclMask = 0x10;

// Takes every permission from the ACL's group class: its mask, which bounds the owning group and
// every named user and group, or the owning group's entry where there is no mask. The named
// entries stay, so that a user the ACL keeps out is still kept out rather than judged as one of
// the others. False for a value that is no ACL.
bool ShutGroupClass(std::vector<char>& Acl) {
  if (Acl.size() < AclHeaderSize || (Acl.size() - AclHeaderSize) % AclEntrySize != 0) return false;
  const auto Tag = [&Acl](size_t At) { return LoadLE16(reinterpret_cast<const uint8_t*>(Acl.data() + At)); };
  const auto Shut = [&Acl](size_t At) { std::memset(Acl.data() + At + 2, 0, 2); };
  bool HasMask = false;
  for (size_t At = AclHeaderSize; At < Acl.size(); At += AclEntrySize)
    if (Tag(At) == AclMask) {
      Shut(At);
      HasMask = true;
    }
  if (!HasMask)
    for (size_t At = AclHeaderSize; At < Acl.size(); At += AclEntrySize)
      if (Tag(At) == AclGroupObj) Shut(At);
  return true;
}

// Copies the attribute Name of From to To; with ShutGroup, an access ACL goes over with its group
// class shut, so that To is never, not even for a moment, open to a group that From did not admit.
bool CopyAttribute(int From, int To, const char* Name, bool ShutGroup) {
  std::vector<char> Value;
  return ReadGrowing(Value, [&](char* Data, size_t Size) { return ::fgetxattr(From, Name, Data, Size); }) &&
         (!ShutGroup || ShutGroupClass(Value)) && ::fsetxattr(To, Name, Value.data(), Value.size(), 0) == 0;
}

// Copies the access ACL and the "user." attributes of From to To, the ones a file's owner may set;
// the system's others (security labels, trusted attributes) are the system's to give. Where To
// could not be given From's group (GroupKept false), the ACL's group class admits no one: its
// permissions would otherwise go to To's group, from the moment the ACL is set. False when To may
// be more open than From: From's ACL could not be read or copied, or To inherited an ACL from its
// folder that From lacks and it could not be removed.
bool CopyAccessAttributes(int From, int To, bool GroupKept) {
  std::vector<char> Names;
  if (!ReadGrowing(Names, [&](char* Data, size_t Size) { return ::flistxattr(From, Data, Size); }))
    return errno == ENOTSUP;  // a file system without attributes holds no ACL either
  bool Whole = true;
  bool HasAcl = false;
  for (size_t At = 0; At < Names.size();) {
    const char* Name = Names.data() + At;
    const std::string_view View(Name, ::strnlen(Name, Names.size() - At));
    At += View.size() + 1;
    const bool IsAcl = View == AccessAclAttribute;
    if (!IsAcl && !View.starts_with("user.")) continue;
    HasAcl = HasAcl || IsAcl;
    // A user attribute that does not come along opens nothing; an ACL that does not narrows.
    if (!CopyAttribute(From, To, std::string(View).c_str(), IsAcl && !GroupKept) && IsAcl) Whole = false;
  }
  if (!HasAcl && ::fremovexattr(To, AccessAclAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) Whole = false;
  return Whole;
}

}  // namespace

bool CopyFilePermissions(THandle From, THandle To) {
  const int Source = static_cast<int>(From);
  const int Target = static_cast<int>(To);
  struct stat Old {};
  if (::fstat(Source, &Old) != 0) {
    SetLastFromErrno();
    return false;
  }
  // Owner and group where the caller may give them: root gives both, an owner a group it is in.
  if (::fchown(Target, Old.st_uid, Old.st_gid) != 0) (void)::fchown(Target, static_cast<uid_t>(-1), Old.st_gid);
  struct stat New {};
  if (::fstat(Target, &New) != 0) {
    SetLastFromErrno();
    return false;
  }
  mode_t Mode = Old.st_mode & 07777;
  bool Whole = true;
  // The set-id bits go only with the owner and group they were given for, and the group's bits
  // never to another group.
  if (New.st_uid != Old.st_uid || New.st_gid != Old.st_gid) {
    Mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    Whole = false;
  }
  const bool GroupKept = New.st_gid == Old.st_gid;
  if (!GroupKept) Mode &= static_cast<mode_t>(~S_IRWXG);
  // The ACL before the mode: the mode then sets the ACL's mask as it stood on the old file.
  if (!CopyAccessAttributes(Source, Target, GroupKept)) {
    Mode &= static_cast<mode_t>(~(S_IRWXG | S_IRWXO));
    Whole = false;
  }
  if (::fchmod(Target, Mode) != 0) {
    SetLastFromErrno();
    return false;
  }
  return Whole;
}

String GetCurrentDir() {
  std::string Buffer(PATH_MAX, '\0');
  if (::getcwd(Buffer.data(), Buffer.size()) == nullptr) {
    SetLastFromErrno();
    return String();
  }
  Buffer.resize(std::strlen(Buffer.c_str()));
  return LibraryPath(Buffer);
}

bool SetCurrentDir(const String& Dir) {
  const std::string Host = HostPath(Dir);
  if (::chdir(Host.c_str()) != 0) {
    SetLastFromErrno(&Host, true);
    return false;
  }
  return true;
}

String ParamStr0() {
  std::string Buffer(PATH_MAX, '\0');
  const ssize_t N = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size() - 1);
  if (N <= 0) return String();
  Buffer.resize(static_cast<size_t>(N));
  return LibraryPath(Buffer);
}

}  // namespace zp
