// Numeric utilities the archive model and the unzip engine share: CRC-32, progress percentages,
// MS-DOS and Unix times, file times and attributes; and the failure classes of ClassifyException.
#pragma once

#include <cstdint>

#include "archive/crc32.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace zp {

// Failure class of an exception caught while processing one item.
enum TZpErrorClass : uint8_t {
  ecArchive,          // the EZpException tree
  ecInOutError,       // the platform's EInOutError
  ecFilerError,
  ecFileCreateError,
  ecFileOpenError,
  ecCabError,         // never produced by ClassifyException
  ecOther
};

// Unix mode bits: the type field and its values, and the owner-write permission.
inline constexpr uint32_t ZpModeTypeMask = 0170000;
inline constexpr uint32_t ZpModeFifo = 0010000;
inline constexpr uint32_t ZpModeCharDevice = 0020000;
inline constexpr uint32_t ZpModeDirectory = 0040000;
inline constexpr uint32_t ZpModeBlockDevice = 0060000;
inline constexpr uint32_t ZpModeRegular = 0100000;
inline constexpr uint32_t ZpModeSymLink = 0120000;
inline constexpr uint32_t ZpModeSocket = 0140000;
inline constexpr uint32_t ZpModeOwnerWrite = 0200;

// Progress in percent: 0 when Total is 0 or less, 100 once Done reaches Total.
uint8_t PercentOf(int64_t Done, int64_t Total);

// UTC minus local time in seconds, for the rule in force now (0 when the zone cannot be read).
int32_t GetTimeZoneBiasSeconds();
// Seconds since 1970 UTC to a local date-time; 0.0 for a local moment before 1970 other than a
// midnight.
TDateTime UnixTimeToDateTime(int32_t UnixTime);
// Local date-time to seconds since 1970 UTC, in 32-bit arithmetic (wraps after January 2038);
// days before 1970 count as day 0.
int32_t DateTimeToUnixTime(TDateTime DateTime);
// MS-DOS date and time words to a date-time; 0.0 when either word is not a valid date or time.
TDateTime DosDateTimeToDateTime(uint16_t Date, uint16_t Time);
// A date-time to the packed MS-DOS value (date high, time low, even seconds); 0 outside 1980-2107.
uint32_t DateTimeToDosDateTime(TDateTime DateTime);

// What QueryFileInfo learns about a file; the initial values stand for "not queried".
struct TZpFileInfo {
  TDateTime ModTime = 0.0;  // local, with the two-second MS-DOS grain
  int64_t Size = -1;
  int32_t Attributes = -1;  // Windows file attributes
  int32_t Mode = 0;         // Unix mode made from Attributes
};

// Fills Info for Path; False (and Info as initialised) when Path cannot be queried.
bool QueryFileInfo(const String& Path, TZpFileInfo& Info);
// Size of Path, -1 when it cannot be queried (a folder answers 0).
int64_t GetFileSize64(const String& Path);
// Modification time of Path, 0.0 when it cannot be queried or lies outside 1980-2107.
TDateTime GetFileModDateTime(const String& Path);
// Sets the last-write time of Path only; False when the file cannot be opened for writing (also
// when it is read-only) or the time lies outside 1980-2107.
bool SetFileModTime(const String& Path, TDateTime DateTime);
// The same on a file the caller holds open for writing (its handle stays open).
bool SetHandleModTime(THandle Handle, TDateTime DateTime);
// SetFileAttributesOf(Path, Attributes) is the platform's (platform/files.h): 0 or the OS error.

// Windows attributes to Unix mode: folders get their type bits, files none.
uint32_t DosAttrToUnixMode(uint32_t Attributes);
// Unix mode to Windows attributes: folder, system for special files, read-only without owner-write.
uint32_t UnixModeToDosAttr(uint32_t Mode);

}  // namespace zp
