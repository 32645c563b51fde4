#include "TComponent.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Last made, first destroyed; each one leaves the list as it goes.
  while (!components_.empty()) delete components_.back();
  if (owner_ != nullptr) std::erase(owner_->components_, this);
}

bool TComponent::ReadProperty(std::string_view, const StreamValue&, const ReadContext&) {
  return false;
}
