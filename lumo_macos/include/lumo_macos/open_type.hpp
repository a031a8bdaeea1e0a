#pragma once
// OpenType features and fallback families of a font request, set on a loaded face through
// Core Text's font attributes.

#include <optional>

#include "lumo/foundation/text_style.hpp"
#include "lumo_macos/font_loader.hpp"

namespace lumo_macos::open_type {

// The feature settings (always, empty when none are asked) and, when the request names at
// least one fallback family, a cascade list: those families at the face's own weight and
// slant, then the system's default cascade for the user's languages (only entries with a file).
void apply_features_and_fallbacks(font_loader::Face& face, const lumo::FontFeatures& features,
                                  const std::optional<lumo::FontFallbacks>& fallbacks);

}  // namespace lumo_macos::open_type
