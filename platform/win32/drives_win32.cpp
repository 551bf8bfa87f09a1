// Windows backend of the drive services: the system's own answers (the test overrides and hooks
// sit in front of them, in drives.cpp).
#include "platform/drives.h"

#include <string>

#include <windows.h>

#include "platform/drives_backend.h"

namespace zp {

namespace {

// Both helpers copy the text one code unit at a time between char16_t and wchar_t, which are the
// same width on Windows. Narrow copies exactly Length units.
std::wstring Wide(const String& S) { return std::wstring(S.begin(), S.end()); }
String Narrow(const wchar_t* S, size_t Length) { return String(S, S + Length); }

}  // namespace

// Passes on the system's DRIVE_* code unchanged.
uint32_t SystemDriveTypeOf(const String& RootPath) {
  return ::GetDriveTypeW(Wide(RootPath).c_str());
}

// Reports the bytes available to the calling user, which quotas can make smaller than the volume's
// total free space. The value is 0 on failure.
bool GetDiskFreeSpaceOf(const String& Dir, int64_t& FreeBytesAvailable) {
  FreeBytesAvailable = 0;
  ULARGE_INTEGER Available{}, Total{}, Free{};
  if (!::GetDiskFreeSpaceExW(Wide(Dir).c_str(), &Available, &Total, &Free)) return false;
  FreeBytesAvailable = static_cast<int64_t>(Available.QuadPart);
  return true;
}

// Returns 0 on success and the system error code otherwise.
uint32_t SystemSetVolumeLabelOf(const String& RootPath, const String& Label) {
  if (::SetVolumeLabelW(Wide(RootPath).c_str(), Wide(Label).c_str())) return 0;
  return ::GetLastError();
}

// GetTempPathW returns 0 on failure, or a Length above MAX_PATH when the buffer was too small, and
// both give an empty String. Otherwise the path ends with a backslash.
String GetTempFolder() {
  wchar_t Buffer[MAX_PATH + 1] = {};
  const DWORD Length = ::GetTempPathW(MAX_PATH + 1, Buffer);
  if (Length == 0 || Length > MAX_PATH) return String();
  return Narrow(Buffer, Length);
}

// The first call returns the size needed including the terminator, and the second returns the
// length without it. For example, "a.txt" in C:\dir gives Needed 13 and then Length 12 for
// "C:\dir\a.txt". A Length not below Needed means the answer changed between the calls, and the
// result is empty.
String ExpandFileName(const String& Path) {
  if (Path.empty()) return String();
  const std::wstring In = Wide(Path);
  const DWORD Needed = ::GetFullPathNameW(In.c_str(), 0, nullptr, nullptr);
  if (Needed == 0) return String();
  std::wstring Out(Needed, L'\0');
  const DWORD Length = ::GetFullPathNameW(In.c_str(), Needed, Out.data(), nullptr);
  if (Length == 0 || Length >= Needed) return String();
  return Narrow(Out.data(), Length);
}

// Uses the same two-call sizing. It returns false when the path does not exist or its short form
// cannot be read, and then leaves ShortPath untouched.
bool GetShortPathNameOf(const String& Path, String& ShortPath) {
  const std::wstring In = Wide(Path);
  const DWORD Needed = ::GetShortPathNameW(In.c_str(), nullptr, 0);
  if (Needed == 0) return false;
  std::wstring Out(Needed, L'\0');
  const DWORD Length = ::GetShortPathNameW(In.c_str(), Out.data(), Needed);
  if (Length == 0 || Length >= Needed) return false;
  ShortPath = Narrow(Out.data(), Length);
  return true;
}

}  // namespace zp
