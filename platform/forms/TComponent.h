// Objects owned in a tree: an owner destroys what it owns. Published fields and handlers let a
// window definition fill the fields and bind the events of its root by name.
#pragma once

#include <any>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "StreamValue.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent;

// A field of the root that a window definition fills with the child of that name.
struct PublishedField {
  std::string_view name;
  std::string_view className;
  TComponent* (*create)(TComponent* owner);
  bool (*store)(TComponent& root, TComponent* child);  // false when the child's class does not fit
};

// A handler of the root that a window definition binds to an event by name.
struct PublishedMethod {
  std::string_view name;
  std::any (*bind)(TComponent& root);  // the handler as the event type its signature gives
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::vector<TComponent*>& Components() const { return components_; }

  virtual std::span<const PublishedField> PublishedFields() const { return {}; }
  virtual std::span<const PublishedMethod> PublishedMethods() const { return {}; }

  // Takes one stored property; false when the class has none of that name.
  virtual bool ReadProperty(std::string_view name, const StreamValue& value,
                            const ReadContext& context);
  // After all of its stored properties were read.
  virtual void Loaded() {}

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<TComponent*> components_;
};

namespace published {

template <typename T>
struct MemberTraits;
template <typename Root, typename T>
struct MemberTraits<T * Root::*> {
  using RootType = Root;
  using FieldType = T;
};
template <typename Root, typename... Args>
struct MemberTraits<void (Root::*)(Args...)> {
  using RootType = Root;
  using Event = std::function<void(Args...)>;
};

template <auto Member>
constexpr PublishedField Field(std::string_view name, std::string_view className) {
  using Traits = MemberTraits<decltype(Member)>;
  using Root = typename Traits::RootType;
  using T = typename Traits::FieldType;
  return {name, className, [](TComponent* owner) -> TComponent* { return new T(owner); },
          [](TComponent& root, TComponent* child) {
            auto* typed = dynamic_cast<T*>(child);
            if (typed == nullptr) return false;
            static_cast<Root&>(root).*Member = typed;
            return true;
          }};
}

template <auto Member>
constexpr PublishedMethod Method(std::string_view name) {
  using Traits = MemberTraits<decltype(Member)>;
  using Root = typename Traits::RootType;
  using Event = typename Traits::Event;
  return {name, [](TComponent& root) -> std::any {
            auto* self = static_cast<Root*>(&root);
            return Event([self](auto... args) { (self->*Member)(args...); });
          }};
}

}  // namespace published
