/*
 * Reads the options with GLib's parser and turns the outcome into an exit status, or none. A
 * failed parse is handled first, then a leftover argument, then help, then version, so an error
 * wins over --help, and --help over --version. Errors go to stderr and give 2; the two texts go to
 * stdout and give 0, or 1 when the output cannot be flushed.
 */
#include "CommandLine.h"

#include <glib.h>

#include <cstdio>

namespace desktop {

namespace {

constexpr const char* kProgram = "kumoyari";
constexpr int kExitUsage = 2;  // what GNU programs end with on a wrong command line

void UsageError(const char* what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, what, kProgram);
}

}  // namespace

std::optional<int> ReadCommandLine(int argc, char** argv) {
  // GOption writes a whole gboolean, which is an int, through these addresses; a bool would be too
  // small.
  gboolean help = FALSE;
  gboolean version = FALSE;
  // GOption's own help would answer -h and -? too and end the process itself.
  const GOptionEntry entries[] = {
      {"help", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &help, "Show this help and exit", nullptr},
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, "Show the version and exit",
       nullptr},
      {},  // GLib's terminator macro does not compile as C++
  };
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_help_enabled(context, FALSE);
  g_option_context_add_main_entries(context, entries, nullptr);
  g_option_context_set_summary(
      context,
      "A one-window web browser whose address bar is the clipboard: copy an address that\n"
      "contains \"http:\" in any program and kumoyari opens it.");
  g_option_context_set_description(
      context,
      "kumoyari takes no address on its command line.\n\n"
      "Exit status: 0 when the window is closed (and for --help and --version), 1 when no\n"
      "display can be opened, 2 for a wrong command line.\n\n"
      "Cookies and site data are kept in $XDG_DATA_HOME/kumoyari, the cache in\n"
      "$XDG_CACHE_HOME/kumoyari. See kumoyari(1).");

  g_set_prgname(kProgram);  // the usage line names the program, whatever the file is called
  GError* error = nullptr;
  std::optional<int> result;
  // Parsing takes the options it knows out of argv and lowers argc: "kumoyari --help foo" leaves
  // argc at 2, so foo is reported and no help is shown.
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    UsageError(error->message);
    g_error_free(error);
    result = kExitUsage;
  } else if (argc > 1) {
    g_autofree char* what = g_strdup_printf(
        "unexpected argument '%s': copy an address to the clipboard instead", argv[1]);
    UsageError(what);
    result = kExitUsage;
  } else if (help) {
    g_autofree char* text = g_option_context_get_help(context, TRUE, nullptr);
    std::fputs(text, stdout);
    result = 0;
  } else if (version) {
    std::printf(
        "%s %s\n"
        "Copyright (C) 2026 The kumoyari developers.\n"
        "License MIT: <https://opensource.org/license/mit>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        kProgram, KUMOYARI_VERSION);
    result = 0;
  }
  g_option_context_free(context);
  // Output to a full disk may fail only when the buffer is written out, so flush before claiming
  // success. An empty result does not equal 0 and passes through unchanged.
  if (result == 0 && std::fflush(stdout) != 0) result = 1;
  return result;
}

}  // namespace desktop
