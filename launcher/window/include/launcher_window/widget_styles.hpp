// The styles of the Home view's widgets and rows, as refinements a div takes: the pill, the gear
// button, the gear-menu rows, the changelog's version blocks, sections and lines, the language
// buttons, and the painting's picture and sprites. Each widget gives its default refinement and,
// when it reacts to the pointer, the hover style applied over it.
#pragma once

#include <string_view>

#include "launcher/lang.hpp"
#include "launcher_window/splash.hpp"
#include "lumo/foundation/style.hpp"

namespace launcher::window {

using HoverStyle = lumo::StyleRefinement (*)(lumo::StyleRefinement);

struct WidgetStyle {
    lumo::StyleRefinement style;
    HoverStyle hover = nullptr;  // none: the widget does not react to the pointer
};

// The capsule label or button.
WidgetStyle pill_style(bool clickable);

// The round button that opens the gear menu; its picture is GEAR_ICON_SIZE square.
WidgetStyle gear_button_style(bool menu_open);
inline constexpr float GEAR_ICON_SIZE = 21.0f;

// A gear-menu row: a disabled one keeps the arrow cursor and has no hover.
WidgetStyle menu_row_style(bool enabled);

// Changelog: the block of the version at `position`, its header's three parts, the sections'
// container, one section, its title, one line with its bullet and text.
lumo::StyleRefinement version_block_style(std::size_t position);
WidgetStyle version_header_style();
lumo::StyleRefinement version_title_style(bool expanded);
lumo::StyleRefinement version_date_style();
lumo::StyleRefinement chevron_style();
lumo::StyleRefinement sections_style();
lumo::StyleRefinement section_style();
lumo::StyleRefinement section_title_style();
lumo::StyleRefinement line_row_style();
lumo::StyleRefinement bullet_style();
lumo::StyleRefinement line_text_style();

// The language buttons: French then English, each named in its own language.
inline constexpr Lang LANGUAGES[] = {Lang::French, Lang::English};
std::string_view language_button_id(Lang lang);
std::string_view language_name(Lang lang);
WidgetStyle language_button_style(bool current);

// The painting: its container over the whole parent at `opacity`, the picture placed by the
// cover, and one rounded box per sprite with its fill or halo.
lumo::StyleRefinement painting_style(float opacity);
lumo::StyleRefinement picture_style(const splash::Cover& cover);
lumo::StyleRefinement sprite_style(const splash::SpritePaint& paint);

}  // namespace launcher::window
