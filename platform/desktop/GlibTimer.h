// A repeating timer on the GLib main context.
#pragma once

#include <glib.h>

#include <functional>

#include "Platform.h"

namespace desktop {

class GlibTimer final : public backend::Timer {
 public:
  // Throws EOutOfResources when GLib grants no source.
  GlibTimer(backend::Platform& platform, unsigned intervalMs, std::function<void()> tick);
  ~GlibTimer() override;
  GlibTimer(const GlibTimer&) = delete;
  GlibTimer& operator=(const GlibTimer&) = delete;

 private:
  static gboolean OnTick(gpointer self);

  backend::Platform& platform_;
  std::function<void()> tick_;
  guint source_ = 0;
};

}  // namespace desktop
