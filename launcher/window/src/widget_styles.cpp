/*
 * Builds the lumo style refinements for the launcher's home widgets: pills, the gear button, menu
 * rows, the changelog's version blocks and lines, language buttons and the splash paintings. Small
 * helpers in the anonymous namespace each set one group of properties on a StyleRefinement. The
 * public builders chain those helpers in order, so a later helper can overwrite what an earlier
 * one set. Builders that return a WidgetStyle also fill its hover slot with a shared hover style
 * when the widget reacts to the pointer; the others return a bare refinement. Most colours come
 * from tinted over a few named palette entries.
 */
#include "launcher_window/widget_styles.hpp"

#include "launcher_window/presentation.hpp"

namespace launcher::window {

namespace {

using lumo::Pixels;
using lumo::StyleRefinement;

// Corner radius far larger than any box built here (the tallest is 44 px), used for the round
// gear, pills, bullets and sprites.
constexpr float ROUND = 9999.0f;

// Wraps a pixel count as the fixed length used below for corner radii, border widths and font
// sizes.
lumo::FixedLength fixed(float pixels) { return lumo::FixedLength::px(Pixels(pixels)); }

void height(StyleRefinement& s, float pixels) { s.size.height = lumo::Length(Pixels(pixels)); }
void size(StyleRefinement& s, float width, float height) {
    s.size.width = lumo::Length(Pixels(width));
    s.size.height = lumo::Length(Pixels(height));
}
void padding_x(StyleRefinement& s, float pixels) {
    s.padding.left = lumo::DefiniteLength(Pixels(pixels));
    s.padding.right = lumo::DefiniteLength(Pixels(pixels));
}
// Turns on flex layout with children centred on the cross axis; the direction is left as it is.
void row_centred(StyleRefinement& s) {
    s.display = lumo::Display::Flex;
    s.align_items = lumo::AlignItems::Center;
}
void gap(StyleRefinement& s, float pixels) {
    s.gap.width = lumo::DefiniteLength(Pixels(pixels));
    s.gap.height = lumo::DefiniteLength(Pixels(pixels));
}
void radius(StyleRefinement& s, float pixels) {
    s.corner_radii.top_left = s.corner_radii.top_right = s.corner_radii.bottom_right = s.corner_radii.bottom_left =
        fixed(pixels);
}
void border(StyleRefinement& s, lumo::Hsla color) {
    s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left = fixed(1.0f);
    s.border_color = color;
}
void font_size(StyleRefinement& s, float pixels) { s.text.font_size = fixed(pixels); }
void bold(StyleRefinement& s) { s.text.font_weight = 700.0f; }
void background(StyleRefinement& s, lumo::Hsla color) { s.background = lumo::Fill(color); }
// Flex basis of zero with grow and shrink of one: the width comes from the row's leftover space,
// not from the content. So the date pushes the chevron to the row's end, and a text line takes
// what the bullet leaves.
void fills_row(StyleRefinement& s) {
    s.flex_grow = 1.0f;
    s.flex_shrink = 1.0f;
    s.flex_basis = lumo::Length(lumo::DefiniteLength::fraction(0.0f));
}
// Neither grows nor shrinks, so the chevron and bullet keep the size set on them whatever the
// row's width.
void fixed_in_row(StyleRefinement& s) {
    s.flex_grow = 0.0f;
    s.flex_shrink = 0.0f;
}
// Places a box by its left and top offsets and its size, in pixels, as the splash layout computes
// them.
void absolute_at(StyleRefinement& s, float left, float top, float width, float height) {
    s.position = lumo::Position::Absolute;
    s.inset.left = lumo::Length(Pixels(left));
    s.inset.top = lumo::Length(Pixels(top));
    size(s, width, height);
}

}  // namespace

// Clickable pills get a stronger border, full-strength text, a pointing hand and the gear's hover.
// The others get a fainter border, dimmed text and no hover.
WidgetStyle pill_style(bool clickable) {
    WidgetStyle w;
    StyleRefinement& s = w.style;
    height(s, 36.0f);
    padding_x(s, 18.0f);
    row_centred(s);
    radius(s, ROUND);
    bold(s);
    font_size(s, 14.5f);
    background(s, tinted(INK, 0.45f));
    if (clickable) {
        border(s, tinted(GOLD, 0.28f));
        s.text.color = tinted(PAPER, 1.0f);
        s.mouse_cursor = lumo::CursorStyle::PointingHand;
        w.hover = gear_hover;
    } else {
        border(s, tinted(GOLD, 0.18f));
        s.text.color = tinted(PAPER, 0.45f);
    }
    return w;
}

// Absolute, 12 px from the top and 14 px from the right of its containing box; its background
// follows whether the gear menu is open.
WidgetStyle gear_button_style(bool menu_open) {
    WidgetStyle w;
    StyleRefinement& s = w.style;
    s.position = lumo::Position::Absolute;
    s.inset.top = lumo::Length(Pixels(12.0f));
    s.inset.right = lumo::Length(Pixels(14.0f));
    size(s, 38.0f, 38.0f);
    row_centred(s);
    s.justify_content = lumo::JustifyContent::Center;
    s.mouse_cursor = lumo::CursorStyle::PointingHand;
    radius(s, ROUND);
    background(s, gear_background(menu_open));
    w.hover = gear_hover;
    return w;
}

// A disabled row keeps its layout but gets dimmed text, no pointing hand and no hover.
WidgetStyle menu_row_style(bool enabled) {
    WidgetStyle w;
    StyleRefinement& s = w.style;
    height(s, 40.0f);
    padding_x(s, 18.0f);
    row_centred(s);
    font_size(s, 15.0f);
    s.text.color = tinted(PAPER, enabled ? 1.0f : 0.32f);
    if (enabled) {
        s.mouse_cursor = lumo::CursorStyle::PointingHand;
        w.hover = menu_row_hover;
    }
    return w;
}

// Every block but the first gets a 1 px top rule separating it from the one above;
// estimated_height in widgets.cpp counts this same pixel.
StyleRefinement version_block_style(std::size_t position) {
    StyleRefinement s;
    if (position > 0) {
        s.border_widths.top = fixed(1.0f);
        s.border_color = tinted(GOLD, 0.12f);
    }
    return s;
}

WidgetStyle version_header_style() {
    WidgetStyle w;
    StyleRefinement& s = w.style;
    height(s, 44.0f);
    padding_x(s, 20.0f);
    gap(s, 10.0f);
    row_centred(s);
    s.mouse_cursor = lumo::CursorStyle::PointingHand;
    w.hover = version_header_hover;
    return w;
}

StyleRefinement version_title_style(bool expanded) {
    StyleRefinement s;
    bold(s);
    font_size(s, 15.0f);
    s.text.color = tinted(PAPER, expanded ? 1.0f : 0.8f);
    return s;
}

StyleRefinement version_date_style() {
    StyleRefinement s;
    fills_row(s);
    font_size(s, 12.5f);
    s.text.color = tinted(PAPER, 0.5f);
    return s;
}

StyleRefinement chevron_style() {
    StyleRefinement s;
    size(s, 14.0f, 14.0f);
    fixed_in_row(s);
    return s;
}

StyleRefinement sections_style() {
    StyleRefinement s;
    padding_x(s, 20.0f);
    s.padding.bottom = lumo::DefiniteLength(Pixels(16.0f));
    return s;
}

StyleRefinement section_style() {
    StyleRefinement s;
    s.padding.top = lumo::DefiniteLength(Pixels(10.0f));
    return s;
}

StyleRefinement section_title_style() {
    StyleRefinement s;
    s.padding.bottom = lumo::DefiniteLength(Pixels(2.0f));
    bold(s);
    font_size(s, 11.5f);
    s.text.color = tinted(GOLD, 1.0f);
    return s;
}

// Start alignment keeps the bullet at the top of a text that wraps over several lines, instead of
// centring it on them.
StyleRefinement line_row_style() {
    StyleRefinement s;
    s.padding.top = lumo::DefiniteLength(Pixels(5.0f));
    s.display = lumo::Display::Flex;
    s.align_items = lumo::AlignItems::Start;
    gap(s, 10.0f);
    return s;
}

StyleRefinement bullet_style() {
    StyleRefinement s;
    fixed_in_row(s);
    // The 4 px dot sits 8 to 12 px down, about the middle of the text's first 19 px line.
    s.margin.top = lumo::Length(Pixels(8.0f));
    size(s, 4.0f, 4.0f);
    radius(s, ROUND);
    background(s, tinted(GOLD, 0.7f));
    return s;
}

StyleRefinement line_text_style() {
    StyleRefinement s;
    fills_row(s);
    // Zero, so that a long line wraps inside the panel instead of widening it.
    s.min_size.width = lumo::Length(Pixels(0.0f));
    font_size(s, 13.5f);
    // 19 px per line, which with the row's 5 px top padding gives the 24 px per line that
    // estimated_height assumes.
    s.text.line_height = lumo::DefiniteLength(Pixels(19.0f));
    s.text.color = tinted(PAPER, 0.86f);
    return s;
}

std::string_view language_button_id(Lang lang) { return lang::code(lang); }

std::string_view language_name(Lang lang) { return texts(lang)[4]; }

// The current language's button is filled and bold with ink-coloured text and has no hover or
// pointing hand. The others are outlined, with a pointer and a hover.
WidgetStyle language_button_style(bool current) {
    WidgetStyle w;
    StyleRefinement& s = w.style;
    height(s, 28.0f);
    padding_x(s, 10.0f);
    row_centred(s);
    radius(s, 3.0f);
    font_size(s, 13.5f);
    if (current) {
        background(s, tinted(GOLD, 1.0f));
        border(s, tinted(GOLD, 1.0f));
        s.text.color = tinted(INK, 1.0f);
        bold(s);
    } else {
        border(s, tinted(GOLD, 0.33f));
        s.text.color = tinted(PAPER, 1.0f);
        s.mouse_cursor = lumo::CursorStyle::PointingHand;
        w.hover = menu_row_hover;
    }
    return w;
}

// Fills its containing box and is taken out of flow, so paintings drawn in the same box stack on
// one another, each at its own opacity.
StyleRefinement painting_style(float opacity) {
    StyleRefinement s;
    s.position = lumo::Position::Absolute;
    s.size.width = lumo::Length(lumo::DefiniteLength::fraction(1.0f));
    s.size.height = lumo::Length(lumo::DefiniteLength::fraction(1.0f));
    s.opacity = opacity;
    return s;
}

StyleRefinement picture_style(const splash::Cover& cover) {
    StyleRefinement s;
    absolute_at(s, cover.x, cover.y, cover.width, cover.height);
    return s;
}

// A round absolute box for one sprite. Background and shadow are set only when the layout gives
// them; otherwise the refinement leaves them unset.
StyleRefinement sprite_style(const splash::SpritePaint& paint) {
    StyleRefinement s;
    absolute_at(s, paint.left, paint.top, paint.width, paint.height);
    radius(s, ROUND);
    if (paint.fill)
        s.background = *paint.fill;
    if (paint.shadow)
        s.box_shadow = lumo::BoxShadows{*paint.shadow};
    return s;
}

}  // namespace launcher::window
