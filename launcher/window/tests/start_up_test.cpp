// The window's start-up: the command line's flags as a table of byte strings, the no-focus
// switch, the title, drawing while covered, and the start-up callback opening the Home
// window on the test platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "home_fixture.hpp"
#include "launcher_window/pictures.hpp"
#include "launcher_window/start_up.hpp"
#include "lumo_test/fake_text_system.hpp"
#include "macos_services/testing/process_info.hpp"

namespace launcher::window {
namespace {

using namespace std::chrono_literals;
using launcher::testing::ScopedEnv;
using testing::HomeTest;

// The largest nanosecond count; rows whose delay is infinite or beyond that range expect exactly
// this value, so the parser must saturate and never wrap.
constexpr auto LONGEST = std::chrono::nanoseconds::max();

// One row of the table: the input arguments, the arguments expected back in order, the expected
// capture path (absent means no capture at all), the delay, and the expected language.
struct FlagCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> kept;
    std::optional<std::string> capture_path;
    std::chrono::nanoseconds delay{};  // when there is a capture
    std::optional<Lang> lang;
};

TEST(WindowFlags, ParseAsTheTableSays) {
    // The delay rows trace these rules: plain decimals parse ("1.25" gives 1250 ms, "+.5" gives
    // 500 ms). Hexadecimal, spaces, empty text, "nan(1)" and words keep the 2 s default. Negative,
    // "NaN", "-inf" and values below a float give 0. Infinity and values past a float give
    // LONGEST.
    const FlagCase cases[] = {
        {"no arguments", {}, {}, std::nullopt, {}, std::nullopt},
        {"capture after the default 2 s", {"--capture", "shot.png"}, {}, "shot.png", 2s, std::nullopt},
        {"other arguments kept in order", {"-a", "--capture", "s", "b"}, {"-a", "b"}, "s", 2s, std::nullopt},
        {"negative delay", {"--capture-after", "-1", "--capture", "s"}, {}, "s", 0s, std::nullopt},
        {"NaN delay", {"--capture-after", "NaN", "--capture", "s"}, {}, "s", 0s, std::nullopt},
        {"word for a delay", {"--capture-after", "soon", "--capture", "s"}, {}, "s", 2s, std::nullopt},
        {"delay flag last", {"--capture", "s", "--capture-after"}, {}, "s", 2s, std::nullopt},
        {"fractional delay", {"--capture-after", "1.25", "--capture", "s"}, {}, "s", 1250ms, std::nullopt},
        {"plus sign and no leading digit", {"--capture-after", "+.5", "--capture", "s"}, {}, "s", 500ms, std::nullopt},
        {"hexadecimal is not decimal", {"--capture-after", "0x10", "--capture", "s"}, {}, "s", 2s, std::nullopt},
        {"no space around", {"--capture-after", " 1", "--capture", "s"}, {}, "s", 2s, std::nullopt},
        {"empty delay", {"--capture-after", "", "--capture", "s"}, {}, "s", 2s, std::nullopt},
        {"NaN with a payload", {"--capture-after", "nan(1)", "--capture", "s"}, {}, "s", 2s, std::nullopt},
        {"delay without capture", {"--capture-after", "0.5", "x"}, {"x"}, std::nullopt, {}, std::nullopt},
        {"capture flag last", {"x", "--capture"}, {"x"}, std::nullopt, {}, std::nullopt},
        {"language", {"--lang", "en", "x"}, {"x"}, std::nullopt, {}, Lang::English},
        {"upper-case code", {"--lang", "FR", "x"}, {"x"}, std::nullopt, {}, std::nullopt},
        {"capture path taken from the next flag", {"--capture", "--lang", "fr"}, {"fr"}, "--lang", 2s, Lang::French},
        {"first occurrence with a value wins, every one dropped",
         {"--lang", "en", "--capture", "a", "--lang", "fr", "--capture", "b", "--capture-after", "0", "--capture-after",
          "9"},
         {},
         "a",
         0s,
         Lang::English},
        {"bytes that are not UTF-8",
         {"--capture", "\xff.png", "\xfe\x80", "--lang", "\xff", "--capture-after", "\xff"},
         {"\xfe\x80"},
         "\xff.png",
         2s,
         std::nullopt},
        // An infinite or huge delay is clamped to the longest duration instead of overflowing.
        {"infinite delay", {"--capture-after", "inf", "--capture", "s"}, {}, "s", LONGEST, std::nullopt},
        {"Infinity spelled out", {"--capture-after", "Infinity", "--capture", "s"}, {}, "s", LONGEST, std::nullopt},
        {"huge delay", {"--capture-after", "1e30", "--capture", "s"}, {}, "s", LONGEST, std::nullopt},
        {"beyond a float", {"--capture-after", "1e39", "--capture", "s"}, {}, "s", LONGEST, std::nullopt},
        {"beyond a float, written long",
         {"--capture-after", "0.000" + std::string(60, '9') + "e42", "--capture", "s"},
         {},
         "s",
         LONGEST,
         std::nullopt},
        {"minus infinity", {"--capture-after", "-inf", "--capture", "s"}, {}, "s", 0s, std::nullopt},
        {"below a float", {"--capture-after", "1e-50", "--capture", "s"}, {}, "s", 0s, std::nullopt},
        {"below a float, written long",
         {"--capture-after", std::string(60, '0') + "1e-60", "--capture", "s"},
         {},
         "s",
         0s,
         std::nullopt},
    };
    // SCOPED_TRACE tags every failure with the row's name, because all rows run inside one test
    // and would otherwise look alike.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowFlags flags = parse_window_flags(c.arguments);
        EXPECT_EQ(flags.kept, c.kept);
        // ASSERT returns from the whole test, so a row with the wrong capture presence stops the
        // later rows too; it has to come before the capture is dereferenced.
        ASSERT_EQ(flags.capture.has_value(), c.capture_path.has_value());
        if (c.capture_path) {
            EXPECT_EQ(flags.capture->path.string(), *c.capture_path);
            // The delay is only compared when a capture is expected; the rows without one leave it
            // at its zero default.
            EXPECT_EQ(flags.capture->delay, c.delay);
        }
        EXPECT_EQ(flags.lang, c.lang);
    }
}

// Only the exact string "1" asks for no focus. Unset (null), empty, padded, "01", "true", "yes"
// and "0" all leave focus on.
TEST(WindowFlags, NoFocusOnlyForExactlyOne) {
    EXPECT_TRUE(no_focus_asked("1"));
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // not deduce a common type for the initializer list.
    for (const char* value : {static_cast<const char*>(nullptr), "", "true", "01", "1 ", " 1", "0", "yes"})
        EXPECT_FALSE(no_focus_asked(value)) << (value ? value : "(unset)");
}

// The bare title is kept when the variable is unset, empty or holds bytes that are not UTF-8
// ("\xff"). Otherwise the value is appended after " — ", accents included.
TEST(WindowTitle, NamesTheTaskWhenThereIsOne) {
    ScopedEnv env;
    env.set("UZO_TASK", nullptr);
    EXPECT_EQ(title(), "Tessal Launcher");
    env.set("UZO_TASK", "");
    EXPECT_EQ(title(), "Tessal Launcher");
    env.set("UZO_TASK", "\xff");
    EXPECT_EQ(title(), "Tessal Launcher");
    env.set("UZO_TASK", "forge été");
    EXPECT_EQ(title(), "Tessal Launcher — forge été");
}

// The variable is unset first, so the call itself must set it to "1". It must also begin an
// activity with the given options and reason.
TEST(DrawWhileCovered, SetsTheVariableAndHoldsTheActivity) {
    ScopedEnv env;
    env.set("UZO_DRAW_OCCLUDED", nullptr);
    draw_while_covered();
    // ASSERT stops the test here if the variable is still unset, so the string comparison never
    // sees a null value.
    ASSERT_NE(std::getenv("UZO_DRAW_OCCLUDED"), nullptr);
    EXPECT_STREQ(std::getenv("UZO_DRAW_OCCLUDED"), "1");
    bool held = false;
    // Passes if any held activity matches both the options and the reason; other activities the
    // process holds are ignored.
    for (const auto& activity : macos_services::testing::held_activities())
        held = held || (activity.options == 0xFF00EFFFFFull && activity.reason == "agent launcher drawn while covered");
    EXPECT_TRUE(held) << "no activity begun for drawing while covered";
}

// Adds to the Home fixture a helper that runs the real start-up callback. The test can then read
// back the window parameters, the fonts, the activations and the Home it built.
class StartUpTest : public HomeTest {
protected:
    // Runs the start-up callback on the test platform and keeps its Home for the fixture.
    void start(bool no_focus, WindowFlags flags = {}) {
        // The mutable borrow of the app lasts until start returns; a test that needs the app
        // afterwards borrows it again.
        auto cell = application->cell();
        auto app = cell->borrow_mut();
        open_launcher_window(
            *app, StartUp{make(), data(), std::move(flags), no_focus, distrib::Platform::MacosArm64, tuning()});
        // A fatal assertion inside this helper only returns from the helper, not from the test
        // that called it.
        ASSERT_FALSE(platform->windows().empty());
        // The newest platform window is taken to be the one the start-up callback just opened.
        window = platform->windows().back()->handle;
        // The window's root view is downcast to Home; the ASSERT below fails if no value came
        // back.
        auto root = app->update_window(
            window, [](const lumo::AnyView& view, lumo::Window&, lumo::App&) { return *view.downcast<Home>(); });
        ASSERT_TRUE(root.has_value());
        home_entity.emplace(std::move(*root));
    }
};

TEST_F(StartUpTest, OpensTheHomeWindowAsTheTableSaysAndActivates) {
    env.set("UZO_TASK", "essai");
    // Counting the families first keeps the check right whatever fonts the fixture already
    // registered.
    const auto families_before = platform->text_system()->all_font_names().size();
    start(false, parse_window_flags({"--lang", "en", "--extra"}));

    // The two faces, regular then bold.
    const auto families = platform->text_system()->all_font_names();
    // Exactly two families added: the start-up must register both embedded faces and nothing else.
    ASSERT_EQ(families.size(), families_before + 2);
    const auto fonts = embedded_fonts();
    // The comparison expects the test text system to name each new family by its font's raw bytes,
    // so the bytes are turned into a string.
    auto as_text = [](const lumo::FontData& font) {
        auto bytes = font.bytes();
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(families[families_before], as_text(fonts[0]));
    EXPECT_EQ(families[families_before + 1], as_text(fonts[1]));

    // Parameters of the window just opened; the centring gives an origin of (1920 − 1120) / 2 =
    // 400 and (1080 − 630) / 2 = 225.
    const lumo::WindowParams& params = platform->windows().back()->params;
    // Centred on the 1920x1080 display.
    EXPECT_EQ(params.bounds,
              (lumo::Bounds<lumo::Pixels>{{lumo::px(400), lumo::px(225)}, {lumo::px(1120), lumo::px(630)}}));
    ASSERT_TRUE(params.titlebar.has_value());
    ASSERT_TRUE(params.titlebar->title.has_value());
    EXPECT_EQ(std::string_view(*params.titlebar->title), "Tessal Launcher — essai");
    EXPECT_TRUE(params.titlebar->appears_transparent);
    EXPECT_EQ(params.titlebar->traffic_light_position, (lumo::Point<lumo::Pixels>{lumo::px(16), lumo::px(16)}));
    EXPECT_FALSE(params.is_resizable);
    EXPECT_TRUE(params.is_movable);
    EXPECT_TRUE(params.is_minimizable);
    EXPECT_TRUE(params.content_blocks_titlebar_drag);
    // With no_focus false the window asks for focus and the app is activated exactly once.
    EXPECT_TRUE(params.focus);
    EXPECT_TRUE(params.show);
    EXPECT_EQ(params.kind, lumo::WindowKind::Normal);
    EXPECT_EQ(platform->activations(), 1);

    // The Home got the kept arguments and the language of the command line.
    with_home([](Home& h) {
        // "--lang en" was taken by the parser, so only "--extra" reaches the Home.
        EXPECT_EQ(h.args, std::vector<std::string>{"--extra"});
        EXPECT_EQ(h.lang, Lang::English);
        // No "--capture" was given, so the Home has nothing to capture.
        EXPECT_FALSE(h.capture.has_value());
    });
}

// With no_focus true the window does not ask for focus and the app is never activated. The capture
// still reaches the Home with the default 2 s delay.
TEST_F(StartUpTest, WithoutFocusNeitherFocusesNorActivates) {
    start(true, parse_window_flags({"--capture", "shot.png"}));
    EXPECT_FALSE(platform->windows().back()->params.focus);
    EXPECT_EQ(platform->activations(), 0);
    with_home([](Home& h) {
        ASSERT_TRUE(h.capture.has_value());
        EXPECT_EQ(h.capture->path, "shot.png");
        EXPECT_EQ(h.capture->delay, 2s);
    });
}

// The pictures are decoded before the window's first frame: that frame, drawn before the
// window opens and so the first one presented, already shows the painting, the logo and the gear.
TEST_F(StartUpTest, FirstFrameAlreadyShowsThePaintingTheLogoAndTheGear) {
    start(false);
    // A fresh borrow is needed: the one taken inside start ended when it returned.
    auto cell = application->cell();
    auto app = cell->borrow_mut();
    std::vector<float> widths;
    std::optional<std::int32_t> logo_texels;
    (void)app->update_window(window, [&](const lumo::AnyView&, lumo::Window& w, lumo::App&) {
        for (const lumo::PolychromeSprite& sprite : w.rendered_frame().scene.polychrome_sprites())
            if (sprite.opacity > 0.0f) {
                // Only sprites with nonzero opacity count, so a picture laid out but faded out
                // does not pass as shown.
                widths.push_back(sprite.bounds.size.width.value);
                // The logo is picked out by its 300-pixel drawn width; its tile width is the size
                // it was rasterised at.
                if (sprite.bounds.size.width.value == 300.0f)
                    logo_texels = sprite.tile.bounds.size.width.value;
            }
    });
    // At least three visible pictures must be in the very first rendered frame.
    ASSERT_GE(widths.size(), 3u) << "painting, logo and gear";
    // A sprite at least as wide as the 1120-pixel window is taken to be the painting.
    EXPECT_TRUE(std::ranges::any_of(widths, [](float w) { return w >= 1120.0f; })) << "no painting over the window";
    ASSERT_TRUE(logo_texels.has_value()) << "no logo";
    // Rasterised for the size it is drawn at (twice over), not at its drawing's 4688 pixels:
    // that took most of the start-up before the first frame.
    EXPECT_LE(*logo_texels, 600);
}

}  // namespace
}  // namespace launcher::window
