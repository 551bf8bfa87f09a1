// The portable half of the drive services: the drive-type overrides and the volume-label hook
// that tests rely on behave the same on both hosts, so they live here once and the backends only
// answer for the operating system.
#include "platform/drives.h"

#include <array>
#include <mutex>
#include <utility>

#include "platform/drives_backend.h"

namespace zp {

namespace {

std::mutex DriveLock;
std::array<std::optional<uint32_t>, 26> DriveTypeOverride;
TVolumeLabelHook VolumeLabelHook;

int DriveIndex(char16_t Letter) {
  if (Letter >= u'a' && Letter <= u'z') return Letter - u'a';
  if (Letter >= u'A' && Letter <= u'Z') return Letter - u'A';
  return -1;
}

}  // namespace

uint32_t GetDriveTypeOf(const String& RootPath) {
  if (RootPath.size() >= 2 && RootPath[1] == u':') {
    const int Index = DriveIndex(RootPath[0]);
    if (Index >= 0) {
      std::lock_guard<std::mutex> Guard(DriveLock);
      if (DriveTypeOverride[static_cast<size_t>(Index)]) return *DriveTypeOverride[static_cast<size_t>(Index)];
    }
  }
  return SystemDriveTypeOf(RootPath);
}

void SetDriveTypeOverride(char16_t Letter, std::optional<uint32_t> Type) {
  const int Index = DriveIndex(Letter);
  if (Index < 0) return;
  std::lock_guard<std::mutex> Guard(DriveLock);
  DriveTypeOverride[static_cast<size_t>(Index)] = Type;
}

uint32_t SetVolumeLabelOf(const String& RootPath, const String& Label) {
  TVolumeLabelHook Hook;
  {
    // A copy, so a hook may itself install another hook without deadlocking.
    std::lock_guard<std::mutex> Guard(DriveLock);
    Hook = VolumeLabelHook;
  }
  if (Hook) return Hook(RootPath, Label);
  return SystemSetVolumeLabelOf(RootPath, Label);
}

void SetVolumeLabelHook(TVolumeLabelHook Hook) {
  std::lock_guard<std::mutex> Guard(DriveLock);
  VolumeLabelHook = std::move(Hook);
}

}  // namespace zp
