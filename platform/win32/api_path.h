// Paths as the Win32 wide-character API takes them: a path too long for MAX_PATH goes in the
// long-path form, so that the file services reach folders and files at any depth.
#pragma once

#include <string>

#include "platform/strings.h"

namespace zp {

// Path unchanged while its full form is short enough for every call that takes it (MAX_PATH - 12:
// CreateDirectoryW keeps room for an 8.3 name); beyond that, its full form behind "\\?\" (a share's
// behind "\\?\UNC\"), which Windows takes whole up to 32,767 characters. That form is not
// normalised by the system, so "." and ".." are resolved and "/" turned into "\" first. A path
// already in that form, or a device's ("\\.\"), stays as given.
std::wstring ApiPath(const String& Path);

}  // namespace zp
