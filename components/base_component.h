// The component base of the archive components: owner-based lifetime, free notifications, the
// end-of-loading hook, and TZpBaseComponent, the root of the archive component chain.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/object.h"
#include "platform/strings.h"

namespace zp {

enum TOperation : uint8_t { opInsert, opRemove };

// A component may have an owner, which keeps it and frees it when the owner itself is freed.
// Components tell each other of their removal: a component that is freed notifies its owner
// (which passes the news on to everything it owns) and every component that asked for a free
// notification, so that none keeps a pointer to it.
class TComponent : public TObject {
public:
  // AOwner is only recorded here; the owner holds the component once it is handed over through
  // InsertComponent (CreateOwned does both).
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Creates a T owned by AOwner and answers it; AOwner frees it.
  template <class T, class... Args>
  static T& CreateOwned(TComponent& AOwner, Args&&... A) {
    static_assert(std::is_base_of_v<TComponent, T>);
    auto Component = std::make_unique<T>(&AOwner, std::forward<Args>(A)...);
    T& Result = *Component;
    AOwner.InsertComponent(std::move(Component));
    return Result;
  }

  TComponent* Owner() const { return FOwner; }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t Index) const { return FComponents.at(static_cast<size_t>(Index)).get(); }
  // Takes AComponent over as an owned component (it must not have another owner).
  void InsertComponent(std::unique_ptr<TComponent> AComponent);
  // Gives an owned component back to the caller, ownerless; nullptr when it is not owned here.
  std::unique_ptr<TComponent> RemoveComponent(TComponent* AComponent);

  // AComponent is told (Notification with opRemove) when this component is freed, and the other
  // way round; asking twice is asking once.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Property values arrive from a form description between BeginLoading and EndLoading; the end
  // runs Loaded, where a component acts on the values it was given.
  void BeginLoading() { FLoading = true; }
  void EndLoading();
  bool Loading() const { return FLoading; }

protected:
  virtual void Loaded();
  // AComponent is being inserted or removed (freed). The base passes the news on to every owned
  // component; an override calls it.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
  void NotifyRemoval();

  TComponent* FOwner;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TComponent*> FFreeNotifies;  // not owned; each holds this one in its own list too
  bool FLoading = false;
};

// Root of the archive components; it only adds the version of the component set.
class TZpBaseComponent : public TComponent {
public:
  explicit TZpBaseComponent(TComponent* AOwner) : TComponent(AOwner) {}

  // Always "5.0"; the write accessor ignores its value, and the value is never stored.
  String Version() const { return u"5.0"; }
  void SetVersion(const String&) {}
};

}  // namespace zp
