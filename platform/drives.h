// Drive and volume services of the operating system: drive type, free space, volume label, the
// temporary folder and full and short path forms, all in Windows terms on every host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/strings.h"

namespace zp {

// GetDriveTypeW answers.
inline constexpr uint32_t DRIVE_UNKNOWN_VALUE = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR_VALUE = 1;
inline constexpr uint32_t DRIVE_REMOVABLE_VALUE = 2;
inline constexpr uint32_t DRIVE_FIXED_VALUE = 3;
inline constexpr uint32_t DRIVE_REMOTE_VALUE = 4;
inline constexpr uint32_t DRIVE_CDROM_VALUE = 5;
inline constexpr uint32_t DRIVE_RAMDISK_VALUE = 6;

// Windows error numbers these services answer on every host.
inline constexpr uint32_t ERROR_PATH_NOT_FOUND_VALUE = 3;
inline constexpr uint32_t ERROR_NOT_SUPPORTED_VALUE = 50;

// GetDriveTypeW of a root folder ("C:\", "\\server\share\"). A POSIX host has no drive types:
// a drive letter maps onto the drive root folder, which answers "fixed" when it exists.
uint32_t GetDriveTypeOf(const String& RootPath);
// Tests pin the type of one drive letter (both hosts); std::nullopt returns to the system's answer.
void SetDriveTypeOverride(char16_t Letter, std::optional<uint32_t> Type);

// GetDiskFreeSpaceExW: bytes available to the caller on the volume holding Dir.
bool GetDiskFreeSpaceOf(const String& Dir, int64_t& FreeBytesAvailable);

// SetVolumeLabelW: 0 on success, else the operating system's error code. A POSIX host cannot
// label a volume and answers ERROR_NOT_SUPPORTED.
uint32_t SetVolumeLabelOf(const String& RootPath, const String& Label);
// Tests observe (and answer) the label requests instead of the system; an empty hook restores it.
using TVolumeLabelHook = std::function<uint32_t(const String& RootPath, const String& Label)>;
void SetVolumeLabelHook(TVolumeLabelHook Hook);

// GetTempPathW: the temporary folder, with a trailing "\".
String GetTempFolder();

// GetFullPathNameW: the absolute form of Path ("." and ".." resolved, relative to the current
// folder); empty on failure.
String ExpandFileName(const String& Path);
// GetShortPathNameW of an existing path; false when it does not exist. A POSIX host has no short
// names and answers the path itself.
bool GetShortPathNameOf(const String& Path, String& ShortPath);

}  // namespace zp
