// The widgets' styles: what reacts to the pointer and what does not, the colours by state, and
// the painting's boxes placed by the cover.
#include <gtest/gtest.h>

#include "launcher_window/presentation.hpp"
#include "launcher_window/widget_styles.hpp"

namespace launcher::window {
namespace {

// Builds an expected colour the way the styles hold it: RGB converted to HSLA, then the alpha
// replaced.
lumo::Hsla at(std::uint32_t rgb, float alpha) { return lumo::rgb(rgb).to_hsla().alpha(alpha); }
// Wraps the same colour as a fill; the tests compare only its colour.
lumo::Fill fill(std::uint32_t rgb, float alpha) { return lumo::Fill(at(rgb, alpha)); }
// Sizes and insets are Lengths, while radii and border widths are FixedLengths, so each needs its
// own helper.
lumo::Length px(float v) { return lumo::Length(lumo::Pixels(v)); }
lumo::FixedLength fixed(float v) { return lumo::FixedLength::px(lumo::Pixels(v)); }

// A pill that cannot be clicked has no hover function, no cursor, and a dimmer border and text. A
// clickable one points and uses the gear's hover.
TEST(WidgetStyles, PillReactsOnlyWhenClickable) {
    const WidgetStyle still = pill_style(false);
    EXPECT_EQ(still.hover, nullptr);
    EXPECT_FALSE(still.style.mouse_cursor.has_value());
    EXPECT_EQ(still.style.border_color, at(0xCBB488, 0.18f));
    EXPECT_EQ(still.style.text.color, at(0xF1E8D7, 0.45f));

    const WidgetStyle button = pill_style(true);
    // The hover is compared by function address, so this checks which hover function is attached;
    // the pill reuses the gear's.
    EXPECT_EQ(button.hover, &gear_hover);
    EXPECT_EQ(button.style.mouse_cursor, lumo::CursorStyle::PointingHand);
    EXPECT_EQ(button.style.border_color, at(0xCBB488, 0.28f));
    EXPECT_EQ(button.style.text.color, at(0xF1E8D7, 1.0f));
    // Fields that do not depend on clickability are checked on both styles.
    for (const WidgetStyle* w : {&still, &button}) {
        EXPECT_EQ(w->style.background->color, fill(0x120E0A, 0.45f).color);
        EXPECT_EQ(w->style.size.height, px(36.0f));
        // A 9999 radius is larger than half of any pill height, which gives the capsule shape.
        EXPECT_EQ(w->style.corner_radii.bottom_left, fixed(9999.0f));
        EXPECT_EQ(w->style.border_widths.left, fixed(1.0f));
        EXPECT_EQ(w->style.text.font_weight, 700.0f);
        EXPECT_EQ(w->style.text.font_size, fixed(14.5f));
    }
}

// An open menu darkens the gear to 0.75, the same alpha its hover gives when closed, so hovering
// and open look alike.
TEST(WidgetStyles, GearButtonDarkerWhileItsMenuIsOpen) {
    EXPECT_EQ(gear_button_style(true).style.background->color, fill(0x120E0A, 0.75f).color);
    const WidgetStyle closed = gear_button_style(false);
    EXPECT_EQ(closed.style.background->color, fill(0x120E0A, 0.45f).color);
    // The hover function takes the base style and returns the refined one.
    EXPECT_EQ(closed.hover(closed.style).background->color, fill(0x120E0A, 0.75f).color);
    // The gear sits absolutely 12 from the top and 14 from the right, 38 wide.
    EXPECT_EQ(closed.style.position, lumo::Position::Absolute);
    EXPECT_EQ(closed.style.inset.top, px(12.0f));
    EXPECT_EQ(closed.style.inset.right, px(14.0f));
    EXPECT_EQ(closed.style.size.width, px(38.0f));
}

// A disabled row has no hover and no cursor, and dimmer text at 0.32; an enabled one points and
// uses the menu-row hover.
TEST(WidgetStyles, DisabledMenuRowDoesNotReact) {
    const WidgetStyle disabled = menu_row_style(false);
    EXPECT_EQ(disabled.hover, nullptr);
    EXPECT_FALSE(disabled.style.mouse_cursor.has_value());
    EXPECT_EQ(disabled.style.text.color, at(0xF1E8D7, 0.32f));
    const WidgetStyle enabled = menu_row_style(true);
    EXPECT_EQ(enabled.hover, &menu_row_hover);
    EXPECT_EQ(enabled.style.mouse_cursor, lumo::CursorStyle::PointingHand);
    EXPECT_EQ(enabled.style.text.color, at(0xF1E8D7, 1.0f));
}

TEST(WidgetStyles, ChangelogBlocks) {
    // Only the block at index 0 lacks a top border, so separators fall between versions, never
    // above the first.
    EXPECT_FALSE(version_block_style(0).border_widths.top.has_value());
    EXPECT_EQ(version_block_style(1).border_widths.top, fixed(1.0f));
    EXPECT_EQ(version_block_style(1).border_color, at(0xCBB488, 0.12f));
    EXPECT_EQ(version_header_style().hover, &version_header_hover);
    EXPECT_EQ(version_title_style(false).text.color, at(0xF1E8D7, 0.8f));
    EXPECT_EQ(version_title_style(true).text.color, at(0xF1E8D7, 1.0f));
    EXPECT_EQ(chevron_style().flex_shrink, 0.0f);
    EXPECT_EQ(chevron_style().flex_grow, 0.0f);
    // A long line may shrink to nothing and wrap.
    const lumo::StyleRefinement text = line_text_style();
    // A zero minimum width lets the text shrink below its content; with grow and shrink 1 and a
    // zero basis it takes all the row's remaining width.
    EXPECT_EQ(text.min_size.width, px(0.0f));
    EXPECT_EQ(text.flex_grow, 1.0f);
    EXPECT_EQ(text.flex_shrink, 1.0f);
    EXPECT_EQ(text.flex_basis, lumo::Length(lumo::DefiniteLength::fraction(0.0f)));
    EXPECT_EQ(bullet_style().background->color, fill(0xCBB488, 0.7f).color);
    EXPECT_EQ(bullet_style().margin.top, px(8.0f));
    EXPECT_EQ(line_row_style().align_items, lumo::AlignItems::Start);
    EXPECT_EQ(section_title_style().text.color, at(0xCBB488, 1.0f));
}

// The current language's button does not react and is solid gold with dark bold text. The others
// are outlined, reuse the menu-row hover and set no weight.
TEST(WidgetStyles, LanguageButtons) {
    EXPECT_EQ(language_name(Lang::French), "Français");
    EXPECT_EQ(language_name(Lang::English), "English");
    EXPECT_EQ(language_button_id(Lang::French), "fr");
    EXPECT_EQ(language_button_id(Lang::English), "en");
    const WidgetStyle current = language_button_style(true);
    EXPECT_EQ(current.hover, nullptr);
    EXPECT_FALSE(current.style.mouse_cursor.has_value());
    EXPECT_EQ(current.style.background->color, fill(0xCBB488, 1.0f).color);
    EXPECT_EQ(current.style.text.color, at(0x120E0A, 1.0f));
    EXPECT_EQ(current.style.text.font_weight, 700.0f);
    const WidgetStyle other = language_button_style(false);
    EXPECT_EQ(other.hover, &menu_row_hover);
    EXPECT_FALSE(other.style.background.has_value());
    EXPECT_EQ(other.style.border_color, at(0xCBB488, 0.33f));
    EXPECT_FALSE(other.style.text.font_weight.has_value());
}

TEST(WidgetStyles, PaintingBoxes) {
    const splash::Cover cover = splash::cover(1120.0f, 630.0f);
    const lumo::StyleRefinement picture = picture_style(cover);
    EXPECT_EQ(picture.inset.left, px(-4.375f));
    EXPECT_EQ(picture.inset.top, px(0.0f));
    EXPECT_EQ(picture.size.width, px(1128.75f));
    EXPECT_EQ(painting_style(0.25f).opacity, 0.25f);

    // The two sprites differ only in their last field: 3.0 here gives a halo drawn as a single box
    // shadow with no background.
    const splash::SpritePaint halo = splash::sprite_paint({100, 50, 4, 4, 0xFFB060AA, 3.0f}, cover);
    const lumo::StyleRefinement s = sprite_style(halo);
    EXPECT_FALSE(s.background.has_value());
    ASSERT_TRUE(s.box_shadow.has_value());
    ASSERT_EQ(s.box_shadow->size(), 1u);
    // The style carries the paint's shadow as it is.
    EXPECT_EQ((*s.box_shadow)[0], *halo.shadow);
    EXPECT_EQ(s.corner_radii.top_left, fixed(9999.0f));
    EXPECT_EQ(s.inset.left, px(halo.left));

    // With 0.0 in that field the sprite is a filled dot with no shadow.
    const lumo::StyleRefinement dot = sprite_style(splash::sprite_paint({100, 50, 4, 4, 0xFFB060AA, 0.0f}, cover));
    EXPECT_TRUE(dot.background.has_value());
    EXPECT_FALSE(dot.box_shadow.has_value());
}

}  // namespace
}  // namespace launcher::window
