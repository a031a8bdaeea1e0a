// The Home view on the test platform: start-up, jobs and checks against a signed distribution
// served on 127.0.0.1, and the tick on the dispatcher's virtual clock with real child processes
// standing in for the game.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "home_fixture.hpp"
#include "lumo/runtime/application.hpp"

namespace launcher::window {
namespace {

using namespace std::chrono_literals;
using testing::contains;
using testing::HomeTest;

// ---- Start-up ----

TEST_F(HomeTest, UninstallActionAsksWithTheInstalledSizeAndStartsNothingAndEscapeLeavesItIdle) {
    // Installs v1 through the engine itself before the window opens, so the Home starts over an
    // installed game.
    install_v1();
    env.set("UZO_LAUNCHER_ACTION", "uninstall");
    open();
    with_home([](Home& h) {
        // The action only opens the confirmation dialog for an uninstall; no job runs until it is
        // confirmed.
        EXPECT_EQ(h.overlay, Overlay(Confirm{JOB_UNINSTALL}));
        EXPECT_EQ(h.job, NO_JOB);
        // The dialog's text has the size, as when the menu's row opens it.
        ASSERT_TRUE(h.uninstall_size.has_value());
        EXPECT_EQ(h.uninstall_size, h.launcher->installed_size());
    });
    // Escape dismisses the dialog, which leaves the Home idle with no note and the installed tree
    // in place.
    with_home([](Home& h, lumo::Context<Home>& cx) { h.key(lumo::Keystroke{{}, "escape", {}}, cx); });
    with_home([](Home& h) {
        EXPECT_TRUE(h.idle());
        EXPECT_EQ(h.overlay, Overlay(Closed{}));
        EXPECT_TRUE(std::holds_alternative<note::Nothing>(h.note));
    });
    EXPECT_TRUE(std::filesystem::exists(current()));
}

TEST_F(HomeTest, TheViewHoldsTheWindowsFocusFromTheStart) {
    open();
    // The Home's own focus id, compared with what the window reports as focused right after
    // opening.
    std::optional<lumo::FocusId> own = with_home([](Home& h) { return h.focus->id(); });
    auto cell = application->cell();
    auto app = cell->borrow_mut();
    auto focused =
        app->update_window(window, [](const lumo::AnyView&, lumo::Window& w, lumo::App&) { return w.focused(); });
    ASSERT_TRUE(focused.has_value());
    EXPECT_EQ(*focused, own);
}

// Taken before the window has drawn, a capture would be a blank picture reported as written: its
// delay runs, but the picture waits for the first frame to be on the screen.
TEST_F(HomeTest, TheCaptureWaitsForTheFirstFrameOnTheScreen) {
    const auto shot = root_ / "shot.png";
    HomeTuning t = tuning();
    // A capture command that writes a small file at the given path, so the test can see when the
    // capture ran; the capture's delay is zero.
    t.capture_command = [](const lumo::RawWindowHandle&,
                           const std::filesystem::path& path) -> std::expected<SpawnOptions, std::string> {
        return SpawnOptions{"/bin/sh", {"-c", "echo picture > \"$1\"", "sh", path.string()}, {}, {}, false};
    };
    open({}, t, Capture{shot, 0s});
    // Five ticks with no frame requested: the delay has passed, but nothing has been drawn, so
    // there is no capture and no quit.
    for (int i = 0; i < 5; ++i)
        tick(33ms);
    EXPECT_FALSE(std::filesystem::exists(shot)) << "captured before the window drew anything";
    EXPECT_EQ(platform->quit_requests(), 0);

    auto& shown = *platform->windows().back();
    // The first frame is still being drawn on this tick, so the capture waits. It runs on the tick
    // after the next frame, and then the launcher asks to quit exactly once.
    shown.simulate_request_frame();
    tick(33ms);
    EXPECT_FALSE(std::filesystem::exists(shot)) << "captured while the first frame was still being drawn";
    shown.simulate_request_frame();
    tick(33ms);
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_EQ(platform->quit_requests(), 1);
}

TEST_F(HomeTest, RemoveActionDeletesTheTreeWithoutAsking) {
    install_v1();
    env.set("UZO_LAUNCHER_ACTION", "remove");
    open();
    // The remove action starts the uninstall job at once, without the dialog that the uninstall
    // action opens.
    EXPECT_EQ(with_home([](Home& h) { return h.job; }), JOB_UNINSTALL);
    wait_for_job();
    // The next tick takes the job's result, which clears the job and sets the Uninstalled note.
    tick();
    with_home([](Home& h) {
        EXPECT_EQ(h.job, NO_JOB);
        EXPECT_TRUE(std::holds_alternative<note::Uninstalled>(h.note));
        EXPECT_FALSE(h.installed.has_value());
    });
    EXPECT_FALSE(std::filesystem::exists(current()));
}

TEST_F(HomeTest, SignInActionWithPlainHttpAccountServerLogsAndStaysSignedOut) {
    publish(launcher::testing::sample_game_v1(), "v1.0.0", 1);
    // A plain-http account server makes the sign-in action log an error and start no sign-in,
    // while the usual update job still starts.
    env.set("UZO_AUTH_URL", "http://example.invalid");
    env.set("UZO_LAUNCHER_ACTION", "signin");
    open();
    with_home([](Home& h) {
        EXPECT_TRUE(std::holds_alternative<SignedOut>(h.account));
        EXPECT_FALSE(h.sign_in_rx.has_value());
        EXPECT_EQ(h.job, JOB_UPDATE);
    });
    EXPECT_TRUE(contains(
        log.lines(), "launcher : http://example.invalid doit être en https (http seulement vers la boucle locale)"));
}

TEST_F(HomeTest, StartUpActionsTable) {
    publish(launcher::testing::sample_game_v1(), "v1.0.0", 1);
    struct Case {
        const char* value;
        std::uint8_t job;
        Overlay overlay;
        bool news;
        bool autoplay;
    };
    // Values match exactly: "Menu" in another case and the empty value both behave like no action,
    // with an update job and nothing open.
    const Case cases[] = {
        {"menu", JOB_UPDATE, GearMenu{}, false, false}, {"news", JOB_UPDATE, Closed{}, true, false},
        {"play", JOB_UPDATE, Closed{}, false, true},    {"reinstall", NO_JOB, Confirm{JOB_REINSTALL}, false, false},
        {"Menu", JOB_UPDATE, Closed{}, false, false},   {"", JOB_UPDATE, Closed{}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        env.set("UZO_LAUNCHER_ACTION", c.value);
        open();
        with_home([&](Home& h) {
            EXPECT_EQ(h.job, c.job);
            EXPECT_EQ(h.overlay, c.overlay);
            EXPECT_EQ(h.news_open, c.news);
            EXPECT_EQ(h.autoplay, c.autoplay);
        });
        // close drops the Application, so each case gets a fresh one on the same platform.
        close();
        application.emplace(lumo::Application::with_platform(platform));
    }
}

TEST_F(HomeTest, LanguageComesFromTheCommandLineThenTheSavedSettingThenTheSystem) {
    publish(launcher::testing::sample_game_v1(), "v1.0.0", 1);
    std::filesystem::create_directories(data());
    ASSERT_TRUE(lang::save(data() / "launcher.json", Lang::French).has_value());
    // The command-line language wins over the saved French.
    open({{}, Lang::English, {}});
    EXPECT_EQ(with_home([](Home& h) { return h.lang; }), Lang::English);
    close();

    ASSERT_TRUE(lang::save(data() / "launcher.json", Lang::English).has_value());
    // With the saved setting now English and the system saying French through LANG alone, the
    // saved setting wins.
    env.set("LANG", "fr_FR.UTF-8");
    env.set("LC_ALL", nullptr);
    env.set("LC_MESSAGES", nullptr);
    application.emplace(lumo::Application::with_platform(platform));
    open();
    EXPECT_EQ(with_home([](Home& h) { return h.lang; }), Lang::English);
}

TEST_F(HomeTest, SplashNamesPinEvenWhenUnknownButEmptyCountsAsUnset) {
    publish(launcher::testing::sample_game_v1(), "v1.0.0", 1);
    struct Case {
        const char* value;
        std::optional<std::uint64_t> splash;
        bool pinned;
    };
    // Known names pin their index. An unknown name still pins the splash with some index below
    // three, and only the empty value leaves it unpinned.
    const Case cases[] = {{"cascade", 0, true},
                          {"fonte", 1, true},
                          {"forge", 2, true},
                          {"Forge", std::nullopt, true},
                          {"", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        env.set("UZO_SPLASH", c.value);
        env.set("UZO_LAUNCHER_ACTION", "uninstall");  // nothing runs
        open();
        with_home([&](Home& h) {
            if (c.splash) {
                EXPECT_EQ(h.splash, *c.splash);
            }
            EXPECT_LT(h.splash, 3u);
            EXPECT_EQ(h.splash_pinned, c.pinned);
        });
        close();
        application.emplace(lumo::Application::with_platform(platform));
    }
}

// ---- Jobs and checks ----

TEST(HomeBoard, UpdateTotalsNeverShrinkButRepairTotalsAreTakenAsReported) {
    SharedBoard board;
    Launcher engine("http://127.0.0.1:9", "/nonexistent/game", distrib::Platform::MacosArm64,
                    std::vector<std::uint8_t>(32, 0));
    // Update totals keep the largest seen, so 100 then 50 leaves 100, while done takes the last
    // report, 20.
    update(board, engine, {"a", 10, 100});
    update(board, engine, {"b", 20, 50});
    EXPECT_EQ(board.board.total, 100u);
    EXPECT_EQ(board.board.done, 20u);
    EXPECT_EQ(board.board.phase, 1);
    // Repair reports replace the total outright, 100 becoming 40; the report's first field gives
    // phase 3 when true and phase 2 when false.
    repair_step(board, engine, {true, 5, 40});
    EXPECT_EQ(board.board.total, 40u);
    EXPECT_EQ(board.board.phase, 3);
    repair_step(board, engine, {false, 1, 30});
    EXPECT_EQ(board.board.phase, 2);
}

TEST_F(HomeTest, PlayAndEnterDoNothingWhileAJobRunsOnAThrottledServer) {
    install_v1();
    publish(launcher::testing::sample_game_v2(), "v2.0.0", 2);
    // The server holds back the head of live.json for 300 ms, which keeps the update job running
    // while the test tries to act.
    server.handle("/live.json", [this](const test_http::Request& request) {
        auto reply = test_http::Reply::file_content(request, site() / "live.json");
        reply.head_delay = 300ms;
        return reply;
    });
    open();
    with_home([](Home& h, lumo::Context<Home>& cx) {
        ASSERT_EQ(h.job, JOB_UPDATE);
        // Neither play nor Enter starts a check while the job runs.
        h.act(0, cx);
        EXPECT_FALSE(h.check_rx.has_value());
        h.key(lumo::Keystroke{{}, "enter", {}}, cx);
        EXPECT_FALSE(h.check_rx.has_value());
        // The pill is disabled, and the check its click would start does not start.
        EXPECT_FALSE(h.pill().enabled);
        h.check(false);
        EXPECT_FALSE(h.check_rx.has_value());
        EXPECT_FALSE(h.game.has_value());
        EXPECT_EQ(h.job, JOB_UPDATE);
    });
    wait_for_job();
}

TEST_F(HomeTest, ReinstallWhoseRemovalFailsIsAFailedInstall) {
    // Root ignores the folder's missing write permission, so the removal would not fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    install_v1();
    env.set("UZO_LAUNCHER_ACTION", "uninstall");
    open();
    // Taking away the game folder's write permission makes the reinstall's removal step fail.
    std::filesystem::permissions(game(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    with_home([](Home& h) { h.start(JOB_REINSTALL); });
    wait_for_job();
    tick();
    // Write permission is restored so the fixture can delete the folder at the end.
    std::filesystem::permissions(game(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    with_home([](Home& h) {
        auto* failed = std::get_if<note::Failed>(&h.note);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->operation, Operation::Install);
    });
}

TEST_F(HomeTest, EnterPicksTheActionFromTheNote) {
    install_v1();
    env.set("UZO_DL_URL", "https://downloads.example/");
    env.set("UZO_LAUNCHER_ACTION", "uninstall");
    open();
    with_home([](Home& h, lumo::Context<Home>& cx) {
        // A dialog open: nothing.
        h.key(lumo::Keystroke{{}, "enter", {}}, cx);
        EXPECT_TRUE(h.idle());
        h.overlay = Closed{};
        // With no dialog open, Enter follows the note. With LauncherTooOld it opens the download
        // page built from UZO_DL_URL and starts nothing.
        h.note = note::LauncherTooOld{};
        h.key(lumo::Keystroke{{}, "enter", {}}, cx);
        EXPECT_TRUE(h.idle());
    });
    // The download page, opened as a URL by the system.
    EXPECT_EQ(platform->opened_urls(), std::vector<std::string>{"https://downloads.example/Tessal.dmg"});
    with_home([](Home& h, lumo::Context<Home>& cx) {
        // With an Available note, Enter starts the update job.
        h.note = note::Available{"v2.0.0"};
        h.key(lumo::Keystroke{{}, "enter", {}}, cx);
        EXPECT_EQ(h.job, JOB_UPDATE);
    });
    wait_for_job();
}

// ---- The tick ----

class HomeTickTest : public HomeTest {
protected:
    // A Home over an installed game, idle, with the previous tree present.
    // Ticks every `period`, so a test knows how many ticks a clock step makes.
    void open_idle(std::chrono::nanoseconds period = 1s) {
        install_v1();
        // An empty tree 2 is made so tests can see whether a confirmed start removes it.
        std::filesystem::create_directories(make().tree(2) / "Contents");
        // The uninstall action keeps the Home from starting an update; the dialog it opens is
        // closed just below.
        env.set("UZO_LAUNCHER_ACTION", "uninstall");
        HomeTuning t = tuning();
        t.tick = period;
        open({}, t);
        with_home([](Home& h) { h.overlay = Closed{}; });
    }
    // A child standing in for the game, recorded as started now.
    void start_fake_game(const std::string& script) {
        auto child = GameProcess::spawn({"/bin/sh", {"-c", script}, {}, std::nullopt});
        ASSERT_TRUE(child.has_value());
        // The pid is kept so TearDown can kill and reap the child even when the test fails.
        pids.push_back(child->pid());
        with_home([&](Home& h, lumo::Context<Home>& cx) {
            h.game.emplace(std::move(*child), cx.app().background_executor().now());
        });
    }
    void wait_for_exit() {
        wait_until([&] {
            return with_home([](Home& h) {
                // Polls the real child without blocking; a value inside the result means it has
                // exited.
                auto polled = h.game->first.try_wait();
                return polled && polled->has_value();
            });
        });
    }
    void TearDown() override {
        // Kills and reaps every child still running, such as the sleep that the five-second test
        // leaves behind.
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        HomeTest::TearDown();
    }
    std::vector<pid_t> pids;
};

TEST_F(HomeTickTest, GameExitingWellConfirmsAndQuits) {
    open_idle(2s);
    start_fake_game("exit 0");
    wait_for_exit();
    // The confirmation runs on a thread of its own; a later tick takes its answer.
    wait_until([&] {
        // Ticking inside the wait lets a tick take the confirmation's answer as soon as its thread
        // has given one.
        tick(2s);
        return platform->quit_requests() > 0;
    });
    EXPECT_TRUE(contains(log.lines(), "jeu démarré"));
    EXPECT_EQ(platform->quit_requests(), 1);
    // A confirmed start removes the previous tree.
    EXPECT_FALSE(std::filesystem::exists(make().tree(2)));
}

// A headless launcher holding the game folder when the start is confirmed: the main thread
// never waits for it (the ticks go on, the status says what the launcher waits for), and the
// confirmation ends once the lock is let go.
TEST_F(HomeTickTest, ConfirmingWhileAnotherLauncherHoldsTheFolderKeepsTheWindowGoing) {
    open_idle(2s);
    // Holding launcher.lock exclusively from another descriptor plays the other launcher. A flock
    // lock belongs to the open file, so closing this descriptor releases it.
    Fd other(::open((data() / "launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    start_fake_game("exit 0");
    wait_for_exit();
    wait_until([&] {
        tick(2s);
        return with_home([](Home& h) {
            const auto* launching = std::get_if<note::Launching>(&h.note);
            return launching && launching->waiting_for_other;
        });
    });
    // Still waiting: no quit, and the previous tree is kept.
    EXPECT_EQ(platform->quit_requests(), 0);
    EXPECT_TRUE(std::filesystem::exists(make().tree(2)));
    const Shown shown = with_home([](Home& h) { return note_status(Lang::French, h.note, h.installed, h.auth_url); });
    EXPECT_EQ(shown.detail, "Tessal modifie le jeu dans une autre fenêtre : attente de la fin.");
    // Replacing the descriptor closes it and releases the lock.
    other = Fd();
    wait_until([&] {
        tick(2s);
        return platform->quit_requests() > 0;
    });
    EXPECT_TRUE(contains(log.lines(), "jeu démarré"));
    EXPECT_FALSE(std::filesystem::exists(make().tree(2)));
}

TEST_F(HomeTickTest, GameFailingEarlyShowsItsCodeAndKeepsTheLauncher) {
    struct Case {
        const char* script;
        std::string code;
    };
    // A plain non-zero exit shows its number and a death by signal shows its signal; both cases
    // run on the same Home, one after the other.
    const Case cases[] = {{"exit 1", "1"}, {"kill -9 $$", "signal: 9 (SIGKILL)"}};
    open_idle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        start_fake_game(c.script);
        wait_for_exit();
        // One tick, at 2 s after the start, sees the exit. That is early, so the note shows the
        // code and the launcher stays.
        tick(2s);
        with_home([&](Home& h) {
            auto* stopped = std::get_if<note::GameStopped>(&h.note);
            ASSERT_NE(stopped, nullptr);
            EXPECT_EQ(stopped->code, c.code);
            EXPECT_FALSE(h.game.has_value());
        });
    }
    EXPECT_TRUE(contains(log.lines(), "launcher : le jeu s'est arrêté au démarrage (exit status: 1)"));
    EXPECT_EQ(platform->quit_requests(), 0);
    EXPECT_TRUE(std::filesystem::exists(make().tree(2)));
}

TEST_F(HomeTickTest, GameStillRunningAtFiveSecondsQuitsTheLauncherAndLeavesTheGame) {
    open_idle();
    start_fake_game("exec sleep 60");  // the shell gone, the kill at the end reaches the game
    // Four seconds after the start the launcher has not quit yet.
    tick(4s);
    EXPECT_EQ(platform->quit_requests(), 0);
    // The tick at five seconds starts the confirmation; the quit waits for its thread's answer.
    tick(1s);
    // The confirmation's thread answers; a later tick quits.
    wait_until([&] {
        tick(1s);
        return platform->quit_requests() > 0;
    });
    EXPECT_EQ(platform->quit_requests(), 1);
    // Signal 0 only checks that the process exists: the game outlives the launcher's quit.
    EXPECT_EQ(::kill(pids.back(), 0), 0);
}

TEST_F(HomeTickTest, SpeedSampleExactlyThreeSecondsOldStays) {
    open_idle();
    // A job is set by hand so that the tick records speed samples.
    with_home([](Home& h) { h.job = JOB_UPDATE; });
    // Ticks at 1, 2, 3 and 4 s: at 4 s the sample of 1 s is exactly 3 s old and stays.
    tick(4s);
    with_home([](Home& h) {
        ASSERT_EQ(h.speed.size(), 4u);
        EXPECT_EQ(h.speed.back().first - h.speed.front().first, 3s);
    });
    // At 5 s the sample from 1 s, now 4 s old, is dropped and the new one is added, leaving four.
    tick(1s);
    EXPECT_EQ(with_home([](Home& h) { return h.speed.size(); }), 4u);
    // Cleared so that close does not wait for the result of a job that never started.
    with_home([](Home& h) { h.job = NO_JOB; });
}

TEST_F(HomeTickTest, AutoplayAfterAGoodUpdateStartsTheGame) {
    install_v1();
    publish(launcher::testing::sample_game_v2(), "v2.0.0", 2);
    env.set("UZO_LAUNCHER_ACTION", "play");
    open();
    wait_for_job();
    tick();
    with_home([&](Home& h) {
        EXPECT_TRUE(std::holds_alternative<note::Launching>(h.note));
        ASSERT_TRUE(h.game.has_value());
        // The started game's pid is handed to TearDown to be killed.
        pids.push_back(h.game->first.pid());
        EXPECT_FALSE(h.autoplay);
    });
    EXPECT_TRUE(contains(log.lines(), "lancement : "));
}

TEST_F(HomeTickTest, SelfUpdateAfterAGameUpdateAnswersOnALaterTickThenTheNoteIsUpToDate) {
    install_v1();
    publish(launcher::testing::sample_game_v2(), "v2.0.0", 2);
    HomeTuning t = tuning();
    t.tick = 1s;
    // Pointing the running executable into the data folder lets the self-update run after the game
    // update.
    t.running_executable = [this] { return std::optional<std::filesystem::path>(data() / "launcher"); };
    open({}, t);
    wait_for_job();
    // Ticks until the note says up to date, with 30 s of real time for the threads.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!with_home([](Home& h) { return std::holds_alternative<note::UpToDate>(h.note); })) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        // Until the self-update has answered, the view is not idle: nothing else may start.
        with_home([](Home& h) {
            if (h.self_update_rx) {
                EXPECT_FALSE(h.idle());
            }
        });
        tick(1s);
    }
    EXPECT_TRUE(with_home([](Home& h) { return h.idle(); }));
    EXPECT_TRUE(contains(log.lines(), "v2.0.0 installée : "));
}

TEST_F(HomeTickTest, AutoplayAfterAFailedUpdatePlaysTheInstalledGameButNotAfterAFailedInstall) {
    install_v1();
    // Without live.json the update fails, yet autoplay still plays the installed v1.
    std::filesystem::remove(site() / "live.json");
    env.set("UZO_LAUNCHER_ACTION", "play");
    open();
    wait_for_job();
    tick();
    with_home([&](Home& h) {
        ASSERT_TRUE(h.game.has_value());
        pids.push_back(h.game->first.pid());
    });
    close();

    // With the data folder gone nothing is installed: the install fails, no game starts and
    // autoplay stays set.
    std::filesystem::remove_all(data());
    application.emplace(lumo::Application::with_platform(platform));
    open();
    wait_for_job();
    tick();
    with_home([&](Home& h) {
        EXPECT_FALSE(h.game.has_value());
        auto* failed = std::get_if<note::Failed>(&h.note);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->operation, Operation::Install);
        EXPECT_TRUE(h.autoplay);
    });
}

TEST_F(HomeTickTest, PlayWithTheServerDownLogsAndStartsTheGame) {
    open_idle();
    // Removing the served site makes the play's check fail; the failure is logged and the game
    // starts anyway.
    std::filesystem::remove_all(site());
    with_home([](Home& h, lumo::Context<Home>& cx) { h.act(0, cx); });
    wait_for_check();
    tick();
    EXPECT_TRUE(contains(log.lines(), "launcher : vérification impossible ("));
    with_home([&](Home& h) {
        EXPECT_FALSE(h.check_rx.has_value());
        ASSERT_TRUE(h.game.has_value());
        pids.push_back(h.game->first.pid());
    });
}

TEST_F(HomeTickTest, CheckFromTheButtonOnlyReports) {
    open_idle();
    with_home([](Home& h, lumo::Context<Home>& cx) { h.act(0, cx); });
    // Set right after act, so the check's answer only reports the latest version and starts
    // nothing.
    with_home([](Home& h) { h.check_play = false; });
    wait_for_check();
    tick();
    with_home([](Home& h) {
        auto* latest = std::get_if<note::Latest>(&h.note);
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(latest->version, "v1.0.0");
        EXPECT_FALSE(h.game.has_value());
    });
    EXPECT_TRUE(contains(log.lines(), "vérification : v1.0.0 est la dernière version"));
}

TEST(Oneshot, ASenderDroppedWithoutAMessageShowsAsClosed) {
    // While the sender lives and has sent nothing, the receiver sees NoMessage; once the sender is
    // destroyed without sending, it sees Disconnected.
    auto [sender, receiver] = oneshot<int>();
    EXPECT_TRUE(std::holds_alternative<NoMessage>(receiver.try_receive()));
    { auto gone = std::move(sender); }
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_receive()));
}

}  // namespace
}  // namespace launcher::window
