// Owner-based lifetime and removal notifications of the component base.
#include "components/base_component.h"

#include <algorithm>

#include "platform/exceptions.h"

namespace zp {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {}

TComponent::~TComponent() {
  NotifyRemoval();
  // Owned components go last first, each still able to tell its remaining siblings.
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> Last = std::move(FComponents.back());
    FComponents.pop_back();
    Last->FOwner = nullptr;
    Last.reset();
  }
}

void TComponent::NotifyRemoval() {
  // Those that asked to be told of this removal forget it; both sides drop the pairing first, so
  // no handler sees a half-undone list.
  const std::vector<TComponent*> Notifies = std::move(FFreeNotifies);
  FFreeNotifies.clear();
  for (TComponent* Other : Notifies) {
    std::erase(Other->FFreeNotifies, this);
    Other->Notification(this, opRemove);
  }
  if (FOwner) FOwner->Notification(this, opRemove);
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> AComponent) {
  ZpAssert(AComponent != nullptr, u"TComponent.InsertComponent: no component");
  ZpAssert(AComponent->FOwner == nullptr || AComponent->FOwner == this,
           u"TComponent.InsertComponent: the component has another owner");
  AComponent->FOwner = this;
  TComponent* Inserted = AComponent.get();
  FComponents.push_back(std::move(AComponent));
  Notification(Inserted, opInsert);
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* AComponent) {
  const auto It = std::find_if(FComponents.begin(), FComponents.end(),
                               [AComponent](const std::unique_ptr<TComponent>& C) { return C.get() == AComponent; });
  if (It == FComponents.end()) return nullptr;
  std::unique_ptr<TComponent> Result = std::move(*It);
  FComponents.erase(It);
  Result->FOwner = nullptr;
  return Result;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  std::erase(FFreeNotifies, AComponent);
  std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::EndLoading() {
  FLoading = false;
  Loaded();
}

void TComponent::Loaded() {}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) RemoveFreeNotification(AComponent);
  // By index from the end: a handler may free components of this owner.
  for (int32_t I = ComponentCount() - 1; I >= 0; --I) {
    if (I >= ComponentCount()) continue;
    TComponent* Child = FComponents[static_cast<size_t>(I)].get();
    if (Child != AComponent) Child->Notification(AComponent, Operation);
  }
}

}  // namespace zp
