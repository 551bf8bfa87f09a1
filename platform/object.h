// The root of the runtime's object classes and the plain notification event, shared by the window
// layer and the archive components.
#pragma once

#include <functional>

namespace zp {

class TObject {
public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace zp
