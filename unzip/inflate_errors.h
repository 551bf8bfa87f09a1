// The exceptions of inflating and deflating, and the one call through which Inflate reports bad data.
#pragma once

#include "platform/exceptions.h"
#include "platform/strings.h"

namespace zp {

// The exceptions of inflating and deflating descend straight from Exception and carry no code;
// EZpAbortProgress, which Inflate raises too, lives with the archive's exceptions.
ZP_DECLARE_EXCEPTION(EZpPartSizedInflate, Exception);
ZP_DECLARE_EXCEPTION(EZpInternalInflateError, Exception);
ZP_DECLARE_EXCEPTION(EZpInternalDeflateError, Exception);

class EZpInflateError : public Exception {
public:
  explicit EZpInflateError(const String& aMsg);
  EZpInflateError(const String& aMsg, const String& aErrorMsg);
  static EZpInflateError CreateUnknown(const String& aMsg, const String& aErrorMsg) {
    return EZpInflateError(aMsg, aErrorMsg);
  }
};

class EZpDeflateError : public Exception {
public:
  explicit EZpDeflateError(const String& aMsg);
  EZpDeflateError(const String& aMsg, const String& aErrorMsg);
  static EZpDeflateError CreateUnknown(const String& aMsg, const String& aErrorMsg) {
    return EZpDeflateError(aMsg, aErrorMsg);
  }
};

// Every fault of compressed data goes through here, so each check reads as one line.
[[noreturn]] void RaiseInflateError(const char* aCause);

}  // namespace zp
