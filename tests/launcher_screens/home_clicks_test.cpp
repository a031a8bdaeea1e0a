// The launcher's window under the test's X server, driven with xdotool like a player would:
// clicks on the gear, the menu rows, the dialog and its scrim, the news panel and a version
// header, Escape, the language buttons and the uninstall confirmation, each checked in the
// window's own pixels (and, for the language, in the saved settings).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "distrib/paths.hpp"
#include "pictures.hpp"
#include "publisher.hpp"
#include "screen_test.hpp"
#include "tessal_test/eventually.hpp"
#include "tessal_test/recorded_processes.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tessal::testing;

// Where things are in the 1120 by 630 window.
constexpr int GEAR_X = 1087, GEAR_Y = 31;
constexpr int ROW_X = 976;
constexpr int row_y(int i) { return 63 + 40 * i + 20; }
constexpr int ENGLISH_X = 1052, LANGUAGE_Y = 294;
constexpr int NEWS_X = 1008, NEWS_Y = 488;
constexpr int MAIN_X = 1008, MAIN_Y = 549;
constexpr Region MENU{846, 56, 260, 250};
constexpr Region DIALOG{400, 250, 320, 130};
constexpr Region NEWS{668, 64, 400, 394};
constexpr Region CHEVRON{1028, 132, 24, 24};
constexpr Region MAIN{848, 518, 220, 62};
constexpr Region STATUS{40, 480, 620, 120};
constexpr Region LOGO{52, 455, 300, 55};

class HomeClicksTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped())
            return;
        publish(launcher::testing::sample_game_v1(), "v1.0.0", 1);
        distrib::Changelog changelog;
        for (int i = 0; i < 3; ++i)
            changelog.versions.push_back({"v1.0." + std::to_string(2 - i),
                                          "2026-12-0" + std::to_string(3 - i),
                                          {{"Nouveautés", {"La forge brille plus fort au crépuscule."}}}});
        ASSERT_TRUE(publisher::publish_changelog(site(), changelog, publisher::development_key()));
        ASSERT_TRUE(make().update([](const launcher::Progress&) {}));
    }

    void start() {
        launcher_.emplace(launcher_command(server.url(), {TESSAL_LAUNCHER_EXE, "--lang", "fr"}), display());
        window_ = find_window("Tessal Launcher", display());
        ASSERT_FALSE(window_.empty()) << "no launcher window";
        run_program({"xdotool", "windowfocus", "--sync", window_}, display());
        // Ready: the check has answered (Play is lit), the logo is drawn (it loads apart and,
        // on a busy machine, after the screen has held still a while), and the screen holds
        // still apart from the particles.
        Picture last;
        ASSERT_TRUE(wait_for([&](const Picture& now) {
            const bool still = !last.empty() && compare(last, now).worst_block <= 0.25;
            last = now;
            return still && gold(now, MAIN_X + 52, MAIN_Y - 24) && logo_drawn(now);
        })) << "the window never settled";
        // Without the particles: a big snowflake caught in the settled screen would differ from
        // every later shot.
        std::this_thread::sleep_for(1s);
        const Picture second = taken();
        std::this_thread::sleep_for(1s);
        base_ = median(last, second, taken());
        ASSERT_FALSE(base_.empty());
    }

    Picture shot() { return window_picture(window_, display()); }
    // A shot that the test needs: on a busy machine the capture program may give up, and is
    // run again.
    Picture taken() {
        Picture picture;
        eventually([&] { return !(picture = shot()).empty(); });
        return picture;
    }
    // Shots until `done` holds for one. The guard is only against a hang: a sanitized launcher
    // on a machine many times oversubscribed takes tens of seconds to check and draw. Each shot
    // runs a program: a pause between shots leaves the processor to the launcher.
    bool wait_for(const std::function<bool(const Picture&)>& done) {
        const auto end = std::chrono::steady_clock::now() + 2 * HANG_GUARD;
        while (std::chrono::steady_clock::now() < end) {
            if (Picture now = shot(); !now.empty() && done(now))
                return true;
            std::this_thread::sleep_for(150ms);
        }
        return false;
    }
    // A region is shown as in the settled screen, or clearly not.
    bool as_base(const Picture& now, Region region) {
        const Difference d = compare(base_, now, region);
        return d.worst_block <= 0.25 && d.share <= 0.05;
    }
    // Something new is written there: whole blocks change, as particles never make them.
    bool changed(const Picture& now, Region region, const Picture& from) {
        return compare(from, now, region).worst_block > 0.4;
    }
    static bool near(const Picture& p, int x, int y, std::uint32_t rgb, int tolerance) {
        const std::size_t i = (std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3;
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int(std::uint8_t(p.rgb[i + c])) - int((rgb >> (16 - 8 * c)) & 0xff)) >= tolerance)
                return false;
        return true;
    }
    static bool gold(const Picture& p, int x, int y) { return near(p, x, y, 0xcbb488, 12); }
    // A point inside the dialog's red confirm button, if one is shown.
    static std::optional<std::pair<int, int>> confirm_button(const Picture& p) {
        for (int y = 200; y < 430; ++y)
            for (int x = 330; x < 790; ++x)
                if (near(p, x, y, 0x9c3228, 8))
                    return std::pair{x + 20, y + 10};
        return std::nullopt;
    }
    // Under the pointer the confirm button turns a lighter red.
    static bool confirm_hovered(const Picture& p, std::pair<int, int> button) {
        return near(p, button.first, button.second, 0xb23b2f, 8);
    }
    // A menu row under the pointer takes a faint gold over its whole width: most of its pixels
    // move a little, where particles move a few pixels a lot.
    static bool row_hovered(const Picture& p, const Picture& unhovered, int row) {
        return compare(unhovered, p, {MENU.x + 10, row_y(row) - 16, MENU.width - 20, 32}, 12, 12).share > 0.5;
    }
    // The logo's gold letters over the status.
    static bool logo_drawn(const Picture& p) {
        int lit = 0;
        for (int y = LOGO.y; y < LOGO.y + LOGO.height; ++y)
            for (int x = LOGO.x; x < LOGO.x + LOGO.width; ++x)
                lit += gold(p, x, y);
        return lit > 500;
    }
    void click(int x, int y) {
        run_program({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"},
                    display());
    }
    void key(const std::string& name) { run_program({"xdotool", "key", "--window", window_, name}, display()); }
    // Moves the pointer onto a control and returns the first shot that shows its hover, or
    // `wrong`. The window handles its events in order and draws what it has handled, so the shot
    // that shows the hover shows what every click sent before did; `wrong` ends the wait at
    // once when a click did what it must not (the hover may then never come).
    std::optional<Picture> after_hovering(int x, int y, const std::function<bool(const Picture&)>& hovered,
                                          const std::function<bool(const Picture&)>& wrong) {
        run_program({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)}, display());
        Picture seen;
        if (!wait_for([&](const Picture& p) { return (hovered(p) || wrong(p)) && (seen = p, true); }))
            return std::nullopt;
        return seen;
    }

    std::optional<RunningProgram> launcher_;
    std::string window_;
    Picture base_;
};

TEST_F(HomeClicksTest, MenuDialogNewsAndLanguageAnswerThePlayer) {
    start();
    if (HasFatalFailure())
        return;

    // The gear opens the menu; the gear again closes it.
    click(GEAR_X, GEAR_Y);
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, MENU, base_); })) << "no menu";
    click(GEAR_X, GEAR_Y);
    EXPECT_TRUE(wait_for([&](const Picture& p) { return as_base(p, MENU); })) << "the gear left the menu open";

    // Reinstall asks first. A click in the card keeps it; one on the dimmed area over Play
    // closes it and starts nothing.
    click(GEAR_X, GEAR_Y);
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, MENU, base_); }));
    click(ROW_X, row_y(2));
    Picture dialog;
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, DIALOG, base_) && (dialog = p, true); }))
        << "no dialog";
    const auto confirm = confirm_button(dialog);
    ASSERT_TRUE(confirm) << "no confirm button";
    click(560, 265);
    const auto after_card = after_hovering(
        confirm->first, confirm->second, [&](const Picture& p) { return confirm_hovered(p, *confirm); },
        [&](const Picture& p) { return as_base(p, DIALOG); });
    ASSERT_TRUE(after_card) << "the confirm button never showed its hover";
    EXPECT_TRUE(changed(*after_card, DIALOG, base_)) << "a click in the card closed the dialog";
    click(MAIN_X, MAIN_Y);
    EXPECT_TRUE(wait_for([&](const Picture& p) { return as_base(p, DIALOG); })) << "the scrim left the dialog open";
    // Away from Play, whose hover would show.
    run_program({"xdotool", "mousemove", "--window", window_, "560", "20"}, display());
    // Play pressed would have changed the status and the button to the game's launch for good.
    EXPECT_TRUE(wait_for([&](const Picture& p) { return as_base(p, STATUS) && as_base(p, MAIN); }))
        << "the click reached Play under the scrim";
    EXPECT_TRUE(fs::exists(current() / "Contents/MacOS/Tessal"));

    // The news panel; a version header flips its chevron; one Escape closes news and menu.
    click(NEWS_X, NEWS_Y);
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, NEWS, base_); })) << "no news panel";
    const Picture news = taken();
    click(800, 145);
    EXPECT_TRUE(wait_for([&](const Picture& p) { return compare(news, p, CHEVRON).share > 0.02; }))
        << "the chevron did not flip";
    click(GEAR_X, GEAR_Y);
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, MENU, news); }));
    key("Escape");
    EXPECT_TRUE(wait_for([&](const Picture& p) { return as_base(p, NEWS) && as_base(p, MENU); }))
        << "Escape left the news or the menu open";

    // English relabels the view and is saved.
    click(GEAR_X, GEAR_Y);
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, MENU, base_); }));
    click(ENGLISH_X, LANGUAGE_Y);
    EXPECT_TRUE(wait_for([&](const Picture& p) { return changed(p, MAIN, base_) && changed(p, STATUS, base_); }))
        << "the labels stayed French";
    std::ifstream settings(data() / "launcher.json");
    const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, R"({"lang":"en"})");
}

// "Open the game folder" hands the folder to the desktop, through the system's `open`.
TEST_F(HomeClicksTest, OpenTheGameFolderOpensItOnTheDesktop) {
    start();
    if (HasFatalFailure())
        return;
    click(GEAR_X, GEAR_Y);
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, MENU, base_); }));
    click(ROW_X, row_y(3));
    const std::string folder = (data() / "game").string() + "\n";
    std::string opened_text;
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(opened());
        opened_text.assign(std::istreambuf_iterator<char>(in), {});
        return opened_text == folder;
    })) << opened_text;
    EXPECT_TRUE(wait_for([&](const Picture& p) { return as_base(p, MENU); })) << "the menu stayed open";
}

// Openers that never end (a desktop's file manager may stay till its window closes) hold
// nothing the window needs: after a hundred "Open the game folder", each handed to the desktop,
// the tick still animates the view and Play starts the game, after which the launcher ends.
TEST_F(HomeClicksTest, OpenersThatNeverEndStopNeitherTheTickNorPlay) {
    const tessal::testing::KillsRecordedProcesses openers(opened());
    std::ofstream(opener()) << "#!/bin/sh\necho $$ >> '" << opened().string() << "'\nexec "
                            << openers.wait_for_the_test() << "\n";
    start();
    if (HasFatalFailure())
        return;
    constexpr int OPENERS = 100;
    auto opened_count = [&] {
        std::ifstream in(opened());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    // The gear, then its folder row, in runs of ten pairs. A row clicked before its menu is
    // drawn misses (and the next gear closes the late menu): runs go on until every opener has
    // started, and the pause between clicks grows after a run that started none. The window has
    // stopped opening folders only when none has started for a hang guard (twice over, so that
    // the pause can reach its longest).
    auto ten_pairs = [&](double pause) {
        std::vector<std::string> argv = {"xdotool"};
        for (int i = 0; i < 10; ++i)
            for (auto [x, y] : {std::pair{GEAR_X, GEAR_Y}, std::pair{ROW_X, row_y(3)}})
                argv.insert(argv.end(), {"mousemove", "--window", window_, std::to_string(x), std::to_string(y),
                                         "click", "1", "sleep", std::to_string(pause)});
        return argv;
    };
    double pause = 0.05;
    int started = opened_count();
    auto last_start = std::chrono::steady_clock::now();
    while (started < OPENERS) {
        run_program(ten_pairs(pause), display(), 2 * HANG_GUARD);
        const int now = opened_count();
        if (now > started) {
            last_start = std::chrono::steady_clock::now();
        } else {
            if (std::chrono::steady_clock::now() - last_start > 2 * HANG_GUARD)
                break;
            pause = std::min(2 * pause, 1.6);
        }
        started = now;
    }
    EXPECT_GE(opened_count(), OPENERS) << "the window stopped opening folders";
    key("Escape");

    // The tick still moves the particles.
    const Picture now = shot();
    EXPECT_TRUE(wait_for([&](const Picture& p) { return compare(now, p).share > 0; })) << "the view stands still";
    // Play: the game starts (the sample game ends at once with 0) and the launcher ends.
    click(MAIN_X, MAIN_Y);
    const auto ended = launcher_->wait_for_exit(2min);
    EXPECT_EQ(ended, std::optional<int>(0)) << "Play did not start the game";
    std::ifstream log(data() / "launcher.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("jeu démarré"), std::string::npos);
}

TEST_F(HomeClicksTest, UninstallingLeavesOnlyReinstallAndTheFolder) {
    start();
    if (HasFatalFailure())
        return;
    click(GEAR_X, GEAR_Y);
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, MENU, base_); }));
    click(ROW_X, row_y(4));
    Picture dialog;
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, DIALOG, base_) && (dialog = p, true); }));
    const auto confirm = confirm_button(dialog);
    ASSERT_TRUE(confirm) << "no confirm button";
    click(confirm->first, confirm->second);
    ASSERT_TRUE(wait_for([&](const Picture&) { return !fs::exists(current()); })) << "the game is still there";

    // "Tessal n'est pas installé" and "Installer", as the not-installed picture shows them.
    const Picture reference = read_picture((fs::path(REFERENCES) / "fr-not-installed.png").string(), display());
    ASSERT_FALSE(reference.empty());
    auto half = [](Region r) { return Region{r.x / 2, r.y / 2, r.width / 2, r.height / 2}; };
    EXPECT_TRUE(wait_for([&](const Picture& p) {
        const Picture small = half_size(p);
        return compare(small, reference, half(STATUS)).worst_block <= 0.25 &&
               compare(small, reference, half(MAIN)).worst_block <= 0.25;
    })) << "not the not-installed status";

    // Verify and repair and Uninstall are inert; Reinstall still asks. After each inert row, an
    // enabled row never hovered yet is hovered: once it shows, the click has been handled.
    const Picture uninstalled = taken();
    click(GEAR_X, GEAR_Y);
    Picture menu;
    ASSERT_TRUE(wait_for([&](const Picture& p) { return changed(p, MENU, uninstalled) && (menu = p, true); }));
    for (auto [row, then_hovered] : {std::pair{1, 3}, std::pair{4, 2}}) {
        click(ROW_X, row_y(row));
        const auto p = after_hovering(
            ROW_X, row_y(then_hovered), [&](const Picture& now) { return row_hovered(now, menu, then_hovered); },
            [&](const Picture& now) { return !changed(now, MENU, uninstalled) || changed(now, DIALOG, uninstalled); });
        ASSERT_TRUE(p) << "row " << then_hovered << " never showed its hover";
        EXPECT_TRUE(changed(*p, MENU, uninstalled)) << "row " << row << " closed the menu";
        EXPECT_FALSE(changed(*p, DIALOG, uninstalled)) << "row " << row << " opened a dialog";
    }
    click(ROW_X, row_y(2));
    EXPECT_TRUE(wait_for([&](const Picture& p) { return changed(p, DIALOG, uninstalled); })) << "Reinstall is inert";
}

}  // namespace
