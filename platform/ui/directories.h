// Folder creation of the runtime with its path validation, and the undoing of what it created.
#pragma once

#include <vector>

#include "platform/strings.h"

namespace zp {

// Expands Dir to a full path, validates it and creates the folder with every missing parent.
// Raises before anything is created: EArgumentException "Path is empty" (empty or blank),
// "Invalid characters in path" (control characters, '"', '<', '>', '|', '*', '?'), "The path
// format is not supported" (a ':' anywhere but after a leading drive letter);
// EDirectoryNotFoundException "The drive cannot be found" (a drive letter with no drive behind
// it). A folder that exists stays untouched; a folder that cannot be made raises nothing (the
// caller tests for the folder afterwards). Created receives the folders this call made, outermost
// first.
void ForceDirectories(const String& Dir, std::vector<String>* Created = nullptr);

// Removes the given folders innermost first, each only while it is empty; a folder that holds
// anything, or that is gone, stops nothing.
void RemoveEmptyDirectories(const std::vector<String>& Folders);

}  // namespace zp
