// The page shown in place of a load that failed: what was followed, what went wrong in plain
// words, and a way on. Built without the engine, so that all of it can be tested alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

enum class LoadFailure {
  kCannotConnect,
  kNameNotFound,
  kTimedOut,
  kCertificate,     // not trusted: the page offers no way past it
  kPortNotAllowed,  // the engine will not load pages from that port
  kNotAnAddress,
  kOther,
};

// The engine's codes in its own error domains, as WebKitError.h numbers them.
namespace engine_error {
inline constexpr const char* kPolicyDomain = "WebKitPolicyError";
inline constexpr int kCannotShowMimeType = 100;
inline constexpr int kCannotShowUri = 101;
inline constexpr int kInterruptedByPolicyChange = 102;
inline constexpr int kCannotUseRestrictedPort = 103;
inline constexpr const char* kNetworkDomain = "WebKitNetworkError";
inline constexpr int kTransport = 300;
inline constexpr int kUnknownProtocol = 301;
inline constexpr int kCancelled = 302;
}  // namespace engine_error

// What an error (its domain's name and its code) means to the user; nothing for the failures
// that leave the page shown as it was: a load given up for another one, or one the program or
// this view refused.
std::optional<LoadFailure> ClassifyLoadError(std::string_view domain, int code);

// UTF-8 text of at most `limit` characters: a longer one keeps its start and its end, with an
// ellipsis for what was left out between them.
std::string ShortenMiddle(std::string_view text, std::size_t limit);

// Each different http: or https: address that stands in a sentence, in order: from the scheme
// to the first space, quote or bracket, or Japanese punctuation or kana, without the
// punctuation that ends a sentence.
std::vector<std::string> AddressesIn(std::string_view text);

// The page for a load of `uri` (the text that was followed) that failed, in the user's
// language. `detail` is the engine's own words, shown only when the failure has no plain ones.
std::string ErrorPageHtml(LoadFailure failure, std::string_view uri, std::string_view detail);

}  // namespace desktop
