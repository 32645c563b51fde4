/*
 * Supplies the HTML of two pages: the fixed start page, and one that says why a page stopped and
 * links to its address for another try. Both carry their styles inline and load nothing else, so
 * they need no network.
 */
#include "StartPage.h"

#include <glib.h>

namespace desktop {

// The view points at a string literal, so it stays valid for the whole run.
std::string_view StartPageHtml() {
  return R"(<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="utf-8">
<title>kumoyari</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center;
         background: #f4f3ef; color: #5b5b5b; font-family: sans-serif; }
  main { text-align: center; }
  h1 { margin: 0 0 0.6em; font-weight: 300; font-size: 2.4em; letter-spacing: 0.3em;
       color: #3c3c3c; }
  p { margin: 0; }
</style>
</head>
<body>
<main>
<h1>kumoyari</h1>
<p>http: で始まるアドレスをクリップボードにコピーすると、ここで開きます。</p>
</main>
</body>
</html>
)";
}

std::string StoppedPageHtml(StopReason reason, std::string_view uri) {
  const char* why =
      reason == StopReason::kMemory
          ? "メモリを使いすぎたため、ページの処理が止められました。"
          : "ページを処理していたプロセスが異常終了しました。もう一度読み込みましたが、"
            "また終了しました。";
  // The length is passed because a view need not end in a null. Quotes are escaped as well as &
  // and <, so the same text serves inside the href attribute and as the visible link: a&b becomes
  // a&amp;b in both.
  char* escaped = g_markup_escape_text(uri.data(), static_cast<gssize>(uri.size()));
  std::string link = escaped;
  g_free(escaped);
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
  h1 { margin: 0 0 0.6em; font-weight: 300; font-size: 1.8em; color: #3c3c3c; }
  p { margin: 0.4em 0; }
</style>
</head>
<body>
<main>
<h1>ページが止まりました</h1>
<p>)";
  html += why;
  html += "</p>\n";
  // Without an address the paragraph is left out, rather than showing an empty link.
  if (!link.empty()) {
    html += "<p><a href=\"" + link + "\">" + link + "</a></p>\n";
  }
  html += "<p>別のアドレスをコピーすると、そこを開きます。</p>\n</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace desktop
