// The few texts the platform gives for failures, in the user's language (gettext, domain
// "kumoyari").
#pragma once

#include <string>

namespace desktop {

// The translation of an English message; with an argument, the message's %s is replaced by it.
std::u16string Tr(const char* message);
std::u16string Tr(const char* message, const char* argument);
// The translation as UTF-8, for the built-in pages.
std::string TrUtf8(const char* message);

// `tail` under the share folder of the installation (or build tree) the running window belongs
// to; empty where there is none.
std::string InstalledShare(const char* tail);

}  // namespace desktop
