// Where the POSIX backend turns a library path into a host path, and the drive root tests move.
//
// Paths inside the library keep the Windows form. At the system call "\" becomes "/", and a
// drive-letter path "X:\rest" maps onto the drive root set with SetPosixDriveRoot (default "/";
// the letter itself is dropped), so tests can work with "C:\..." inside a temporary folder.
#pragma once

#include <string>

#include "platform/strings.h"

namespace zp {

// Host folder that drive-letter paths map onto; "" returns to "/".
void SetPosixDriveRoot(const std::string& HostRoot);
// Host form of a Windows-form path.
std::string HostPath(const String& Path);
// Library form of a host path the system answered: "/" becomes "\".
String LibraryPath(const std::string& Host);

}  // namespace zp
