// The Home view's widgets and rows drawn in a real window of the test platform, beside a Home
// whose listeners they call: the laid-out boxes, their colours and hitboxes, and what a click does.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "home_fixture.hpp"
#include "launcher_window/splash.hpp"
#include "launcher_window/widget_styles.hpp"
#include "launcher_window/widgets.hpp"
#include "lumo/elements/div.hpp"
#include "lumo/platform/platform_input.hpp"

namespace launcher::window::testing {
namespace {

using lumo::AnyElement;
using lumo::App;
using lumo::Context;
using lumo::Quad;
using lumo::Window;

// A window whose root view shows what the test builds, in a column from the top-left corner.
struct Stage {
    // Called at every render, so the shown element is rebuilt from the current state each frame.
    std::function<AnyElement(App&)> build;
    AnyElement render(Window&, Context<Stage>& cx) {
        // items_start keeps each child at its own width in the column instead of stretching it
        // across the window.
        return lumo::into_any_element(lumo::div().size_full().flex().flex_col().items_start().child(build(cx.app())));
    }
};

class WidgetsTest : public HomeTest {
protected:
    using Build = std::function<AnyElement(Home&, Context<Home>&)>;

    // Opens a new 1120 by 630 window at the origin whose root builds the element inside an update
    // of Home. Listeners made by the widgets are therefore bound to the Home. It then draws and
    // moves the pointer away.
    void show(Build build) {
        // Home is opened only if missing, so state a test set on it beforehand is kept.
        if (!home_entity)
            open();
        {
            // The block ends the mutable borrow of the app before draw runs.
            auto cell = application->cell();
            auto app = cell->borrow_mut();
            auto home = *home_entity;
            lumo::WindowOptions options;
            options.window_bounds =
                lumo::WindowBounds::Windowed({{lumo::px(0), lumo::px(0)}, {lumo::px(1120), lumo::px(630)}});
            // These closures capture build and home by reference, so open_window and new_entity
            // must call them before show returns.
            auto handle = app->open_window(std::move(options), [&](Window&, App& a) {
                return a.new_entity<Stage>([&](Context<Stage>&) {
                    // Stage's build owns copies of the Home handle and the build, so they stay
                    // valid for every later redraw.
                    return Stage{[home, build = std::move(build)](App& stage_app) {
                        return stage_app.update_entity(home, [&](Home& h, Context<Home>& cx) { return build(h, cx); });
                    }};
                });
            });
            ASSERT_TRUE(handle.has_value());
            drawn = *handle;
        }
        draw();
        // The pointer starts away from what is shown.
        hover(1110, 620);
    }
};

TEST(NewsText, TextsPastTheLimitAreCutOnACharacterBoundaryAndEndInAnEllipsis) {
    // a is one byte short of the limit, so each case's tail lands right on the boundary.
    const std::string a(NEWS_TEXT_BYTES - 1, 'a');
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"Une ligne", "Une ligne"},       {a + "b", a + "b"},  // exactly the limit
        {a + "bc", a + "b\u2026"},                             // one byte past it
        {a + "\u00e9", a + "\u2026"},                          // "é" would straddle the limit: left out whole
        {a + "\u20ac" + a, a + "\u2026"},                      // so would "€", three bytes
    };
    for (const Case& c : cases) {
        // The trace shows the length, because the texts themselves are too long to read.
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(news_text(c.text), c.want);
    }
}

TEST_F(WidgetsTest, PillIsACapsuleWhoseColoursAndHoverFollowWhetherItCanBeClicked) {
    for (bool clickable : {false, true}) {
        SCOPED_TRACE(clickable);
        // Each pass opens its own window with the pill alone in it.
        show([clickable](Home&, Context<Home>&) {
            return lumo::into_any_element(pill(PILL_PLAY_INSTALLED, "Jouer", clickable));
        });
        auto q = fills();
        ASSERT_EQ(q.size(), 1u);
        // box gives layout units, so the 36 height matches the style; radii and border widths are
        // in device pixels, hence scale().
        auto [x, y, w, h] = box(q[0]);
        EXPECT_EQ(h, 36.0f);
        EXPECT_GT(w, 36.0f);  // both paddings and the label
        // The 9999 radius must come out at least half the 36 height.
        EXPECT_GE(q[0].corner_radii.top_left.value, 18.0f * scale());
        EXPECT_EQ(alpha(q[0].background.solid), 0.45f);
        auto border = outlines();
        ASSERT_EQ(border.size(), 1u);
        // The border is drawn as a separate quad sharing the fill's bounds.
        EXPECT_EQ(border[0].bounds, q[0].bounds);
        EXPECT_EQ(alpha(border[0].border_color), clickable ? 0.28f : 0.18f);
        EXPECT_EQ(border[0].border_widths.top.value, scale());
        EXPECT_EQ(pointing_hand(), clickable);
        // A glyph run of the label in the text colour.
        ASSERT_FALSE(frame().scene.monochrome_sprites().empty());
        EXPECT_EQ(alpha(frame().scene.monochrome_sprites()[0].color), clickable ? 1.0f : 0.45f);

        // Over the centre, a clickable pill takes the gear hover's 0.75 and a still one stays at
        // 0.45; moving well outside restores 0.45.
        hover(x + w / 2, y + h / 2);
        EXPECT_EQ(alpha(fills()[0].background.solid), clickable ? 0.75f : 0.45f);
        hover(x + w + 50, y + h + 50);
        EXPECT_EQ(alpha(fills()[0].background.solid), 0.45f);
    }
}

TEST_F(WidgetsTest, EnabledMenuRowRunsItsActionAndADisabledOneHasNoHitbox) {
    // Shared so that every copy of the action, made as the closures are copied into the window,
    // counts into the same integer.
    auto ran = std::make_shared<int>(0);
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        show([ran, enabled](Home&, Context<Home>& cx) {
            return menu_row(3, MenuItem{"Réparer", enabled, [ran](Home&, Context<Home>&) { ++*ran; }}, cx);
        });
        auto text = frame().scene.monochrome_sprites();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(alpha(text[0].color), enabled ? 1.0f : 0.32f);
        // A disabled row registers no hitbox, so it can neither be hovered nor clicked.
        EXPECT_EQ(frame().hitboxes.size(), enabled ? 1u : 0u);
        EXPECT_EQ(pointing_hand(), enabled);
        if (enabled) {
            auto row = frame().hitboxes[0].bounds;
            EXPECT_EQ(row.size.height.value, 40.0f);
            // A click at mid-height of the 40-tall row; the pointer stays there, so the hover
            // background shows afterwards.
            click(row.origin.x.value + 5, row.origin.y.value + 20);
            // Hovered: the menu-row hover.
            ASSERT_EQ(quads().size(), 1u);
            EXPECT_EQ(alpha(quads()[0].background.solid), 0.14f);
        } else {
            // The point where an enabled row would be, yet nothing runs and nothing lights.
            click(5, 20);
            EXPECT_TRUE(quads().empty());  // no hover background either
        }
    }
    // One run in all: only the enabled pass's click reached the action.
    EXPECT_EQ(*ran, 1);
}

distrib::Changelog sample_changelog() {
    // The first version has a titled and an untitled section; the second's "straße" title changes
    // length when upper-cased.
    return {{{"v1.2.0", "2026-11-02", {{"Nouveautés", {"Une ligne", "Une autre"}}, {"", {"Sans titre"}}}},
             {"1.1.0", "2026-10-01", {{"straße", {"Ligne"}}}}}};
}

TEST_F(WidgetsTest, VersionBlocksShowSectionsOnlyWhenExpandedAndTheHeaderTogglesIt) {
    open();
    // Three bytes are not a decodable PNG, so this picture can never be drawn.
    auto bad = std::make_shared<lumo::Image>(lumo::Image::from_bytes(lumo::ImageFormat::Png, {1, 2, 3}));
    with_home([&](Home& h) {
        h.changelog = sample_changelog();
        // Only the second version starts expanded.
        h.expanded = {1};
        // Only the collapsed picture can be drawn, so a painted chevron says which one was chosen.
        h.chevron_down = bad;
    });
    show([](Home& h, Context<Home>& cx) {
        lumo::Div list = lumo::div().w(lumo::Length(lumo::px(400)));
        for (std::size_t i = 0; i < h.changelog->versions.size(); ++i)
            list.child(version_block(h, i, h.changelog->versions[i], cx));
        return lumo::into_any_element(std::move(list));
    });
    // Two headers hover-able, and the second block's top border (the first has none).
    ASSERT_EQ(frame().hitboxes.size(), 2u);
    auto first = frame().hitboxes[0].bounds;
    auto second = frame().hitboxes[1].bounds;
    EXPECT_EQ(first.size.height.value, 44.0f);
    // The collapsed first block is its 44-tall header alone; the second starts after its 1-pixel
    // top border.
    EXPECT_EQ(second.origin.y.value, 44.0f + 1.0f);
    std::vector<Quad> borders = outlines(), bullets;
    // The 4 by 4 fills are the line bullets.
    for (const Quad& q : fills())
        if (box(q)[2] == 4.0f && box(q)[3] == 4.0f)
            bullets.push_back(q);
    ASSERT_EQ(borders.size(), 1u);
    EXPECT_EQ(box(borders[0])[1], 44.0f);
    EXPECT_EQ(alpha(borders[0].border_color), 0.12f);
    // The expanded version's one line has its dot; its chevron (down) cannot be drawn.
    ASSERT_EQ(bullets.size(), 1u);
    EXPECT_EQ(alpha(bullets[0].background.solid), 0.7f);
    // Only the collapsed first version's right chevron is drawn; the expanded one's down chevron
    // is the undecodable picture.
    ASSERT_EQ(frame().scene.polychrome_sprites().size(), 1u);  // the first version's right chevron
    EXPECT_LT(frame().scene.polychrome_sprites()[0].bounds.origin.y.value / scale(), 44.0f);

    // Clicking the first header adds 0 to the expanded set; clicking the second then removes 1.
    click(first.origin.x.value + 5, first.origin.y.value + 5);
    EXPECT_EQ(with_home([](Home& h) { return h.expanded; }), (std::set<std::size_t>{0, 1}));
    // The first version's sections now push the second header down.
    second = frame().hitboxes[1].bounds;
    // The first block now holds its sections, so the second header moves below 45.
    EXPECT_GT(second.origin.y.value, 45.0f);
    click(second.origin.x.value + 5, second.origin.y.value + 5);
    EXPECT_EQ(with_home([](Home& h) { return h.expanded; }), (std::set<std::size_t>{0}));
}

TEST_F(WidgetsTest, CollapsedVersionShowsItsHeaderAloneWithItsTitleDimmed) {
    open();
    with_home([&](Home& h) {
        h.changelog = sample_changelog();
        h.expanded.clear();
    });
    // With nothing expanded, the block is only its header.
    show([](Home& h, Context<Home>& cx) { return version_block(h, 0, h.changelog->versions[0], cx); });
    auto text = frame().scene.monochrome_sprites();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(alpha(text[0].color), 0.8f);      // the title first
    EXPECT_EQ(alpha(text.back().color), 0.5f);  // then the date
    for (const Quad& q : quads())
        EXPECT_NE(box(q)[2], 4.0f) << "no bullet while collapsed";
    EXPECT_EQ(frame().scene.polychrome_sprites().size(), 1u);
}

TEST_F(WidgetsTest, SectionTitleIsUpperCasedByFullRulesAndAnEmptyTitleIsLeftOut) {
    // Counts the glyphs at full alpha, which are the section title's.
    auto glyphs = [&](distrib::Section section) {
        show([section](Home&, Context<Home>&) {
            NewsTexts::Section texts;
            return section_block(section, texts);
        });
        std::size_t gold = 0;
        for (const auto& sprite : frame().scene.monochrome_sprites())
            gold += alpha(sprite.color) == 1.0f;  // the title; lines are at 0.86
        return gold;
    };
    // "straße" gives "STRASSE": one glyph more than it had.
    EXPECT_EQ(glyphs({"straße", {}}), 7u);
    // An empty title draws no title glyphs even though the section has a line.
    EXPECT_EQ(glyphs({"", {"ligne"}}), 0u);
    // Every line has its bullet, the text beside it.
    show([](Home&, Context<Home>&) {
        NewsTexts::Section texts;
        return section_block({"", {"une", "deux", "trois"}}, texts);
    });
    std::size_t dots = 0;
    // Each 4 by 4 quad is one bullet, one per line.
    for (const Quad& q : quads())
        dots += box(q)[2] == 4.0f && box(q)[3] == 4.0f;
    EXPECT_EQ(dots, 3u);
}

TEST_F(WidgetsTest, LongChangelogLineWrapsInsideItsRow) {
    std::string line;
    // Sixty repetitions give 240 characters, far wider than the 200-pixel box.
    for (int i = 0; i < 60; ++i)
        line += "mot ";
    show([line](Home&, Context<Home>&) {
        return lumo::into_any_element(lumo::div().w(lumo::Length(lumo::px(200))).child(line_row(line)));
    });
    float right = 0, bottom = 0;
    for (const auto& sprite : frame().scene.monochrome_sprites()) {
        // Divided by scale so device-pixel sprites compare with layout widths.
        right = std::max(right, (sprite.bounds.origin.x + sprite.bounds.size.width).value / scale());
        bottom = std::max(bottom, (sprite.bounds.origin.y + sprite.bounds.size.height).value / scale());
    }
    EXPECT_LE(right, 200.0f);
    // The glyphs must reach below 3 × 19 = 57, which they only do once the line wraps.
    EXPECT_GT(bottom, 3 * 19.0f);
}

TEST_F(WidgetsTest, LanguageButtonsSolidForTheCurrentLanguageAndEachChoosesItsLanguage) {
    open();
    with_home([](Home& h) { h.lang = Lang::French; });
    show([](Home& h, Context<Home>& cx) {
        lumo::Div row = lumo::div().flex();
        for (Lang lang : LANGUAGES)
            row.child(language_button(lang, h.lang, cx));
        return lumo::into_any_element(std::move(row));
    });
    auto q = outlines();
    // One outline per language; the first, French, is the current one.
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(box(q[0])[3], 28.0f);
    EXPECT_EQ(alpha(q[0].border_color), 1.0f);
    EXPECT_EQ(alpha(q[1].border_color), 0.33f);
    // French: solid gold under dark bold text; English outlined only.
    ASSERT_EQ(fills().size(), 1u);
    EXPECT_EQ(fills()[0].bounds, q[0].bounds);
    EXPECT_EQ(alpha(fills()[0].background.solid), 1.0f);
    ASSERT_EQ(frame().cursor_styles.size(), 1u);
    // The single pointing cursor belongs to the second hitbox, English, since the current button
    // does not react.
    EXPECT_EQ(frame().cursor_styles[0].hitbox_id, frame().hitboxes[1].id);

    auto english = box(q[1]);
    click(english[0] + 5, english[1] + 5);
    EXPECT_EQ(with_home([](Home& h) { return h.lang; }), Lang::English);
    // Redrawn: now English is the solid one.
    draw();
    ASSERT_EQ(fills().size(), 1u);
    // The layout is unchanged, so the old bounds still locate the English button.
    EXPECT_EQ(fills()[0].bounds, q[1].bounds);
}

TEST_F(WidgetsTest, GearButtonIsDarkerWhileItsMenuIsOpenAndTogglesIt) {
    show([](Home& h, Context<Home>& cx) {
        return lumo::into_any_element(
            lumo::div().relative().size_full().child(Home::gear_button(h.gear, h.overlay, cx)));
    });
    auto q = quads();
    ASSERT_EQ(q.size(), 1u);
    auto [x, y, w, h] = box(q[0]);
    // The array's fourth element is zero on both sides, so only width, height and top are
    // compared.
    EXPECT_EQ((std::array<float, 4>{w, h, y}), (std::array<float, 4>{38, 38, 12}));
    EXPECT_EQ(alpha(q[0].background.solid), 0.45f);
    EXPECT_EQ(frame().scene.polychrome_sprites().size(), 1u);  // the 21 px gear
    // The gear picture is 21 units drawn at the window's scale.
    EXPECT_EQ(frame().scene.polychrome_sprites()[0].bounds.size.width.value, 21.0f * scale());

    // 19 is half of 38: a click at the button's centre opens the gear menu.
    click(x + 19, y + 19);
    EXPECT_TRUE(with_home([](Home& home) { return std::holds_alternative<GearMenu>(home.overlay); }));
    // With the pointer far away, the 0.75 comes from the open menu, not from hover.
    hover(x - 100, y + 100);
    EXPECT_EQ(alpha(quads()[0].background.solid), 0.75f);
    // A second click closes the menu.
    click(x + 19, y + 19);
    EXPECT_TRUE(with_home([](Home& home) { return std::holds_alternative<Closed>(home.overlay); }));
}

TEST_F(WidgetsTest, PaintingCoversItsBoxWithTheParticlesOnlyWhenShown) {
    open();
    // A fixed time 1.5 s after Home started, so the particles match the ones computed below.
    lumo::Instant at = with_home([](Home& h) { return h.started + std::chrono::milliseconds(1500); });
    for (float opacity : {0.0f, 1.0f}) {
        SCOPED_TRACE(opacity);
        show([opacity, at](Home& h, Context<Home>&) {
            return lumo::into_any_element(lumo::div()
                                              .relative()
                                              .w(lumo::Length(lumo::px(1120)))
                                              .h(lumo::Length(lumo::px(630)))
                                              .child(h.painting(2, opacity, 1120, 630, at)));
        });
        auto pictures = frame().scene.polychrome_sprites();
        // The painting is drawn in both passes, even at opacity 0.
        ASSERT_EQ(pictures.size(), 1u);
        // Cover: f = 0.8203125, the overflow split on both sides (to the layout's pixel snapping).
        EXPECT_NEAR(pictures[0].bounds.size.width.value / scale(), 1376.0f * 0.8203125f, 0.5f);
        EXPECT_NEAR(pictures[0].bounds.origin.x.value / scale(), -4.375f, 0.5f);
        EXPECT_NEAR(pictures[0].bounds.size.height.value / scale(), 630.0f, 0.5f);
        // Forge's 89 particles: a dot for each sharp one, a halo for each blurred one.
        auto particles = splash::sprites(splash::PAINTINGS[2], std::chrono::milliseconds(1500));
        std::size_t dots = 0, halos = 0;
        for (const auto& s : particles) {
            dots += s.blur <= 2.0f;
            halos += s.blur > 0.0f;
        }
        // At opacity 0 no particle quad or shadow is drawn.
        EXPECT_EQ(quads().size(), opacity > 0 ? dots : 0u);
        EXPECT_EQ(frame().scene.shadows().size(), opacity > 0 ? halos : 0u);
    }
}

}  // namespace
}  // namespace launcher::window::testing
