// The built-in pages, which show offline and at once: the home page, and the page that says a
// page stopped.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// The address the home page is loaded from, served by the view's own URI scheme.
inline constexpr std::u16string_view kStartPageUrl = u"kumoyari:start";
inline constexpr const char* kStartPageScheme = "kumoyari";
inline constexpr const char* kStartPagePath = "start";

std::string_view StartPageHtml();

// Where the view says that the page's web process ended and could not be brought back.
inline constexpr const char* kStoppedPageUri = "kumoyari:stopped";
enum class StopReason { kCrashed, kMemory };
// Names the address, as a link to try it again.
std::string StoppedPageHtml(StopReason reason, std::string_view uri);

}  // namespace desktop
