/*
 * Looks messages up in the gettext catalogue and returns them as UTF-16 or UTF-8. Each lookup
 * first goes through Bind, whose first call picks the catalogue folder. The lookups name their
 * domain, so the process's default domain is left alone, and a message without a translation comes
 * back in English.
 */
#include "Messages.h"

#include <glib.h>
#include <libintl.h>

#include <new>
#include <string_view>

namespace desktop {

namespace {

constexpr const char* kDomain = "kumoyari";

// The catalogue of an installed program sits in its share/locale; a program run from its build
// tree finds the one the build made.
void Bind() {
  // The initializer of a local static runs once, even when several threads call.
  static const bool bound = [] {
    std::string dir = InstalledShare("locale");
    g_autofree char* catalogue =
        g_build_filename(dir.c_str(), "ja", "LC_MESSAGES", "kumoyari.mo", nullptr);
    // The Japanese catalogue stands for the whole folder: without it the build's folder is used.
    if (dir.empty() || !g_file_test(catalogue, G_FILE_TEST_EXISTS)) dir = KUMOYARI_BUILD_LOCALEDIR;
    bindtextdomain(kDomain, dir.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    return true;
  }();
  (void)bound;
}

std::u16string Utf16(std::string_view utf8) {
  glong length = 0;
  g_autofree gunichar2* wide =
      g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &length, nullptr);
  if (wide == nullptr) {
    g_autofree char* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    // Recurses once at most, as the repaired copy is valid UTF-8.
    return Utf16(valid);
  }
  return std::u16string(reinterpret_cast<const char16_t*>(wide), static_cast<std::size_t>(length));
}

}  // namespace

std::string InstalledShare(const char* tail) {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return {};
  g_autofree char* folder = g_path_get_dirname(exe);
  g_autofree char* found = g_build_filename(folder, KUMOYARI_SHARE_FROM_WINDOW, tail, nullptr);
  return g_file_test(found, G_FILE_TEST_IS_DIR) ? found : std::string();
}

std::u16string Tr(const char* message) {
  Bind();
  return Utf16(dgettext(kDomain, message));
}

std::string TrUtf8(const char* message) {
  Bind();
  return dgettext(kDomain, message);
}

std::u16string Tr(const char* message, const char* argument) {
  Bind();
  std::string text = dgettext(kDomain, message);
  // Only the first %s is replaced, and the argument is not read as a format; without a %s it is
  // dropped.
  if (const std::size_t at = text.find("%s"); at != std::string::npos) {
    text.replace(at, 2, argument);
  }
  return Utf16(text);
}

}  // namespace desktop
