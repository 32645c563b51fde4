#include "StartPage.h"

#include <glib.h>

namespace desktop {

namespace {

// Both built-in pages have one look: a few centred lines on a quiet background.
std::string Page(std::string_view heading, std::string_view paragraphs) {
  std::string html = R"(<!DOCTYPE html>
<html lang="ja">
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

}  // namespace

std::string_view StartPageHtml() {
  static const std::string html =
      Page("<h1 class=\"name\">kumoyari</h1>\n",
           "<p>http: で始まるアドレスをクリップボードにコピーすると、ここで開きます。</p>\n");
  return html;
}

std::string StoppedPageHtml(StopReason reason, std::string_view uri) {
  const char* why =
      reason == StopReason::kMemory
          ? "メモリを使いすぎたため、ページの処理が止められました。"
          : "ページを処理していたプロセスが異常終了しました。もう一度読み込みましたが、"
            "また終了しました。";
  char* escaped = g_markup_escape_text(uri.data(), static_cast<gssize>(uri.size()));
  const std::string link = escaped;
  g_free(escaped);
  std::string paragraphs = std::string("<p>") + why + "</p>\n";
  if (!link.empty()) paragraphs += "<p><a href=\"" + link + "\">" + link + "</a></p>\n";
  paragraphs += "<p>別のアドレスをコピーすると、そこを開きます。</p>\n";
  return Page("<h1 class=\"notice\">ページが止まりました</h1>\n", paragraphs);
}

}  // namespace desktop
