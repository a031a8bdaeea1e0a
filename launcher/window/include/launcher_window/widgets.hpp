// The Home view's widgets and rows as elements: the pill, the gear-menu rows, the changelog's
// version blocks with their sections and lines, and the language buttons. The gear button and
// the painting are Home members (they read the view); their styles are in widget_styles.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "distrib/records.hpp"
#include "launcher/lang.hpp"
#include "lumo/elements/div.hpp"
#include "lumo/runtime/app.hpp"

namespace launcher::window {

class Home;

// The capsule label or button; the caller adds its listeners. `id` is static text.
lumo::Stateful<lumo::Div> pill(std::string_view id, std::string label, bool clickable);

// One row of the gear menu: a label (static text, drawn without a copy), whether it can be
// chosen, and what choosing it does.
struct MenuItem {
    std::string_view label;
    bool enabled = false;
    std::function<void(Home&, lumo::Context<Home>&)> action;
};

// Row `position` of the gear menu; a disabled row has no hover and no listener.
lumo::AnyElement menu_row(std::size_t position, MenuItem item, lumo::Context<Home>& cx);

// The changelog version at `position`: its header (title, date, chevron), then its sections
// when the position is in `expanded`.
lumo::AnyElement version_block(const Home& home, std::size_t position, const distrib::Version& version,
                               lumo::Context<Home>& cx);
// A section: its title upper-cased when it has one, then a dot-bulleted row per line.
lumo::AnyElement section_block(const distrib::Section& section);
lumo::AnyElement line_row(std::string line);

// The button choosing `lang`, solid while it is the view's language.
lumo::AnyElement language_button(Lang lang, Lang current, lumo::Context<Home>& cx);

}  // namespace launcher::window
