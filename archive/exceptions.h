// The archive model's exception tree: every archive and unzip failure is an EZpException carrying
// a catalogue code beside its message; ClassifyException turns any caught failure into a class and
// a code for the per-item failure report.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>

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
  explicit EZpException(int32_t aErrorCode);
  EZpException(int32_t aErrorCode, std::initializer_list<FormatArg> Args);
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

ZP_DECLARE_CODED_EXCEPTION(EZpArchiveBusy, EZpException, 10);
ZP_DECLARE_CODED_EXCEPTION(EZpFileNotFound, EZpException, 21);
ZP_DECLARE_CODED_EXCEPTION(EZpNoArchive, EZpException, 23);
ZP_DECLARE_CODED_EXCEPTION(EZpUserAbort, EZpException, 9);
ZP_DECLARE_CODED_EXCEPTION(EZpNoSuchDirectory, EZpException, 15);
ZP_DECLARE_CODED_EXCEPTION(EZpUnhandledType, EZpException, 28);
ZP_DECLARE_CODED_EXCEPTION(EZpSpanningNotSupported, EZpException, 29);

ZP_DECLARE_CODED_EXCEPTION(EZpZipBadSpanStream, EZpZipException, 11);
ZP_DECLARE_CODED_EXCEPTION(EZpZipBadCRC, EZpZipException, 19);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalid, EZpZipException, 24);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidFactor, EZpZipException, 6);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidLFH, EZpZipException, 22);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidMethod, EZpZipException, 2);
ZP_DECLARE_CODED_EXCEPTION(EZpZipInvalidPassword, EZpZipException, 4);
ZP_DECLARE_CODED_EXCEPTION(EZpZipNoExtraction, EZpZipException, 3);
ZP_DECLARE_CODED_EXCEPTION(EZpZipNoInsertion, EZpZipException, 5);
ZP_DECLARE_CODED_EXCEPTION(EZpZipSpanOverwrite, EZpZipException, 12);
ZP_DECLARE_CODED_EXCEPTION(EZpZipVersion, EZpZipException, 1);
ZP_DECLARE_CODED_EXCEPTION(EZpReadError, EZpZipException, 25);
ZP_DECLARE_CODED_EXCEPTION(EZpBBSSeekOutsideBuffer, EZpZipException, 41);
ZP_DECLARE_CODED_EXCEPTION(EZpBBSInvalidOrigin, EZpZipException, 42);

ZP_DECLARE_CODED_EXCEPTION(EZpNoCabinetDll, EZpCabException, 50);

ZP_DECLARE_CODED_EXCEPTION(EZpGzipInvalid, EZpGzipException, 200);
ZP_DECLARE_CODED_EXCEPTION(EZpGzipBadCRC, EZpGzipException, 201);
ZP_DECLARE_CODED_EXCEPTION(EZpGzipBadFileSize, EZpGzipException, 202);

ZP_DECLARE_CODED_EXCEPTION(EZpTarInvalid, EZpTarException, 220);
ZP_DECLARE_CODED_EXCEPTION(EZpTarBadFileName, EZpTarException, 221);
ZP_DECLARE_CODED_EXCEPTION(EZpTarBadLinkName, EZpTarException, 222);
ZP_DECLARE_CODED_EXCEPTION(EZpTarBadOp, EZpTarException, 223);

#undef ZP_DECLARE_CODED_EXCEPTION

// Swap-file stream failures: the placeholders carry the origin, byte count and swap file name.
class EZpVMSInvalidOrigin : public EZpZipException {
public:
  explicit EZpVMSInvalidOrigin(int32_t Value) : EZpZipException(101, {int64_t{Value}}) {}
};
class EZpVMSErrorOpenSwap : public EZpZipException {
public:
  explicit EZpVMSErrorOpenSwap(const String& Value) : EZpZipException(102, {Value}) {}
};
class EZpVMSSeekFail : public EZpZipException {
public:
  explicit EZpVMSSeekFail(const String& Value) : EZpZipException(103, {Value}) {}
};
class EZpVMSReadFail : public EZpZipException {
public:
  EZpVMSReadFail(int32_t Count, const String& Value) : EZpZipException(104, {int64_t{Count}, Value}) {}
};
class EZpVMSWriteFail : public EZpZipException {
public:
  EZpVMSWriteFail(int32_t Count, const String& Value) : EZpZipException(105, {int64_t{Count}, Value}) {}
};
// Compressed data that a dependency decoder (bzip2, LZMA, PPMd, WavPack) refuses: damaged, cut
// short, ending before the entry's size, or with parameters out of range; or data of a legacy method
// (shrink, reduce, implode) that break a limit of the method. Detail names the data and what went
// wrong.
class EZpZipCorruptData : public EZpZipException {
public:
  explicit EZpZipCorruptData(const String& Detail) : EZpZipException(30, {Detail}) {}
};
class EZpBBSReadTooManyBytes : public EZpZipException {
public:
  explicit EZpBBSReadTooManyBytes(int32_t Count) : EZpZipException(40, {int64_t{Count}}) {}
};

// "Invalid Stream", optionally with the failure that caused it. The inner exception is shared,
// not borrowed: whoever raised it may free its own copy, and InnerException stays readable for as
// long as this object (or any copy of it made while throwing) lives.
// An abort answered to a progress event, by the archive's loops or by Inflate; no catalogue code.
ZP_DECLARE_EXCEPTION(EZpAbortProgress, Exception);

class EZpBadStream : public EZpException {
public:
  EZpBadStream() : EZpException(17) {}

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

}  // namespace zp

// --- Refused entry names. ---
// An entry whose target path would resolve outside the base directory (".." components, a root,
// a drive, a UNC or device prefix, a NUL) is never written; its extraction fails with this class,
// which the extraction loop reports like any other item failure.
#include "archive/messages.h"

namespace zp {

class EZpUnsafePath : public EZpException {
public:
  explicit EZpUnsafePath(const String& EntryName) : EZpException(Format(SZpUnsafeEntryName, {Printable(EntryName)})) {
    ErrorCode = ZpUnsafePathErrorCode;
  }

private:
  // A NUL or another control character would cut or garble the message where it is shown.
  static String Printable(String Name) {
    for (char16_t& C : Name)
      if (C < 0x20) C = u'?';
    return Name;
  }
};

}  // namespace zp
