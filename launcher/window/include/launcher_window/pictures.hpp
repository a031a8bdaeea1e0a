// The embedded icons, logo and fonts, as the Home view uses them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lumo/foundation/image.hpp"
#include "lumo/text/font.hpp"

namespace launcher::window {

// An embedded SVG icon ("gear", "chevron_down", "chevron_right") as a shared image.
std::shared_ptr<lumo::Image> icon(std::string_view name);

// The width the Home draws the logo at; its height follows the drawing's 4688 by 714.
inline constexpr float LOGO_WIDTH = 300.0f;
inline constexpr float LOGO_HEIGHT = LOGO_WIDTH * 714.0f / 4688.0f;

// The logo, its ink turned to the launcher's gold, its document size the one it is drawn at.
std::shared_ptr<lumo::Image> logo();

// Noto Serif regular and bold, borrowed from the program's own bytes.
std::vector<lumo::FontData> embedded_fonts();

}  // namespace launcher::window
