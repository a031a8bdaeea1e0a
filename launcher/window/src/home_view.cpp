// The Home view's element tree, rebuilt every frame: the paintings, the shades and the drag
// strip, the status panel, the main button and the row above it, the gear, and the overlays
// (news panel, gear menu, confirmation dialog) with every listener of the view.
#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "launcher/status.hpp"
#include "launcher_window/home.hpp"
#include "launcher_window/pictures.hpp"
#include "launcher_window/splash.hpp"
#include "launcher_window/widget_styles.hpp"
#include "launcher_window/widgets.hpp"
#include "lumo/elements/img.hpp"
#include "lumo/elements/text.hpp"
#include "lumo/runtime/app.hpp"

namespace launcher::window {

namespace {

using lumo::AnyElement;
using lumo::Background;
using lumo::BoxShadow;
using lumo::BoxShadows;
using lumo::ClickEvent;
using lumo::Context;
using lumo::DefiniteLength;
using lumo::Div;
using lumo::ElementId;
using lumo::FixedLength;
using lumo::Length;
using lumo::Pixels;
using lumo::SharedText;
using lumo::Stateful;
using lumo::Window;

constexpr std::uint32_t NEWS_FADE = 0x0B0907;
constexpr std::uint32_t ALARM = 0xD8A04F;
constexpr std::uint32_t DANGER = 0x9C3228;

// Shorthands for pixel lengths; `percent(50)` is the fraction 0.5 of the parent.
Length at(float pixels) { return Length(Pixels(pixels)); }
DefiniteLength def(float pixels) { return DefiniteLength(Pixels(pixels)); }
FixedLength fixed(float pixels) { return FixedLength::px(Pixels(pixels)); }
Length percent(float value) { return Length(DefiniteLength::fraction(value / 100.0f)); }

// The name gives the div an id, which makes it stateful so that it can take hover styles and click
// listeners.
Stateful<Div> named(std::string_view name) { return lumo::div().id(ElementId::name(SharedText::from_static(name))); }

// Top to bottom in sRGB, from `top` to `bottom` of one colour.
Background vertical(std::uint32_t rgb, float top, float bottom) {
    return Background::linear_gradient(180.0f, {tinted(rgb, top), 0.0f}, {tinted(rgb, bottom), 1.0f},
                                       lumo::ColorSpace::Srgb);
}

// A single shadow in the ink colour, moved down by `y` only and with zero spread.
BoxShadows one_shadow(float alpha, float y, float blur) {
    BoxShadows shadows;
    shadows.push_back(BoxShadow{tinted(INK, alpha), {Pixels(0.0f), Pixels(y)}, Pixels(blur), Pixels(0.0f), false});
    return shadows;
}

// A full-width shade against the top or the bottom edge.
Div shade(bool top, float height, float from, float to) {
    // The gradient runs from `from` at the shade's top to `to` at its bottom. A top shade
    // therefore fades out downward, and a bottom shade darkens toward the window's edge.
    Div d = lumo::div().absolute().left(at(0)).right(at(0)).h(at(height)).bg(vertical(INK, from, to));
    if (top)
        d.top(at(0));
    else
        d.bottom(at(0));
    return d;
}

// A click listener that changes the Home and redraws.
template <class F>
auto redraws(Context<Home>& cx, F body) {
    // `notify` after the body makes the view render again with the changed state.
    return cx.listener(
        [body = std::move(body)](Home& home, const ClickEvent&, Window&, Context<Home>& listener_cx) mutable {
            body(home, listener_cx);
            listener_cx.notify();
        });
}

// A window-sized catcher that closes what the click lands outside of.
template <class F>
Stateful<Div> catcher(std::string_view id, Context<Home>& cx, F body) {
    // The catcher fills the window. Elements added after it sit above it and still get their own
    // clicks.
    return named(id).absolute().size_full().on_click(redraws(cx, std::move(body)));
}

}  // namespace

Div Home::render(Window& window, Context<Home>& cx) {
    // The paintings' rotation comes from the time elapsed since `started` on the executor's clock.
    // It is recomputed on every render, so the fade moves on with each frame.
    const lumo::Instant now = cx.app().background_executor().now();
    const splash::Rotation shown_paintings =
        splash::rotation(splash, splash_pinned, splash::elapsed(started, now), painting_scratch->rotation);
    const lumo::Size<Pixels> viewport = window.viewport_size();

    Div root = lumo::div()
                   .size_full()
                   .relative()
                   .overflow_hidden()
                   .bg(tinted(INK, 1.0f))
                   .font_family(SharedText::from_static("Noto Serif"));
    // Tracking the focus handle lets key presses reach `Home::key` through the listener below.
    if (focus)
        root.track_focus(*focus);
    root.on_key_down(cx.listener([](Home& home, const lumo::KeyDownEvent& event, Window&, Context<Home>& listener_cx) {
        home.key(event.keystroke, listener_cx);
    }));

    root.child(painting(shown_paintings.current, 1.0f, viewport.width.value, viewport.height.value, now));
    // During a change the next painting is drawn over the current one with the fade as its
    // opacity. When both are the same, only one is drawn.
    if (shown_paintings.next != shown_paintings.current)
        root.child(
            painting(shown_paintings.next, shown_paintings.fade, viewport.width.value, viewport.height.value, now));
    root.child(shade(true, 96.0f, 0.5f, 0.0f));
    root.child(shade(false, 470.0f, 0.0f, 0.72f));
    root.child(shade(false, 230.0f, 0.0f, 0.6f));
    // The drag strip spans the top 44 px and stops 64 px short of the right edge. Pressing the
    // left button on it starts a move of the window.
    root.child(lumo::div().absolute().top(at(0)).left(at(0)).right(at(64)).h(at(44)).on_mouse_down(
        lumo::MouseButton::Left,
        [](const lumo::MouseDownEvent&, Window& moved, lumo::App&) { moved.start_window_move(); }));
    root.child(status_panel());
    root.child(main_button(cx));
    // The news catcher comes before the row and the panel, so the news button and the panel stay
    // above it. A click anywhere else closes the panel.
    if (news_open)
        root.child(catcher("news-outside", cx, [](Home& home, Context<Home>&) { home.news_open = false; }));
    Div row = lumo::div().absolute().right(at(52)).bottom(at(124)).flex().flex_row().gap(def(10));
    row.child(update_button(cx));
    // There is news only if the changelog has been loaded and lists at least one version.
    const bool has_news = changelog && !changelog->versions.empty();
    if (has_news)
        row.child(news_button(cx));
    root.child(std::move(row));
    if (news_open && has_news)
        root.child(news(cx));
    root.child(gear_button(gear, overlay, cx));
    // With the menu open, the catcher, a second gear and the menu are stacked above everything in
    // that order. A click on any free spot goes to the catcher and closes the menu.
    if (std::holds_alternative<GearMenu>(overlay)) {
        root.child(catcher("outside", cx, [](Home& home, Context<Home>&) { home.overlay = Closed{}; }));
        // The menu's own gear closes it and keeps the click from the gear below, which would open
        // it again. Its layer names it apart, so the two gears keep separate press states.
        root.child(named("gear-menu")
                       .absolute()
                       .size_full()
                       .child(gear_button(gear, overlay, cx).on_click([](const ClickEvent&, Window&, lumo::App& app) {
                           app.stop_propagation();
                       })));
        root.child(menu(cx));
    } else if (const Confirm* confirmation = std::get_if<Confirm>(&overlay)) {
        root.child(confirm(confirmation->job, cx));
    }
    return root;
}

AnyElement Home::status_panel() const {
    // The frame's status gives the title, an optional progress, detail and technical line, and
    // whether to alarm. An alarming title is drawn in the warning colour instead of paper.
    const Shown& status = frame_status();
    Div panel = lumo::div().absolute().left(at(52)).bottom(at(46)).w(at(600)).flex().flex_col();
    panel.child(lumo::img(logo).w(at(LOGO_WIDTH)).h(at(LOGO_HEIGHT)));
    panel.child(lumo::div()
                    .mt(at(22))
                    .font_weight(700.0f)
                    .text_size(fixed(18))
                    .text_color(tinted(status.alarming ? ALARM : PAPER, 1.0f))
                    .child(frame_texts->title.keep(status.title)));
    if (status.progress) {
        // The progress is clamped, so 1.3 fills the bar and -0.2 leaves it empty. The fill is then
        // a percentage of the 440 px track.
        const float filled = std::clamp(*status.progress, 0.0f, 1.0f);
        panel.child(
            lumo::div()
                .mt(at(12))
                .w(at(440))
                .h(at(4))
                .rounded_full()
                .bg(tinted(PAPER, 0x26 / 255.0f))
                .child(lumo::div().h(percent(100)).w(percent(filled * 100.0f)).rounded_full().bg(tinted(GOLD, 1.0f))));
    }
    if (status.detail)
        panel.child(lumo::div()
                        .mt(at(8))
                        .max_w(at(560))
                        .text_size(fixed(14))
                        .line_height(def(20))
                        .text_color(tinted(PAPER, 0.78f))
                        .child(frame_texts->detail.keep(*status.detail)));
    if (status.technical)
        panel.child(lumo::div()
                        .mt(at(6))
                        .max_w(at(560))
                        .text_size(fixed(12))
                        .line_height(def(16))
                        .text_color(tinted(PAPER, 0.5f))
                        .child(frame_texts->technical.keep(*status.technical)));
    return lumo::into_any_element(std::move(panel));
}

AnyElement Home::main_button(Context<Home>& cx) const {
    // The button is live only when it is enabled and has an action. Otherwise it is drawn dimmed
    // and gets no listener, so a click does nothing.
    const MainButton button = main_button();
    Stateful<Div> element = named("main")
                                .absolute()
                                .right(at(52))
                                .bottom(at(50))
                                .h(at(62))
                                .min_w(at(220))
                                .px(def(28))
                                .flex()
                                .flex_row()
                                .items_center()
                                .justify_center()
                                .rounded(fixed(3))
                                .font_weight(700.0f)
                                .text_size(fixed(22));
    if (button.enabled && button.action) {
        element.bg(tinted(GOLD, 1.0f))
            .text_color(tinted(INK, 1.0f))
            .cursor_pointer()
            .shadow(one_shadow(0.55f, 6.0f, 18.0f))
            .hover(main_button_hover)
            .on_click(redraws(
                cx, [code = *button.action](Home& home, Context<Home>& listener_cx) { home.act(code, listener_cx); }));
    } else {
        element.bg(tinted(INK, 0.78f)).border_1().border_color(tinted(GOLD, 0.3f)).text_color(tinted(GOLD, 0.45f));
    }
    element.child(SharedText::from_static(button.label));
    return lumo::into_any_element(std::move(element));
}

AnyElement Home::update_button(Context<Home>& cx) const {
    const PillShape shown_pill = pill_shape();
    // The table's texts are static; "play-installed" is made once for each installed version.
    SharedText label = shown_pill.id == PILL_PLAY_INSTALLED
                           ? frame_texts->play_installed.get(
                                 stripped(*installed), static_cast<int>(lang),
                                 [&](std::string_view version) { return lang::fill(shown_pill.text, version); })
                           : SharedText::from_static(shown_pill.text);
    Stateful<Div> element = window::pill(shown_pill.id, std::move(label), shown_pill.enabled);
    // A disabled pill gets no listener. An enabled one either plays the installed version or
    // starts a check with `false`.
    if (shown_pill.enabled) {
        if (shown_pill.id == PILL_PLAY_INSTALLED)
            element.on_click(
                redraws(cx, [](Home& home, Context<Home>& listener_cx) { home.play_installed(listener_cx); }));
        else
            element.on_click(redraws(cx, [](Home& home, Context<Home>&) { home.check(false); }));
    }
    return lumo::into_any_element(std::move(element));
}

AnyElement Home::news_button(Context<Home>& cx) const {
    return lumo::into_any_element(
        named("news-button")
            .h(at(36))
            .px(def(18))
            .flex()
            .items_center()
            .rounded_full()
            .cursor_pointer()
            .border_1()
            .border_color(tinted(GOLD, news_open ? 0.5f : 0.28f))
            .bg(tinted(INK, news_open ? 0.75f : 0.45f))
            .hover(gear_hover)
            .font_weight(700.0f)
            .text_size(fixed(14.5f))
            .text_color(tinted(PAPER, 1.0f))
            .child(SharedText::from_static(texts(lang)[49]))
            .on_click(redraws(cx, [](Home& home, Context<Home>&) { home.news_open = !home.news_open; })));
}

AnyElement Home::news(Context<Home>& cx) const {
    // The list's extent from the last layout.
    const float height = news_scroll.bounds().size.height.value;
    // The scroll offset is zero at the top and negative below it. `most` is how far the list can
    // scroll.
    const float most = news_scroll.max_offset().y.value;
    const float offset = news_scroll.offset().y.value;

    // Only the blocks within reach of the visible part are built; before the first layout the
    // list is taken as tall as the window.
    const NewsWindow shown = news_window(*this, *news_heights, -offset, height > 0.0f ? height : 630.0f);
    // The cached texts of blocks outside the built range are dropped.
    news_texts->keep_only(shown.first, shown.last);
    // Whether each built block is expanded, for the prepaint below (kept storage, no copy of the set).
    news_heights->built_expanded.resize(shown.last - shown.first);
    for (std::size_t position = shown.first; position < shown.last; ++position)
        news_heights->built_expanded[position - shown.first] = expanded.contains(position);
    Stateful<Div> list = named("news").size_full().overflow_y_scroll().track_scroll(news_scroll);
    // Spacers stand in for the unbuilt blocks above and below, with heights from earlier layouts.
    // They keep the scroll extent and the scroll position right.
    if (shown.first > 0)
        list.child(lumo::div().flex_none().h(at(shown.above)));
    for (std::size_t position = shown.first; position < shown.last; ++position)
        list.child(version_block(*this, position, changelog->versions[position], cx));
    if (shown.last < changelog->versions.size())
        list.child(lumo::div().flex_none().h(at(shown.below)));
    // The built blocks' heights, for the spacers of later frames.
    list.on_prepaint([heights = news_heights, shown, spacer = shown.first > 0 ? 1u : 0u](
                         std::span<const lumo::Bounds<Pixels>> bounds, Window&, lumo::App&) {
        for (std::size_t position = shown.first; position < shown.last; ++position) {
            // Child indices are shifted past the top spacer. When `shown.first` is 3 there is a
            // spacer, so the block at position 3 is child 1.
            const std::size_t child = spacer + position - shown.first;
            // Both bounds are checked, so a range that does not match the laid-out children writes
            // nothing out of range. Each height is stored with the expanded state it was built
            // with.
            if (position < heights->blocks.size() && child < bounds.size())
                heights->blocks[position] = {bounds[child].size.height.value,
                                             heights->built_expanded[position - shown.first]};
        }
    });

    Div body = lumo::div().relative().flex_1().min_h(at(0)).child(std::move(list));
    // The fade at the bottom shows while more than 1 px is left to scroll. With most 500 and
    // offset -499.5, 500.5 is not below 500, so no fade is drawn.
    if (1.0f - offset < most)
        body.child(lumo::div().absolute().bottom(at(0)).left(at(0)).right(at(0)).h(at(40)).bg(
            vertical(NEWS_FADE, 0.0f, 0.9f)));
    // The thumb's length is the visible share of the whole list, but never under 24 px. With
    // height 400 and most 400 it is 200 px. Halfway down, at offset -200, its top is (400 - 200) ×
    // 0.5 = 100.
    if (most >= 1.0f) {
        const float thumb = std::max(height * height / (height + most), 24.0f);
        body.child(lumo::div()
                       .absolute()
                       .right(at(4))
                       .w(at(3))
                       .h(at(thumb))
                       .top(at((height - thumb) * (-offset / most)))
                       .rounded_full()
                       .bg(tinted(GOLD, 0.35f)));
    }

    // `block_mouse` keeps clicks on the panel from reaching the news catcher underneath.
    return lumo::into_any_element(lumo::div()
                                      .absolute()
                                      .top(at(64))
                                      .right(at(52))
                                      .bottom(at(172))
                                      .w(at(400))
                                      .flex()
                                      .flex_col()
                                      .rounded(fixed(4))
                                      .border_1()
                                      .border_color(tinted(GOLD, 0.28f))
                                      .bg(glass(0.88f))
                                      .shadow(one_shadow(0.6f, 10.0f, 24.0f))
                                      .block_mouse()
                                      .child(lumo::div()
                                                 .pt(def(16))
                                                 .pr(def(20))
                                                 .pb(def(12))
                                                 .pl(def(20))
                                                 .border_b_1()
                                                 .border_color(tinted(GOLD, 0.2f))
                                                 .font_weight(700.0f)
                                                 .text_size(fixed(18))
                                                 .text_color(tinted(PAPER, 1.0f))
                                                 .child(SharedText::from_static(texts(lang)[49])))
                                      .child(std::move(body)));
}

lumo::SmallVec<MenuItem, 5> Home::menu_items() const {
    const Texts& t = texts(lang);
    // Repair and uninstall need an idle launcher and an installed game, reinstall needs only idle,
    // and opening the folder is always allowed. Repair starts at once, while reinstall and
    // uninstall first open a confirmation.
    const bool can_change = idle();
    const bool can_use_game = can_change && installed.has_value();
    lumo::SmallVec<MenuItem, 5> items;
    // The first item follows the account. Signed in, it signs out unless something is busy. While
    // signing in, it is a disabled entry with no action. In any other state it signs in, enabled
    // only when the account is plainly signed out.
    if (std::holds_alternative<SignedIn>(account)) {
        items.push_back({t[64], !busy, [](Home& home, Context<Home>& cx) { home.sign_out(cx); }});
    } else if (std::holds_alternative<SigningIn>(account)) {
        items.push_back({t[65], false, nullptr});
    } else {
        items.push_back({t[63], std::holds_alternative<SignedOut>(account),
                         [](Home& home, Context<Home>& cx) { home.sign_in(cx); }});
    }
    items.push_back({t[40], can_use_game, [](Home& home, Context<Home>&) { home.start(JOB_REPAIR); }});
    items.push_back({t[41], can_change, [](Home& home, Context<Home>&) { home.overlay = Confirm{JOB_REINSTALL}; }});
    items.push_back({t[42], true, [](Home& home, Context<Home>& cx) { home.open_game_folder(cx); }});
    items.push_back({t[43], can_use_game, [](Home& home, Context<Home>&) { home.ask_to_uninstall(); }});
    return items;
}

void Home::ask_to_uninstall() {
    // The installed size is read before the dialog opens. The dialog then shows it, or leaves it
    // out when there is none.
    uninstall_size = launcher->installed_size();
    overlay = Confirm{JOB_UNINSTALL};
}

void Home::open_game_folder(Context<Home>& cx) {
    // The menu closes first, so the overlay is gone when the system's file window opens.
    overlay = Closed{};
    const std::filesystem::path tree = launcher->tree(0);
    // The game folder is the parent of the first tree, or the data folder when that tree has no
    // parent.
    const std::filesystem::path folder = tree.has_parent_path() ? tree.parent_path() : data_dir;
    std::error_code ignored;
    // The folder is created first, and any error is ignored, so the system opener gets an existing
    // path where it can.
    std::filesystem::create_directories(folder, ignored);
    cx.app().open_with_system(folder);
}

AnyElement Home::menu(Context<Home>& cx) const {
    Div panel = lumo::div()
                    .absolute()
                    .top(at(56))
                    .right(at(14))
                    .w(at(260))
                    .pt(def(6))
                    .pb(def(6))
                    .rounded(fixed(4))
                    .border_1()
                    .border_color(tinted(GOLD, 0.33f))
                    .bg(glass(0.97f))
                    .shadow(one_shadow(0.6f, 10.0f, 24.0f))
                    .block_mouse();
    // When signed in, the menu opens with a line naming the account.
    if (const SignedIn* signed_in = std::get_if<SignedIn>(&account))
        panel.child(lumo::div()
                        .pt(def(6))
                        .pr(def(18))
                        .pb(def(2))
                        .pl(def(18))
                        .text_size(fixed(13))
                        .text_color(tinted(PAPER, 0.6f))
                        .child(lang::fill(texts(lang)[66], signed_in->name)));
    lumo::SmallVec<MenuItem, 5> items = menu_items();
    // Items are moved into their rows, so the list is spent after this loop.
    for (std::size_t position = 0; position < items.size(); ++position)
        panel.child(menu_row(position, std::move(items[position]), cx));
    panel.child(language_row(cx));
    return lumo::into_any_element(std::move(panel));
}

AnyElement Home::language_row(Context<Home>& cx) const {
    Div row = lumo::div()
                  .mt(at(6))
                  .pt(def(8))
                  .pr(def(18))
                  .pb(def(4))
                  .pl(def(18))
                  .border_t_1()
                  .border_color(tinted(GOLD, 0.2f))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(def(8))
                  .child(lumo::div()
                             .flex_1()
                             .text_size(fixed(15))
                             .text_color(tinted(PAPER, 1.0f))
                             .child(SharedText::from_static(texts(lang)[3])));
    // One button for each language, each compared with the current `lang`.
    for (Lang choice : LANGUAGES)
        row.child(language_button(choice, lang, cx));
    return lumo::into_any_element(std::move(row));
}

AnyElement Home::confirm(std::uint8_t kind, Context<Home>& cx) const {
    const Texts& t = texts(lang);
    const bool uninstall = kind == JOB_UNINSTALL;
    // The general text is the default. An uninstall uses its own text, filled with the installed
    // size in parentheses, or with nothing when the size is unknown.
    std::string body(t[45]);
    if (uninstall)
        body = lang::fill(t[47], uninstall_size ? fmt::format(" ({})", status::size(lang, *uninstall_size)) : "");

    // Shared shape for the two dialog buttons; each call makes a new named div.
    auto button = [&](std::string_view id) {
        return named(id)
            .h(at(40))
            .px(def(20))
            .flex()
            .items_center()
            .rounded(fixed(3))
            .text_size(fixed(15))
            .cursor_pointer();
    };
    // Cancel closes the overlay. Confirm starts the job of the dialog's kind with the same `kind`
    // that chose its texts.
    Div buttons = lumo::div()
                      .mt(at(24))
                      .flex()
                      .flex_row()
                      .justify_end()
                      .gap(def(10))
                      .child(button("cancel")
                                 .border_1()
                                 .border_color(tinted(GOLD, 0.33f))
                                 .text_color(tinted(PAPER, 1.0f))
                                 .hover(menu_row_hover)
                                 .child(SharedText::from_static(t[48]))
                                 .on_click(redraws(cx, [](Home& home, Context<Home>&) { home.overlay = Closed{}; })))
                      .child(button("confirm")
                                 .bg(tinted(DANGER, 1.0f))
                                 .text_color(tinted(PAPER, 1.0f))
                                 .font_weight(700.0f)
                                 .hover(confirm_button_hover)
                                 .child(SharedText::from_static(uninstall ? t[43] : t[41]))
                                 .on_click(redraws(cx, [kind](Home& home, Context<Home>&) { home.start(kind); })));

    Stateful<Div> dialog = named("dialog")
                               .w(at(460))
                               .p(def(28))
                               .rounded(fixed(4))
                               .border_1()
                               .border_color(tinted(GOLD, 0.33f))
                               .bg(glass(0.97f))
                               .child(lumo::div()
                                          .font_weight(700.0f)
                                          .text_size(fixed(20))
                                          .text_color(tinted(PAPER, 1.0f))
                                          .child(SharedText::from_static(uninstall ? t[46] : t[44])))
                               .child(lumo::div()
                                          .mt(at(10))
                                          .text_size(fixed(15))
                                          .line_height(def(22))
                                          .text_color(tinted(PAPER, 0.8f))
                                          .child(std::move(body)))
                               .child(std::move(buttons))
                               // A click inside the card is not a click on the scrim.
                               .on_click([](const ClickEvent&, Window&, lumo::App& app) { app.stop_propagation(); });

    // The scrim keeps its click from what lies under it, the main button first of all.
    return lumo::into_any_element(
        named("scrim")
            .absolute()
            .size_full()
            .flex()
            .items_center()
            .justify_center()
            .bg(tinted(INK, 0.62f))
            .child(std::move(dialog))
            .on_click(cx.listener([](Home& home, const ClickEvent&, Window&, Context<Home>& listener_cx) {
                // A click on the dim area around the card cancels, just as the cancel button does.
                home.overlay = Closed{};
                listener_cx.app().stop_propagation();
                listener_cx.notify();
            })));
}

}  // namespace launcher::window
