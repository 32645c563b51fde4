// For tests of window definitions: a writer of the designer's binary form, and components that
// note down every property the reader hands them and when they are Loaded.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "StreamValue.h"
#include "TComponent.h"
#include "TControl.h"

namespace definition_kit {

// The format's value types, by their numbers in the stream.
enum ValueType : std::uint8_t {
  vaNull,
  vaList,
  vaInt8,
  vaInt16,
  vaInt32,
  vaExtended,
  vaString,
  vaIdent,
  vaFalse,
  vaTrue,
  vaBinary,
  vaSet,
  vaLString,
  vaNil,
  vaCollection,
  vaSingle,
  vaCurrency,
  vaDate,
  vaWString,
  vaInt64,
  vaUTF8String,
  vaDouble,
};

class Writer {
 public:
  std::vector<std::uint8_t> bytes;

  Writer& Raw(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Writer& Byte(std::uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Writer& LittleEndian(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  Writer& ShortString(std::string_view text) {
    return Byte(static_cast<std::uint8_t>(text.size())).Raw(text);
  }

  Writer& Signature() { return Raw("TPF0"); }
  Writer& Object(std::string_view className, std::string_view name) {
    return ShortString(className).ShortString(name);
  }
  // Closes a property list or a child list.
  Writer& End() { return Byte(0); }

  // A property, name then value; integers in the shortest encoding, as the designer writes them.
  Writer& Int(std::string_view name, std::int64_t value) {
    ShortString(name);
    if (value >= INT8_MIN && value <= INT8_MAX) return Byte(vaInt8).LittleEndian(value, 1);
    if (value >= INT16_MIN && value <= INT16_MAX) return Byte(vaInt16).LittleEndian(value, 2);
    if (value >= INT32_MIN && value <= INT32_MAX) return Byte(vaInt32).LittleEndian(value, 4);
    return Byte(vaInt64).LittleEndian(value, 8);
  }
  Writer& String(std::string_view name, std::string_view narrow) {
    return ShortString(name).Byte(vaString).ShortString(narrow);
  }
  Writer& LString(std::string_view name, std::string_view narrow) {
    return ShortString(name).Byte(vaLString).LittleEndian(narrow.size(), 4).Raw(narrow);
  }
  Writer& Utf8String(std::string_view name, std::string_view utf8) {
    return ShortString(name).Byte(vaUTF8String).LittleEndian(utf8.size(), 4).Raw(utf8);
  }
  Writer& WString(std::string_view name, std::u16string_view text) {
    ShortString(name).Byte(vaWString).LittleEndian(text.size(), 4);
    for (char16_t c : text) LittleEndian(c, 2);
    return *this;
  }
  Writer& Ident(std::string_view name, std::string_view ident) {
    return ShortString(name).Byte(vaIdent).ShortString(ident);
  }
  Writer& Bool(std::string_view name, bool value) {
    return ShortString(name).Byte(value ? vaTrue : vaFalse);
  }
  Writer& Nil(std::string_view name) { return ShortString(name).Byte(vaNil); }
  Writer& Set(std::string_view name, std::initializer_list<std::string_view> elements) {
    ShortString(name).Byte(vaSet);
    for (std::string_view e : elements) ShortString(e);
    return End();
  }
  Writer& Binary(std::string_view name, std::span<const std::uint8_t> data) {
    ShortString(name).Byte(vaBinary).LittleEndian(data.size(), 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
};

// A value as text: 258, 'text' (as UTF-8), clBtnFace, True, nil, [a, b], {4C00...}.
inline std::string Describe(const StreamValue& value) {
  switch (value.type) {
    case StreamValue::Type::Integer:
      return std::to_string(value.integer);
    case StreamValue::Type::Extended:
      return std::to_string(value.extended);
    case StreamValue::Type::String:
      return "'" + value.string.ToUtf8() + "'";
    case StreamValue::Type::Ident:
      return value.ident;
    case StreamValue::Type::False:
      return "False";
    case StreamValue::Type::True:
      return "True";
    case StreamValue::Type::Nil:
      return "nil";
    case StreamValue::Type::Set: {
      std::string text = "[";
      for (const std::string& e : value.set) text += (text.size() > 1 ? ", " : "") + e;
      return text + "]";
    }
    case StreamValue::Type::Binary: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string text = "{";
      for (std::uint8_t b : value.binary) text += {kHex[b >> 4], kHex[b & 15]};
      return text + "}";
    }
  }
  return "?";
}

struct Entry {
  std::string component;
  std::string property;
  std::string value;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.component << "." << e.property << " = " << e.value;
  }
};

struct Journal {
  std::vector<Entry> properties;  // in the order the reader handed them over
  std::vector<std::string> loaded;
};

// A root that keeps the journal of everything owned by it.
class JournalHolder {
 public:
  virtual ~JournalHolder() = default;
  Journal journal;
};

inline Journal& JournalOf(TComponent& component) {
  for (TComponent* c = &component; c != nullptr; c = c->Owner())
    if (auto* holder = dynamic_cast<JournalHolder*>(c)) return holder->journal;
  throw std::logic_error("a recording component outside a recording root");
}

// How many recording components exist, so that a test sees whether a failed read freed all.
inline int& LiveRecorders() {
  static int live = 0;
  return live;
}

// Takes any property but those whose names start with "Unknown", which it says it lacks; binds
// OnClick and OnMouseDown to the root's handlers by the events' own signatures.
template <typename Base>
class Recording : public Base {
 public:
  explicit Recording(TComponent* owner) : Base(owner) { ++LiveRecorders(); }
  ~Recording() override { --LiveRecorders(); }

  TNotifyEvent OnClick;
  TMouseEvent OnMouseDown;

  bool ReadProperty(std::string_view name, const StreamValue& value,
                    const ReadContext& context) override {
    if (name.starts_with("Unknown")) return false;
    if (name == "OnClick") ReadEvent(OnClick, name, value, context);
    if (name == "OnMouseDown") ReadEvent(OnMouseDown, name, value, context);
    JournalOf(*this).properties.push_back({this->Name(), std::string(name), Describe(value)});
    return true;
  }
  void Loaded() override {
    Base::Loaded();
    JournalOf(*this).loaded.push_back(this->Name());
  }
};

using RecordingComponent = Recording<TComponent>;
using RecordingControl = Recording<TControl>;
using RecordingWinControl = Recording<TWinControl>;

inline std::span<const std::uint8_t> Bytes(const std::vector<std::uint8_t>& v) {
  return v;
}

}  // namespace definition_kit
