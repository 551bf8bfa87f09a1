// What each drive backend gives the portable drive services: the operating system's own answers,
// asked only after the test overrides and hooks of drives.cpp have had their say.
#pragma once

#include <cstdint>

#include "platform/strings.h"

namespace zp {

// The system's drive type of RootPath, never an override.
uint32_t SystemDriveTypeOf(const String& RootPath);
// The system's answer to a volume-label request: 0 on success, else its error code.
uint32_t SystemSetVolumeLabelOf(const String& RootPath, const String& Label);

}  // namespace zp
