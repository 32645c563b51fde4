// The page shown for a failed load, without the engine: what each error means to the user, and
// how the followed text stands on the page.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>

#include "ErrorPage.h"
#include "StartPage.h"
#include "TestLocale.h"

namespace desktop {
namespace {

namespace ee = engine_error;

// Feeds literal input straight to the functions behind the built-in pages and compares what comes
// back, with no engine running. The first tests take the pieces one at a time: sorting an error by
// domain and code, escaping, shortening, and picking addresses out of text. The page test then
// looks for fragments that show these pieces together in the finished HTML. The last test builds
// the start and stopped pages once per locale, in child processes, because the locale and
// environment belong to a whole process.
TEST(ErrorPageTest, EachErrorMeansOneFailureOrNoneAtAll) {
  struct Case {
    const char* domain;
    int code;
    std::optional<LoadFailure> failure;
  };
  // An empty optional means the error is no failure to tell the user about, as with a load the
  // policy interrupted. The domain decides as much as the code: G_IO_ERROR_CANCELLED counts as
  // kCannotConnect, while kCancelled from the network domain counts as nothing.
  const Case cases[] = {
      {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::kCannotConnect},
      {"g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::kCannotConnect},
      {"g-io-error-quark", G_IO_ERROR_TIMED_OUT, LoadFailure::kTimedOut},
      {"g-io-error-quark", G_IO_ERROR_CANCELLED, LoadFailure::kCannotConnect},
      {"g-io-error-quark", G_IO_ERROR_NOT_FOUND, LoadFailure::kOther},
      {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::kNameNotFound},
      {"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::kCertificate},
      {"g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, LoadFailure::kCannotConnect},
      {ee::kPolicyDomain, ee::kCannotShowUri, LoadFailure::kNotAnAddress},
      {ee::kPolicyDomain, ee::kCannotUseRestrictedPort, LoadFailure::kPortNotAllowed},
      {ee::kPolicyDomain, ee::kInterruptedByPolicyChange, std::nullopt},
      {ee::kPolicyDomain, ee::kCannotShowMimeType, std::nullopt},
      {ee::kNetworkDomain, ee::kCancelled, std::nullopt},
      {ee::kNetworkDomain, ee::kUnknownProtocol, LoadFailure::kNotAnAddress},
      {ee::kNetworkDomain, ee::kTransport, LoadFailure::kCannotConnect},
      // The same code in another domain means something else.
      {"soup-session-error-quark", G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::kOther},
      {ee::kNetworkDomain, ee::kCannotShowUri, LoadFailure::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyLoadError(c.domain, c.code), c.failure) << c.domain << " " << c.code;
  }
}

TEST(ErrorPageTest, EscapesEveryCharacterThatCouldOpenMarkup) {
  // The input already holds an entity, and its ampersand is escaped like any other, so &amp;
  // becomes &amp;amp; and the reader sees the text exactly as it was. Replacing the ampersand
  // after the other characters would spoil the entities just written.
  EXPECT_EQ(EscapeHtml(R"(<a href="x" title='y'>&amp;</a>)"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(EscapeHtml("例え http://x/?a=1"), "例え http://x/?a=1");
}

TEST(ErrorPageTest, ShortensInTheMiddleByCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string shortened;
  };
  // The ellipsis counts towards the limit, and the head gets the larger share of what remains.
  // With limit 10, nine characters are left for eleven, split six and three; with limit 4, three
  // are left, split two and one; with limit 2, the single one goes to the head. The literal with
  // \xfe is written in two parts because the c after it would otherwise be read as another hex
  // digit.
  const Case cases[] = {
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcdef…ijk"},
      {"", 10, ""},
      // Japanese is three bytes a character: never cut inside one.
      {"あいうえおかきくけこさ", 10, "あいうえおか…けこさ"},
      {"abcdefghijk", 4, "ab…k"},
      {"abcdefghijk", 2, "a…"},
      {"abcdefghijk", 1, "…"},
      // Bytes that are no UTF-8 count one each and are kept as they are.
      {"ab\xff\xfe"
       "cdefghi",
       7, "ab\xff\xfe…hi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortenMiddle(c.text, c.limit), c.shortened) << c.text;
  }
}

TEST(ErrorPageTest, FindsTheAddressesThatStandInASentence) {
  using List = std::vector<std::string>;
  struct Case {
    std::string text;
    List addresses;
  };
  // Closing punctuation stays out of an address, but a bracket opened inside it is kept, as in
  // Foo_(bar). An address may follow Japanese text without a space, though not a Latin letter, and
  // it ends before を while 日本 and ページ remain part of one. A repeated address is listed once.
  const Case cases[] = {
      {"see http://a.test/x now", {"http://a.test/x"}},
      {"http://a.test/ and https://b.test/?q=1#f, thanks.",
       {"http://a.test/", "https://b.test/?q=1#f"}},
      {"twice: http://a.test/ http://a.test/", {"http://a.test/"}},
      {"(see http://a.test/x)", {"http://a.test/x"}},
      {"wiki http://a.test/Foo_(bar) ok", {"http://a.test/Foo_(bar)"}},
      {"<http://a.test/>", {"http://a.test/"}},
      {"\"http://a.test/\"", {"http://a.test/"}},
      {"詳しくはhttp://a.test/pageを見て、https://日本.test/ページ。",
       {"http://a.test/page", "https://日本.test/ページ"}},
      {"line\nhttp://a.test/\ttab", {"http://a.test/"}},
      // Not addresses: inside a word, capitals, no host, no slashes.
      {"xhttp://a.test/ HTTP://b.test/ http:/// https:c.test", {}},
      {"only words", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressesIn(c.text), c.addresses) << c.text;
  }
}

// Under the C locale the catalogue gives the English words.
TEST(ErrorPageTest, SaysWhatWentWrongAndOffersAWayOn) {
  // The address carries markup characters, so it must arrive escaped inside the href and never as
  // a raw tag. The third argument is the engine's own message, which this kind of failure leaves
  // out.
  const std::string refused =
      ErrorPageHtml(LoadFailure::kCannotConnect, "http://a.test/?q=<b>&x", "ignored");
  EXPECT_NE(refused.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(refused.find("Could not connect"), std::string::npos);
  EXPECT_NE(refused.find("<a href=\"http://a.test/?q=&lt;b&gt;&amp;x\" class=\"again\">Try again"),
            std::string::npos);
  EXPECT_EQ(refused.find("<b>"), std::string::npos);
  EXPECT_EQ(refused.find("ignored"), std::string::npos);

  // For kOther the engine's message is shown, and it needs escaping as much as the address does.
  const std::string other = ErrorPageHtml(LoadFailure::kOther, "http://a.test/", "Odd <error>");
  EXPECT_NE(other.find("Odd &lt;error&gt;"), std::string::npos);

  // A sentence cannot be retried as one address, so each address found in it becomes a link and
  // the retry link is absent.
  const std::string sentence =
      ErrorPageHtml(LoadFailure::kNotAnAddress, "see http://a.test/ or https://b.test/ now", "");
  EXPECT_NE(sentence.find("words around it"), std::string::npos);
  EXPECT_NE(sentence.find("<a href=\"http://a.test/\">http://a.test/</a>"), std::string::npos);
  EXPECT_NE(sentence.find("<a href=\"https://b.test/\">https://b.test/</a>"), std::string::npos);
  EXPECT_EQ(sentence.find("Try again"), std::string::npos);

  // With no address to pick out, the wording changes and no empty list is written.
  const std::string word = ErrorPageHtml(LoadFailure::kNotAnAddress, "xhttp:y", "");
  EXPECT_NE(word.find("not an address"), std::string::npos);
  EXPECT_EQ(word.find("<ul>"), std::string::npos);

  // Thirty different addresses, numbered 0 to 29, of which the page lists the first twenty, 0 to
  // 19. The closing quote in the searches ties them to an href, so the same address in running
  // text does not count.
  std::string many;
  for (int i = 0; i < 30; ++i) many += " http://a.test/" + std::to_string(i);
  const std::string listed = ErrorPageHtml(LoadFailure::kNotAnAddress, "see" + many, "");
  EXPECT_NE(listed.find("http://a.test/19\""), std::string::npos);
  EXPECT_EQ(listed.find("http://a.test/20\""), std::string::npos);

  // Shortening is for the eye alone: the link must still carry all 1000 characters, or it would
  // lead elsewhere.
  const std::string longText(1000, 'x');
  const std::string shortened = ErrorPageHtml(LoadFailure::kTimedOut, "http://" + longText, "");
  EXPECT_NE(shortened.find("…"), std::string::npos);
  EXPECT_NE(shortened.find("href=\"http://" + longText + "\""), std::string::npos);
}

// Each language in a child of its own, which leaves with _Exit: glibc's setlocale keeps its
// LOCPATH list, which LeakSanitizer would report. German has no catalogue: English.
TEST(BuiltInPageDeathTest, StartAndStoppedPagesAreInTheUsersLanguage) {
  // Both locales are built here in the parent and must outlive the loop, since the children find
  // them through the folder named in LOCPATH.
  TestLocale japanese("ja_JP", "UTF-8", "ja_JP.UTF-8");
  TestLocale german("de_DE", "UTF-8", "de_DE.UTF-8");
  if (!japanese.Compiled() || !german.Compiled()) {
    GTEST_SKIP() << "localedef could not build the test locales";
  }
  struct Case {
    const TestLocale* compiled;
    const char* locale;
    const char* lang;
    const char* start;
    const char* stopped;
  };
  // The lang attribute must match the language of the words, not the locale's name: under de_DE
  // the text is English, so the page says "en".
  const Case cases[] = {
      {nullptr, "C", "en", "Copy an address that begins with http:", "The page stopped"},
      {&japanese, "ja_JP.UTF-8", "ja", "で始まるアドレスをクリップボードにコピー",
       "ページが止まりました"},
      {&german, "de_DE.UTF-8", "en", "Copy an address that begins with http:", "The page stopped"},
  };
  for (const Case& c : cases) {
    // The environment and locale are changed in the child alone, so no case affects the next.
    // LANGUAGE is removed because gettext would put it before the locale. Exit code 2 means
    // setlocale refused the locale, 1 that a page lacked an expected fragment, 0 that all were
    // found.
    EXPECT_EXIT(
        {
          if (c.compiled != nullptr) setenv("LOCPATH", c.compiled->Folder().c_str(), 1);
          unsetenv("LANGUAGE");
          if (setlocale(LC_ALL, c.locale) == nullptr) std::_Exit(2);
          const std::string lang = std::string("<html lang=\"") + c.lang + "\">";
          const std::string start = StartPageHtml();
          const std::string stopped = StoppedPageHtml(StopReason::kMemory, "http://a.test/");
          const bool fits = start.find(lang) != std::string::npos &&
                            start.find(c.start) != std::string::npos &&
                            stopped.find(lang) != std::string::npos &&
                            stopped.find(c.stopped) != std::string::npos &&
                            stopped.find("<a href=\"http://a.test/\">") != std::string::npos;
          std::_Exit(fits ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.locale;
  }
}

}  // namespace
}  // namespace desktop
