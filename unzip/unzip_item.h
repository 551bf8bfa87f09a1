// The unzip engine's entry points: test one ZIP entry, extract it to a file, or extract it into a
// stream the caller supplies. A ZIP archive holds them as its per-item helpers.
#pragma once

#include "archive/archive.h"
#include "archive/zip_archive.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Sender must be the TZpZipArchive that holds Item, a TZpZipItem; anything else raises the
// platform's EInvalidCast before anything is read. Every failure is raised, except a CRC-32
// mismatch while the archive's OnProcessItemFailure is assigned: that is reported to the event
// (ptExtract, ecArchive, 19) and the entry counts as good.
//
// All three judge an entry alike, by one pipeline whose last stream alone differs. Before they
// decode or write a byte of it: the version needed, then the local header against the central
// record (EZpZipInvalidLFH on the first difference; the version needed is not compared, nor CRC-32
// and sizes when the local header defers them to a data descriptor, flag bit 3), then the method
// (EZpZipInvalidMethod for one the engine does not decode, WinZip AES among them, and for strong
// encryption, flag bit 6, before any password is asked for), then the password. Decoding gives
// exactly the central record's uncompressed size or fails with EZpZipCorruptData: the target never
// receives a byte beyond that size.

// Decodes the data into a discarding sink.
void TestZipItem(TZpArchive* Sender, TZpArchiveItem* Item);

// A folder entry: decodes what data it records into a discarding sink, as a test does, then creates
// the folder NewName with its missing parents. A file entry: checks the password, creates NewName
// (emptying an existing file) and decodes into it; on any failure of the decoding the file is
// deleted, and an abort through the progress event also marks the archive asInvalid. A write the
// system refuses (a full disk) raises the platform's EInOutError with the system's error number, so
// that the failure report says why. Then sets the last-write time and the attributes of NewName
// (failures there are ignored).
void UnzipItemToFile(TZpArchive* Sender, TZpArchiveItem* Item, const String& NewName);

// Decodes the entry into OutStream from its current position; OutStream stays the caller's. A
// target that takes fewer bytes than it is given raises EWriteError.
void UnzipItemToStream(TZpArchive* Sender, TZpArchiveItem* Item, TStream& OutStream);

// Installs the three procedures as Archive's TestHelper, ExtractHelper and ExtractToStreamHelper.
void InstallUnzipHelpers(TZpZipArchive& Archive);

}  // namespace zp
