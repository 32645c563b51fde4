// The home page, built into the program so that it shows offline and at once.
#pragma once

#include <string_view>

namespace desktop {

// The address the home page is loaded from, served by the view's own URI scheme.
inline constexpr std::u16string_view kStartPageUrl = u"kumoyari:start";
inline constexpr const char* kStartPageScheme = "kumoyari";
inline constexpr const char* kStartPagePath = "start";

std::string_view StartPageHtml();

}  // namespace desktop
