/*
 * Turns the Home view's state into lumo elements: the pill, menu rows, language buttons, the gear
 * button, the splash paintings and the changelog's version blocks. Styles come from widget_styles
 * through styled, which also attaches the hover style when there is one. Click handlers are
 * listeners on the Home's context; each changes the Home and then calls notify so the view is
 * drawn again. Changelog text passes through news_text and the slots of home.news_texts, which are
 * resized to match the changelog before use. news_window picks which version blocks to build for a
 * scroll position, from measured heights where they are current and from estimates otherwise.
 */
#include "launcher_window/widgets.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher_window/home.hpp"
#include "launcher_window/splash.hpp"
#include "launcher_window/widget_styles.hpp"
#include "lumo/elements/img.hpp"
#include "lumo/elements/text.hpp"
#include "lumo/runtime/app.hpp"

namespace launcher::window {

namespace {

using lumo::AnyElement;
using lumo::ClickEvent;
using lumo::Context;
using lumo::Div;
using lumo::ElementId;
using lumo::SharedText;
using lumo::Stateful;
using lumo::Window;

// The widget's default style, and its hover style when it reacts to the pointer.
template <class E>
E styled(E element, const WidgetStyle& widget) {
    element.refine_style(widget.style);
    if (widget.hover)
        element.hover(widget.hover);
    return element;
}

// An id made of a name and an index, so each menu row and version header is a separate stateful
// element with its own hover and click.
Stateful<Div> named(std::string_view name, std::size_t position) {
    return lumo::div().id(ElementId::named_integer(SharedText::from_static(name), position));
}

}  // namespace

Stateful<Div> pill(std::string_view id, SharedText label, bool clickable) {
    return styled(lumo::div().id(ElementId::name(SharedText::from_static(id))), pill_style(clickable))
        .child(std::move(label));
}

AnyElement menu_row(std::size_t position, MenuItem item, Context<Home>& cx) {
    Stateful<Div> row =
        styled(named("item", position), menu_row_style(item.enabled)).child(SharedText::from_static(item.label));
    // Only an enabled row gets a listener. The item's action is moved into it, runs on the Home,
    // and then notify redraws the view.
    if (item.enabled)
        row.on_click(cx.listener(
            [action = std::move(item.action)](Home& home, const ClickEvent&, Window&, Context<Home>& listener_cx) {
                action(home, listener_cx);
                listener_cx.notify();
            }));
    return lumo::into_any_element(std::move(row));
}

AnyElement line_row(const SharedText& line) {
    return lumo::into_any_element(lumo::div()
                                      .refine_style(line_row_style())
                                      .child(lumo::div().refine_style(bullet_style()))
                                      .child(lumo::div().refine_style(line_text_style()).child(line)));
}

AnyElement section_block(const distrib::Section& section, NewsTexts::Section& texts) {
    Div block = lumo::div().refine_style(section_style());
    if (!section.title.empty())
        block.child(lumo::div()
                        .refine_style(section_title_style())
                        .child(texts.title.get(section.title, 0, [](std::string_view title) {
                            return window::section_title(news_text(title));
                        })));
    // Resizes the line slots to the section's line count so that texts.lines[i] always pairs with
    // section.lines[i].
    texts.lines.resize(section.lines.size());
    for (std::size_t i = 0; i < section.lines.size(); ++i)
        block.child(line_row(texts.lines[i].get(section.lines[i], 0, news_text)));
    return lumo::into_any_element(std::move(block));
}

AnyElement version_block(const Home& home, std::size_t position, const distrib::Version& version, Context<Home>& cx) {
    const bool expanded = home.expanded.contains(position);
    NewsTexts::Block& texts = home.news_texts->blocks[position];
    const Lang lang = home.lang;
    // The title's second argument is the language, where the date and lines pass 0, because
    // version_title takes the language.
    const SharedText& title = texts.title.get(version.number, static_cast<int>(lang), [lang](std::string_view number) {
        return version_title(lang, news_text(number));
    });
    Stateful<Div> header =
        styled(named("version", position), version_header_style())
            .child(lumo::div().refine_style(version_title_style(expanded)).child(title))
            .child(lumo::div().refine_style(version_date_style()).child(texts.date.get(version.date, 0, news_text)))
            .child(lumo::img(expanded ? home.chevron_down : home.chevron_right).refine_style(chevron_style()))
            .on_click(cx.listener([position](Home& clicked, const ClickEvent&, Window&, Context<Home>& listener_cx) {
                // Toggles the block. erase returns 0 when the block was collapsed, and then it is
                // inserted and so expanded; otherwise the erase has collapsed it.
                if (clicked.expanded.erase(position) == 0)
                    clicked.expanded.insert(position);
                listener_cx.notify();
            }));
    Div block = lumo::div().refine_style(version_block_style(position)).child(std::move(header));
    if (expanded) {
        Div sections = lumo::div().refine_style(sections_style());
        // Only an expanded block builds its sections, with the same one-slot-per-item resizing as
        // the lines.
        texts.sections.resize(version.sections.size());
        for (std::size_t i = 0; i < version.sections.size(); ++i)
            sections.child(section_block(version.sections[i], texts.sections[i]));
        block.child(std::move(sections));
    }
    return lumo::into_any_element(std::move(block));
}

// Cuts a text longer than NEWS_TEXT_BYTES at that byte count and appends an ellipsis, which is
// three bytes in UTF-8. The result can therefore be up to NEWS_TEXT_BYTES plus three bytes long.
std::string news_text(std::string_view text) {
    if (text.size() <= NEWS_TEXT_BYTES)
        return std::string(text);
    std::size_t end = NEWS_TEXT_BYTES;
    // Backs the cut up over UTF-8 continuation bytes (10xxxxxx) so it falls on the start of a
    // character. text[end] is in range because the text is longer than end. If the byte at the
    // limit is the second byte of a two-byte letter, end moves back one and the whole letter is
    // dropped.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    std::string cut(text.substr(0, end));
    cut += "\u2026";
    return cut;
}

namespace {

// A version block's height before it was ever laid out: exact when collapsed (the header and,
// after the first, its border), a guess from the line count when expanded.
float estimated_height(std::size_t position, const distrib::Version& version, bool expanded) {
    // 44 is the header's height and 1 the rule on every block but the first. Expanded adds 16 px
    // of bottom padding, then per section 10 px of top padding, 19 px for a title and 24 px per
    // line. The third block, expanded with one titled section of three lines: 44 + 1 + 16 + 10 +
    // 19 + 72 = 162.
    float height = 44.0f + (position > 0 ? 1.0f : 0.0f);
    if (!expanded)
        return height;
    height += 16.0f;
    for (const distrib::Section& section : version.sections)
        height += 10.0f + (section.title.empty() ? 0.0f : 19.0f) + 24.0f * static_cast<float>(section.lines.size());
    return height;
}

// How far beyond the visible part blocks are still built, so that a wheel step or two never
// shows a spacer's blank.
constexpr float NEWS_REACH = 1000.0f;

}  // namespace

NewsWindow news_window(const Home& home, NewsHeights& heights, float scrolled, float viewport) {
    const std::vector<distrib::Version>& versions = home.changelog->versions;
    // A changelog with a different count makes every stored measurement stale, so each slot is
    // reset to its default.
    if (heights.blocks.size() != versions.size())
        heights.blocks.assign(versions.size(), {});
    // Blocks overlapping this band, the visible part widened by NEWS_REACH on each side, are
    // built.
    const float from = scrolled - NEWS_REACH;
    const float to = scrolled + viewport + NEWS_REACH;
    NewsWindow shown;
    shown.first = versions.size();
    shown.last = versions.size();
    float top = 0.0f;
    for (std::size_t position = 0; position < versions.size(); ++position) {
        const bool expanded = home.expanded.contains(position);
        const NewsHeights::Measured& measured = heights.blocks[position];
        // A measurement is used only when it is not negative and was taken in the block's current
        // expanded state; otherwise the estimate is used.
        const float height = measured.height >= 0.0f && measured.expanded == expanded
                                 ? measured.height
                                 : estimated_height(position, versions[position], expanded);
        // first is the first block overlapping the band and last is the first block after it that
        // does not, so blocks first to last-1 are built. above and below sum the heights on either
        // side. Both indices start at versions.size(): if nothing overlaps, above holds the whole
        // height, and if the band reaches the end, below stays zero. Tops only grow, so once one
        // block lies past the band, every later block does too.
        const bool within = top + height > from && top < to;
        if (within && shown.first == versions.size())
            shown.first = position;
        if (!within && shown.first != versions.size() && shown.last == versions.size())
            shown.last = position;
        if (shown.first == versions.size())
            shown.above += height;
        else if (shown.last != versions.size())
            shown.below += height;
        top += height;
    }
    return shown;
}

AnyElement language_button(Lang lang, Lang current, Context<Home>& cx) {
    return lumo::into_any_element(
        styled(lumo::div().id(ElementId::name(SharedText::from_static(language_button_id(lang)))),
               language_button_style(lang == current))
            .child(SharedText::from_static(language_name(lang)))
            .on_click(cx.listener([lang](Home& home, const ClickEvent&, Window&, Context<Home>& listener_cx) {
                home.choose(lang);
                listener_cx.notify();
            })));
}

// A click closes the gear menu when it is open; from any other overlay it opens the menu,
// replacing that overlay.
Stateful<Div> Home::gear_button(std::shared_ptr<lumo::Image> gear, const Overlay& overlay, Context<Home>& cx) {
    return styled(lumo::div().id(ElementId::name(SharedText::from_static("gear"))),
                  gear_button_style(std::holds_alternative<GearMenu>(overlay)))
        .child(lumo::img(std::move(gear)).size(lumo::Length(lumo::px(GEAR_ICON_SIZE))))
        .on_click(cx.listener([](Home& home, const ClickEvent&, Window&, Context<Home>& listener_cx) {
            if (std::holds_alternative<GearMenu>(home.overlay))
                home.overlay = Closed{};
            else
                home.overlay = GearMenu{};
            listener_cx.notify();
        }));
}

AnyElement Home::painting(std::size_t index, float opacity, float width, float height, Instant now) const {
    // painting_layout refills the scratch layout and particles on every call, which lets this
    // const method reuse them.
    splash::PaintingLayout& layout = painting_scratch->layout;
    splash::painting_layout(index, opacity, width, height, splash::elapsed(started, now), layout,
                            painting_scratch->particles);
    Div element = lumo::div().refine_style(painting_style(opacity));
    element.children_mut().reserve(1 + layout.sprites.size());
    // The picture goes in first, so the sprites added after it are drawn over it.
    element.child(lumo::img(paintings.at(index)).refine_style(picture_style(layout.picture)));
    for (const splash::SpritePaint& sprite : layout.sprites)
        element.child(lumo::div().refine_style(sprite_style(sprite)));
    return lumo::into_any_element(std::move(element));
}

}  // namespace launcher::window
