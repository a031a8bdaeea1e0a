// The Home view drawn in a test-platform window over a real engine: the splash rotation, the
// status panel, and the overlays clicked through the window's own dispatch.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "home_fixture.hpp"
#include "launcher_window/splash.hpp"
#include "lumo_test/fake_text_system.hpp"

namespace launcher::window::testing {
namespace {

using lumo::Quad;

// Interval lengths of the rotation's hash: 10 + 5 r(i).
constexpr double FIRST = 14.685926;
constexpr double SECOND = 11.791036;

splash::AnimationTime at(double seconds) {
    return std::chrono::duration_cast<splash::AnimationTime>(std::chrono::duration<double>(seconds));
}

TEST(SplashRotation, IntervalsOfTenToFifteenSecondsFadeInTheNextPaintingOverTheirLastSecondAndAHalf) {
    struct Case {
        std::uint64_t first;
        bool pinned;
        double t;
        splash::Rotation want;
    };
    const Case cases[] = {
        {2, true, 100.0, {2, 2, 0.0f}},
        {1, false, 0.0, {1, 2, 0.0f}},
        {1, false, FIRST - 1.5, {1, 2, 0.0f}},
        {1, false, FIRST - 0.75, {1, 2, 0.5f}},
        {2, false, FIRST - 0.001, {2, 0, 1.0f}},
        {2, false, FIRST + 0.001, {0, 1, 0.0f}},
        {0, false, FIRST + SECOND + 0.001, {2, 0, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        splash::RotationInterval fresh;
        const splash::Rotation got = splash::rotation(c.first, c.pinned, at(c.t), fresh);
        EXPECT_EQ(got.current, c.want.current);
        EXPECT_EQ(got.next, c.want.next);
        EXPECT_NEAR(got.fade, c.want.fade, 1e-3f);
    }
}

// The interval kept from frame to frame gives what a walk from the start gives, after a month
// open as in the first minutes, and a frame steps only over the intervals ended since the last.
TEST(SplashRotation, TheKeptIntervalFollowsTheClockFromFrameToFrame) {
    splash::RotationInterval kept;
    for (const double t : {0.0, 5.0, FIRST + 0.5, 400.0, 30 * 86400.0, 30 * 86400.0 + 0.033, 30 * 86400.0 + 60.0}) {
        SCOPED_TRACE(t);
        splash::RotationInterval fresh;
        const std::uint32_t before = kept.number;
        EXPECT_EQ(splash::rotation(1, false, at(t), kept), splash::rotation(1, false, at(t), fresh));
        EXPECT_EQ(kept.number, fresh.number);
        EXPECT_LE(kept.start, at(t));
        EXPECT_GT(kept.end, at(t));
        if (t == 30 * 86400.0 + 0.033) {
            EXPECT_LE(kept.number - before, 1u);
        }
    }
    // A month holds about two hundred thousand intervals of 10 to 15 s.
    EXPECT_GT(kept.number, 30u * 86400u / 15u);
    EXPECT_LT(kept.number, 30u * 86400u / 10u);
}

class HomeViewTest : public HomeTest {
protected:
    void open_view() {
        env.set("UZO_SPLASH", "fonte");
        open(WindowArguments{{}, Lang::French, {}});
        // The start-up job (an update, or an install) ends first: until then the view is not idle.
        wait_for_job();
        tick();
        draw();
        hover(560, 20);
    }
    template <class F>
    void change(F f) {
        with_home(f);
        draw();
        draw();  // what reads the last layout (the news panel's scroll) settles
    }
    bool has_fill(std::uint32_t rgb, float a) {
        const lumo::Hsla want = tinted(rgb, a);
        return std::ranges::any_of(quads(), [&](const Quad& q) {
            const lumo::Hsla& c = q.background.solid;
            return alpha(c) == alpha(want) && std::abs(c.h - want.h) < 1e-3f && std::abs(c.l - want.l) < 1e-3f;
        });
    }
    // Quads of the given logical size.
    std::vector<Quad> sized(float width, float height) {
        std::vector<Quad> out;
        for (const Quad& q : quads()) {
            auto [x, y, w, h] = box(q);
            if (std::abs(w - width) < 0.5f && std::abs(h - height) < 0.5f)
                out.push_back(q);
        }
        return out;
    }
    Overlay overlay() {
        return with_home([](Home& h) { return h.overlay; });
    }
    void key(const char* name) { send({lumo::KeyDownEvent{lumo::Keystroke{{}, name, std::nullopt}, false, false}}); }

    // Where the pieces sit in the 1120 by 630 window.
    static constexpr float GEAR_X = 1120 - 14 - 19, GEAR_Y = 12 + 19;
    // Menu row i's middle: the panel's top, border and padding, then 40 per row.
    static float row_y(int i) { return 56 + 1 + 6 + 40.0f * static_cast<float>(i) + 20; }
    static constexpr float ROW_X = 1120 - 14 - 130;
    static constexpr float MAIN_X = 1120 - 52 - 60, MAIN_Y = 630 - 50 - 31;
};

TEST_F(HomeViewTest, ProgressBarIsClampedToItsTrack) {
    open_view();
    for (auto [done, want] : {std::pair<std::uint64_t, float>{150, 440.0f}, {50, 220.0f}}) {
        SCOPED_TRACE(done);
        change([done](Home& h) {
            h.job = JOB_UPDATE;
            std::lock_guard lock(h.board->mutex);
            h.board->board = Board{std::nullopt, done, 100, 0, 1};
        });
        const auto track = sized(440, 4);
        ASSERT_EQ(track.size(), done > 100 ? 2u : 1u);
        EXPECT_TRUE(has_fill(PAPER, 0.149f));
        EXPECT_EQ(sized(want, 4).size(), done > 100 ? 2u : 1u);
        EXPECT_TRUE(has_fill(GOLD, 1.0f));
    }
    // Without a job nothing is in progress: no track.
    change([](Home& h) { h.job = NO_JOB; });
    EXPECT_TRUE(sized(440, 4).empty());
}

TEST_F(HomeViewTest, GearOpensTheMenuAndEveryWayOutClosesIt) {
    open_view();
    click(GEAR_X, GEAR_Y);
    ASSERT_EQ(overlay(), Overlay(GearMenu{}));
    // The menu draws the gear a second time above the catcher.
    EXPECT_EQ(sized(38, 38).size(), 2u);

    // The gear again closes it: the upper gear keeps the click from the lower one.
    click(GEAR_X, GEAR_Y);
    EXPECT_EQ(overlay(), Overlay(Closed{}));
    EXPECT_EQ(sized(38, 38).size(), 1u);

    click(GEAR_X, GEAR_Y);
    click(300, 300);  // the catcher
    EXPECT_EQ(overlay(), Overlay(Closed{}));

    click(GEAR_X, GEAR_Y);
    click(ROW_X, 56 + 1 + 3);  // inside the panel, above the first row: the panel blocks the catcher
    EXPECT_EQ(overlay(), Overlay(GearMenu{}));

    // One Escape closes the menu and the news panel.
    change([](Home& h) { h.news_open = true; });
    key("escape");
    EXPECT_EQ(overlay(), Overlay(Closed{}));
    EXPECT_FALSE(with_home([](Home& h) { return h.news_open; }));
}

TEST_F(HomeViewTest, NotInstalledAllowsOnlyReinstallAndTheFolderAndTheScrimPressesNothingBeneath) {
    open_view();
    click(GEAR_X, GEAR_Y);
    // Verify and repair, and Uninstall, are inert.
    for (int row : {1, 4}) {
        click(ROW_X, row_y(row));
        EXPECT_EQ(overlay(), Overlay(GearMenu{})) << row;
    }
    click(ROW_X, row_y(2));
    ASSERT_EQ(overlay(), Overlay(Confirm{JOB_REINSTALL}));
    EXPECT_TRUE(has_fill(INK, 0.62f));

    // Inside the card, away from its buttons: the dialog stays.
    click(560, 250);
    EXPECT_EQ(overlay(), Overlay(Confirm{JOB_REINSTALL}));
    // On the scrim over the main button ("Installer" here): the dialog closes and nothing starts.
    ASSERT_TRUE(with_home([](Home& h) { return h.main_button().enabled; }));
    click(MAIN_X, MAIN_Y);
    EXPECT_EQ(overlay(), Overlay(Closed{}));
    EXPECT_EQ(with_home([](Home& h) { return h.job; }), NO_JOB);

    // The game folder: created, then handed to the system.
    click(GEAR_X, GEAR_Y);
    click(ROW_X, row_y(3));
    EXPECT_EQ(overlay(), Overlay(Closed{}));
    ASSERT_EQ(platform->opened_paths().size(), 1u);
    const auto folder = platform->opened_paths()[0];
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(folder, with_home([](Home& h) { return h.launcher->tree(0).parent_path(); }));
}

TEST_F(HomeViewTest, UninstallShowsTheSizeReadWhenItOpensAndConfirmingRemovesTheGame) {
    install_v1();
    open_view();
    click(GEAR_X, GEAR_Y);
    click(ROW_X, row_y(4));
    ASSERT_EQ(overlay(), Overlay(Confirm{JOB_UNINSTALL}));
    const auto size = with_home([](Home& h) { return h.uninstall_size; });
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size, with_home([](Home& h) { return h.launcher->installed_size(); }));

    // Confirm sits at the right end of the dialog's button row, the row's bottom 28 above the card's.
    std::vector<Quad> confirm;
    for (const Quad& q : quads())
        if (alpha(q.background.solid) == 1.0f && std::abs(q.background.solid.h - tinted(0x9C3228, 1).h) < 1e-3f)
            confirm.push_back(q);
    ASSERT_EQ(confirm.size(), 1u);
    auto [x, y, w, h] = box(confirm[0]);
    EXPECT_EQ(h, 40.0f);
    click(x + w / 2, y + h / 2);
    EXPECT_EQ(overlay(), Overlay(Closed{}));
    EXPECT_EQ(with_home([](Home& home) { return home.job; }), JOB_UNINSTALL);
    wait_for_job();
    tick();
    EXPECT_EQ(with_home([](Home& home) { return home.shown().title; }), "Tessal n'est pas installé");
    EXPECT_EQ(with_home([](Home& home) { return home.main_button().label; }), "Installer");
}

TEST_F(HomeViewTest, NewsPanelShowsTheFadeAndThumbOnlyWhileThereIsMoreToScroll) {
    open_view();
    auto changelog = [](std::size_t versions) {
        distrib::Changelog c;
        for (std::size_t i = 0; i < versions; ++i)
            c.versions.push_back({"v1." + std::to_string(i), "2026-12-01", {}});
        return c;
    };
    const auto thumb = [&] { return has_fill(GOLD, 0.35f); };
    const auto fade = [&] {
        return std::ranges::any_of(
            sized(400 - 2, 40), [](const Quad& q) { return q.background.tag == lumo::BackgroundTag::LinearGradient; });
    };

    change([&](Home& h) {
        h.changelog = changelog(30);
        h.news_open = true;
    });
    EXPECT_FALSE(sized(400, 630 - 64 - 172).empty());
    EXPECT_TRUE(thumb());
    EXPECT_TRUE(fade());

    // To the end of the list: no fade, the thumb stays.
    send({lumo::ScrollWheelEvent{{lumo::px(900), lumo::px(200)}, {lumo::ScrollDelta::Kind::Pixels, {0, -5000}}, {}}});
    draw();
    EXPECT_TRUE(thumb());
    EXPECT_FALSE(fade());

    change([&](Home& h) { h.changelog = changelog(1); });
    EXPECT_FALSE(thumb());
    EXPECT_FALSE(fade());

    // An empty changelog: the catcher alone, which still closes the news.
    change([&](Home& h) { h.changelog = changelog(0); });
    EXPECT_TRUE(sized(400, 630 - 64 - 172).empty());
    click(300, 300);
    EXPECT_FALSE(with_home([](Home& h) { return h.news_open; }));
}

// Thousands of versions, and a first (expanded) one with a line of megabytes: a frame builds
// only the blocks within reach of the panel, and shapes the long line only as far as it is shown.
TEST_F(HomeViewTest, HugeChangelogBuildsOnlyWhatThePanelCanShow) {
    open_view();
    distrib::Changelog huge;
    for (std::size_t i = 0; i < 5000; ++i)
        huge.versions.push_back({"v1." + std::to_string(i), "2026-12-01", {{"Nouveautés", {"Une ligne"}}}});
    std::string long_line;
    while (long_line.size() < (3u << 20))
        long_line += "mot é ";
    huge.versions[0].sections[0].lines.push_back(std::move(long_line));
    auto* text_system = dynamic_cast<lumo_test::FakeTextSystem*>(platform->text_system().get());
    ASSERT_NE(text_system, nullptr);
    const std::size_t bytes = text_system->layout_line_bytes();

    change([&](Home& h) {
        h.changelog = std::move(huge);
        h.news_open = true;
    });
    // Every version header is a hitbox: a few dozen of them, not thousands.
    EXPECT_LT(frame().hitboxes.size(), 100u);
    EXPECT_LT(text_system->layout_line_bytes() - bytes, 100'000u);

    // The end stays reachable, and its header clickable, through blocks never built before.
    send({lumo::ScrollWheelEvent{{lumo::px(900), lumo::px(200)}, {lumo::ScrollDelta::Kind::Pixels, {0, -1e7f}}, {}}});
    draw();
    draw();
    EXPECT_LT(frame().hitboxes.size(), 100u);
    click(1120 - 52 - 200, 630 - 172 - 1 - 22);
    EXPECT_TRUE(with_home([](Home& h) { return h.expanded.contains(4999); }));
}

}  // namespace
}  // namespace launcher::window::testing
