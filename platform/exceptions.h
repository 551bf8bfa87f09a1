// The runtime's exception tree: every failure the system raises derives from Exception.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>

#include "platform/strings.h"

namespace zp {

class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(String Message);
  ~Exception() override = default;

  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String Message);
  // UTF-8 copy of the message, for std::exception users.
  const char* what() const noexcept override { return FWhat.c_str(); }
  // The class name without namespace ("EZpZipInvalid"), taken from the dynamic type.
  std::string ClassName() const;

private:
  String FMessage;
  std::string FWhat;
};

// Declares an exception class that only changes the type.
#define ZP_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
  public:                                \
    using Base::Base;                    \
  }

// Runtime stream family. EFOpenError and EFCreateError descend from EFileStreamError, not from
// EFilerError: failure classification depends on that split.
ZP_DECLARE_EXCEPTION(EStreamError, Exception);
ZP_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
ZP_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
ZP_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
ZP_DECLARE_EXCEPTION(EFilerError, EStreamError);
ZP_DECLARE_EXCEPTION(EReadError, EFilerError);    // "Stream read error"
ZP_DECLARE_EXCEPTION(EWriteError, EFilerError);   // "Stream write error"
ZP_DECLARE_EXCEPTION(EListError, Exception);
ZP_DECLARE_EXCEPTION(EIniFileException, Exception);
ZP_DECLARE_EXCEPTION(EConvertError, Exception);
ZP_DECLARE_EXCEPTION(ERangeError, Exception);
ZP_DECLARE_EXCEPTION(EAssertionFailed, Exception);  // message "Class.Op: what"
ZP_DECLARE_EXCEPTION(EOutOfMemory, Exception);
ZP_DECLARE_EXCEPTION(EInvalidCast, Exception);  // "Invalid class typecast"

// Input/output failure carrying the operating system's error number.
class EInOutError : public Exception {
public:
  EInOutError(String Message, int32_t aErrorCode) : Exception(std::move(Message)), ErrorCode(aErrorCode) {}
  int32_t ErrorCode = 0;
};

// A failed operating-system call (the runtime's RaiseLastOSError).
class EOSError : public Exception {
public:
  EOSError(String Message, uint32_t aErrorCode) : Exception(std::move(Message)), ErrorCode(aErrorCode) {}
  uint32_t ErrorCode = 0;
};

// Class name of a dynamic type without the zp:: prefix ("TMemoryStream"), for messages that name
// the class and the operation.
std::string ClassNameOf(const std::type_info& Type);

// Raises EAssertionFailed with Message unless Condition holds. The message is a plain pointer so
// that a check that holds costs a test and nothing else (a string view would measure the text on
// every call, and hot decoder paths assert).
inline void ZpAssert(bool Condition, const char16_t* Message) {
  if (!Condition) [[unlikely]] throw EAssertionFailed(String(Message));
}

// Standard texts of the runtime.
inline constexpr char16_t SReadError[] = u"Stream read error";
inline constexpr char16_t SWriteError[] = u"Stream write error";
inline constexpr char16_t SInvalidCast[] = u"Invalid class typecast";

}  // namespace zp

// --- Added for the archive item list and the abstract archive operations. ---
namespace zp {
ZP_DECLARE_EXCEPTION(EAbstractError, Exception);                 // "Abstract Error"
ZP_DECLARE_EXCEPTION(EArgumentOutOfRangeException, Exception);   // "Argument out of range"
inline constexpr char16_t SArgumentOutOfRange[] = u"Argument out of range";
inline constexpr char16_t SAbstractError[] = u"Abstract Error";
}  // namespace zp

// --- The runtime's path, resource and INI errors, for the installer. ---
namespace zp {
// A path refused before any folder is made ("Path is empty", "Invalid characters in path", "The
// path format is not supported").
ZP_DECLARE_EXCEPTION(EArgumentException, Exception);
// A path on a drive that does not exist ("The drive cannot be found").
ZP_DECLARE_EXCEPTION(EDirectoryNotFoundException, Exception);
// A resource the program does not carry ("Resource %s not found").
ZP_DECLARE_EXCEPTION(EResNotFound, Exception);
}  // namespace zp
