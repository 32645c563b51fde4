// Runs the default GLib main context until a condition holds, for tests and measurements of the
// real backend.
#pragma once

#include <glib.h>

#include <chrono>

// Runs the loop until done() holds; gives its last answer. The loop wakes at least every 20 ms,
// so a condition that no event of the loop changes (a child's exit, the clock) is still looked
// at. The guard only stops what would otherwise hang.
template <typename Condition>
bool RunUntil(Condition done, std::chrono::milliseconds guard = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, {});
  bool met = false;
  while (!(met = done()) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  return met;
}
