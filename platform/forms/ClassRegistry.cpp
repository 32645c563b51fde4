/*
 * Keeps two name-keyed lists, component factories and resource bytes, which the Register functions
 * fill through Put and the Find functions search through Get, comparing names with SameText.
 */
#include "ClassRegistry.h"

#include <string>
#include <utility>
#include <vector>

#include "SysUtils.h"

namespace {

// Few entries, looked up a handful of times at start: a list is enough.
std::vector<std::pair<std::string, ComponentFactory>>& Classes() {
  // Built on the first call, so a registration made during another file's static initialisation
  // finds the list ready.
  static std::vector<std::pair<std::string, ComponentFactory>> classes;
  return classes;
}

std::vector<std::pair<std::string, std::span<const std::uint8_t>>>& Resources() {
  static std::vector<std::pair<std::string, std::span<const std::uint8_t>>> resources;
  return resources;
}

template <typename List, typename Value>
void Put(List& list, std::string_view name, Value value) {
  for (auto& [key, existing] : list)
    if (SameText(key, name)) {
      // A name registered twice keeps its place and first spelling; the later value wins.
      existing = value;
      return;
    }
  list.emplace_back(std::string(name), value);
}

template <typename List>
auto Get(const List& list, std::string_view name) -> decltype(list.front().second) {
  for (const auto& [key, value] : list)
    if (SameText(key, name)) return value;
  // An unknown name yields a value-initialised result, for a resource an empty span, the same as
  // one registered with no bytes.
  static const std::remove_cvref_t<decltype(list.front().second)> none{};
  return none;
}

}  // namespace

void RegisterClass(std::string_view className, ComponentFactory factory) {
  Put(Classes(), className, factory);
}

ComponentFactory FindClass(std::string_view className) {
  return Get(Classes(), className);
}

// Only the span is stored, so the bytes must outlive every later lookup.
void RegisterResource(std::string_view name, std::span<const std::uint8_t> bytes) {
  Put(Resources(), name, bytes);
}

std::span<const std::uint8_t> FindResource(std::string_view name) {
  return Get(Resources(), name);
}
