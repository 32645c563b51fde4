#include "StartPage.h"

namespace desktop {

// Every built-in page has one look: a few centred lines on a quiet background.
std::string BuiltInPage(std::string_view language, std::string_view heading,
                        std::string_view paragraphs) {
  std::string html = R"(<!DOCTYPE html>
<html lang=")";
  html += EscapeHtml(language);
  html += R"(">
<head>
<meta charset="utf-8">
<title>kumoyari</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center;
         background: #f4f3ef; color: #5b5b5b; font-family: sans-serif; }
  main { max-width: 40em; padding: 1em; text-align: center; overflow-wrap: anywhere; }
  h1 { margin: 0 0 0.6em; font-weight: 300; color: #3c3c3c; }
  .name { font-size: 2.4em; letter-spacing: 0.3em; }
  .notice { font-size: 1.8em; }
  p { margin: 0.4em 0; }
  .address { font-family: monospace; color: #3c3c3c; margin-bottom: 1em; }
  ul { list-style: none; padding: 0; font-family: monospace; }
  .detail { font-size: 0.85em; }
  .again { display: inline-block; margin: 0.6em 0; }
</style>
</head>
<body>
<main>
)";
  html += heading;
  html += paragraphs;
  html += "</main>\n</body>\n</html>\n";
  return html;
}

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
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

std::string_view StartPageHtml() {
  static const std::string html = BuiltInPage(
      "ja", "<h1 class=\"name\">kumoyari</h1>\n",
      "<p>http: か https: で始まるアドレスをクリップボードにコピーすると、ここで開きます。</p>\n");
  return html;
}

std::string StoppedPageHtml(StopReason reason, std::string_view uri) {
  const char* why =
      reason == StopReason::kMemory
          ? "メモリを使いすぎたため、ページの処理が止められました。"
          : "ページを処理していたプロセスが異常終了しました。もう一度読み込みましたが、"
            "また終了しました。";
  const std::string link = EscapeHtml(uri);
  std::string paragraphs = std::string("<p>") + why + "</p>\n";
  if (!link.empty()) paragraphs += "<p><a href=\"" + link + "\">" + link + "</a></p>\n";
  paragraphs += "<p>別のアドレスをコピーすると、そこを開きます。</p>\n";
  return BuiltInPage("ja", "<h1 class=\"notice\">ページが止まりました</h1>\n", paragraphs);
}

}  // namespace desktop
