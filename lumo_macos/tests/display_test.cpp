// MacDisplay over the machine's displays as the stand-in reports them: the list, the primary
// display, display-local bounds, visible and default bounds, and UUIDs.
#include "lumo_macos/display.hpp"

#include <gtest/gtest.h>

#include "macos_services/testing/displays.hpp"
#include "pixel_rect.hpp"

namespace {

using lumo::Bounds;
using lumo::Pixels;
using lumo_macos::MacDisplay;
using namespace macos_services::testing;

using lumo_macos_tests::rect;

// Sets only the id, global bounds and optional screen; every other TestDisplay field keeps its
// default, so a display made here has no screen unless one is passed.
TestDisplay display(CGDirectDisplayID id, CGRect bounds, std::optional<TestScreen> screen = std::nullopt) {
    TestDisplay d;
    d.id = id;
    d.bounds = bounds;
    d.screen = screen;
    return d;
}

class MacDisplays : public ::testing::Test {
protected:
    // The display list is process-wide, so each test ends by putting back one default TestDisplay
    // and no later test sees this test's displays.
    void TearDown() override { set_displays({TestDisplay{}}); }
};

// Ids count down from 40 to 1, and all() keeps the first 32 in the given order, so it runs from 40
// down to 9 (40 - 31); displays() holds the same 32, so its index 1 is 39.
TEST_F(MacDisplays, AllListsUpToThirtyTwoInTheSystemsOrder) {
    std::vector<TestDisplay> many;
    for (CGDirectDisplayID id = 40; id > 0; --id)
        many.push_back(display(id, {{0, 0}, {800, 600}}));
    set_displays(many);
    auto all = MacDisplay::all();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(all.front().id().value, 40u);
    EXPECT_EQ(all.back().id().value, 9u);
    auto shared = lumo_macos::displays();
    ASSERT_EQ(shared.size(), 32u);
    EXPECT_EQ(shared[1]->id().value, 39u);
    EXPECT_EQ(shared[1]->debug_text(), "MacDisplay(39)");
}

// Visible bounds are measured down from the top of the screen frame in bottom-up coordinates: for
// display 2 the frame top is -180 + 1080 = 900 and the visible top -180 + 1050 = 870, so y is 30;
// display 1 gives x 70 and y 900 - 875 = 25.
TEST_F(MacDisplays, BoundsAreDisplayLocalAndVisibleBoundsMeasureFromTheTopLeft) {
    // The main display with the menu bar and a left Dock; a secondary to its left, lower down,
    // with its own menu bar; a third display no screen reports.
    set_displays({
        display(1, {{0, 0}, {1440, 900}}, TestScreen{{{0, 0}, {1440, 900}}, {{70, 0}, {1370, 875}}}),
        display(2, {{-1920, 0}, {1920, 1080}},
                TestScreen{{{-1920, -180}, {1920, 1080}}, {{-1920, -180}, {1920, 1050}}}),
        display(3, {{1440, 0}, {1024, 768}}),
    });
    struct Case {
        CGDirectDisplayID id;
        Bounds<Pixels> bounds;
        Bounds<Pixels> visible;
    } cases[] = {
        {1, rect(0, 0, 1440, 900), rect(70, 25, 1370, 875)},
        {2, rect(0, 0, 1920, 1080), rect(0, 30, 1920, 1050)},
        {3, rect(0, 0, 1024, 768), rect(0, 0, 1024, 768)},
    };
    for (const auto& c : cases) {
        MacDisplay d(c.id);
        EXPECT_EQ(d.bounds(), c.bounds) << c.id;
        EXPECT_EQ(d.visible_bounds(), c.visible) << c.id;
    }
}

// Each side is capped (1536 and 1095) and the window centred: 2560x1440 gives x (2560 - 1536) / 2
// = 512 and y (1440 - 1095) / 2 = 172.5, and 1600x900 gets x 32. The origin (300, 200) never
// shows, as the result is display-local.
TEST_F(MacDisplays, DefaultBoundsCentreAWindowOfAtMost1536By1095) {
    struct Case {
        CGFloat width, height;
        Bounds<Pixels> expected;
    } cases[] = {
        {1440, 900, rect(0, 0, 1440, 900)},
        {2560, 1440, rect(512, 172.5f, 1536, 1095)},
        {1600, 900, rect(32, 0, 1536, 900)},
    };
    for (const auto& c : cases) {
        set_displays({display(5, {{300, 200}, {c.width, c.height}})});
        EXPECT_EQ(MacDisplay(5).default_bounds(), c.expected) << c.width << "x" << c.height;
    }
}

// Display 12 wins over the earlier 11 because only it has a screen; with no screens the first
// listed wins, and with no displays the id is kCGNullDirectDisplay.
TEST_F(MacDisplays, PrimaryIsTheFirstScreensDisplayOrTheFirstDisplayWithoutScreens) {
    set_displays({display(11, {{0, 0}, {800, 600}}),
                  display(12, {{800, 0}, {800, 600}}, TestScreen{{{800, 0}, {800, 600}}, {{800, 0}, {800, 575}}})});
    EXPECT_EQ(MacDisplay::primary().id().value, 12u);
    EXPECT_EQ(lumo_macos::primary_display()->id().value, 12u);

    set_displays({display(11, {{0, 0}, {800, 600}}), display(12, {{800, 0}, {800, 600}})});
    EXPECT_EQ(MacDisplay::primary().id().value, 11u);

    set_displays({});
    EXPECT_EQ(MacDisplay::primary().id().value, kCGNullDirectDisplay);
}

TEST_F(MacDisplays, UuidIsTheDisplaysSixteenBytesOrAnError) {
    TestDisplay with = display(21, {{0, 0}, {800, 600}});
    with.uuid = std::array<std::uint8_t, 16>{0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    TestDisplay without = display(22, {{0, 0}, {800, 600}});
    without.uuid = std::nullopt;
    set_displays({with, without});
    auto uuid = MacDisplay(21).uuid();
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->bytes, *with.uuid);
    auto missing = MacDisplay(22).uuid();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "AppKit returned a null from CGDisplayCreateUUIDFromDisplayID");
}

// The failing list is set inside the death statement, which runs in a child process, so the parent
// is never left with a failing list; 1000 is kCGErrorFailure's value.
TEST(MacDisplaysDeathTest, AFailingDisplayListIsFatal) {
    EXPECT_DEATH(
        {
            set_display_list_error(kCGErrorFailure);
            MacDisplay::all();
        },
        "Failed to get active display list. Result: 1000");
}

}  // namespace
