// The built-in pages, which show offline and at once: the home page, the page that says a page
// stopped, and their frame, which the error pages share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace desktop {

// The address the home page is loaded from, served by the view's own URI scheme.
inline constexpr std::u16string_view kStartPageUrl = u"kumoyari:start";
inline constexpr const char* kStartPageScheme = "kumoyari";
inline constexpr const char* kStartPagePath = "start";

// The built-in pages' background in the light and the dark style, as 0xRRGGBB: the view shows
// it before its first page, so that the window never flashes another colour.
inline constexpr std::uint32_t kBuiltInBackgroundLight = 0xf4f3ef;
inline constexpr std::uint32_t kBuiltInBackgroundDark = 0x242424;
// A 0xRRGGBB colour as CSS writes it: #rrggbb.
std::string CssColor(std::uint32_t rgb);

// In the user's language, as the catalogue has it. After a crash of the web engine took the last
// window down, it names the text that window was following, which is not followed again.
std::string StartPageHtml(std::string_view crashedText = {});

// A page in the built-in pages' frame: `heading` and `paragraphs` are HTML.
std::string BuiltInPage(std::string_view language, std::string_view heading,
                        std::string_view paragraphs);
// Text made safe to stand in HTML, between tags or in a quoted attribute.
std::string EscapeHtml(std::string_view text);

// Where the view says that the page's web process ended and could not be brought back.
inline constexpr const char* kStoppedPageUri = "kumoyari:stopped";
enum class StopReason { kCrashed, kMemory };
// Names the address, as a link to try it again.
std::string StoppedPageHtml(StopReason reason, std::string_view uri);

}  // namespace desktop
