#include "StartPage.h"

namespace desktop {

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

}  // namespace desktop
