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

// Where Path leads once every link on its way is followed, as the system names what it opens
// ("C:\...", "\\server\share\..."); empty when it cannot be opened.
String ResolvedPath(const String& Path);

// Removes File (a read-only one too), or the empty folder Folder, only when what it names is of
// that kind and lies in Root, a folder as ResolvedPath gave it (Root itself included): a link on
// the way that another program put there and that leads elsewhere keeps it where it is, and so
// does a folder where a file was, or a file where a folder was. A link at the end of the path is
// removed as the link. What is checked is what is removed, through one handle. False when it
// stays (also when it is not there).
bool RemoveFileWithin(const String& Root, const String& File);
bool RemoveFolderWithin(const String& Root, const String& Folder);

}  // namespace zp
