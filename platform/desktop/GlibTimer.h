// A repeating timer on the GLib main context.
#pragma once

#include <glib.h>

#include <functional>

#include "Platform.h"

namespace desktop {

class GlibTimer final : public backend::Timer {
 public:
  // Throws EOutOfResources when GLib grants no source. Made before the program's loop runs, its
  // first tick comes as the loop starts, once `reading` is false (the clipboard's first read is
  // in) or a period has passed, and the others a period apart from there.
  GlibTimer(backend::Platform& platform, unsigned intervalMs, std::function<void()> tick,
            std::function<bool()> reading = {});
  ~GlibTimer() override;
  GlibTimer(const GlibTimer&) = delete;
  GlibTimer& operator=(const GlibTimer&) = delete;

 private:
  static gboolean OnTick(gpointer self);
  static gboolean OnFirstTick(gpointer self);

  backend::Platform& platform_;
  std::function<void()> tick_;
  GSource* periodic_ = nullptr;
  std::function<bool()> reading_;
  gint64 latestFirst_ = 0;
  gint64 intervalUs_ = 0;
  guint first_ = 0;
};

}  // namespace desktop
