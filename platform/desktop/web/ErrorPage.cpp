#include "ErrorPage.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>

#include "Messages.h"
#include "StartPage.h"

namespace desktop {

namespace {

struct ErrorMeaning {
  const char* domain;
  int code;  // -1: any code of the domain
  std::optional<LoadFailure> failure;
};

// The first row that matches gives the meaning; an error no row names is kOther.
const ErrorMeaning kMeanings[] = {
    // The engine's own cancelling comes in its network domain; this one is a connection it
    // gave up on, at times a refused certificate's handshake, for which it showed a bare line.
    {"g-io-error-quark", G_IO_ERROR_CANCELLED, LoadFailure::kCannotConnect},
    {"g-io-error-quark", G_IO_ERROR_TIMED_OUT, LoadFailure::kTimedOut},
    {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::kCannotConnect},
    {"g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::kCannotConnect},
    {"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::kCannotConnect},
    {"g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, LoadFailure::kCannotConnect},
    {"g-io-error-quark", G_IO_ERROR_PROXY_FAILED, LoadFailure::kCannotConnect},
    {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::kNameNotFound},
    {"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailure::kNameNotFound},
    {"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::kCertificate},
    {"g-tls-error-quark", -1, LoadFailure::kCannotConnect},
    // A download refused, or a navigation the program cancelled: the page shown stays.
    {engine_error::kPolicyDomain, engine_error::kCannotShowMimeType, std::nullopt},
    {engine_error::kPolicyDomain, engine_error::kInterruptedByPolicyChange, std::nullopt},
    {engine_error::kPolicyDomain, engine_error::kCannotShowUri, LoadFailure::kNotAnAddress},
    {engine_error::kPolicyDomain, engine_error::kCannotUseRestrictedPort,
     LoadFailure::kPortNotAllowed},
    {engine_error::kNetworkDomain, engine_error::kCancelled, std::nullopt},
    {engine_error::kNetworkDomain, engine_error::kUnknownProtocol, LoadFailure::kNotAnAddress},
    {engine_error::kNetworkDomain, engine_error::kTransport, LoadFailure::kCannotConnect},
};

// The length of the UTF-8 sequence that begins with this byte; 1 for a byte that begins none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code point at `at` and its length in bytes; U+FFFD for bytes that are no sequence.
std::pair<char32_t, std::size_t> CodePointAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = SequenceLength(lead);
  if (length == 1 || at + length > text.size()) return {lead < 0x80 ? lead : 0xFFFD, 1};
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto trail = static_cast<unsigned char>(text[at + i]);
    if ((trail & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (trail & 0x3F);
  }
  return {c, length};
}

// Where an address in a sentence ends: plain-text delimiters, and the Japanese that a sentence
// runs on with (punctuation, brackets, kana particles, full-width forms).
bool EndsAddress(char32_t c) {
  if (c <= 0x20 || c == 0x7F) return true;
  if (c < 0x80)
    return std::string_view("<>\"'`{}|\\^").find(static_cast<char>(c)) != std::string_view::npos;
  return (c >= 0x3000 && c <= 0x309F) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The punctuation that ends the sentence rather than the address; a closing bracket only when
// the address opens none.
void TrimTrailingPunctuation(std::string& address) {
  while (!address.empty()) {
    const char last = address.back();
    const bool bracket = (last == ')' && address.find('(') == std::string::npos) ||
                         (last == ']' && address.find('[') == std::string::npos);
    if (std::string_view(".,;:!?").find(last) == std::string_view::npos && !bracket) break;
    address.pop_back();
  }
}

std::string Paragraph(const std::string& text) {
  return "<p>" + text + "</p>\n";
}

std::string Link(std::string_view href, std::string_view text, const char* cssClass = nullptr) {
  std::string a = "<a href=\"" + EscapeHtml(href) + "\"";
  if (cssClass != nullptr) a += std::string(" class=\"") + cssClass + "\"";
  return a + ">" + EscapeHtml(text) + "</a>";
}

const char* Reason(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::kCannotConnect:
      return "Could not connect to the server: nothing answers at this address, or the "
             "connection was refused.";
    case LoadFailure::kNameNotFound:
      return "No server by this name was found. Check the address for a typing mistake.";
    case LoadFailure::kTimedOut:
      return "The server took too long to answer.";
    case LoadFailure::kCertificate:
      return "The site's certificate is not trusted, so someone else could read or change what "
             "it sends. kumoyari does not open such a site.";
    case LoadFailure::kPortNotAllowed:
      return "Web pages may not be loaded from this port: it belongs to another kind of service.";
    case LoadFailure::kNotAnAddress:
      return "The copied text is not an address.";
    case LoadFailure::kOther:
      break;
  }
  return "The page could not be loaded.";
}

constexpr std::size_t kShownLength = 160;
constexpr std::size_t kListedAddresses = 20;

}  // namespace

std::optional<LoadFailure> ClassifyLoadError(std::string_view domain, int code) {
  for (const ErrorMeaning& meaning : kMeanings) {
    if (domain == meaning.domain && (meaning.code == -1 || meaning.code == code)) {
      return meaning.failure;
    }
  }
  return LoadFailure::kOther;
}

std::string ShortenMiddle(std::string_view text, std::size_t limit) {
  if (limit == 0) return std::string(text);
  const std::size_t kept = limit - 1;  // the ellipsis is one
  const std::size_t head = kept - kept / 3;
  const std::size_t tail = kept - head;
  // One pass, keeping only where the last `tail` characters begin: the text may be megabytes.
  std::size_t characters = 0, headEnd = 0;
  std::vector<std::size_t> lastStarts(tail + 1);
  for (std::size_t at = 0; at < text.size(); at += CodePointAt(text, at).second) {
    if (characters == head) headEnd = at;
    lastStarts[characters % lastStarts.size()] = at;
    ++characters;
  }
  if (characters <= limit) return std::string(text);
  const std::size_t tailStart =
      tail == 0 ? text.size() : lastStarts[(characters - tail) % lastStarts.size()];
  return std::string(text.substr(0, headEnd)) + "…" + std::string(text.substr(tailStart));
}

std::vector<std::string> AddressesIn(std::string_view text) {
  std::vector<std::string> addresses;
  std::size_t at = 0;
  while ((at = text.find("http", at)) != std::string_view::npos) {
    const std::size_t from = at;
    std::size_t after = at + 4;
    if (after < text.size() && text[after] == 's') ++after;
    at = after;
    // Inside a word, it is no address of its own.
    if (from > 0 && IsAsciiAlnum(text[from - 1])) continue;
    if (text.substr(after, 3) != "://") continue;
    std::size_t end = after + 3;
    while (end < text.size()) {
      const auto [c, length] = CodePointAt(text, end);
      if (EndsAddress(c)) break;
      end += length;
    }
    std::string address(text.substr(from, end - from));
    TrimTrailingPunctuation(address);
    at = end;
    const std::size_t host = address.find("://") + 3;
    if (host >= address.size() || address[host] == '/') continue;
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

std::string ErrorPageHtml(LoadFailure failure, std::string_view uri, std::string_view detail) {
  std::string paragraphs =
      "<p class=\"address\">" + EscapeHtml(ShortenMiddle(uri, kShownLength)) + "</p>\n";
  const std::vector<std::string> addresses =
      failure == LoadFailure::kNotAnAddress ? AddressesIn(uri) : std::vector<std::string>{};
  if (!addresses.empty()) {
    paragraphs += Paragraph(
        EscapeHtml(TrUtf8("The copied text is not an address: there are words around it.")));
    paragraphs += Paragraph(EscapeHtml(TrUtf8("The addresses in it:")));
    paragraphs += "<ul>\n";
    // A long text may hold thousands: the first few are what anyone would look at.
    const std::size_t listed = std::min(addresses.size(), kListedAddresses);
    for (std::size_t i = 0; i < listed; ++i) {
      paragraphs +=
          "<li>" + Link(addresses[i], ShortenMiddle(addresses[i], kShownLength)) + "</li>\n";
    }
    paragraphs += "</ul>\n";
  } else {
    paragraphs += Paragraph(EscapeHtml(TrUtf8(Reason(failure))));
    if (failure == LoadFailure::kOther && !detail.empty()) {
      paragraphs += "<p class=\"detail\">" + EscapeHtml(detail) + "</p>\n";
    }
  }
  // The same text fails the same way again: it has nothing to try.
  if (failure != LoadFailure::kNotAnAddress) {
    paragraphs += Paragraph(Link(uri, TrUtf8("Try again"), "again"));
  }
  paragraphs += Paragraph(EscapeHtml(TrUtf8("Copy another address to open it.")));
  // The language the catalogue's words are in.
  const std::string language = TrUtf8("en");
  return BuiltInPage(
      language,
      "<h1 class=\"notice\">" + EscapeHtml(TrUtf8("This page could not be opened")) + "</h1>\n",
      paragraphs);
}

}  // namespace desktop
