// Component classes a window definition may create by name, and the window definitions the
// program carries, found by name without regard to case.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class TComponent;

using ComponentFactory = TComponent* (*)(TComponent* owner);

void RegisterClass(std::string_view className, ComponentFactory factory);
// Null when no class of that name is registered.
ComponentFactory FindClass(std::string_view className);

void RegisterResource(std::string_view name, std::span<const std::uint8_t> bytes);
// Empty when the program carries no resource of that name.
std::span<const std::uint8_t> FindResource(std::string_view name);

template <typename T>
void RegisterClass(std::string_view className) {
  RegisterClass(className, [](TComponent* owner) -> TComponent* { return new T(owner); });
}
