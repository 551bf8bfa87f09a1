// English texts of the archive model: the error-code catalogue and the non-error texts of the log,
// the disk prompts and the progress abort.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/strings.h"

namespace zp {

// Every error code of the system. The exception classes and the catalogue below name their codes
// through it; the values are part of the failure reports (ClassifyException) and never change.
enum TZpErrorCode : int32_t {
  // Archive and ZIP.
  zeZipVersion = 1,
  zeZipInvalidMethod = 2,
  zeZipNoExtraction = 3,
  zeZipInvalidPassword = 4,
  zeZipNoInsertion = 5,
  zeZipInvalidFactor = 6,
  zeDuplicateStoredName = 7,
  zeInsertUnsupportedMethod = 8,
  zeUserAbort = 9,
  zeArchiveBusy = 10,
  zeZipBadSpanStream = 11,
  zeZipSpanOverwrite = 12,
  zeSelfExtractingSpan = 13,
  zeStreamWrite = 14,
  zeNoSuchDirectory = 15,
  zeInflateBlock = 16,
  zeBadStream = 17,
  zeTruncateZip = 18,
  zeZipBadCRC = 19,
  zeStubNotExecutable = 20,
  zeFileNotFound = 21,
  zeZipInvalidLFH = 22,
  zeNoArchive = 23,
  zeZipInvalid = 24,
  zeReadError = 25,
  zeInvalidItemIndex = 26,
  zeInvalidSizeThreshold = 27,
  zeUnhandledType = 28,
  zeSpanningNotSupported = 29,
  zeZipCorruptData = 30,
  // Bit-bucket stream.
  zeBBSReadTooManyBytes = 40,
  zeBBSSeekOutsideBuffer = 41,
  zeBBSInvalidOrigin = 42,
  zeBBSWriteTooManyBytes = 43,
  // Cabinet files.
  zeNoCabinetDll = 50,
  zeFCIOpenFile = 51,
  zeFCIReadFile = 52,
  zeFCIWriteFile = 53,
  zeFCICloseFile = 54,
  zeFCISeekFile = 55,
  zeFCIDeleteFile = 56,
  zeFCIAddFile = 57,
  zeFCICreateContext = 58,
  zeFCIFlushCabinet = 59,
  zeFCIFlushFolder = 60,
  zeFDIEnumerateFiles = 61,
  zeFDICreateContext = 62,
  zeCabInvalidTemplate = 63,
  zeCabInvalid = 64,
  // Sliding window stream.
  zeSWSWriteNotAtEnd = 80,
  zeSWSChunkSeekFailed = 81,
  zeSWSChunkWriteFailed = 82,
  zeSWSInvalidOrigin = 83,
  zeSWSInvalidNewPosition = 84,
  // Swap-file stream.
  zeVMSReadTooManyBytes = 100,
  zeVMSInvalidOrigin = 101,
  zeVMSErrorOpenSwap = 102,
  zeVMSSeekFail = 103,
  zeVMSReadFail = 104,
  zeVMSWriteFail = 105,
  zeVMSWriteTooManyBytes = 106,
  // Gzip.
  zeGzipInvalid = 200,
  zeGzipBadCRC = 201,
  zeGzipBadFileSize = 202,
  // Tar.
  zeTarInvalid = 220,
  zeTarBadFileName = 221,
  zeTarBadLinkName = 222,
  zeTarBadOp = 223,
  // Entry names no target can be made of.
  zeUnsafePath = 300,
  zeEmptyEntryName = 301,
  zeInvalidEntryName = 302,
  zeDeviceEntryName = 303,
  // Saving.
  zeArchiveReadOnly = 310,
  zeSaveNotRestored = 311,
  zeSaveLost = 312,
  // ZIP archives whose records contradict one another or the file: damaged, not foreign.
  zeZipEntryOutside = 320,
  zeZipEntriesOverlap = 321,
  zeZipEntryInDirectory = 322,
  zeZipEntryCountDiffers = 323,
  zeZipDirectoryMisplaced = 324,
  zeZipEndRecordMissing = 325,
  zeZipCommentPastEnd = 326,
};

struct TZpErrorCatalogueEntry {
  TZpErrorCode Code;
  std::u16string_view Message;
};

// Every error code of the system with its message, in ascending code order. The exception classes
// take their texts from here, so a wording lives in exactly one place.
inline constexpr auto ZpErrorCatalogue = std::to_array<TZpErrorCatalogueEntry>({
    // Archive and ZIP.
    {zeZipVersion, u"Cannot extract file - newer version required"},
    {zeZipInvalidMethod, u"Cannot extract file - unsupported compression method"},
    {zeZipNoExtraction, u"Cannot extract file - no extraction support provided"},
    {zeZipInvalidPassword, u"Cannot extract file - invalid password"},
    {zeZipNoInsertion, u"Cannot insert file - no insertion support provided"},
    {zeZipInvalidFactor, u"Invalid Reduce Factor"},
    {zeDuplicateStoredName, u"Cannot insert file - duplicates stored name"},
    {zeInsertUnsupportedMethod, u"Cannot insert file - unsupported compression method"},
    {zeUserAbort, u"Process aborted by user"},
    {zeArchiveBusy, u"Archive is busy - cannot process new requests"},
    {zeZipBadSpanStream, u"Spanned archives must be opened as file streams"},
    {zeZipSpanOverwrite, u"Cannot update an existing spanned disk set"},
    {zeSelfExtractingSpan, u"Cannot make a self-extracting spanned disk set"},
    {zeStreamWrite, u"Stream write error"},
    {zeNoSuchDirectory, u"Directory does not exist"},
    {zeInflateBlock, u"Cannot inflate block"},
    {zeBadStream, u"Invalid Stream"},
    {zeTruncateZip, u"Error truncating Zip File"},
    {zeZipBadCRC, u"Failed CRC Check"},
    {zeStubNotExecutable, u"Stub must be an executable"},
    {zeFileNotFound, u"File not found"},
    {zeZipInvalidLFH, u"Invalid Local File Header entry"},
    {zeNoArchive, u"Archive does not exist - Filename is blank"},
    {zeZipInvalid, u"Invalid file - not a PKZip file"},
    {zeReadError, u"Error reading archive"},
    {zeInvalidItemIndex, u"Invalid archive item index"},
    {zeInvalidSizeThreshold, u"Invalid archive size threshold"},
    {zeUnhandledType, u"Unhandled Archive Type"},
    {zeSpanningNotSupported, u"Spanning not supported by this Archive type"},
    {zeZipCorruptData, u"Cannot extract file - corrupt compressed data: %s"},
    // Bit-bucket stream.
    {zeBBSReadTooManyBytes, u"BBS: request to read too many bytes [%d]"},
    {zeBBSSeekOutsideBuffer, u"BBS: New position is outside the buffer"},
    {zeBBSInvalidOrigin, u"BBS: Invalid Origin value"},
    {zeBBSWriteTooManyBytes, u"BBS: request to write too many bytes [%d]"},
    // Cabinet files.
    {zeNoCabinetDll, u"Cannot load cabinet.dll"},
    {zeFCIOpenFile, u"FCI cannot open file"},
    {zeFCIReadFile, u"FCI cannot read file"},
    {zeFCIWriteFile, u"FCI cannot write file"},
    {zeFCICloseFile, u"FCI close file error"},
    {zeFCISeekFile, u"FCI file seek error"},
    {zeFCIDeleteFile, u"FCI file delete error"},
    {zeFCIAddFile, u"FCI cannot add file"},
    {zeFCICreateContext, u"FCI cannot create context"},
    {zeFCIFlushCabinet, u"FCI cannot flush cabinet"},
    {zeFCIFlushFolder, u"FCI cannot flush folder"},
    {zeFDIEnumerateFiles, u"FDI cannot enumerate files"},
    {zeFDICreateContext, u"FDI cannot create context"},
    {zeCabInvalidTemplate, u"Invalid cab file template"},
    {zeCabInvalid, u"Invalid file - not a cabinet file"},
    // Sliding window stream (also raised there as plain exceptions without a code).
    {zeSWSWriteNotAtEnd, u"TZpSlidingWindowStream.Write: Not at end of stream"},
    {zeSWSChunkSeekFailed, u"TZpSlidingWindowStream.bsWriteChunk: seek failed"},
    {zeSWSChunkWriteFailed, u"TZpSlidingWindowStream.bsWriteChunk: write failed"},
    {zeSWSInvalidOrigin, u"TZpSlidingWindowStream.Seek: invalid origin"},
    {zeSWSInvalidNewPosition, u"TZpSlidingWindowStream.Seek: invalid new position"},
    // Swap-file stream.
    {zeVMSReadTooManyBytes, u"VMS: request to read too many bytes [%d]"},
    {zeVMSInvalidOrigin, u"VMS: invalid origin %d, should be 0, 1, 2"},
    {zeVMSErrorOpenSwap, u"VMS: Cannot open swap file %s"},
    {zeVMSSeekFail, u"VMS: Failed to seek in swap file %s"},
    {zeVMSReadFail, u"VMS: Failed to read %d bytes from swap file %s"},
    {zeVMSWriteFail, u"VMS: Failed to write %d bytes to swap file %s"},
    {zeVMSWriteTooManyBytes, u"VMS: request to write too many bytes [%d]"},
    // Gzip and tar.
    {zeGzipInvalid, u"Invalid Gzip"},
    {zeGzipBadCRC, u"Bad CRC"},
    {zeGzipBadFileSize, u"Bad File Size"},
    {zeTarInvalid, u"Invalid Tar"},
    {zeTarBadFileName, u"File name too long"},
    {zeTarBadLinkName, u"Symbolic link path too long"},
    {zeTarBadOp, u"Unsupported Operation"},
    // Entry names whose target would leave the extraction folder; %s is the name as stored (control
    // characters shown as "?"). A block of its own, so that no other row changes meaning.
    {zeUnsafePath, u"Unsafe entry name - the target path leaves the base directory: %s"},
    // %d is the entry's position in the archive's item list, counted from 0: its name cannot say
    // which entry it is.
    {zeEmptyEntryName, u"Invalid entry name - the entry at index %d has an empty name"},
    // %s is the name as stored, its control characters shown as "?".
    {zeInvalidEntryName, u"Invalid entry name - it holds characters that no file name may hold: %s"},
    // %s is the name as stored, its control characters shown as "?".
    {zeDeviceEntryName, u"Invalid entry name - the host takes it for a device, not a file: %s"},
    // Saves that cannot be made, or that failed where the old archive could not be put back; %s
    // names the file that holds the old archive then, when one could be written.
    {zeArchiveReadOnly, u"Cannot save archive - it is open for reading only"},
    {zeSaveNotRestored, u"Cannot save archive - its previous content could not be put back and is kept in %s"},
    {zeSaveLost, u"Cannot save archive - its previous content could not be put back"},
    // Damaged ZIP archives. Each names what contradicts what: the entries by their stored names
    // (control characters shown as "?"), the end record's fields by their values.
    {zeZipEntryOutside, u"Damaged archive - the local header of \"%s\" lies outside the file"},
    {zeZipEntriesOverlap, u"Damaged archive - the entries \"%s\" and \"%s\" overlap"},
    {zeZipEntryInDirectory, u"Damaged archive - the entry \"%s\" runs into the central directory"},
    {zeZipEntryCountDiffers, u"Damaged archive - the end record counts %d entries, the central directory holds %d"},
    {zeZipDirectoryMisplaced, u"Damaged archive - the central directory is not where the end record says: %s"},
    {zeZipEndRecordMissing,
     u"Damaged archive - the end of central directory record is missing (the file is cut short)"},
    {zeZipCommentPastEnd, u"Damaged archive - the archive comment length %d runs %d bytes past the end of the file"},
});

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
inline constexpr std::u16string_view SZpProcessAborted = ZpErrorMessage(zeUserAbort);
static_assert(!SZpProcessAborted.empty());

}  // namespace zp
