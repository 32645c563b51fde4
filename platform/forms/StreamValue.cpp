/*
 * Checks stored property values and unpacks them for the components that take them. A component
 * hands the value to the helper for the type it expects, which returns the matching member or
 * throws an EReadError naming the property; the form reader then puts the object's label in front.
 * Event properties go through ReadContext, which looks the handler up in the root.
 */
#include "StreamValue.h"

#include <limits>

#include "SysUtils.h"
#include "TComponent.h"

const char* StreamValue::TypeName(Type type) {
  switch (type) {
    case Type::Integer:
      return "an integer";
    case Type::Extended:
      return "a floating-point number";
    case Type::String:
      return "a string";
    case Type::Ident:
      return "an identifier";
    case Type::False:
    case Type::True:
      return "boolean";
    case Type::Set:
      return "a set";
    case Type::Binary:
      return "binary data";
    case Type::Nil:
      return "nil";
  }
  return "a value";
}

std::any ReadContext::Method(std::string_view name) const {
  // An exact comparison, unlike that of component names: a handler FormShow is not found as
  // formshow.
  for (const PublishedMethod& method : root_.PublishedMethods())
    if (method.name == name) return method.bind(root_);
  throw EReadError(u"Invalid property value: there is no handler " + Latin1(name));
}

void ThrowBadValue(std::string_view property, const StreamValue& value) {
  throw EReadError(u"Invalid property value: " + Latin1(property) + u" cannot take " +
                   Latin1(StreamValue::TypeName(value.type)));
}

std::int64_t ReadInteger(std::string_view property, const StreamValue& value) {
  if (value.type != StreamValue::Type::Integer) ThrowBadValue(property, value);
  return value.integer;
}

int ReadInt(std::string_view property, const StreamValue& value) {
  const std::int64_t v = ReadInteger(property, value);
  // Compared in 64 bits before the cast, so a stored 2147483648 is refused where int has 32 bits,
  // not wrapped to a negative number.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw EReadError(u"Invalid property value: " + Latin1(property) + u" is out of range");
  return static_cast<int>(v);
}

bool ReadBoolean(std::string_view property, const StreamValue& value) {
  if (value.type == StreamValue::Type::True) return true;
  if (value.type == StreamValue::Type::False) return false;
  ThrowBadValue(property, value);
}

// Returns a reference into value, so a caller that keeps the text longer than the value must copy
// it.
const UnicodeString& ReadString(std::string_view property, const StreamValue& value) {
  if (value.type != StreamValue::Type::String) ThrowBadValue(property, value);
  return value.string;
}

const std::string& ReadIdent(std::string_view property, const StreamValue& value) {
  if (value.type != StreamValue::Type::Ident) ThrowBadValue(property, value);
  return value.ident;
}
