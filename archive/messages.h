// English texts of the archive model: the error-code catalogue and the non-error texts of the log,
// the disk prompts and the progress abort.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/strings.h"

namespace zp {

struct TZpErrorCatalogueEntry {
  int32_t Code;
  std::u16string_view Message;
};

// Every error code of the system with its message, in ascending code order. The exception classes
// take their texts from here, so a wording lives in exactly one place.
inline constexpr std::array<TZpErrorCatalogueEntry, 68> ZpErrorCatalogue = {{
    // Archive and ZIP.
    {1, u"Cannot extract file - newer version required"},
    {2, u"Cannot extract file - unsupported compression method"},
    {3, u"Cannot extract file - no extraction support provided"},
    {4, u"Cannot extract file - invalid password"},
    {5, u"Cannot insert file - no insertion support provided"},
    {6, u"Invalid Reduce Factor"},
    {7, u"Cannot insert file - duplicates stored name"},
    {8, u"Cannot insert file - unsupported compression method"},
    {9, u"Process aborted by user"},
    {10, u"Archive is busy - cannot process new requests"},
    {11, u"Spanned archives must be opened as file streams"},
    {12, u"Cannot update an existing spanned disk set"},
    {13, u"Cannot make a self-extracting spanned disk set"},
    {14, u"Stream write error"},
    {15, u"Directory does not exist"},
    {16, u"Cannot inflate block"},
    {17, u"Invalid Stream"},
    {18, u"Error truncating Zip File"},
    {19, u"Failed CRC Check"},
    {20, u"Stub must be an executable"},
    {21, u"File not found"},
    {22, u"Invalid Local File Header entry"},
    {23, u"Archive does not exist - Filename is blank"},
    {24, u"Invalid file - not a PKZip file"},
    {25, u"Error reading archive"},
    {26, u"Invalid archive item index"},
    {27, u"Invalid archive size threshold"},
    {28, u"Unhandled Archive Type"},
    {29, u"Spanning not supported by this Archive type"},
    {30, u"Cannot extract file - corrupt compressed data: %s"},
    // Bit-bucket stream.
    {40, u"BBS: request to read too many bytes [%d]"},
    {41, u"BBS: New position is outside the buffer"},
    {42, u"BBS: Invalid Origin value"},
    {43, u"BBS: request to write too many bytes [%d]"},
    // Cabinet files.
    {50, u"Cannot load cabinet.dll"},
    {51, u"FCI cannot open file"},
    {52, u"FCI cannot read file"},
    {53, u"FCI cannot write file"},
    {54, u"FCI close file error"},
    {55, u"FCI file seek error"},
    {56, u"FCI file delete error"},
    {57, u"FCI cannot add file"},
    {58, u"FCI cannot create context"},
    {59, u"FCI cannot flush cabinet"},
    {60, u"FCI cannot flush folder"},
    {61, u"FDI cannot enumerate files"},
    {62, u"FDI cannot create context"},
    {63, u"Invalid cab file template"},
    {64, u"Invalid file - not a cabinet file"},
    // Sliding window stream (also raised there as plain exceptions without a code).
    {80, u"TZpSlidingWindowStream.Write: Not at end of stream"},
    {81, u"TZpSlidingWindowStream.bsWriteChunk: seek failed"},
    {82, u"TZpSlidingWindowStream.bsWriteChunk: write failed"},
    {83, u"TZpSlidingWindowStream.Seek: invalid origin"},
    {84, u"TZpSlidingWindowStream.Seek: invalid new position"},
    // Swap-file stream.
    {100, u"VMS: request to read too many bytes [%d]"},
    {101, u"VMS: invalid origin %d, should be 0, 1, 2"},
    {102, u"VMS: Cannot open swap file %s"},
    {103, u"VMS: Failed to seek in swap file %s"},
    {104, u"VMS: Failed to read %d bytes from swap file %s"},
    {105, u"VMS: Failed to write %d bytes to swap file %s"},
    {106, u"VMS: request to write too many bytes [%d]"},
    // Gzip and tar.
    {200, u"Invalid Gzip"},
    {201, u"Bad CRC"},
    {202, u"Bad File Size"},
    {220, u"Invalid Tar"},
    {221, u"File name too long"},
    {222, u"Symbolic link path too long"},
    {223, u"Unsupported Operation"},
}};

// The catalogue's text for Code; empty when the code has no row.
constexpr std::u16string_view ZpErrorMessage(int32_t Code) {
  size_t Low = 0;
  size_t High = ZpErrorCatalogue.size();
  while (Low < High) {
    const size_t Mid = Low + (High - Low) / 2;
    if (ZpErrorCatalogue[Mid].Code < Code)
      Low = Mid + 1;
    else
      High = Mid;
  }
  if (Low < ZpErrorCatalogue.size() && ZpErrorCatalogue[Low].Code == Code) return ZpErrorCatalogue[Low].Message;
  return {};
}

// The lookup above is a binary search, so the order is a contract, not a habit.
constexpr bool ZpErrorCatalogueIsAscending() {
  for (size_t I = 1; I < ZpErrorCatalogue.size(); ++I)
    if (ZpErrorCatalogue[I - 1].Code >= ZpErrorCatalogue[I].Code) return false;
  return true;
}
static_assert(ZpErrorCatalogueIsAscending(), "ZpErrorCatalogue must be sorted by code without duplicates");

// The catalogue's text for Code as a String, with its placeholders filled by the platform's Format
// when Args are given.
String ZpErrorText(int32_t Code);
String ZpErrorText(int32_t Code, std::initializer_list<FormatArg> Args);

// Action words of the archive's log.
inline constexpr char16_t SZpLogAdded[] = u" added ";
inline constexpr char16_t SZpLogDeleted[] = u" deleted ";
inline constexpr char16_t SZpLogExtracted[] = u" extracted ";
inline constexpr char16_t SZpLogFreshened[] = u" freshened ";
inline constexpr char16_t SZpLogMoved[] = u" moved ";
inline constexpr char16_t SZpLogReplaced[] = u" replaced ";
inline constexpr char16_t SZpLogLogging[] = u" logging ";
inline constexpr char16_t SZpLogUnhandledEntity[] = u"Unhandled Entity";
// The archive's log file could not be created.
inline constexpr char16_t SZpErrorCreatingLogFile[] = u"Error creating Log File";
// Caption of the disk prompt boxes.
inline constexpr char16_t SZpInsertFloppy[] = u"Insert floppy";
// Prompt for the last disk of a spanned set, while reading the directory.
inline constexpr char16_t SZpInsertLastDisk[] = u"Insert the last disk in the spanned disk set";
// Prompt for a numbered disk of a spanned set; %d is the disk number.
inline constexpr char16_t SZpInsertDiskNumber[] = u"Insert disk number %d of the spanned disk set";
// Prompt for an empty disk while writing a spanned set.
inline constexpr char16_t SZpInsertBlankDisk[] = u"Insert a blank floppy disk";
// Message of the Inflate/Deflate progress abort: the same words as the user-abort code.
inline constexpr std::u16string_view SZpProcessAborted = ZpErrorMessage(9);
static_assert(!SZpProcessAborted.empty());

}  // namespace zp

// --- Entry names whose target would leave the extraction folder. ---
// A code of its own outside the catalogue's blocks, so that no catalogue row changes meaning.
namespace zp {
inline constexpr int32_t ZpUnsafePathErrorCode = 300;
// %s is the entry's name as stored (control characters shown as "?").
inline constexpr char16_t SZpUnsafeEntryName[] = u"Unsafe entry name - the target path leaves the base directory: %s";
}  // namespace zp
