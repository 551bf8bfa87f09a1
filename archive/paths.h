// Path routines of the archive model on Windows-form paths: classifying and splitting paths,
// turning separators, matching names against wildcard masks, listing files, creating folder
// trees, short path forms, and the drive routines of spanned disk sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/find_files.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

enum TZpPathKind : uint8_t { pkBareName, pkRelative, pkAbsolute };

// Name from NameIndex against Pattern from PatternIndex (1-based). "*" is any run, "?" one
// character, everything else compares exactly. At the top level (PatternIndex 1) the patterns
// "*" and "*.*" accept every non-empty name; an empty name matches only an empty pattern.
bool MatchWildcard(std::u16string_view Name, int32_t NameIndex, std::u16string_view Pattern, int32_t PatternIndex);
// Name against Mask, ASCII case folded; the folder parts are compared only when Mask has one.
bool MatchFileMask(std::u16string_view Name, std::u16string_view Mask);

TZpPathKind GetPathKind(std::u16string_view Path);
// Number of characters before the N-th "\" of Path; the length of Path when it has fewer.
int32_t NthBackslashPos(std::u16string_view Path, int32_t N);
// Drive ("C:" or "\\server\share"), folder (with its trailing "\") and file name; "/" counts as "\".
void SplitPath(const String& Path, String& Drive, String& Dir, String& FileName);
// Appends the "\"-separated components of Path to List (a trailing "\" adds none).
void SplitPathComponents(const String& Path, std::vector<String>& List);
void StripDrive(String& Path);
void StripLeadingDotDots(String& Path);
void FixPathDelimiters(String& Path);       // "/" to "\"
void SlashesFromBackslashes(String& Path);  // "\" to "/"
// Creates the folder Path and every missing folder above it (never a drive root or UNC share).
// Raises EInOutError with the operating system's error number when a folder cannot be made.
void ForceDirectoryPath(const String& Path);
// Result: the existing Path with every component in its short (8.3) form. Raises EZpException
// ("Path not found") for a missing folder and EZpFileNotFound for a missing file.
void ConvertToShortPath(const String& Path, String& Result);
// The entry's short name when it has one, else its long name.
String GetFoundName(const TFoundFile& Found);
// Appends the entries of SearchPath (folder and mask) that pass the attribute filter and the
// mask, folders with a trailing "\"; with Recurse, then those of every subfolder, depth first.
void EnumerateFiles(const String& SearchPath, uint32_t Attributes, std::vector<String>& List, bool Recurse);
// EnumerateFiles for each ";"-separated mask of MaskList, in order.
void EnumerateFileMasks(const String& MaskList, uint32_t Attributes, std::vector<String>& List, bool Recurse);

// Drive letter of the full form of Path; "A" when it has none.
char16_t GetDriveLetter(const String& Path);
bool IsRemovableDrive(const String& Path);
// Bytes free to the caller on the volume of Path; -1 when the system cannot tell.
int64_t GetDiskFreeSpace64(const String& Path);
// 0, or the operating system's error code. Labels longer than 11 characters are cut.
uint32_t SetDriveVolumeLabel(const String& Label, char16_t Drive);
// Labels disk Number of a spanned set "PKBACK# 001"...; a disk that refuses the label stays unlabelled.
void LabelSpanDisk(char16_t Drive, int32_t Number);
// The folder that temporary files asked for in Dir go to: Dir when it exists, else the system's
// temporary folder.
String TemporaryFolderFor(const String& Dir);
// The prefix of every temporary file's name: "VMS" and random hex digits (FileCreateUnique).
inline constexpr char16_t TempFilePrefix[] = u"VMS";
// A new temporary file in TemporaryFolderFor(Dir), open for reading and writing and private from
// the call that makes it, that the system removes once the stream closes, also when the process
// dies first (FileCreateTemporary). EFCreateError, with the folder and the system's reason, when
// no file can be made there.
std::unique_ptr<TTemporaryFileStream> OpenTemporaryFileIn(const String& Dir);

}  // namespace zp
