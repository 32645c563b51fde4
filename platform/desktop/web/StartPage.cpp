/*
 * Builds the HTML of the home page and of the page shown when a web process could not be kept
 * running. Both put together a heading and paragraphs, then hand them to BuiltInPage, which wraps
 * them in the shared frame and style sheet. Text is escaped where it is joined to markup, because
 * the frame inserts its heading and paragraphs unchanged.
 */
#include "StartPage.h"

#include <cstdio>

#include "Messages.h"

namespace desktop {

namespace {

// The language the catalogue's words are in, for the page's lang.
std::string PageLanguage() {
  return TrUtf8("en");
}

}  // namespace

// Every built-in page has one look: a few centred lines on a quiet background, dark when the
// desktop's style is.
std::string BuiltInPage(std::string_view language, std::string_view heading,
                        std::string_view paragraphs) {
  // The literal stops inside the quoted lang attribute, so the language is escaped like any
  // attribute value.
  std::string html = R"(<!DOCTYPE html>
<html lang=")";
  html += EscapeHtml(language);
  html += R"(">
<head>
<meta charset="utf-8">
<title>kumoyari</title>
<style>
  :root { color-scheme: light dark; }
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center;
         background: )" +
          CssColor(kBuiltInBackgroundLight) + R"(; color: #5b5b5b;
         font-family: sans-serif; }
  main { max-width: 40em; padding: 1em; text-align: center; overflow-wrap: anywhere; }
  h1 { margin: 0 0 0.6em; font-weight: 300; color: #3c3c3c; }
  .name { font-size: 2.4em; letter-spacing: 0.3em; }
  .notice { font-size: 1.8em; }
  p { margin: 0.4em 0; }
  .address { font-family: monospace; color: #3c3c3c; margin-bottom: 1em; }
  ul { list-style: none; padding: 0; font-family: monospace; }
  .detail { font-size: 0.85em; }
  .again { display: inline-block; margin: 0.6em 0; }
  @media (prefers-color-scheme: dark) {
    body { background: )" +
          CssColor(kBuiltInBackgroundDark) + R"(; color: #b8b8b8; }
    h1, .address { color: #dedede; }
    a { color: #8cb4f0; }
    a:visited { color: #b49ae6; }
  }
</style>
</head>
<body>
<main>
)";
  // Already HTML: escaping here would show the tags as text, so callers escape their own words and
  // addresses.
  html += heading;
  html += paragraphs;
  html += "</main>\n</body>\n</html>\n";
  return html;
}

std::string CssColor(std::uint32_t rgb) {
  // Exactly enough for the hash sign, six digits and the terminating null. The mask below keeps a
  // larger value from needing more digits, and the zero padding turns 0x0000ff into #0000ff.
  char css[8];
  std::snprintf(css, sizeof css, "#%06x", static_cast<unsigned>(rgb & 0xffffff));
  return css;
}

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  // A lower bound only: each replaced character makes the result longer, as AT&T grows from four
  // characters to eight.
  escaped.reserve(text.size());
  // One pass over the input, so the ampersand of an entity just written is not escaped again.
  // Bytes of multi-byte UTF-8 characters match no case and are copied as they are.
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string StartPageHtml(std::string_view crashedText) {
  // Stays empty without a crash text, which leaves just the usual invitation on the page.
  std::string crash;
  if (!crashedText.empty()) {
    crash = "<p>" +
            EscapeHtml(TrUtf8("The web engine crashed while kumoyari followed this text, and "
                              "the window was opened again:")) +
            "</p>\n<p class=\"address\">" + EscapeHtml(crashedText) + "</p>\n<p>" +
            EscapeHtml(TrUtf8("It is not opened again while it stays on the clipboard.")) +
            "</p>\n";
  }
  return BuiltInPage(PageLanguage(), "<h1 class=\"name\">kumoyari</h1>\n",
                     crash + "<p>" +
                         EscapeHtml(TrUtf8("Copy an address that begins with http: or https: to "
                                           "the clipboard to open it here.")) +
                         "</p>\n");
}

std::string StoppedPageHtml(StopReason reason, std::string_view uri) {
  // Kept untranslated here; TrUtf8 looks it up below, when the paragraph is built.
  const char* why = reason == StopReason::kMemory
                        ? "The page was stopped because it used too much memory."
                        : "The process that ran the page ended abnormally. It was loaded again, "
                          "and it ended again.";
  // Escaped once for both uses, the quoted href and the visible link text.
  const std::string link = EscapeHtml(uri);
  std::string paragraphs = "<p>" + EscapeHtml(TrUtf8(why)) + "</p>\n";
  // The host may know no address for the page that died; the link is then left out rather than
  // pointing nowhere.
  if (!link.empty()) paragraphs += "<p><a href=\"" + link + "\">" + link + "</a></p>\n";
  paragraphs += "<p>" + EscapeHtml(TrUtf8("Copy another address to open it.")) + "</p>\n";
  return BuiltInPage(PageLanguage(),
                     "<h1 class=\"notice\">" + EscapeHtml(TrUtf8("The page stopped")) + "</h1>\n",
                     paragraphs);
}

}  // namespace desktop
