// Signature checkers of the tar, gzip, bzip2 and cabinet formats, for archive-type detection.
// Each reads the start of the stream, restores its position and answers its own type or atUnknown;
// a stream too short for the signature is atUnknown, never an error.
#pragma once

#include "archive/archive_item.h"
#include "platform/streams.h"

namespace zp {

// atTar for a first 512-byte block that is a valid ustar, GNU or old-style tar header (its
// checksum matches) and has a name, or the ustar magic; atUnknown otherwise.
TZpArchiveType CheckTarStream(TStream& Stream);
// atGzip for a gzip member header (ID 1F 8B, method 8, no reserved flags).
TZpArchiveType CheckGzipStream(TStream& Stream);
// atBzip2 for "BZh1" to "BZh9" followed by a block or end-of-stream marker.
TZpArchiveType CheckBzip2Stream(TStream& Stream);
// atCab for a cabinet header ("MSCF", format version 1.3, a file list inside the stated size).
TZpArchiveType CheckCabStream(TStream& Stream);

// True when Block (512 bytes) is a tar header whose checksum field matches its bytes.
bool IsTarHeaderBlock(const uint8_t* Block);

}  // namespace zp
