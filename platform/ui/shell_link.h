// COM on the GUI thread, its errors, and shell links: saved, read back, and the desktop they go on.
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

// What a shell link holds: its target, the folder the target starts in, and its description.
struct TShellLinkInfo {
  String Path;
  String WorkingDirectory;
  String Description;
};

// Saves Info as the ".lnk" file LinkFile through the shell's link object, replacing a file of that
// name; false when the file cannot be saved. Raises EOleSysError when the link object cannot be
// made (COM not started on this thread) and EIntfCastError when it cannot be saved to a file.
bool SaveShellLink(const String& LinkFile, const TShellLinkInfo& Info);

// Loads a ".lnk" file through the shell's link object; raises EOleSysError when it cannot.
TShellLinkInfo ReadShellLink(const String& LinkFile);

// Path of the user's desktop folder; empty when the shell cannot tell.
String GetDesktopFolder();

}  // namespace zp
