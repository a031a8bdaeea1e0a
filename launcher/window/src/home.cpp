// Home: start-up (create), jobs and checks (start, check, act, key, choose and the job
// thread), and the tick with its steps in order.
#include "launcher_window/home.hpp"
#include "launcher_window/pictures.hpp"
#include "launcher_window/splash.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "base/overloaded.hpp"
#include "base/utf8.hpp"
#include "distrib/urls.hpp"
#include "home_tasks.hpp"
#include "launcher/awake.hpp"
#include "launcher/logbook.hpp"
#include "lumo/elements/image_loaders.hpp"
#include "lumo/runtime/app.hpp"

#include <objc/message.h>
#include <objc/runtime.h>

namespace launcher::window {

namespace {

// The system's program, by its path: PATH may find another program of the same name first.
constexpr const char* SCREENCAPTURE = "/usr/sbin/screencapture";

// An environment variable that is set, not empty and valid UTF-8; empty counts as unset.
std::optional<std::string> readable_env(const char* name) {
    // Rejects null, an empty string and text that is not valid UTF-8 alike, so callers see only
    // usable values.
    const char* value = std::getenv(name);
    if (!value || !*value || !base::utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

// A thread body that died on an exception reports this instead of nothing.
Error died(std::string_view what) { return Error{Error::Transport{fmt::format("{} : arrêt inattendu", what)}}; }

// Every read or write of board.board goes through this lock, because the job thread and the tick
// touch it from different threads.
std::unique_lock<std::mutex> lock_board(SharedBoard& board) { return std::unique_lock(board.mutex); }

// Adapts running_executable to the optional form that HomeTuning's running_executable hook
// returns; it is installed when tuning supplies none.
std::optional<std::filesystem::path> system_running_executable() {
    auto exe = base::os::running_executable();
    if (!exe)
        return std::nullopt;
    return *exe;
}

template <class R, class... A>
R send(id receiver, const char* selector, A... args) {
    // objc_msgSend is called through a pointer cast to the exact signature of the message, with R
    // as its return type and A as its arguments, and the selector is registered by name on each
    // call.
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

// screencapture of the view's window, by its window number. The path goes made absolute: one
// given as "-x" or "--lang" would otherwise read as an option.
base::Expected<SpawnOptions, std::string> appkit_capture_command(const lumo::RawWindowHandle& handle,
                                                                 const std::filesystem::path& path) {
    // Without the view's native pointer there is no window to ask for its number.
    if (!handle.native_view)
        return std::unexpected(std::string("RawWindowHandle { native_view: None }"));
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return std::unexpected(fmt::format("{} : {}", path.string(), error.message()));
    // The NSView is asked for its NSWindow, and the window for its number, which goes to
    // screencapture as "-l<number>". A window numbered 42 gives "-l42".
    id ns_window = send<id>(static_cast<id>(handle.native_view), "window");
    const long number = send<long>(ns_window, "windowNumber");
    // "-x" keeps screencapture silent and "-o" leaves out the window's shadow. The environment and
    // working folder are left empty.
    return SpawnOptions{SCREENCAPTURE, {"-x", "-o", fmt::format("-l{}", number), absolute.string()}, {}, std::nullopt};
}

// The job thread's work, by kind.
Finished run_job(const Launcher& launcher, SharedBoard& board, std::uint8_t kind) {
    // Each progress report from the engine is copied onto the shared board under its lock.
    auto progress = [&](const Progress& p) { update(board, launcher, p); };
    switch (kind) {
        case JOB_UPDATE:
            return Updated{launcher.update(progress)};
        case JOB_REPAIR:
            return Repaired{launcher.repair([&](RepairStep step) { repair_step(board, launcher, step); })};
        case JOB_REINSTALL: {
            auto removed = launcher.remove_game();
            if (!removed)
                return Updated{std::unexpected(removed.error())};
            // The comma operator keeps the temporary lock alive until the end of the full
            // expression, so phase 0 is written while the board is held. That resets the board to
            // its starting phase between the removal and the fresh update.
            lock_board(board), board.board.phase = 0;
            return Updated{launcher.update(progress)};
        }
        // Any kind not listed above, including JOB_UNINSTALL, removes the game.
        default:
            return Removed{launcher.remove_game()};
    }
}

}  // namespace

// The phase a job's board starts in, by kind: kind 0 starts at 0, kind 1 at 2, kinds 2 and 3 at 4,
// and any kind of 4 or more at 0.
std::uint8_t start_phase(std::uint8_t kind) {
    static constexpr std::uint8_t PHASES[] = {0, 2, 4, 4};
    return kind < 4 ? PHASES[kind] : 0;
}

// The platform enum's value picks the mode: 0 gives ByFramework, 1 and 2 give ReplaceInPlace, 3
// gives SwapAndRelaunch, and anything beyond falls back to ByFramework.
SelfUpdate::Mode self_update_mode(distrib::Platform platform) {
    static constexpr SelfUpdate::Mode MODES[] = {SelfUpdate::ByFramework, SelfUpdate::ReplaceInPlace,
                                                 SelfUpdate::ReplaceInPlace, SelfUpdate::SwapAndRelaunch};
    const auto index = static_cast<std::size_t>(platform);
    return index < 4 ? MODES[index] : SelfUpdate::ByFramework;
}

// The received byte count is read before the lock is taken, so the engine is not called while the
// board is held.
void update(SharedBoard& board, const Launcher& launcher, const Progress& progress) {
    logbook::write(progress.message);
    const std::uint64_t received = launcher.received_bytes();
    auto lock = lock_board(board);
    board.board.phase = 1;
    board.board.done = progress.done;
    // The total only grows: a later report with a smaller total leaves the larger one shown.
    board.board.total = std::max(board.board.total, progress.total);
    board.board.received = received;
}

void repair_step(SharedBoard& board, const Launcher& launcher, const RepairStep& step) {
    const std::uint64_t received = launcher.received_bytes();
    auto lock = lock_board(board);
    // A repair step shows phase 3 while it replaces files and phase 2 while it only checks them.
    board.board.phase = step.replacing ? 3 : 2;
    board.board.done = step.done;
    board.board.total = step.total;
    board.board.received = received;
}

// Maps a UZO_SPLASH name to a painting index; any other name gives none.
std::optional<std::uint64_t> splash_named(std::string_view value) {
    if (value == "cascade")
        return 0;
    if (value == "fonte")
        return 1;
    if (value == "forge")
        return 2;
    return std::nullopt;
}

// ---- Start-up ----

namespace {

// The tick loop: one tick at a time, the wait starting after the previous tick.
void start_ticks(std::chrono::nanoseconds period, lumo::Window& window, lumo::Context<Home>& cx) {
    // Each pass waits a full period and then ticks, so a slow tick pushes the next one back
    // instead of piling up ticks.
    cx.spawn_in(window.handle(),
                [period](lumo::WeakEntity<Home>& weak, lumo::AsyncWindowContext& acx) -> task_runtime::Future<void> {
                    for (;;) {
                        auto timer = acx.app().background_executor().timer(period);
                        co_await timer;
                        auto ticked =
                            weak.update_in(acx, [](Home& h, lumo::Window& w, lumo::Context<Home>& c) { h.tick(w, c); });
                        // update_in fails once the Home is gone, and the loop ends with it.
                        if (!ticked)
                            co_return;
                    }
                })
        .detach();
}

// The seed of the splash's choice, from the clock.
std::uint64_t clock_seed() {
    // A clock at or before the epoch gives seed 0.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() <= 0)
        return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    // Whole seconds are XORed with the nanoseconds inside the current second. For 1000 s and 500
    // ns that gives 1000 ^ 500 = 540, and 540 % 3 = 0 picks painting 0.
    return static_cast<std::uint64_t>(seconds.count()) ^ static_cast<std::uint64_t>(nanos.count());
}

// The changelog, fetched on a thread of its own.
void start_changelog_fetch(Home& home) {
    // The receiver is stored before the thread starts; take_changelog polls it on each tick.
    auto [sender, receiver] = oneshot<distrib::Changelog>();
    home.changelog_rx.emplace(std::move(receiver));
    // The thread holds its own shared pointer to the engine. A failed fetch only logs, and the
    // sender then goes away unused.
    start_thread([launcher = home.launcher, sender = std::move(sender)]() mutable {
        try {
            auto fetched = launcher->fetch_changelog();
            if (fetched)
                sender.send(std::move(*fetched));
            else
                logbook::write(fmt::format("launcher : nouveautés : {}", fetched.error().display()));
        } catch (...) {
            logbook::write("launcher : nouveautés : arrêt inattendu");
        }
    });
}

// Settings and language: --lang, else the saved one, else the system's.
void read_settings(Home& home, std::filesystem::path data_dir, WindowArguments arguments) {
    // The settings file lives in the data folder; the saved language and choose both use this
    // path.
    home.data_dir = std::move(data_dir);
    home.settings_path = home.data_dir / "launcher.json";
    if (arguments.lang)
        home.lang = *arguments.lang;
    else if (auto saved = lang::saved(home.settings_path))
        home.lang = *saved;
    else
        home.lang = lang::system();
    home.args = std::move(arguments.forwarded);
    home.own_args = std::move(arguments.own);
}

// Only decodes the bytes here; the three pictures the first frame needs are rendered at the end of
// create.
void load_pictures(Home& home) {
    home.paintings = splash::decode_paintings();
    home.logo = window::logo();
    home.gear = icon("gear");
    home.chevron_down = icon("chevron_down");
    home.chevron_right = icon("chevron_right");
}

// The account server: the stored account is read when its address may be used.
void find_account(Home& home, lumo::Context<Home>& cx) {
    // An address that fails usable_auth_url leaves the player signed out, and no stored account is
    // read.
    home.auth_url = distrib::auth_url();
    if (distrib::usable_auth_url(home.auth_url)) {
        home.account = Unknown{};
        read_account(home, cx);
    } else {
        logbook::write(
            fmt::format("launcher : {} doit être en https (http seulement vers la boucle locale)", home.auth_url));
        home.account = SignedOut{};
    }
}

}  // namespace

// Runs the start-up in a fixed order: the missing hooks are filled in, then the ticks start, focus
// is taken, the engine is shared and the changelog fetch starts. Settings, installed version,
// board and Sparkle follow, then the first-frame watch, the splash choice and the pictures. The
// account and the start-up action come next, and the first-frame pictures are decoded last.
Home Home::create(Launcher engine, distrib::Platform platform, std::filesystem::path data_dir,
                  WindowArguments arguments, std::optional<Capture> capture, lumo::Window& window,
                  lumo::Context<Home>& cx, HomeTuning tuning) {
    // Writes to a closed pipe (the game's standard input, a capture command) must not kill
    // the window.
    std::signal(SIGPIPE, SIG_IGN);
    // Tests can pass their own hooks; only the empty ones get the system versions.
    if (!tuning.running_executable)
        tuning.running_executable = system_running_executable;
    if (!tuning.capture_command)
        tuning.capture_command = appkit_capture_command;

    Home home;
    home.tuning = tuning;
    home.platform = platform;
    home.window_handle = window.handle();

    // A launcher executable set aside by a self-update.
    if (auto exe = tuning.running_executable())
        SelfUpdate(self_update_mode(platform)).clean_up(*exe);

    // The tick loop is spawned before the Home is returned, and every tick goes through the weak
    // handle.
    start_ticks(tuning.tick, window, cx);

    // The view's focus, focused at once so that Enter and Escape reach the view.
    home.focus.emplace(cx.app().focus_handle());
    // Focus is given before the first frame so that key presses reach Home::key at once.
    window.focus(*home.focus, cx.app());

    // The seed is taken once and used only for the splash choice.
    const std::uint64_t seed = clock_seed();
    // The painting asked for.
    const std::optional<std::string> splash_env = readable_env("UZO_SPLASH");

    // 6, 7. The engine, shared; the changelog fetch.
    home.launcher = std::make_shared<const Launcher>(std::move(engine));
    start_changelog_fetch(home);

    // 8, 9.
    read_settings(home, std::move(data_dir), std::move(arguments));

    // 10, 11.
    home.installed = home.launcher->installed_version();
    home.changelog = home.launcher->cached_changelog();
    home.board = std::make_shared<SharedBoard>();

    // 12, 13.
    home.sparkle = Sparkle::start();
    home.started = cx.app().background_executor().now();
    home.capture = std::move(capture);
    // A next-frame callback runs before its frame is drawn: when the second frame begins, the
    // first has been drawn and handed to the screen.
    window.on_next_frame([shown = home.first_frame_shown](lumo::Window& w, lumo::App&) {
        w.on_next_frame([shown](lumo::Window&, lumo::App&) { *shown = true; });
    });

    // An empty UZO_SPLASH counts as unset, as for every UZO_ variable: not pinned.
    home.splash = splash_env ? splash_named(*splash_env).value_or(seed % 3) : seed % 3;
    home.splash_pinned = splash_env.has_value();

    load_pictures(home);
    home.expanded = {0};
    find_account(home, cx);

    // The start-up action.
    apply_launcher_action(home, readable_env("UZO_LAUNCHER_ACTION"), cx);

    // The painting, the logo and the gear are decoded now rather than in the background, so
    // that the window's first frame already shows them: no frame goes out without them. Last,
    // so that the start-up job's thread already runs meanwhile.
    for (const auto* first_frame : {&home.paintings[home.splash % home.paintings.size()], &home.logo, &home.gear})
        lumo::ImageDecoder::decode_now(*first_frame, cx.app());
    return home;
}

// Only "uninstall", "reinstall", "repair" and "remove" skip the start-up update. "play" runs the
// update with autoplay set, and every other value, none included, runs the update and may then
// open the menu, the news or the sign-in.
void apply_launcher_action(Home& home, const std::optional<std::string>& action, lumo::Context<Home>& cx) {
    const std::string_view value = action ? std::string_view(*action) : std::string_view();
    if (value == "uninstall") {
        home.ask_to_uninstall();
    } else if (value == "reinstall") {
        home.overlay = Confirm{JOB_REINSTALL};
    } else if (value == "repair") {
        home.start(JOB_REPAIR);
    } else if (value == "remove") {
        home.start(JOB_UNINSTALL);
    } else if (value == "play") {
        home.autoplay = true;
        home.start(JOB_UPDATE);
    } else {
        home.start(JOB_UPDATE);
        if (value == "menu")
            home.overlay = GearMenu{};
        else if (value == "news")
            home.news_open = true;
        else if (value == "signin")
            home.sign_in(cx);
    }
}

// ---- Jobs and checks ----

bool Home::idle() const { return job == NO_JOB && !game && !busy && !check_rx && !self_update_rx; }

// Refused unless idle, so only one job, check, self-update or game runs at a time.
void Home::start(std::uint8_t kind) {
    if (!idle())
        return;
    // fresh marks a job that builds the game from nothing: a reinstall, or any job while no
    // version is installed.
    fresh = kind == JOB_REINSTALL || !installed;
    job = kind;
    overlay = Closed{};
    note = note::Nothing{};
    speed.clear();
    {
        // The board is reset under the lock before the thread starts, so the view never shows the
        // previous job's numbers.
        auto lock = lock_board(*board);
        board->board = Board{};
        board->board.phase = start_phase(kind);
    }
    start_thread([launcher = launcher, board = board, kind] {
        // The default result covers update and reinstall jobs that throw; repair and uninstall get
        // their own result kinds in the catch.
        Finished outcome = Updated{std::unexpected(died("tâche"))};
        {
            // The Awake hold lives only in this inner scope: it is released before the result is
            // posted.
            std::optional<Awake> awake;
            try {
                awake = Awake::hold();
                outcome = run_job(*launcher, *board, kind);
            } catch (...) {
                // A job that dies still ends: the view must not wait for it forever.
                if (kind == JOB_REPAIR)
                    outcome = Repaired{std::unexpected(died("réparation"))};
                else if (kind == JOB_UNINSTALL)
                    outcome = Removed{std::unexpected(died("suppression"))};
            }
        }
        // Posting the result is the thread's last step; take_job_result picks it up on a tick.
        auto lock = lock_board(*board);
        board->board.result = std::move(outcome);
    });
}

// A play check and a button check use different deadlines. check_play tells take_check what to do
// with the answer.
void Home::check(bool play) {
    if (!idle())
        return;
    overlay = Closed{};
    auto [sender, receiver] = oneshot<base::Expected<Freshness, Error>>();
    const auto deadline = play ? tuning.play_check : tuning.button_check;
    start_thread([launcher = launcher, sender = std::move(sender), deadline]() mutable {
        try {
            sender.send(launcher->check(deadline));
        } catch (...) {
            sender.send(std::unexpected(died("vérification")));
        }
    });
    check_play = play;
    check_rx.emplace(std::move(receiver));
}

// 0 is the check before play, 1 an update, 2 the launcher's own update, and any other value starts
// the game.
void Home::act(std::uint8_t action, lumo::Context<Home>& cx) {
    switch (action) {
        case 0:
            check(true);
            break;
        case 1:
            start(JOB_UPDATE);
            break;
        case 2:
            if (sparkle)
                sparkle->check_now();
            else
                // A page, opened as the sign-in opens its own: the system hands a URL to the
                // browser and never reads it as a path.
                cx.app().open_url(fmt::format("{}/Tessal.dmg", distrib::dl_url()));
            break;
        default:
            start_game(cx);
            break;
    }
}

// Enter does nothing while an overlay is open, and acts only when idle and the main button has an
// action. Escape closes both the overlay and the news.
void Home::key(const lumo::Keystroke& keystroke, lumo::Context<Home>& cx) {
    if (keystroke.key == "enter") {
        if (!std::holds_alternative<Closed>(overlay))
            return;
        // The main button's choice.
        if (idle()) {
            if (const MainButton button = main_button(); button.action)
                act(*button.action, cx);
        }
        cx.notify();
    } else if (keystroke.key == "escape") {
        overlay = Closed{};
        news_open = false;
        cx.notify();
    }
}

// The language changes at once even when saving it fails; the failure is only logged.
void Home::choose(Lang chosen) {
    lang = chosen;
    if (auto saved = lang::save(settings_path, chosen); !saved)
        logbook::write(fmt::format("launcher : langue non gardée ({})", saved.error().message()));
}

// ---- The tick ----

void Home::tick(lumo::Window& window, lumo::Context<Home>& cx) {
    // Results are taken before the game is watched. A game started here through start_game
    // (autoplay or a play check) is then polled in the same tick.
    const Instant now = cx.app().background_executor().now();
    take_job_result(cx);
    take_self_update(cx);
    take_sign_in(cx);
    take_check(cx);
    take_changelog();
    if (job != NO_JOB)
        sample_speed(now);
    watch_game(now, cx);
    take_capture(window, now, cx);
    cx.notify();
}

// Takes the job's result if the thread has posted one, and turns it into a note. A successful
// update produces no note here; it goes on to the launcher's own update.
void Home::take_job_result(lumo::Context<Home>& cx) {
    std::optional<Finished> result;
    {
        auto lock = lock_board(*board);
        result = std::exchange(board->board.result, std::nullopt);
    }
    if (!result)
        return;
    // The job is cleared before the note is chosen. The old kind is kept to tell an install
    // failure from an update failure.
    const std::uint8_t old_job = std::exchange(job, NO_JOB);
    // Whether a version existed before the job, read before installed is refreshed.
    const bool was_installed = installed.has_value();
    installed = launcher->installed_version();

    auto failed = [](Operation op, const Error& error) {
        logbook::write(fmt::format("launcher : {}", error.display()));
        return Note{note::Failed{op, std::make_shared<const Error>(error)}};
    };
    std::optional<Note> new_note;
    std::visit(base::Overloaded{
                   [&](Repaired& r) {
                       if (r.outcome) {
                           logbook::write(fmt::format("réparation : {} fichiers vérifiés, {} remplacés, {} octets",
                                                      r.outcome->verified, r.outcome->replaced, r.outcome->bytes));
                           new_note = note::Repaired{r.outcome->replaced};
                       } else {
                           new_note = failed(Operation::Repair, r.outcome.error());
                       }
                   },
                   [&](Removed& r) {
                       new_note =
                           r.outcome ? Note{note::Uninstalled{}} : failed(Operation::Uninstall, r.outcome.error());
                   },
                   [&](Updated& u) {
                       if (!u.outcome) {
                           if (u.outcome.error().kind() == Error::Kind::LauncherTooOld) {
                               logbook::write(fmt::format("launcher : {}", u.outcome.error().display()));
                               new_note = note::LauncherTooOld{};
                           } else {
                               // A failed reinstall or repair-free update with nothing installed
                               // reports as an install. An update of an installed game reports as
                               // an update.
                               const bool install = old_job != JOB_UPDATE || !was_installed;
                               new_note = failed(install ? Operation::Install : Operation::Update, u.outcome.error());
                           }
                           return;
                       }
                       const UpdateReport& report = *u.outcome;
                       logbook::write(fmt::format("{} {} : {} fichiers téléchargés, {} octets ({} repris), {} gardés",
                                                  report.version, report.switched ? "installée" : "à jour",
                                                  report.downloaded, report.bytes, report.resumed, report.kept));
                   },
               },
               *result);
    // A failure, a repair or an uninstall ends here, and autoplay is decided right away.
    if (new_note) {
        after_self_update(*new_note, cx);
        return;
    }
    // A good update: the launcher's own update hashes files, so it runs on a thread and the
    // note waits for its answer (take_self_update).
    auto exe = tuning.running_executable();
    // With no known executable there is nothing to update, and the game counts as up to date.
    if (!exe) {
        after_self_update(note::UpToDate{}, cx);
        return;
    }
    // self_update_rx keeps the view busy until the answer comes, since idle() checks it.
    auto [sender, receiver] = oneshot<base::Expected<SelfUpdateOutcome, std::error_code>>();
    self_update_rx.emplace(std::move(receiver));
    // A throw becomes an interrupted error so the receiver always gets an answer.
    start_thread([launcher = launcher, platform = platform, exe = *exe, arguments = own_args,
                  sender = std::move(sender)]() mutable {
        try {
            sender.send(SelfUpdate(self_update_mode(platform)).after_game_update(*launcher, platform, exe, arguments));
        } catch (...) {
            sender.send(std::unexpected(std::make_error_code(std::errc::interrupted)));
        }
    });
}

// A dropped sender counts as interrupted. Every outcome ends in after_self_update, with UpToDate
// except for a read-only folder.
void Home::take_self_update(lumo::Context<Home>& cx) {
    if (!self_update_rx)
        return;
    auto polled = self_update_rx->try_receive();
    if (std::holds_alternative<NoMessage>(polled))
        return;
    self_update_rx.reset();
    base::Expected<SelfUpdateOutcome, std::error_code> outcome =
        std::holds_alternative<Disconnected>(polled) ? std::unexpected(std::make_error_code(std::errc::interrupted))
                                                     : std::get<1>(std::move(polled));
    if (!outcome) {
        logbook::write(fmt::format("launcher non mis à jour ({})", outcome.error().message()));
        after_self_update(note::UpToDate{}, cx);
        return;
    }
    switch (outcome->kind) {
        case SelfUpdateOutcome::Unchanged:
            after_self_update(note::UpToDate{}, cx);
            break;
        case SelfUpdateOutcome::Replaced:
            if (auto exe = tuning.running_executable())
                logbook::write(fmt::format("launcher mis à jour : {}", exe->string()));
            after_self_update(note::UpToDate{}, cx);
            break;
        case SelfUpdateOutcome::Relaunched:
            // autoplay is cleared first so that after_self_update does not start the game in a
            // process that is quitting.
            autoplay = false;
            cx.app().quit();
            after_self_update(note::UpToDate{}, cx);
            break;
        case SelfUpdateOutcome::ReadOnly:
            logbook::write(
                fmt::format("launcher non mis à jour : {} n'est pas inscriptible", outcome->folder.string()));
            after_self_update(note::ReadOnlyFolder{outcome->folder}, cx);
            break;
    }
}

// Starts the game only when autoplay was set, and clears it with exchange so it fires at most
// once. The game starts when the game is up to date, when its folder is read-only, or when an
// update failed but a version is still installed.
void Home::after_self_update(const Note& new_note, lumo::Context<Home>& cx) {
    note = new_note;
    const auto* failure = std::get_if<note::Failed>(&note);
    const bool plays = std::holds_alternative<note::UpToDate>(note) ||
                       std::holds_alternative<note::ReadOnlyFolder>(note) ||
                       (failure && failure->operation == Operation::Update && installed);
    if (plays && std::exchange(autoplay, false))
        start_game(cx);
}

// On success the window is brought forward and the account marked signed in. The session is kept
// in memory as pending, and keep is asked to store it. On failure the player is signed out and a
// message is chosen by the error's kind, with Denied and Rejected sharing one.
void Home::take_sign_in(lumo::Context<Home>& cx) {
    if (!sign_in_rx)
        return;
    auto polled = sign_in_rx->try_receive();
    if (std::holds_alternative<NoMessage>(polled))
        return;
    sign_in_rx.reset();
    // A sign-in thread that ended without answering counts as a network failure.
    base::Expected<auth::Tokens, auth::SignInError> answer =
        std::holds_alternative<Disconnected>(polled) ? std::unexpected(auth::SignInError::network("arrêt inattendu"))
                                                     : std::get<1>(std::move(polled));
    if (answer) {
        cx.app().activate(true);
        logbook::write(fmt::format("connexion réussie : {}", without_controls(answer->email)));
        account = SignedIn{answer->email};
        note = note::SignInSucceeded{answer->email};
        pending.emplace(answer->email, answer->refresh_token);
        keep(std::move(answer->email), std::move(answer->refresh_token), cx);
        return;
    }
    const Texts& words = texts(lang);
    account = SignedOut{};
    switch (answer.error().kind) {
        case auth::SignInError::Kind::Timeout:
            note = note::SignInFailed{std::string(words[70])};
            break;
        case auth::SignInError::Kind::Denied:
        case auth::SignInError::Kind::Rejected:
            note = note::SignInFailed{std::string(words[71])};
            break;
        case auth::SignInError::Kind::Network:
            note = note::SignInFailed{lang::fill(words[72], answer.error().message)};
            break;
    }
}

// After a play check, on_play decides whether to play, offer the new version or ask for a launcher
// update. After a button check, the note tells what was found.
void Home::take_check(lumo::Context<Home>& cx) {
    if (!check_rx)
        return;
    auto polled = check_rx->try_receive();
    if (std::holds_alternative<NoMessage>(polled))
        return;
    check_rx.reset();
    // A check thread that ended without answering counts as a failed check.
    base::Expected<Freshness, Error> result = std::holds_alternative<Disconnected>(polled)
                                                  ? std::unexpected(died("vérification"))
                                                  : std::get<1>(std::move(polled));
    if (result)
        logbook::write(result->stale ? fmt::format("vérification : {} publiée", result->version)
                                     : fmt::format("vérification : {} est la dernière version", result->version));
    else
        logbook::write(fmt::format("launcher : vérification impossible ({})", result.error().display()));
    if (check_play) {
        const PlayChoice choice = on_play(result);
        switch (choice.kind) {
            case PlayChoice::Kind::Play:
                start_game(cx);
                break;
            case PlayChoice::Kind::Offer:
                note = note::Available{choice.version};
                break;
            case PlayChoice::Kind::UpdateLauncher:
                note = note::LauncherTooOld{};
                break;
        }
        return;
    }
    if (result)
        note = result->stale ? Note{note::Available{result->version}} : Note{note::Latest{result->version}};
    else if (result.error().kind() == Error::Kind::LauncherTooOld)
        note = note::LauncherTooOld{};
    else
        note = note::Failed{Operation::Check, std::make_shared<const Error>(result.error())};
}

// The receiver is polled on every tick. An answer equal to the changelog already shown changes
// nothing, so the expanded entries are kept.
void Home::take_changelog() {
    if (!changelog_rx)
        return;
    auto polled = changelog_rx->try_receive();
    auto* arrived = std::get_if<1>(&polled);
    if (!arrived || changelog == *arrived)
        return;
    changelog = std::move(*arrived);
    // A new changelog opens only its first entry.
    expanded = {0};
}

// Keeps (time, received bytes) samples no older than speed_window, but always at least one. With a
// 3 s window and samples at 0, 1, 2, 3 and 4 s, the 0 s sample goes and the 1 s sample stays,
// since 4 − 1 = 3 is not more than 3.
void Home::sample_speed(Instant now) {
    speed.emplace_back(now, launcher->received_bytes());
    while (speed.size() > 1 && now - speed.front().first > tuning.speed_window)
        speed.pop_front();
}

// Once a confirmation is running, every tick goes to take_confirmation. game is never cleared on
// that path, and without this check a new confirmation thread would start on each tick.
void Home::watch_game(Instant now, lumo::Context<Home>& cx) {
    if (confirm_rx) {
        take_confirmation(cx);
        return;
    }
    if (!game)
        return;
    auto polled = game->first.try_wait();
    bool confirm = false;
    if (!polled) {
        // A failed poll says nothing about the game: keep the previous tree, which a bad start
        // may still need, and stop watching.
        logbook::write(fmt::format("launcher : le jeu ne peut pas être suivi ({})", polled.error().message()));
        cx.app().quit();
        return;
    }
    // A game that is still running counts as started once game_proof has passed since its spawn.
    // One that exited with success counts at once.
    if (!*polled)
        confirm = now - game->second >= tuning.game_proof;
    else if ((*polled)->success())
        confirm = true;
    else {
        const ExitStatus status = **polled;
        logbook::write(fmt::format("launcher : le jeu s'est arrêté au démarrage ({})", status.text()));
        // A signalled stop shows the signal's text; any other stop shows just the exit code.
        note = note::GameStopped{status.signalled ? status.text() : std::to_string(status.code)};
        game.reset();
        return;
    }
    if (!confirm)
        return;
    // Another launcher may hold the game folder for a while: the window keeps drawing and
    // says what it waits for.
    auto [sender, receiver] = oneshot<IoResult>();
    // The flag is shared with the thread, which sets it if confirm_start reports a wait;
    // take_confirmation reads it.
    confirm_waiting = std::make_shared<std::atomic<bool>>(false);
    start_thread([launcher = launcher, waiting = confirm_waiting, sender = std::move(sender)]() mutable {
        try {
            sender.send(launcher->confirm_start([&] { *waiting = true; }));
        } catch (...) {
            sender.send(std::unexpected(std::make_error_code(std::errc::operation_canceled)));
        }
    });
    confirm_rx.emplace(std::move(receiver));
}

void Home::take_confirmation(lumo::Context<Home>& cx) {
    auto polled = confirm_rx->try_receive();
    if (std::holds_alternative<NoMessage>(polled)) {
        const auto* launching = std::get_if<note::Launching>(&note);
        // The note changes only once, the first time the flag is seen while the note is not yet
        // Launching with waiting_for_other.
        if (*confirm_waiting && !(launching && launching->waiting_for_other)) {
            note = note::Launching{true};
            cx.notify();
        }
        return;
    }
    // A failed confirmation is only logged: the game has started either way, and the window quits.
    if (auto* confirmed = std::get_if<IoResult>(&polled); confirmed && !*confirmed)
        logbook::write(fmt::format("launcher : ancienne version non supprimée ({})", confirmed->error().message()));
    confirm_rx.reset();
    logbook::write("jeu démarré");
    cx.app().quit();
}

void Home::take_capture(lumo::Window& window, Instant now, lumo::Context<Home>& cx) {
    // Waits for a capture request, for the first frame to reach the screen, and for the capture
    // delay since start-up.
    if (!capture || !*first_frame_shown || now - started < capture->delay)
        return;
    std::optional<std::string> failure;
    auto handle = window.platform_window().window_handle();
    if (!handle) {
        failure = std::string(handle.error().message());
    } else if (auto command = tuning.capture_command(*handle, capture->path); !command) {
        failure = command.error();
    } else {
        // The wait is bounded: a command that hangs must not freeze the window forever.
        auto ran = run_bounded(*command, tuning.capture_limit);
        // Failure covers a command that cannot start or times out, one that ends without success,
        // and a file that is missing or empty.
        if (!ran)
            failure = fmt::format("{} : {}", command->program.string(), ran.error().message());
        else if (!ran->success())
            failure = fmt::format("{} : {}", command->program.string(), ran->text());
        else if (std::error_code error; std::filesystem::file_size(capture->path, error) == 0 || error)
            failure = fmt::format("{} : aucun fichier écrit", capture->path.string());
        else
            fmt::print("capture : {}\n", capture->path.string());
    }
    // The capture runs at most once per start.
    capture.reset();
    if (failure) {
        logbook::write(fmt::format("capture impossible : {}", *failure));
        // The application's quit ends the process with status 0 (AppKit's terminate: does):
        // a capture that wrote no picture ends it here, with a failure status.
        std::fflush(stdout);
        std::exit(EXIT_FAILURE);
    }
    // A picture that was written ends the process through the application's normal quit.
    cx.app().quit();
}

}  // namespace launcher::window
