// Starts a program through the shell and, when asked, waits for it to end.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/strings.h"
#include "platform/ui/forms.h"

namespace zp {

enum TShowMode : uint8_t { smNormal, smMaximized, smMinimized, smHide };
enum TWaitType : uint8_t { wtFullStop, wtProcessMessages };

class TRzLauncher : public TObject {
public:
  TRzLauncher() = default;
  ~TRzLauncher() override;
  TRzLauncher(const TRzLauncher&) = delete;
  TRzLauncher& operator=(const TRzLauncher&) = delete;

  const String& Action() const { return FAction; }
  void SetAction(const String& Value) { FAction = Value; }
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  const String& Parameters() const { return FParameters; }
  void SetParameters(const String& Value) { FParameters = Value; }
  const String& StartDir() const { return FStartDir; }
  void SetStartDir(const String& Value) { FStartDir = Value; }
  TShowMode ShowMode() const { return FShowMode; }
  void SetShowMode(TShowMode Value) { FShowMode = Value; }
  // Milliseconds; -1 waits without limit.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  TWaitType WaitType() const { return FWaitType; }
  void SetWaitType(TWaitType Value) { FWaitType = Value; }
  bool WaitUntilFinished() const { return FWaitUntilFinished; }
  void SetWaitUntilFinished(bool Value) { FWaitUntilFinished = Value; }

  // Starts FileName with Action in StartDir. A bare file name is taken from StartDir itself
  // (StartDir + "\" + FileName), never looked up on the search path, so no other copy of the
  // program can be started in its place. Does nothing while a launch is running or without a
  // FileName. Failures reach OnError only.
  void Launch();

  bool Running() const { return FRunning; }
  intptr_t HInstance() const { return FHInstance; }
  uint32_t ExitCode() const { return FExitCode; }
  uint32_t LastErrorCode() const { return FLastErrorCode; }
  // The file actually handed to the shell by the last launch.
  const String& LaunchedFile() const { return FLaunchedFile; }

  TNotifyEvent OnFinished;
  TNotifyEvent OnTimeout;
  TNotifyEvent OnError;

private:
  String FAction = u"Open";
  String FFileName;
  String FParameters;
  String FStartDir;
  String FLaunchedFile;
  TShowMode FShowMode = smNormal;
  int32_t FTimeout = -1;
  TWaitType FWaitType = wtFullStop;
  bool FWaitUntilFinished = false;
  bool FRunning = false;
  intptr_t FHInstance = 0;
  void* FProcessHandle = nullptr;
  uint32_t FExitCode = 0;
  uint32_t FLastErrorCode = 0;
};

}  // namespace zp
