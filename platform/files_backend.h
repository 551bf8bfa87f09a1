// What each file backend gives the portable file services: the single system calls that new
// private files and the names drawn for them are made of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Makes FileName, which must not exist yet (a link of that name counts), open for reading and
// writing and private from this call: mode 0600 on POSIX, shared with no one on Windows. With
// Temporary it goes when the handle closes (unlinked at once on POSIX, FILE_FLAG_DELETE_ON_CLOSE
// on Windows). INVALID_FILE_HANDLE on failure: ERROR_FILE_EXISTS when the name is taken.
THandle FileCreateNew(const String& FileName, bool Temporary);
// A file with no name at all in the folder Dir, where the system makes such files (O_TMPFILE);
// INVALID_FILE_HANDLE with ERROR_NOT_SUPPORTED where it does not, so that the caller makes a
// temporary one by name instead.
THandle FileCreateNameless(const String& Dir);
// Fills Buffer from the operating system's random source; false when it fails.
bool SystemRandomBytes(uint8_t* Buffer, size_t Count);

}  // namespace zp
