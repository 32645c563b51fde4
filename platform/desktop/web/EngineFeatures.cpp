/*
 * Switches engine features off by identifier: both public functions hand the shared loop a test,
 * which it applies to the engine's whole feature list, changing only the settings object it was
 * given.
 */
#include "EngineFeatures.h"

#include <string_view>

namespace desktop {

namespace {

// Turns off each feature whose identifier `matches`.
template <typename Matches>
void TurnOff(WebKitSettings* settings, Matches matches) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (matches(std::string_view(webkit_feature_get_identifier(feature)))) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  // Only now, since each feature and its identifier are borrowed from the list.
  webkit_feature_list_unref(features);
}

}  // namespace

void KeepOneWebProcess(WebKitSettings* settings) {
  // The whole identifier must match; if the engine lists none by this name, nothing changes and
  // nothing is reported.
  TurnOff(settings, [](std::string_view id) { return id == "ProcessSwapOnCrossSiteNavigation"; });
}

void KeepPagesFromViewTransitions(WebKitSettings* settings) {
  // ViewTransitions, ViewTransitionClasses, ViewTransitionTypes, CrossDocumentViewTransitions
  TurnOff(settings,
          [](std::string_view id) { return id.find("ViewTransition") != std::string_view::npos; });
}

}  // namespace desktop
