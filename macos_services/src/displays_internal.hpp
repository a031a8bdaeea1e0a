#pragma once
// The machine's displays as the test set them, shared by Core Graphics, AppKit's screens and
// Core Video.

#include <optional>

#include "macos_services/testing/displays.hpp"

namespace macos_services {

std::vector<testing::TestDisplay> current_displays();
std::optional<testing::TestDisplay> find_display(CGDirectDisplayID id);

}  // namespace macos_services
