// The Home view's widgets and rows as elements: the pill, the gear-menu rows, the changelog's
// version blocks with their sections and lines, and the language buttons. The gear button and
// the painting are Home members (they read the view); their styles are in widget_styles.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "distrib/records.hpp"
#include "launcher/lang.hpp"
#include "lumo/elements/div.hpp"
#include "lumo/runtime/app_context.hpp"

namespace launcher::window {

class Home;

// ---- Texts kept from frame to frame ----

// A text as the view shows it, made again only when what it is made from changes: a frame that
// shows what the last one showed makes no string for it.
class ShownText {
public:
    // What `make(source)` gave for this source and variant (a variant tells apart texts made
    // differently from one source, such as in another language).
    template <class Make>
    const lumo::SharedText& get(std::string_view source, int variant, Make&& make) {
        if (!made_ || variant != variant_ || source != source_) {
            const std::string shown = make(source);
            shown_ = lumo::SharedText(std::string_view(shown));
            source_.assign(source);
            variant_ = variant;
            made_ = true;
        }
        return shown_;
    }

private:
    std::string source_;
    lumo::SharedText shown_;
    int variant_ = 0;
    bool made_ = false;
};

// A text the view builds every frame, shared again while it stays the same.
class KeptText {
public:
    const lumo::SharedText& keep(std::string_view text) {
        if (!made_ || text != shown_.view()) {
            shown_ = lumo::SharedText(text);
            made_ = true;
        }
        return shown_;
    }

private:
    lumo::SharedText shown_;
    bool made_ = false;
};

// The changelog texts of the version blocks the news list built, by position.
struct NewsTexts {
    struct Section {
        ShownText title;
        std::vector<ShownText> lines;
    };
    struct Block {
        ShownText title;
        ShownText date;
        std::vector<Section> sections;
    };
    std::unordered_map<std::size_t, Block> blocks;

    // Forgets the blocks outside [first, last).
    void keep_only(std::size_t first, std::size_t last) {
        std::erase_if(blocks, [&](const auto& entry) { return entry.first < first || entry.first >= last; });
    }
};

// The status panel's texts and the "play-installed" pill's label of the last frame.
struct FrameTexts {
    KeptText title, detail, technical;
    ShownText play_installed;
};

// The capsule label or button; the caller adds its listeners. `id` is static text.
lumo::Stateful<lumo::Div> pill(std::string_view id, lumo::SharedText label, bool clickable);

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
// A section: its title upper-cased when it has one, then a dot-bulleted row per line; its
// texts kept in `texts`.
lumo::AnyElement section_block(const distrib::Section& section, NewsTexts::Section& texts);
lumo::AnyElement line_row(const lumo::SharedText& line);

// Changelog texts longer than this many bytes are cut (at a character boundary) and end in an
// ellipsis: a multi-megabyte line would otherwise be shaped and wrapped on every frame, and no
// one reads that much in a 400 px panel.
inline constexpr std::size_t NEWS_TEXT_BYTES = 4096;
std::string news_text(std::string_view text);

// The heights of the news list's version blocks at their last layout, with whether each was
// expanded then; a negative height was never measured. Written by the list's prepaint.
struct NewsHeights {
    struct Measured {
        float height = -1.0f;
        bool expanded = false;
    };
    std::vector<Measured> blocks;
    // Whether each block the list built this frame is expanded, from its first built block on.
    std::vector<bool> built_expanded;
};

// Which versions the news list builds: [first, last), those within reach of the visible part;
// the others are stood in for by spacers `above` and `below` high, so a frame's work does not
// grow with the changelog.
struct NewsWindow {
    std::size_t first = 0;
    std::size_t last = 0;
    float above = 0.0f;
    float below = 0.0f;
};
// `scrolled`: how far the list is scrolled down; `viewport`: the list's visible height.
NewsWindow news_window(const Home& home, NewsHeights& heights, float scrolled, float viewport);

// The button choosing `lang`, solid while it is the view's language.
lumo::AnyElement language_button(Lang lang, Lang current, lumo::Context<Home>& cx);

}  // namespace launcher::window
