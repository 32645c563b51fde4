// One property value of a streamed window definition, as the reader hands it to a component.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "SysUtils.h"
#include "UnicodeString.h"

class TComponent;

struct StreamValue {
  enum class Type { Integer, Extended, String, Ident, False, True, Set, Binary, Nil };

  Type type = Type::Nil;
  std::int64_t integer = 0;
  double extended = 0;
  UnicodeString string;              // String
  std::string ident;                 // Ident: an enumeration value, a colour name or a handler name
  std::vector<std::string> set;      // Set
  std::vector<std::uint8_t> binary;  // Binary

  // With its article: "an integer".
  static const char* TypeName(Type type);
};

// What a component needs from the reader while it takes a property.
class ReadContext {
 public:
  explicit ReadContext(TComponent& root) : root_(root) {}
  // The root's published handler of that name, bound to the root. Throws EReadError.
  std::any Method(std::string_view name) const;

 private:
  TComponent& root_;
};

// Property helpers that throw EReadError when the stored value has the wrong type.
std::int64_t ReadInteger(std::string_view property, const StreamValue& value);
int ReadInt(std::string_view property, const StreamValue& value);
bool ReadBoolean(std::string_view property, const StreamValue& value);
const UnicodeString& ReadString(std::string_view property, const StreamValue& value);
const std::string& ReadIdent(std::string_view property, const StreamValue& value);

[[noreturn]] void ThrowBadValue(std::string_view property, const StreamValue& value);

// Binds an event property to the handler the value names; the handler's signature must be the
// event's.
template <typename Event>
void ReadEvent(Event& event, std::string_view property, const StreamValue& value,
               const ReadContext& context) {
  std::any method = context.Method(ReadIdent(property, value));
  if (auto* bound = std::any_cast<Event>(&method)) {
    event = std::move(*bound);
    return;
  }
  throw EReadError(UnicodeString(u"Invalid property value: handler ") + Latin1(value.ident) +
                   u" does not fit " + Latin1(property));
}
