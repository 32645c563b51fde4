/*
 * Builds live components from a streamed window definition in one forward pass over its bytes.
 * Read checks the signature, reads the root's header, properties and children, insists that
 * nothing is left over, and then calls Loaded on what was read. Objects share one layout: a
 * header, a property list ended by an empty name, and a child list ended by a zero byte, so
 * ReadChildren and ReadChild call each other to follow the nesting. The methods share the
 * position, the list of components and where_, which must be set before bytes are taken because a
 * truncation is reported with it.
 */
#include "FormReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ClassRegistry.h"
#include "CodePage.h"
#include "Exception.h"
#include "StreamValue.h"
#include "SysUtils.h"
#include "TComponent.h"
#include "TControl.h"

namespace {

// Deeper than any designer nests its controls, and shallow enough that a hostile definition
// cannot use the recursion to exhaust the stack.
constexpr int kMaxDepth = 32;

// The format's own numbering of value types.
enum ValueType : std::uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// Indexed by the numeric ValueType, so the order must follow the enum: type 16 gives "Currency".
constexpr const char* kValueTypeNames[] = {
    "Null",     "List", "Int8",    "Int16", "Int32",      "Extended", "String",     "Ident",
    "False",    "True", "Binary",  "Set",   "LString",    "Nil",      "Collection", "Single",
    "Currency", "Date", "WString", "Int64", "UTF8String", "Double",
};

// Filer flags, in the low nibble of a prefix byte 0xF0 | flags before an object's class name.
constexpr std::uint8_t ffInherited = 1;
// The one flag ReadPrefix accepts: a prefix byte of 0xF2 has low nibble 2 and is followed by an
// integer position, while 0xF1 and 0xF4 are refused.
constexpr std::uint8_t ffChildPos = 2;
constexpr std::uint8_t ffInline = 4;

// How messages name an object: by its name, or by its class when it has none.
std::string Label(const std::string& name, const std::string& className) {
  return name.empty() ? "an unnamed " + className : name;
}

// Serves a single Read, as pos_ only moves forward and is not reset. It holds a reference to the
// root and a view of the bytes, so both must outlive it.
class Reader {
 public:
  Reader(TComponent& root, std::span<const std::uint8_t> bytes)
      : root_(root), bytes_(bytes), context_(root) {}

  void Read() {
    where_ = "the signature";
    // Take checks the length first, so memcmp cannot run past a short definition; two bytes of
    // input are reported as truncated in the signature.
    if (std::memcmp(Take(4), "TPF0", 4) != 0) Fail("it does not start with the signature TPF0");
    ReadRoot();
    if (const std::size_t extra = Left(); extra != 0)
      Fail(std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow") +
           " the end of " + rootLabel_);
    // A child was listed before its own children were read, and the root last, so a component gets
    // Loaded ahead of its descendants, except the root, which gets it after all the others.
    for (TComponent* component : loaded_) component->Loaded();
  }

 private:
  [[noreturn]] static void Fail(const std::string& what) {
    throw EReadError(Latin1("Invalid window definition: " + what));
  }
  [[noreturn]] void Truncated(const std::string& detail = {}) const {
    Fail("truncated in " + where_ + detail);
  }
  // Faults of meaning rather than of form, at the object or property they concern.
  [[noreturn]] static void FailAt(const std::string& at, const UnicodeString& what) {
    throw EReadError(Latin1("Error reading " + at + ": ") + what);
  }

  // Cannot wrap below zero: pos_ advances only after a check that enough bytes are left.
  std::size_t Left() const { return bytes_.size() - pos_; }

  // Compares the count with what is left instead of adding it to pos_, so a huge count cannot
  // overflow the sum. The result points into the definition itself, not to a copy.
  const std::uint8_t* Take(std::size_t count) {
    if (count > Left()) Truncated();
    const std::uint8_t* at = bytes_.data() + pos_;
    pos_ += count;
    return at;
  }
  std::uint8_t TakeByte() { return *Take(1); }
  std::uint8_t PeekByte() const {
    if (Left() == 0) Truncated();
    return bytes_[pos_];
  }
  // Works from the last byte down: bytes 34 12 give 0x12, then 0x1200 | 0x34 = 0x1234. The result
  // is unsigned, so callers cast it to the stored width to get the sign back. The size may be 8 at
  // most.
  std::uint64_t TakeLittleEndian(std::size_t size) {
    const std::uint8_t* at = Take(size);
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | at[i];
    return value;
  }
  std::string_view TakeBytes(std::size_t count) {
    const std::uint8_t* at = Take(count);
    return {reinterpret_cast<const char*>(at), count};
  }
  // One length byte, then that many bytes, so 255 at most. A length of zero gives the empty string
  // that ends property lists and sets.
  std::string ShortString() { return std::string(TakeBytes(TakeByte())); }

  // A 32-bit count of units of unitSize bytes, checked against what is left before anyone
  // allocates for it.
  std::size_t Count(std::size_t unitSize) {
    const auto count = static_cast<std::int32_t>(TakeLittleEndian(4));
    if (count < 0) Fail("negative length " + std::to_string(count) + " in " + where_);
    // Dividing what is left avoids the overflow that multiplying the count could cause: with 5
    // bytes left and units of 2, the highest count let through is 2.
    if (static_cast<std::size_t>(count) > Left() / unitSize)
      Truncated(" (a length of " + std::to_string(count) + (unitSize == 1 ? " bytes" : " units") +
                ", " + std::to_string(Left()) + " bytes left)");
    return static_cast<std::size_t>(count);
  }

  UnicodeString Narrow(unsigned codePage, std::string_view bytes) const {
    try {
      return UnicodeString(MultiByteToWide(codePage, bytes));
    } catch (const EConvertError& e) {
      // Turned into EReadError so that a failed conversion reaches the caller as the same type as
      // other faults of the definition, with the region named.
      throw EReadError(Latin1("Invalid window definition: " + where_ + " cannot be converted: ") +
                       e.Message());
    }
  }

  // Object header: an optional filer-flags prefix, then class name and object name.
  void ReadPrefix() {
    // Only peeks, because without a prefix this byte is the length of the class name and must stay
    // for ShortString. A byte from 0xF0 up is therefore taken as a prefix, never as a length.
    const std::uint8_t first = PeekByte();
    if ((first & 0xF0) != 0xF0) return;
    ++pos_;
    const std::uint8_t flags = first & 0x0F;
    if (flags & (ffInherited | ffInline))
      Fail("inherited and inline objects are not supported (flags " + std::to_string(flags) +
           " in " + where_ + ")");
    if (flags & ~ffChildPos)
      Fail("unknown object flags " + std::to_string(flags) + " in " + where_);
    if (flags & ffChildPos) {
      // The position only orders children against an ancestor's; there is no ancestor here.
      switch (TakeByte()) {
        case vaInt8:
          Take(1);
          break;
        case vaInt16:
          Take(2);
          break;
        case vaInt32:
          Take(4);
          break;
        default:
          Fail("the child position in " + where_ + " is not an integer");
      }
    }
  }

  void ReadRoot() {
    where_ = "the header of the root object";
    ReadPrefix();
    // Any class name will do: the root exists already, and its definition was found by its
    // class name.
    const std::string className = ShortString();
    if (className.empty()) Fail("the root object has no class name");
    const std::string name = ShortString();
    rootLabel_ = Label(name, className);
    root_.SetName(name);
    ReadProperties(root_, rootLabel_);
    // The root's children are level 1, so kMaxDepth counts levels below the root.
    ReadChildren(root_, rootLabel_, 1);
    loaded_.push_back(&root_);
  }

  void ReadChildren(TComponent& parent, const std::string& parentLabel, int depth) {
    for (;;) {
      // Set again on each turn, since reading a child leaves that child's region here.
      where_ = "the children of " + parentLabel;
      if (PeekByte() == 0) {
        ++pos_;
        return;
      }
      // Tested after the end marker, so an object at level 32 may still carry its empty child
      // list; only a real child at level 33 fails.
      if (depth > kMaxDepth)
        Fail("objects are nested more than " + std::to_string(kMaxDepth) + " deep, in " +
             parentLabel);
      ReadChild(parent, parentLabel, depth);
    }
  }

  void ReadChild(TComponent& parent, const std::string& parentLabel, int depth) {
    where_ = "the header of an object in " + parentLabel;
    ReadPrefix();
    const std::string className = ShortString();
    if (className.empty()) Fail("an object in " + parentLabel + " has no class name");
    const std::string name = ShortString();
    const std::string label = Label(name, className);
    TComponent& child = Create(className, name, label);
    // The parent is set before the properties are read, so that a stored Align already has a
    // parent to realign. A child that is not a control, or whose parent is not a TWinControl, gets
    // none.
    if (auto* control = dynamic_cast<TControl*>(&child))
      if (auto* host = dynamic_cast<TWinControl*>(&parent)) control->SetParent(host);
    ReadProperties(child, label);
    ReadChildren(child, label, depth + 1);
  }

  // Makes the child owned by the root from the first moment, so that whatever fails later, the
  // root's destruction frees it.
  TComponent& Create(const std::string& className, const std::string& name,
                     const std::string& label) {
    const PublishedField* field = nullptr;
    // Unnamed objects skip both searches, so there may be several of them and none fills a field.
    // The root owns every child whatever its nesting, so a name must be unique in the whole
    // definition, not just among siblings.
    if (!name.empty()) {
      for (const TComponent* existing : root_.Components())
        if (SameText(existing->Name(), name))
          FailAt(label, u"A component named " + Latin1(name) + u" already exists");
      for (const PublishedField& f : root_.PublishedFields())
        if (SameText(f.name, name)) {
          field = &f;
          break;
        }
    }
    ComponentFactory create = nullptr;
    // The field's own factory serves only when the stored class is the field's class. Otherwise
    // the registry decides, which lets a definition put a registered descendant into the field;
    // store then refuses a class that does not fit.
    if (field != nullptr && SameText(field->className, className)) create = field->create;
    if (create == nullptr) create = FindClass(className);
    if (create == nullptr) FailAt(label, u"Class " + Latin1(className) + u" not found");

    TComponent* child = create(&root_);
    loaded_.push_back(child);
    if (field != nullptr && !field->store(root_, child))
      FailAt(label, u"Class " + Latin1(className) + u" does not fit the field " +
                        Latin1(std::string(field->name)) + u", of class " +
                        Latin1(std::string(field->className)));
    child->SetName(name);
    return *child;
  }

  void ReadProperties(TComponent& component, const std::string& label) {
    for (;;) {
      where_ = "a property name of " + label;
      const std::string name = ShortString();
      if (name.empty()) return;
      // Set before the value is read, so that a value cut short is reported with its property.
      where_ = "property " + name + " of " + label;
      const StreamValue value = ReadValue();
      bool known = false;
      // Adds the object and property to a component's complaint. Only EReadError is caught; other
      // exceptions pass through unchanged.
      try {
        known = component.ReadProperty(name, value, context_);
      } catch (const EReadError& e) {
        FailAt(label + "." + name, e.Message());
      }
      if (!known) FailAt(label + "." + name, u"Property " + Latin1(name) + u" does not exist");
    }
  }

  // A type byte, then a payload whose size depends on it. The four integer widths all end up as
  // Type::Integer, so components need not know how a number was stored.
  StreamValue ReadValue() {
    StreamValue value;
    const std::uint8_t type = TakeByte();
    switch (type) {
      case vaInt8:
        value.type = StreamValue::Type::Integer;
        // The signed cast comes before the widening to 64 bits: byte FF becomes -1, not 255.
        value.integer = static_cast<std::int8_t>(TakeLittleEndian(1));
        break;
      case vaInt16:
        value.type = StreamValue::Type::Integer;
        value.integer = static_cast<std::int16_t>(TakeLittleEndian(2));
        break;
      case vaInt32:
        value.type = StreamValue::Type::Integer;
        value.integer = static_cast<std::int32_t>(TakeLittleEndian(4));
        break;
      case vaInt64:
        value.type = StreamValue::Type::Integer;
        value.integer = static_cast<std::int64_t>(TakeLittleEndian(8));
        break;
      case vaString:
        value.type = StreamValue::Type::String;
        value.string = Narrow(GetACP(), TakeBytes(TakeByte()));
        break;
      case vaLString:
        value.type = StreamValue::Type::String;
        value.string = Narrow(GetACP(), TakeBytes(Count(1)));
        break;
      case vaUTF8String:
        value.type = StreamValue::Type::String;
        value.string = Narrow(CP_UTF8, TakeBytes(Count(1)));
        break;
      case vaWString: {
        // Counts 16-bit units, not bytes. Count has checked that twice this number is left, so the
        // product below cannot overflow.
        const std::size_t count = Count(2);
        const std::uint8_t* at = Take(count * 2);
        std::u16string text(count, u'\0');
        // Joins the units low byte first whatever the machine's byte order: bytes 42 30 give
        // 0x3042.
        for (std::size_t i = 0; i < count; ++i)
          text[i] = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
        value.type = StreamValue::Type::String;
        value.string = UnicodeString(std::move(text));
        break;
      }
      case vaIdent:
        value.type = StreamValue::Type::Ident;
        value.ident = ShortString();
        break;
      case vaFalse:
        value.type = StreamValue::Type::False;
        break;
      case vaTrue:
        value.type = StreamValue::Type::True;
        break;
      case vaNil:
        value.type = StreamValue::Type::Nil;
        break;
      case vaBinary: {
        const std::size_t count = Count(1);
        const std::uint8_t* at = Take(count);
        value.type = StreamValue::Type::Binary;
        // Copied, so the value does not depend on the definition's bytes.
        value.binary.assign(at, at + count);
        break;
      }
      case vaSet:
        value.type = StreamValue::Type::Set;
        // Element names follow one another until an empty one, so an empty set is a single zero
        // byte.
        for (std::string element = ShortString(); !element.empty(); element = ShortString())
          value.set.push_back(std::move(element));
        break;
      default:
        // Types 0 to 21 have a name to report, such as Extended for 5; from 22 on only the number
        // can be given.
        if (type < std::size(kValueTypeNames))
          Fail(where_ + " holds a value of type " + kValueTypeNames[type] +
               ", which a window definition cannot hold");
        Fail(where_ + " holds a value of unknown type " + std::to_string(type));
    }
    return value;
  }

  TComponent& root_;
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  // Bound to the root, so events of a component at any depth look for their handlers there.
  ReadContext context_;
  std::string where_;  // the region being read, for messages
  std::string rootLabel_;
  std::vector<TComponent*> loaded_;  // in read order
};

}  // namespace

// When the bytes turn out to be faulty, nothing already applied is undone: the root keeps the
// properties set and the children made so far, and no Loaded call has taken place.
void ReadComponent(TComponent& root, std::span<const std::uint8_t> definition) {
  Reader(root, definition).Read();
}
