// The archive model's exception tree: every archive and unzip failure is an EZpException carrying
// a catalogue code beside its message; ClassifyException turns any caught failure into a class and
// a code for the per-item failure report.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>

#include "archive/messages.h"
#include "archive/utils.h"
#include "platform/exceptions.h"
#include "platform/strings.h"

namespace zp {

class EZpException : public Exception {
public:
  EZpException() = default;
  // A message alone keeps ErrorCode 0 ("Path not found" is raised this way).
  explicit EZpException(String Message) : Exception(std::move(Message)) {}

  int32_t ErrorCode = 0;

protected:
  // Message and code from the catalogue row of aErrorCode, placeholders filled from Args.
  explicit EZpException(TZpErrorCode aErrorCode);
  EZpException(TZpErrorCode aErrorCode, std::initializer_list<FormatArg> Args);
};

// Family bases: they only group the concrete classes below.
ZP_DECLARE_EXCEPTION(EZpZipException, EZpException);
ZP_DECLARE_EXCEPTION(EZpCabException, EZpException);
ZP_DECLARE_EXCEPTION(EZpTarException, EZpException);
ZP_DECLARE_EXCEPTION(EZpGzipException, EZpException);

// A concrete class whose constructor takes no parameters; Code names its catalogue row.
#define ZP_DECLARE_CODED_EXCEPTION(Name, Base, Code) \
  class Name : public Base {                         \
  public:                                            \
    Name() : Base(Code) {}                           \
  }

ZP_DECLARE_CODED_EXCEPTION(EZpArchiveBusy, EZpException, zeArchiveBusy);
ZP_DECLARE_CODED_EXCEPTION(EZpFileNotFound, EZpException, zeFileNotFound);
ZP_DECLARE_CODED_EXCEPTION(EZpNoArchive, EZpException, zeNoArchive);
ZP_DECLARE_CODED_EXCEPTION(EZpUserAbort, EZpException, zeUserAbort);
ZP_DECLARE_CODED_EXCEPTION(EZpNoSuchDirectory, EZpException, zeNoSuchDirectory);
ZP_DECLARE_CODED_EXCEPTION(EZpUnhandledType, EZpException, zeUnhandledType);
ZP_DECLARE_CODED_EXCEPTION(EZpSpanningNotSupported, EZpException, zeSpanningNotSupported);
// A split size too small to take the end records of an archive whole.
ZP_DECLARE_CODED_EXCEPTION(EZpInvalidSizeThreshold, EZpException, zeInvalidSizeThreshold);
// A save of an archive file that was opened for reading only.
ZP_DECLARE_CODED_EXCEPTION(EZpArchiveReadOnly, EZpException, zeArchiveReadOnly);

ZP_DECLARE_CODED_EXCEPTION(EZpZipBadSpanStream, EZpZipException, zeZipBadSpanStream);
ZP_DECLARE_CODED_EXCEPTION(EZpZipBadCRC, EZpZipException, zeZipBadCRC);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalid, EZpZipException, zeZipInvalid);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidFactor, EZpZipException, zeZipInvalidFactor);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidLFH, EZpZipException, zeZipInvalidLFH);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidMethod, EZpZipException, zeZipInvalidMethod);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidPassword, EZpZipException, zeZipInvalidPassword);
ZP_DECLARE_CODED_EXCEPTION(EZpZipNoExtraction, EZpZipException, zeZipNoExtraction);
ZP_DECLARE_CODED_EXCEPTION(EZpZipNoInsertion, EZpZipException, zeZipNoInsertion);
ZP_DECLARE_CODED_EXCEPTION(EZpZipSpanOverwrite, EZpZipException, zeZipSpanOverwrite);
ZP_DECLARE_CODED_EXCEPTION(EZpZipVersion, EZpZipException, zeZipVersion);
ZP_DECLARE_CODED_EXCEPTION(EZpReadError, EZpZipException, zeReadError);
ZP_DECLARE_CODED_EXCEPTION(EZpBBSSeekOutsideBuffer, EZpZipException, zeBBSSeekOutsideBuffer);
ZP_DECLARE_CODED_EXCEPTION(EZpBBSInvalidOrigin, EZpZipException, zeBBSInvalidOrigin);

ZP_DECLARE_CODED_EXCEPTION(EZpNoCabinetDll, EZpCabException, zeNoCabinetDll);

ZP_DECLARE_CODED_EXCEPTION(EZpGzipInvalid, EZpGzipException, zeGzipInvalid);
ZP_DECLARE_CODED_EXCEPTION(EZpGzipBadCRC, EZpGzipException, zeGzipBadCRC);
ZP_DECLARE_CODED_EXCEPTION(EZpGzipBadFileSize, EZpGzipException, zeGzipBadFileSize);

ZP_DECLARE_CODED_EXCEPTION(EZpTarInvalid, EZpTarException, zeTarInvalid);
ZP_DECLARE_CODED_EXCEPTION(EZpTarBadFileName, EZpTarException, zeTarBadFileName);
ZP_DECLARE_CODED_EXCEPTION(EZpTarBadLinkName, EZpTarException, zeTarBadLinkName);
ZP_DECLARE_CODED_EXCEPTION(EZpTarBadOp, EZpTarException, zeTarBadOp);

#undef ZP_DECLARE_CODED_EXCEPTION

// Swap-file stream failures: the placeholders carry the origin, byte count and swap file name.
class EZpVMSInvalidOrigin : public EZpZipException {
public:
  explicit EZpVMSInvalidOrigin(int32_t Value) : EZpZipException(zeVMSInvalidOrigin, {int64_t{Value}}) {}
};
class EZpVMSErrorOpenSwap : public EZpZipException {
public:
  explicit EZpVMSErrorOpenSwap(const String& Value) : EZpZipException(zeVMSErrorOpenSwap, {Value}) {}
};
class EZpVMSSeekFail : public EZpZipException {
public:
  explicit EZpVMSSeekFail(const String& Value) : EZpZipException(zeVMSSeekFail, {Value}) {}
};
class EZpVMSReadFail : public EZpZipException {
public:
  EZpVMSReadFail(int32_t Count, const String& Value) : EZpZipException(zeVMSReadFail, {int64_t{Count}, Value}) {}
};
class EZpVMSWriteFail : public EZpZipException {
public:
  EZpVMSWriteFail(int32_t Count, const String& Value) : EZpZipException(zeVMSWriteFail, {int64_t{Count}, Value}) {}
};
// A save that failed while it wrote the new archive over the old one in place, and then could not
// write the old one back either: BackupName is the file that still holds the old archive; without
// a name no file could be written.
class EZpSaveNotRestored : public EZpException {
public:
  explicit EZpSaveNotRestored(const String& BackupName) : EZpException(zeSaveNotRestored, {BackupName}) {}
  EZpSaveNotRestored() : EZpException(zeSaveLost) {}
};
// Compressed data that a dependency decoder (bzip2, LZMA, PPMd, WavPack) refuses: damaged, cut
// short, ending before the entry's size, or with parameters out of range; or data of a legacy method
// (shrink, reduce, implode) that break a limit of the method. Detail names the data and what went
// wrong.
class EZpZipCorruptData : public EZpZipException {
public:
  explicit EZpZipCorruptData(const String& Detail) : EZpZipException(zeZipCorruptData, {Detail}) {}
};
class EZpBBSReadTooManyBytes : public EZpZipException {
public:
  explicit EZpBBSReadTooManyBytes(int32_t Count) : EZpZipException(zeBBSReadTooManyBytes, {int64_t{Count}}) {}
};

// "Invalid Stream", optionally with the failure that caused it. The inner exception is shared,
// not borrowed: whoever raised it may free its own copy, and InnerException stays readable for as
// long as this object (or any copy of it made while throwing) lives.
// An abort answered to a progress event, by the archive's loops or by Inflate; no catalogue code.
ZP_DECLARE_EXCEPTION(EZpAbortProgress, Exception);

class EZpBadStream : public EZpException {
public:
  EZpBadStream() : EZpException(zeBadStream) {}

  // Inner is normally std::current_exception() inside a handler; its dynamic type is kept.
  static EZpBadStream CreateInner(std::exception_ptr aInnerException);
  // For an exception object at hand: when it is the one being handled it is shared as above,
  // otherwise its message is copied into a plain Exception.
  static EZpBadStream CreateInner(const Exception& aInnerException);

  // The inner exception, or nullptr when there is none or it is not of the platform's tree.
  const Exception* InnerException() const noexcept { return FInnerException; }
  // The inner exception whatever its type (empty when there is none).
  std::exception_ptr InnerExceptionPtr() const noexcept { return FInnerHolder; }

private:
  std::exception_ptr FInnerHolder;
  const Exception* FInnerException = nullptr;  // points into the object FInnerHolder keeps alive
};

// Names the failure that E stands for, for the archive's per-item failure report. The tests run in
// this order: the EZpException tree, EInOutError, EFilerError, EFOpenError, EFCreateError; anything
// else is ecOther with code 0.
void ClassifyException(const std::exception& E, TZpErrorClass& ErrorClass, int32_t& ErrorCode);
// The same for a stored exception (an empty pointer or a non-std exception: ecOther, 0).
void ClassifyException(std::exception_ptr E, TZpErrorClass& ErrorClass, int32_t& ErrorCode);

// An entry's name as a message shows it: a NUL or another control character would cut or garble
// the message where it is shown, so each becomes "?".
inline String PrintableEntryName(String Name) {
  for (char16_t& C : Name)
    if (C < 0x20) C = u'?';
  return Name;
}

// Entry names no target can be made of. The extraction loops report each as the failure of its
// entry alone, like any other item failure, and go on with the next entries.
class EZpEntryNameError : public EZpException {
protected:
  using EZpException::EZpException;
};

// An entry whose target path would resolve outside the base directory (".." components, a root,
// a drive, a UNC or device prefix, a NUL) is never written.
class EZpUnsafePath : public EZpEntryNameError {
public:
  explicit EZpUnsafePath(const String& EntryName) : EZpEntryNameError(zeUnsafePath, {PrintableEntryName(EntryName)}) {}
};

// An entry whose stored name is empty has no target of its own (the name would stand for the base
// folder itself); the extraction loops report it as that entry's failure, by its position, instead
// of passing over it. A test needs no target and judges such an entry by its data alone.
class EZpEmptyEntryName : public EZpEntryNameError {
public:
  explicit EZpEmptyEntryName(int32_t Index) : EZpEntryNameError(zeEmptyEntryName, {int64_t{Index}}) {}
};

// An entry whose name holds a character that no file name may hold on this host (a control
// character; on Windows also '"', '<', '>' or '|').
class EZpInvalidEntryName : public EZpEntryNameError {
public:
  explicit EZpInvalidEntryName(const String& EntryName)
      : EZpEntryNameError(zeInvalidEntryName, {PrintableEntryName(EntryName)}) {}
};

// An entry whose name, or the name of a folder on its path, is one that the host takes for a device
// wherever it stands (on Windows "NUL", "aux.txt", "COM1.log"): its bytes would go to the device.
class EZpDeviceEntryName : public EZpEntryNameError {
public:
  explicit EZpDeviceEntryName(const String& EntryName)
      : EZpEntryNameError(zeDeviceEntryName, {PrintableEntryName(EntryName)}) {}
};

// ZIP archives whose records contradict one another or the file. Each class says what is damaged,
// so that a damaged archive is never reported as a file of another kind.
// An entry whose local header cannot be reached: its offset lies past the end of the file (or of
// its disk), or, read as signed, before its start.
class EZpZipEntryOutside : public EZpZipException {
public:
  explicit EZpZipEntryOutside(const String& Name) : EZpZipException(zeZipEntryOutside, {PrintableEntryName(Name)}) {}
};
// Two entries that share bytes, from the first byte of one's local header to the last byte of its
// data: one run of data decoded for several entries is how an overlapping bomb works.
class EZpZipEntriesOverlap : public EZpZipException {
public:
  EZpZipEntriesOverlap(const String& First, const String& Second)
      : EZpZipException(zeZipEntriesOverlap, {PrintableEntryName(First), PrintableEntryName(Second)}) {}
};
// An entry whose local header or data reach into the central directory.
class EZpZipEntryInDirectory : public EZpZipException {
public:
  explicit EZpZipEntryInDirectory(const String& Name)
      : EZpZipException(zeZipEntryInDirectory, {PrintableEntryName(Name)}) {}
};
// The end record's entry count is not the number of records its directory holds.
class EZpZipEntryCountDiffers : public EZpZipException {
public:
  EZpZipEntryCountDiffers(int64_t Recorded, int64_t Found)
      : EZpZipException(zeZipEntryCountDiffers, {Recorded, Found}) {}
};
// The directory's offset or size in the end records do not lead to its records, or to the end
// records behind it; Detail says which.
class EZpZipDirectoryMisplaced : public EZpZipException {
public:
  explicit EZpZipDirectoryMisplaced(const String& Detail) : EZpZipException(zeZipDirectoryMisplaced, {Detail}) {}
};
// A file that begins as a ZIP archive but has no end record: cut short.
class EZpZipEndRecordMissing : public EZpZipException {
public:
  EZpZipEndRecordMissing() : EZpZipException(zeZipEndRecordMissing) {}
};
// An end record whose comment length counts more bytes than follow it.
class EZpZipCommentPastEnd : public EZpZipException {
public:
  EZpZipCommentPastEnd(int64_t Length, int64_t Beyond) : EZpZipException(zeZipCommentPastEnd, {Length, Beyond}) {}
};

}  // namespace zp
