// Constructors of the coded exceptions, the inner-exception form of EZpBadStream, and failure
// classification.
#include "archive/exceptions.h"

#include <memory>

#include "archive/messages.h"

namespace zp {

EZpException::EZpException(TZpErrorCode aErrorCode) : Exception(ZpErrorText(aErrorCode)), ErrorCode(aErrorCode) {}

EZpException::EZpException(TZpErrorCode aErrorCode, std::initializer_list<FormatArg> Args)
    : Exception(ZpErrorText(aErrorCode, Args)), ErrorCode(aErrorCode) {}

namespace {

// The platform exception inside Holder, or nullptr. Rethrowing is the only portable way to reach
// the object an exception_ptr keeps alive.
const Exception* PlatformExceptionOf(const std::exception_ptr& Holder) {
  if (!Holder) return nullptr;
  try {
    std::rethrow_exception(Holder);
  } catch (const Exception& E) {
    return &E;
  } catch (...) {
  }
  return nullptr;
}

String MessageOf(const std::exception_ptr& Holder) {
  if (!Holder) return {};
  try {
    std::rethrow_exception(Holder);
  } catch (const Exception& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return Utf8ToString(E.what());
  } catch (...) {
  }
  return {};
}

}  // namespace

EZpBadStream EZpBadStream::CreateInner(std::exception_ptr aInnerException) {
  EZpBadStream Result;
  Result.SetMessage(Result.Message() + u"\r\n" + MessageOf(aInnerException));
  Result.FInnerHolder = std::move(aInnerException);
  Result.FInnerException = PlatformExceptionOf(Result.FInnerHolder);
  return Result;
}

EZpBadStream EZpBadStream::CreateInner(const Exception& aInnerException) {
  std::exception_ptr Current = std::current_exception();
  if (PlatformExceptionOf(Current) == &aInnerException) return CreateInner(std::move(Current));
  // Not the exception in flight: keep a copy of what it says rather than a pointer to it.
  return CreateInner(std::make_exception_ptr(Exception(aInnerException.Message())));
}

void ClassifyException(const std::exception& E, TZpErrorClass& ErrorClass, int32_t& ErrorCode) {
  ErrorClass = ecOther;
  ErrorCode = 0;
  if (const auto* Archive = dynamic_cast<const EZpException*>(&E)) {
    ErrorClass = ecArchive;
    ErrorCode = Archive->ErrorCode;
  } else if (const auto* InOut = dynamic_cast<const EInOutError*>(&E)) {
    ErrorClass = ecInOutError;
    ErrorCode = InOut->ErrorCode;
  } else if (dynamic_cast<const EFilerError*>(&E)) {
    ErrorClass = ecFilerError;
  } else if (dynamic_cast<const EFOpenError*>(&E)) {
    ErrorClass = ecFileOpenError;
  } else if (dynamic_cast<const EFCreateError*>(&E)) {
    ErrorClass = ecFileCreateError;
  }
}

void ClassifyException(std::exception_ptr E, TZpErrorClass& ErrorClass, int32_t& ErrorCode) {
  ErrorClass = ecOther;
  ErrorCode = 0;
  if (!E) return;
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& Caught) {
    ClassifyException(Caught, ErrorClass, ErrorCode);
  } catch (...) {
  }
}

}  // namespace zp
