// The question box: when a hook is set it answers in place of the host's own box.
#include "platform/message_box.h"

#include <mutex>

namespace zp {

// The backend's box; the hook, when set, stands in for it.
int32_t SystemMessageBox(const String& Text, const String& Caption, uint32_t Flags);

namespace {
std::mutex HookLock;
TMessageBoxHook MessageBoxHook;
}  // namespace

int32_t ShowMessageBox(const String& Text, const String& Caption, uint32_t Flags) {
  TMessageBoxHook Hook;
  {
    std::lock_guard<std::mutex> Guard(HookLock);
    Hook = MessageBoxHook;
  }
  if (Hook) return Hook(Text, Caption, Flags);
  return SystemMessageBox(Text, Caption, Flags);
}

void SetMessageBoxHook(TMessageBoxHook Hook) {
  std::lock_guard<std::mutex> Guard(HookLock);
  MessageBoxHook = std::move(Hook);
}

}  // namespace zp
