// What every clipboard device shows for each kind of owner, run against each backend: the
// scripted one in the unit run, the X11 one under Xvfb, the Wayland one in compositors. A backend
// gives a driver that plays the owners; the table and its checks are the same for all.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform.h"

namespace contract {

inline constexpr std::u16string_view kText = u"http://example.test/contract";

enum class Owner {
  Text,           // a new owner with kText
  SameTextAgain,  // another new owner with kText: the same text copied again
  NonText,        // a new owner with something that is not text
  Hung,           // a new owner that does not answer (then, at Finish, answers kText)
  Refuses,        // a new owner that refuses to hand over its text
  Vanishes,       // an owner that quits before handing over its text
  Oversize,       // a new owner whose text passes the device's limit
  Unusable,       // the device itself is lost
  // Owners that mark their content with the password managers' hint (backend::kPasswordMark):
  Secret,           // kText marked "secret": never read
  OtherHint,        // kText marked with another value: read as any text
  SecretNonText,    // marked "secret", and nothing that is text
  HintHung,         // kText whose mark does not come (then, at Finish, comes as "secret")
  HintEndless,      // kText whose mark's transfer never ends
  LongHint,         // kText marked with a value longer than any mark, "secret" at its start
  HintRefused,      // kText whose mark the owner lists and then refuses to hand over
  SecretThenPlain,  // kText marked "secret"; at Finish a new owner copies kText unmarked
  SecretAppears,    // kText unmarked; at Finish the same program takes the clipboard again, marked
};

// A value that starts as the secret one and goes on past any mark's length.
inline const std::string kLongHint = "secret" + std::string(4096, 's');

// What a snapshot shows: a text (empty: none), and whether a failure does, with a word of it.
struct Seen {
  std::optional<std::u16string_view> text;
  std::u16string_view failure;  // empty: none
};

struct Case {
  const char* name;
  Owner owner;
  Seen first;  // once the device has settled on the new owner
  Seen last;   // after Finish; the same generation as first unless newCopyAtFinish
  bool newCopyAtFinish = false;
};

// One row a case: the device shows the owner's text or nothing; a failure only where the owner
// is there and at fault, or the device is lost.
inline const Case kCases[] = {
    {"NewOwner", Owner::Text, {kText, u""}, {kText, u""}},
    {"SameTextAgain", Owner::SameTextAgain, {kText, u""}, {kText, u""}},
    {"NonText", Owner::NonText, {std::nullopt, u""}, {std::nullopt, u""}},
    {"HungThenAnswering", Owner::Hung, {std::nullopt, u"answer"}, {kText, u""}},
    {"Refusing", Owner::Refuses, {std::nullopt, u"refused"}, {std::nullopt, u"refused"}},
    {"Vanished", Owner::Vanishes, {std::nullopt, u""}, {std::nullopt, u""}},
    {"Oversize", Owner::Oversize, {std::nullopt, u"larger than"}, {std::nullopt, u"larger than"}},
    {"UnusableDevice", Owner::Unusable, {std::nullopt, u"lost"}, {std::nullopt, u"lost"}},
    // A secret counts as no text: not a failure, nothing to tell.
    {"Secret", Owner::Secret, {std::nullopt, u""}, {std::nullopt, u""}},
    {"OtherHint", Owner::OtherHint, {kText, u""}, {kText, u""}},
    {"SecretNonText", Owner::SecretNonText, {std::nullopt, u""}, {std::nullopt, u""}},
    // Until the mark is known the text is not asked for: a hung mark is a hung owner.
    {"HintHungThenSecret", Owner::HintHung, {std::nullopt, u"answer"}, {std::nullopt, u""}},
    // A mark longer than any password manager's is none: read no further, its text is read.
    {"HintEndless", Owner::HintEndless, {kText, u""}, {kText, u""}},
    {"LongHint", Owner::LongHint, {kText, u""}, {kText, u""}},
    // Without the mark the text may be a secret: refusing it is refusing the text.
    {"HintRefused", Owner::HintRefused, {std::nullopt, u"refused"}, {std::nullopt, u"refused"}},
    {"SecretThenPlain", Owner::SecretThenPlain, {std::nullopt, u""}, {kText, u""}, true},
    {"SecretAppears", Owner::SecretAppears, {kText, u""}, {std::nullopt, u""}, true},
};

// Test names and failure messages show the case's name, not its bytes.
inline void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

inline std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Plays owners on one backend and waits, as that backend needs, for a device to show something.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual backend::ClipboardDevice& Device() = 0;
  virtual void Start(Owner owner) = 0;
  // What the owner does after the device settled on it (a hung owner answers at last).
  virtual void Finish(Owner owner) = 0;
  // Runs until the snapshot satisfies done, or a guard ends; whether it did.
  virtual bool Await(const std::function<bool(const backend::ClipboardSnapshot&)>& done) = 0;
};

inline bool Shows(const backend::ClipboardSnapshot& snapshot, const Seen& seen) {
  const bool textMatches =
      seen.text ? snapshot.text && snapshot.text->View() == *seen.text : !snapshot.text.has_value();
  const bool failureMatches =
      seen.failure.empty()
          ? !snapshot.failure.has_value()
          : snapshot.failure && snapshot.failure->find(seen.failure) != std::u16string::npos;
  return textMatches && failureMatches;
}

inline std::string Describe(const backend::ClipboardSnapshot& snapshot) {
  std::string text = "generation " + std::to_string(snapshot.generation) + ", text ";
  text += snapshot.text ? "\"" + snapshot.text->ToUtf8() + "\"" : "none";
  text += ", failure ";
  text += snapshot.failure ? "\"" + UnicodeString(*snapshot.failure).ToUtf8() + "\"" : "none";
  return text;
}

// Every case starts from a clipboard that holds kText from an owner of its own.
inline void Run(Driver& driver, const Case& c) {
  driver.Start(Owner::Text);
  const auto holdsText = [](const auto& s) { return Shows(s, {kText, u""}); };
  ASSERT_TRUE(driver.Await(holdsText)) << Describe(driver.Device().Snapshot());
  const std::uint64_t before = driver.Device().Snapshot().generation;

  driver.Start(c.owner);
  EXPECT_TRUE(driver.Await([&](const auto& s) {
    return s.generation != before && Shows(s, c.first);
  })) << "first: "
      << Describe(driver.Device().Snapshot());
  const std::uint64_t generation = driver.Device().Snapshot().generation;

  driver.Finish(c.owner);
  EXPECT_TRUE(driver.Await([&](const auto& s) {
    return (!c.newCopyAtFinish || s.generation != generation) && Shows(s, c.last);
  })) << "last: "
      << Describe(driver.Device().Snapshot());
  if (!c.newCopyAtFinish) {
    EXPECT_EQ(driver.Device().Snapshot().generation, generation)
        << "an owner's own answer is no new content";
  }
}

}  // namespace contract
