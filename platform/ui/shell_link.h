// COM on the GUI thread, its errors, and reading shell links back.
#pragma once

#include <cstdint>

#include "platform/exceptions.h"
#include "platform/strings.h"

namespace zp {

// A failed COM call, with its HRESULT.
class EOleSysError : public Exception {
public:
  EOleSysError(String Message, int32_t aErrorCode) : Exception(std::move(Message)), ErrorCode(aErrorCode) {}
  int32_t ErrorCode = 0;
};
// An object that lacks an interface asked of it.
ZP_DECLARE_EXCEPTION(EIntfCastError, Exception);

// Single-threaded apartment COM for this thread, for the object's lifetime.
class TComInitializer {
public:
  TComInitializer();
  ~TComInitializer();
  TComInitializer(const TComInitializer&) = delete;
  TComInitializer& operator=(const TComInitializer&) = delete;

private:
  bool FInitialized = false;
};

// Raises EOleSysError with the system's text when Result reports a failure.
void OleCheck(int32_t Result);

struct TShellLinkInfo {
  String Path;
  String WorkingDirectory;
  String Description;
};

// Loads a ".lnk" file through the shell's link object; raises EOleSysError when it cannot.
TShellLinkInfo ReadShellLink(const String& LinkFile);

}  // namespace zp
