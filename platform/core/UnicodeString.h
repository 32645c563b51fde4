// Reference-counted, immutable UTF-16 text: captions, titles, messages and clipboard text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct AnsiFacts;

class UnicodeString {
 public:
  UnicodeString() = default;
  UnicodeString(
      std::u16string_view text);  // NOLINT(google-explicit-constructor): a literal is text
  UnicodeString(const std::u16string& text) : UnicodeString(std::u16string_view(text)) {}  // NOLINT
  UnicodeString(const char16_t* text) : UnicodeString(std::u16string_view(text)) {}        // NOLINT
  explicit UnicodeString(std::u16string&& text);

  std::u16string_view View() const {
    return text_ ? std::u16string_view(text_->units) : std::u16string_view();
  }
  const char16_t* Data() const { return text_ ? text_->units.data() : u""; }
  std::size_t Length() const { return text_ ? text_->units.size() : 0; }
  bool IsEmpty() const { return Length() == 0; }
  // The text as UTF-8, for the libraries that want it and for test output.
  std::string ToUtf8() const;

  friend bool operator==(const UnicodeString& a, const UnicodeString& b) {
    return a.View() == b.View();
  }

 private:
  friend class AnsiString;
  struct Text {
    std::u16string units;
    // What an AnsiString found out about this text in a code page, so that the next one made
    // from it knows without converting: the clipboard's text is read ten times a second.
    mutable std::shared_ptr<AnsiFacts> ansi;
  };
  std::shared_ptr<const Text> text_;  // null when empty
};

UnicodeString operator+(const UnicodeString& a, const UnicodeString& b);
// For GoogleTest messages.
void PrintTo(const UnicodeString& s, std::ostream* os);
